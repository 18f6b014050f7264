/*
 * Drives a detached viewer window that is built around one fixed session, through its title bar
 * and its life cycle. WindowFixture wires a fake API, engine, clock, signaling object and keyboard
 * layout into the window. It also records each hand-back call the window makes on the fake
 * multi-window bridge. The tests check the bar's layout and that bar buttons post commands on the
 * viewer event bus. They also check that leaving by button, by deletion or after a failed call
 * hands the session back exactly once.
 */
#include "FakeMultiWindow.h"
#include "ManualClock.h"
#include "ViewerFakes.h"

#include "platform/KeyboardLayout.h"
#include "remote/ViewerEventBus.h"
#include "remote/views/DetachedViewerWindow.h"
#include "remote/views/ViewerSessionView.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace kivo;
using namespace kivo::test;

namespace {

// Answers every key query with no character and an unknown side.
class PlainLayout final : public platform::KeyboardLayout {
public:
    char32_t unshiftedCharacter(std::uint32_t, std::uint32_t) override { return 0; }
    Side modifierSide(std::uint32_t, std::uint32_t) override { return Side::Unknown; }
};

const DetachedSession kSession{QStringLiteral("tab-7"), QStringLiteral("1234567"),
                               QStringLiteral("0042")};
// The payload a hand-back must carry: the session's fields in id, code, password order, without
// the type envelope used for window arguments.
constexpr char kReturnedArguments[] = R"({"id":"tab-7","code":"1234567","password":"0042"})";

struct WindowFixture {
    // The members the services point into are constructed before this body runs. The signaling
    // object is owned by the services and moves into the window with them.
    WindowFixture() {
        ViewerSessionServices services;
        services.api = &api;
        services.engine = &engine;
        services.clock = &clock;
        services.signaling = std::make_unique<FakeViewerSignaling>();
        services.keyboardLayout = &layout;
        window = new DetachedViewerWindow(kSession, std::move(services), facility.bridge);
        window->resize(900, 560);
    }
    // The window is deleted before the fakes it points into, because a destructor body runs before
    // members are destroyed. If a test already deleted it, the QPointer is null and this delete
    // does nothing.
    ~WindowFixture() { delete window; }
    void show() {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    }
    // Counts every invoke the fake recorded, including one it was told to fail.
    int handBacks() const { return int(facility.invocations.size()); }

    FakeViewerApi api;
    FakeViewerEngine engine;
    ManualClock clock;
    PlainLayout layout;
    FakeMultiWindow facility;
    QPointer<DetachedViewerWindow> window;
};

} // namespace

class TestDetachedViewerWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void titleBarAndView() {
        WindowFixture f;
        QSignalSpy shown(f.window.data(), &DetachedViewerWindow::shown);
        f.show();
        // The code is grouped in threes, so 1234567 reads 1 234 567, after an em dash in the
        // window title.
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Kivo Viewer \u2014 1 234 567"));
        QCOMPARE(f.window->barTitle()->text(), QStringLiteral("Viewer 1 234 567"));
        QCOMPARE(f.window->bar()->height(), 38);
        QCOMPARE(f.window->palette().color(QPalette::Window), QColor(0x0A, 0x0A, 0x0A));
        QCOMPARE(shown.size(), 1);

        // The four buttons, left to right.
        const QStringList expected{
            QStringLiteral("Dosya Gonder"), QStringLiteral("Kaydi Baslat / Durdur"),
            QStringLiteral("Ana pencereye geri al"), QStringLiteral("Baglantiyi kes")};
        int lastX = -1;
        for (const QString& tip : expected) {
            QAbstractButton* button = f.window->barButton(tip);
            QVERIFY2(button, qPrintable(tip));
            QVERIFY(button->isVisible());
            // Strictly increasing x confirms the left-to-right order of the expected list.
            QVERIFY(button->x() > lastX);
            lastX = button->x();
        }

