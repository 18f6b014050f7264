// The feedback form against the devserver: the body as the server reads it, the local
// refusal of short messages, the length limit, a failed post, and a post still held when
// a tap outside closes the dialog.

#include "AccountRoutes.h"
#include "AuthRoutes.h"
#include "DevServer.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "ServerProfile.h"
#include "core/AccessToken.h"
#include "core/Async.h"
#include "core/ClientLogger.h"
#include "core/Preferences.h"
#include "pages/FeedbackDialog.h"
#include "pages/PageKit.h"
#include "ui/Navigator.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace kivo;
using Endpoint = devserver::AccountData::Endpoint;

// Each test gets a fresh devserver profile, a user signed in through a token that server issued,
// and a dialog parented to a plain window, all from init; cleanup undoes them in reverse order,
// clearing the token before the window and the server go.
class TestFeedbackDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServerProfile> m_profile;
    // Owns the dialog through Qt parenting, so resetting it in cleanup also deletes m_dialog;
    // m_dialog is only valid between init and cleanup.
    std::unique_ptr<QWidget> m_window;
    FeedbackDialog* m_dialog = nullptr;

    // The server's account data: it records feedback bodies and request counts per endpoint and
    // lets a test script or hold the answers.
    devserver::AccountData& data() { return devserver::accountData(*m_profile->server); }
    // Searches all of the window's descendants by object name and returns null when no snackbar is
    // shown.
    QLabel* snackbar() { return m_window->findChild<QLabel*>(QStringLiteral("snackbar")); }
    // The dialog as the user menu opens it, on a navigator; `closed` turns true once
    // showFeedbackDialog has returned.
    QPointer<FeedbackDialog> openFromTheMenu(Navigator& navigator, bool* closed) {
        navigator.resize(900, 700);
        navigator.setRoot(new QWidget);
        navigator.show();
        // An unexposed window returns null, so the caller's QVERIFY(dialog) fails instead of
        // driving hidden widgets.
        if (!QTest::qWaitForWindowExposed(&navigator)) {
            return nullptr;
        }
        // The opener runs as a detached coroutine that keeps a reference to the navigator and a
        // pointer to `closed`, so both must stay alive until it resumes.
        startTask([&navigator, closed]() -> QCoro::Task<> {
            co_await showFeedbackDialog(navigator.currentPage());
            *closed = true;
        });
        // The navigator counts one modal once the dialog has been pushed; only then is there a
        // FeedbackDialog child to find.
        if (!QTest::qWaitFor([&navigator] { return navigator.modalCount() == 1; })) {
            return nullptr;
        }
        return navigator.findChild<FeedbackDialog*>();
    }

