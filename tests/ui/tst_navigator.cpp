/*
 * Tests Navigator's page stack and its modal routes. Each pushed page or shown modal yields a
 * QCoro task that resolves to a RouteResult, an optional value that is empty when the route ends
 * without one. Routes end by pop, by Route::complete, by a barrier tap or Escape, by replacing the
 * root or by destroying the navigator. Tests await those tasks through waitForTask.
 */
#include "ui/Navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <memory>

using kivo::ModalOptions;
using kivo::Navigator;
using kivo::Route;
using kivo::RouteResult;

namespace {

// Runs the event loop until the task completes; a task that never does fails the test
// instead of hanging it.
template <typename T> T waitForTask(QCoro::Task<T>& task) {
    // A 2 s limit; qFatal aborts the whole test binary rather than only this test.
    if (!QTest::qWaitFor([&] { return task.isReady(); }, 2000)) {
        qFatal("route task did not complete");
    }
    // The task is already ready, so waitFor returns its value at once.
    return QCoro::waitFor(task);
}

// The dialog is a fixed 200x100, with an "ok" button at (10, 10) that tests can find by name.
QWidget* makeDialog() {
    auto* dialog = new QWidget;
    dialog->setFixedSize(200, 100);
    auto* button = new QPushButton(QStringLiteral("OK"), dialog);
    button->setObjectName(QStringLiteral("ok"));
    button->setGeometry(10, 10, 80, 30);
    return dialog;
}

} // namespace

class TestNavigator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pagesStackAndPop() {
        Navigator nav;
        nav.resize(800, 600);
        nav.show();
        auto* root = new QLabel(QStringLiteral("root"));
        nav.setRoot(root);
        // The root alone cannot be popped, and pop reports this by returning false.
        QVERIFY(!nav.canPop());
        QVERIFY(!nav.pop());
        auto* second = new QLabel(QStringLiteral("second"));
        auto task = nav.pushForResult(second);
        QCOMPARE(nav.currentPage(), second);
        QCOMPARE(nav.pageCount(), 2);
        // The QPointer reveals when the popped page is deleted.
        QPointer<QLabel> gone(second);
        QVERIFY(nav.pop(QVariant(true)));
        QCOMPARE(nav.currentPage(), root);
        const RouteResult result = waitForTask(task);
        QVERIFY(result.has_value());
        QCOMPARE(result->toBool(), true);
        // Deletion is deferred, hence the retrying check.
        QTRY_VERIFY(gone.isNull());
    }

    void setRootDismissesEarlierPages() {
        Navigator nav;
        nav.setRoot(new QLabel);
        auto task = nav.pushForResult(new QLabel);
        auto* fresh = new QLabel;
        // Replacing the root drops the pushed page and ends its task with an empty result.
        nav.setRoot(fresh);
        QCOMPARE(nav.pageCount(), 1);
        QCOMPARE(nav.currentPage(), fresh);
        QVERIFY(!waitForTask(task).has_value());
    }

    void modalCompletesWithValue() {
        Navigator nav;
        nav.resize(800, 600);
        nav.show();
        nav.setRoot(new QLabel);
        QWidget* dialog = makeDialog();
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("ok"));
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [dialog] { Route::of(dialog)->complete(QStringLiteral("yes")); });
        auto task = nav.showModal(dialog);
        QCOMPARE(nav.modalCount(), 1);
        QVERIFY(dialog->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        const RouteResult result = waitForTask(task);
        QVERIFY(result.has_value());
        QCOMPARE(result->toString(), QStringLiteral("yes"));
        QCOMPARE(nav.modalCount(), 0);
    }

    void barrierTap_data() {
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<bool>("insideContent");
        QTest::addColumn<bool>("endsWithNone");
        QTest::newRow("outside, dismissible") << true << false << true;
        QTest::newRow("inside content") << true << true << false;
        // Only a tap outside the content of a dismissible modal ends it, and it ends with no
        // value.
        QTest::newRow("outside, not dismissible") << false << false << false;
    }

    void barrierTap() {
        QFETCH(bool, dismissible);
        QFETCH(bool, insideContent);
        QFETCH(bool, endsWithNone);
        Navigator nav;
        nav.resize(800, 600);
        nav.show();
        nav.setRoot(new QLabel);
        QWidget* dialog = makeDialog();
        ModalOptions options;
        options.barrierDismissible = dismissible;
        Route* route = nav.openModal(dialog, options);
        QSignalSpy finished(route, &Route::finished);
        // openModal puts the dialog inside a barrier widget of its own, which is not the
        // navigator.
        QWidget* barrier = dialog->parentWidget();
        QVERIFY(barrier && barrier != &nav);
        const QPoint at =
            insideContent ? dialog->geometry().center() + QPoint(40, 20) : QPoint(5, 5);
        QTest::mouseClick(barrier, Qt::LeftButton, {}, at);
        QCOMPARE(finished.size(), endsWithNone ? 1 : 0);
        if (endsWithNone) {
            QVERIFY(!finished.first().first().value<RouteResult>().has_value());
            QCOMPARE(nav.modalCount(), 0);
        } else {
            QCOMPARE(nav.modalCount(), 1);
        }
    }

    void escapeDismisses() {
        Navigator nav;
        nav.resize(800, 600);
        nav.show();
        nav.setRoot(new QLabel);
        auto task = nav.showModal(makeDialog());
        // The shown modal takes focus, so Escape goes to a widget inside it and ends it with no
        // value.
        QWidget* focused = nav.focusWidget();
        QVERIFY(focused);
        QTest::keyClick(focused, Qt::Key_Escape);
        QVERIFY(!waitForTask(task).has_value());
    }

    void popEndsTopModalFirst() {
        Navigator nav;
        nav.setRoot(new QLabel);
        auto page = nav.pushForResult(new QLabel);
        auto first = nav.showModal(makeDialog());
        auto second = nav.showModal(makeDialog());
        // Each pop ends the topmost route with the value given: second modal, then first modal,
        // then the page. After that only the root is left.
        QVERIFY(nav.pop(1));
        QCOMPARE(waitForTask(second)->toInt(), 1);
        QCOMPARE(nav.modalCount(), 1);
        QVERIFY(nav.pop(2));
        QCOMPARE(waitForTask(first)->toInt(), 2);
        QVERIFY(nav.pop(3));
        QCOMPARE(waitForTask(page)->toInt(), 3);
        QVERIFY(!nav.pop());
    }

    void navigatorGoneGivesNone() {
        auto nav = std::make_unique<Navigator>();
        nav->setRoot(new QLabel);
        auto modal = nav->showModal(makeDialog());
        auto page = nav->pushForResult(new QLabel);
        // Destroying the navigator resolves every pending task with an empty result.
        nav.reset();
        QVERIFY(!waitForTask(modal).has_value());
        QVERIFY(!waitForTask(page).has_value());
    }

    void resultAwaitedAfterRouteFinished() {
        Navigator nav;
        nav.setRoot(new QLabel);
        Route* route = nav.openModal(makeDialog());
        // The task is taken before the route ends and still gets the first value.
        auto task = route->result();
        route->complete(7);
        route->complete(8); // a second end changes nothing
        QCOMPARE(waitForTask(task)->toInt(), 7);
    }

    void routeOfFindsAncestor() {
        Navigator nav;
        QWidget* dialog = makeDialog();
        Route* route = nav.openModal(dialog);
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("ok"));
        QCOMPARE(Route::of(button), route);
        QCOMPARE(Navigator::of(button), &nav);
        // The navigator itself is not inside any route, so no route is found.
        QCOMPARE(Route::of(&nav), nullptr);
    }
};

QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