        // The view joins the same session as a resumed view with the default settings.
        ViewerSessionController& controller = f.window->view()->controller();
        // The key is the session id with a detached- prefix, so tab-7 gives detached-tab-7.
        QCOMPARE(f.window->key(), QStringLiteral("detached-tab-7"));
        QCOMPARE(controller.params().id, kSession.id);
        QCOMPARE(controller.params().code, kSession.code);
        QCOMPARE(controller.params().password, kSession.password);
        QVERIFY(controller.params().resumed);
        QVERIFY(!controller.params().settings);
        // The view starts directly below the 38-pixel bar.
        QCOMPARE(f.window->view()->y(), 38);

        // Hiding and showing again reports nothing new.
        f.window->hide();
        f.window->show();
        // shown fired on the first exposure and does not fire again on a later show.
        QCOMPARE(shown.size(), 1);

        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            f.window->grab().save(QDir(dir).filePath(QStringLiteral("detached-window.png")));
        }
    }

    void barCommandsGoToThisSessionOnTheBus() {
        WindowFixture f;
        f.show();
        QList<ViewerSessionEvent> events;
        // The subscription stays alive until the test ends, so both clicks are captured.
        auto subscription =
            viewerEvents().subscribe([&](const ViewerSessionEvent& e) { events.append(e); });
        f.window->barButton(QStringLiteral("Dosya Gonder"))->click();
        f.window->barButton(QStringLiteral("Kaydi Baslat / Durdur"))->click();
        // QTRY_COMPARE processes events while it waits, so the events may be delivered on a later
        // pass rather than at once.
        QTRY_COMPARE(events.size(), 2);
        QCOMPARE(events[0].tabId, kSession.id);
        QCOMPARE(events[0].command, ViewerSessionCommand::sendFile);
        QCOMPARE(events[1].tabId, kSession.id);
        QCOMPARE(events[1].command, ViewerSessionCommand::toggleRecord);
        // Bar commands neither hand the session back nor close the window.
        QCOMPARE(f.handBacks(), 0);
        QVERIFY(f.window->isVisible());
    }

    void closingFromInsideHandsBackOnce_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("Baglantiyi kes") << QStringLiteral("Baglantiyi kes");
        QTest::newRow("Ana pencereye geri al") << QStringLiteral("Ana pencereye geri al");
    }
    void closingFromInsideHandsBackOnce() {
        QFETCH(QString, button);
        WindowFixture f;
        f.show();
        QAbstractButton* press = f.window->barButton(button);
        // The second click must not add a second hand-back.
        press->click();
        press->click();
        QTRY_VERIFY(!f.window->isVisible());
        QVERIFY(f.window->returned());
        // Disposal after the hand-back sends nothing more.
        delete f.window;
        // One call in all, on the bridge channel and method checked below, with the session JSON
        // as its arguments.
        QCOMPARE(f.handBacks(), 1);
        QCOMPARE(f.facility.invocations[0].channel, QStringLiteral("kivo.viewer.window.bridge"));
        QCOMPARE(f.facility.invocations[0].method, QStringLiteral("viewer.returnSession"));
        QCOMPARE(QByteArray::fromStdString(f.facility.invocations[0].arguments),
                 QByteArray(kReturnedArguments));
    }

    void disposalHandsBackOnce() {
        WindowFixture f;
        f.show();
        // Deletion alone, with no button pressed, is enough to hand the session back.
        delete f.window;
        QCOMPARE(f.handBacks(), 1);
        QCOMPARE(QByteArray::fromStdString(f.facility.invocations[0].arguments),
                 QByteArray(kReturnedArguments));
    }

    void failedHandBackStillClosesTheWindow() {
        WindowFixture f;
        // From here on the fake fails every invoke, yet the window must still hide and count as
        // returned.
        f.facility.failInvoke = true;
        f.show();
        f.window->barButton(QStringLiteral("Baglantiyi kes"))->click();
        QTRY_VERIFY(!f.window->isVisible());
        QVERIFY(f.window->returned());
        // The buttons stay harmless, and disposal does not try again.
        f.window->barButton(QStringLiteral("Ana pencereye geri al"))->click();
        delete f.window;
        QCOMPARE(f.handBacks(), 1);
    }
};

QTEST_MAIN(TestDetachedViewerWindow)
#include "tst_detachedviewerwindow.moc"