private Q_SLOTS:
    void init() {
        m_profile =
            std::make_unique<test::ServerProfile>(test::ServerProfile::Load::preferencesAndToken);
        // A profile that failed to load stops the test here, before any server call.
        QVERIFY(m_profile->ok());
        auto& users = devserver::userStore(*m_profile->server);
        const qint64 id = users.addUser("ayse@example.com", "Ayse", "sifre123", true);
        // Makes that user's token current, so the dialog's posts reach the server authenticated.
        setCurrentAccessToken(users.issueToken(*users.userById(id)));
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        // Parented to the window so that snackbars shown from the dialog appear where snackbar()
        // searches.
        m_dialog = new FeedbackDialog(m_window.get());
        m_window->show();
    }
    void cleanup() {
        // The token is cleared first so that no later test starts signed in.
        setCurrentAccessToken(std::nullopt);
        m_window.reset();
        m_profile.reset();
    }

    void theBodyKeepsItsKeyOrderAndIsTrimmed() {
        m_dialog->categoryBox()->setCurrentIndex(2); // "Öneri"
        m_dialog->ratingBox()->setCurrentIndex(1);   // 4
        m_dialog->messageField()->setPlainText(QStringLiteral("  harika  "));
        // The process records its version with the build number, as start-up does; the
        // body carries the version alone.
        setClientAppVersion(versionTextOf(QStringLiteral(KIVO_TEST_VERSION), QStringLiteral("5")));
        // runTask drives the submission coroutine to completion before the body is checked.
        test::runTask(m_dialog->submitFeedback());
        // Clears the recorded version so it does not carry over into later tests.
        setClientAppVersion(QString());
        const QString version = QStringLiteral(KIVO_TEST_VERSION);
        // The comparison is byte for byte, so it checks the key order (category, message, rating,
        // platform, appVersion) and the trimming: "  harika  " arrives as "harika".
        QCOMPARE(data().feedbackBodies(),
                 QList<QByteArray>{QStringLiteral("{\"category\":\"Oneri\",\"message\":\"harika\","
                                                  "\"rating\":4,\"platform\":\"linux\","
                                                  "\"appVersion\":\"%1\"}")
                                       .arg(version)
                                       .toUtf8()});
        QVERIFY(!version.contains('+'));
        QCOMPARE(snackbar()->text(), QStringLiteral("Geri bildiriminiz alındı. Teşekkür ederiz."));
    }

    // "   abcd     " trims to four characters, one under the five the message asks for, so nothing
    // is posted and the Feedback request count stays 0.
    void aShortMessageIsRefusedLocally() {
        m_dialog->messageField()->setPlainText(QStringLiteral("   abcd     "));
        test::runTask(m_dialog->submitFeedback());
        QCOMPARE(data().requestCount(Endpoint::Feedback), 0);
        QCOMPARE(snackbar()->text(), QStringLiteral("Lütfen en az 5 karakter açıklama yazın."));
    }

    void aFailureKeepsTheInputAndReenablesTheButtons() {
        // The next Feedback request is answered with status 500 and an empty body, which makes
        // this submission fail.
        data().setNextAnswer(Endpoint::Feedback, 500, QByteArray());
        m_dialog->messageField()->setPlainText(QStringLiteral("bir sorun var"));
        test::runTask(m_dialog->submitFeedback());
        QCOMPARE(snackbar()->text(),
                 QStringLiteral("Geri bildirim gönderilemedi. Lütfen tekrar deneyin."));
        QVERIFY(m_dialog->sendButton()->isEnabled());
        QVERIFY(m_dialog->cancelButton()->isEnabled());
        QCOMPARE(m_dialog->messageField()->toPlainText(), QStringLiteral("bir sorun var"));
        // After the failure there is exactly one snackbar in the window.
        QCOMPARE(m_window->findChildren<QLabel*>(QStringLiteral("snackbar")).size(), 1);
    }

    void theLimitRefusesTypingAndCutsAPaste() {
        QPlainTextEdit* field = m_dialog->messageField();
        // A paste that would end inside an emoji keeps the whole pair out.
        field->setPlainText(QString(999, 'a') + QStringLiteral("😀b"));
        QCOMPARE(field->toPlainText(), QString(999, 'a'));
        // One more character fits exactly, bringing the text to the 1000 limit.
        field->insertPlainText(QStringLiteral("c"));
        QCOMPARE(field->toPlainText().size(), 1000);
        // At the limit, typed input is refused outright rather than cut.
        field->insertPlainText(QStringLiteral("d"));
        QCOMPARE(field->toPlainText(), QString(999, 'a') + 'c');
        // The counter reads current length over limit.
        QCOMPARE(m_dialog->counter()->text(), QStringLiteral("1000/1000"));
    }

    void aSnackbarLasts4sAndAReplacementItsOwn4s() {
        test::ManualClock clock;
        // The snackbar timers run on this manual clock, so only advance() moves time.
        setPagesClockForTesting(&clock);
        // The guard puts the real clock back even when a failed QCOMPARE returns from the test
        // early.
        const auto restore = qScopeGuard([] { setPagesClockForTesting(nullptr); });
        auto bars = [this] { return m_window->findChildren<QLabel*>(QStringLiteral("snackbar")); };
        showSnackbar(m_dialog, QStringLiteral("eins"));
        clock.advance(std::chrono::seconds(2));
        // Shown 2 s after "eins"; it replaces the first bar instead of adding a second.
        showSnackbar(m_dialog, QStringLiteral("zwei"));
        QCOMPARE(bars().size(), 1);
        // The first bar's time is up, but it went with its bar.
        clock.advance(std::chrono::seconds(2));
        // Flushes deleteLater'd bars so that findChildren sees only the ones still alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(bars().size(), 1);
        QCOMPARE(bars().first()->text(), QStringLiteral("zwei"));
        // 2 s + 1999 ms after "zwei" is 3999 ms, so the bar remains; the next millisecond reaches
        // its 4 s and removes it.
        clock.advance(std::chrono::milliseconds(1999));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(bars().size(), 1);
        clock.advance(std::chrono::milliseconds(1));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(bars().isEmpty());
        // No timer outlives the last bar.
        QCOMPARE(clock.activeTimerCount(), 0);

        // A bar that goes before its time leaves no timer running.
        showSnackbar(m_dialog, QStringLiteral("drei"));
        // Each visible bar holds one timer on the clock.
        QCOMPARE(clock.activeTimerCount(), 1);
        // Deleting the bar directly, not through its timeout, still cancels its timer.
        delete bars().first();
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    // Opened from its menu entry on a navigator: a successful send closes it and the
    // snackbar stays on the page below.
    void aSuccessfulSendClosesTheDialog() {
        bool closed = false; // outlives the navigator, whose end may still resume the opener
        Navigator navigator;
        const QPointer<FeedbackDialog> dialog = openFromTheMenu(navigator, &closed);
        QVERIFY(dialog);
        dialog->messageField()->setPlainText(QStringLiteral("her sey yolunda"));
        QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
        // `closed` turns true only when showFeedbackDialog returns, which the successful send
        // triggers.
        QTRY_VERIFY(closed);
        QCOMPARE(navigator.modalCount(), 0);
        // The QPointer goes null once the dialog is actually deleted, which may take an event loop
        // turn, hence QTRY.
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(data().feedbackBodies().size(), 1);
        // Looked up on the navigator, not the dialog, because the snackbar must survive the
        // dialog's deletion.
        auto* shown = navigator.findChild<QLabel*>(QStringLiteral("snackbar"));
        QVERIFY(shown);
        QCOMPARE(shown->text(), QStringLiteral("Geri bildiriminiz alındı. Teşekkür ederiz."));
    }

    void aTapOutsideWhileHeldLeavesNoLaterSnackbar() {
        bool closed = false; // outlives the navigator, whose end may still resume the opener
        Navigator navigator;
        const QPointer<FeedbackDialog> dialog = openFromTheMenu(navigator, &closed);
        QVERIFY(dialog);
        dialog->messageField()->setPlainText(QStringLiteral("bir sorun var"));

        // From here the server keeps Feedback requests unanswered until releaseAll.
        data().hold(Endpoint::Feedback);
        bool answered = false;
        // The submission runs in its own task; the lambda copies the QPointer, and `answered`
        // marks that the coroutine finished even after the dialog is gone.
        startTask([dialog, &answered]() -> QCoro::Task<> {
            co_await dialog->submitFeedback();
            answered = true;
        });
        // Waiting until the server holds the request guarantees the dialog is in its sending state
        // for the checks below.
        QTRY_COMPARE(data().heldCount(Endpoint::Feedback), 1);
        QCOMPARE(dialog->sendButton()->text(), QStringLiteral("Gönderiliyor..."));
        QVERIFY(!dialog->sendButton()->isEnabled());
        QVERIFY(!dialog->cancelButton()->isEnabled());
        // The fields stay editable while it sends.
        QVERIFY(dialog->messageField()->isEnabled() && !dialog->messageField()->isReadOnly());

        // (5, 5) lies near the navigator's corner, away from the dialog, so the widget there is
        // the barrier behind it.
        const QPoint outside(5, 5);
        QWidget* barrier = navigator.childAt(outside);
        QVERIFY(barrier && !dialog->isAncestorOf(barrier));
        // The click position is mapped from navigator to barrier coordinates, since mouseClick
        // takes widget-local points.
        QTest::mouseClick(barrier, Qt::LeftButton, {}, barrier->mapFrom(&navigator, outside));
        QTRY_COMPARE(navigator.modalCount(), 0);
        QTRY_VERIFY(dialog.isNull());

        // Releasing the held request lets the orphaned submission finish; it must show nothing on
        // the page below.
        data().releaseAll(Endpoint::Feedback);
        QTRY_VERIFY(answered);
        // Lets any snackbar the finished coroutine might post be created before the check.
        QCoreApplication::processEvents();
        QVERIFY(navigator.findChildren<QLabel*>(QStringLiteral("snackbar")).isEmpty());
        // The post itself still reached the server exactly once.
        QCOMPARE(data().feedbackBodies().size(), 1);
    }
};

QTEST_MAIN(TestFeedbackDialog)
#include "tst_feedbackdialog.moc"
