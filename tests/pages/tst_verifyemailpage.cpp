// The e-mail verification page against the devserver, with its countdown and pause on the
// manual clock.

#include "PagesFixture.h"
#include "RunTask.h"
#include "core/Async.h"
#include "pages/AuthPages.h"
#include "pages/VerifyEmailPage.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <stdexcept>

using namespace kivo;
using namespace std::chrono_literals;
using Endpoint = devserver::UserStore::Endpoint;

namespace {

const QString kEmail = QStringLiteral("yeni@example.com");
const QString kPassword = QStringLiteral("gizli-sifre-77");

QStringList g_log;
QtMessageHandler g_previous = nullptr;

void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    g_log.append(message);
    if (g_previous) {
        g_previous(type, context, message);
    }
}

// A store whose verification calls fail with an error instead of an answer.
class ThrowingStore : public AuthStore {
public:
    using AuthStore::AuthStore;
    QCoro::Task<bool> verifyEmail(QString, QString) override {
        throw std::runtime_error("verify failed");
        co_return false;
    }
    QCoro::Task<bool> resendVerification(QString, QString) override {
        throw std::runtime_error("resend failed");
        co_return false;
    }
};

// The real store, telling the test when a verification answer has come back.
class CountingStore : public AuthStore {
public:
    using AuthStore::AuthStore;
    int answered = 0;
    QCoro::Task<bool> verifyEmail(QString userId, QString code) override {
        const bool ok = co_await AuthStore::verifyEmail(std::move(userId), std::move(code));
        ++answered;
        co_return ok;
    }
};

} // namespace

class TestVerifyEmailPage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PagesFixture> f;
    qint64 m_userId = 0;
    std::shared_ptr<std::optional<RouteResult>> m_result;

    VerifyEmailPage* open(std::shared_ptr<AuthStore> store = {}) {
        if (!store) {
            store = ServiceLocator::instance().get<AuthStore>();
        }
        auto* page = new VerifyEmailPage(QString::number(m_userId), kEmail, kPassword,
                                         std::move(store), f->clock);
        QPointer<Navigator> navigator(f->navigator.get());
        auto result = m_result;
        startTask([navigator, page, result]() -> QCoro::Task<> {
            *result = co_await navigator->pushForResult(page);
        });
        f->navigator->activateWindow();
        [&] { QVERIFY(QTest::qWaitForWindowActive(f->navigator.get())); }();
        return page;
    }
    QString code() const { return f->users().verificationCode(kEmail); }
    // Nothing on this page animates, so the still is taken as it stands: the fixture's
    // settling would move the manual clock past the countdown and the pause.
    static void shot(QWidget* page, const QString& name) {
        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            page->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        }
    }
    static QWidget* focused() { return QApplication::focusWidget(); }
    static void typeDigits(const QString& digits) {
        for (const QChar c : digits) {
            QTest::keyClick(focused(), c.toLatin1());
        }
    }
    // The code entered box by box the way a user types it, ending with an auto-submit.
    static void typeCode(VerifyEmailPage* page, const QString& digits) {
        page->codeBox(0)->setFocus();
        typeDigits(digits);
    }

private Q_SLOTS:
    void initTestCase() { g_previous = qInstallMessageHandler(captureLog); }
    void cleanupTestCase() {
        qInstallMessageHandler(g_previous);
        for (const QString& line : std::as_const(g_log)) {
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
        }
    }
    void init() {
        f = std::make_unique<test::PagesFixture>();
        m_userId = f->users().addUser(kEmail, QStringLiteral("Yeni Kisi"), kPassword, false);
        m_result = std::make_shared<std::optional<RouteResult>>();
    }
    void cleanup() {
        for (const QByteArray& record : f->server().clientLogBodies()) {
            QVERIFY(!record.contains(kPassword.toUtf8()));
        }
        // A route still open ends here, so its waiting opener finishes before the fixture goes.
        if (QWidget* page = f->navigator->currentPage()) {
            if (Route* route = Route::of(page)) {
                route->dismiss();
            }
        }
        QTRY_VERIFY(m_result->has_value());
        f.reset();
        setUncaughtErrorHandler({});
    }

    void countdownAndResend() {
        VerifyEmailPage* page = open();
        QCOMPARE(page->resendButton()->text(), QStringLiteral("Tekrar gonder (60 sn)"));
        QVERIFY(!page->resendButton()->isEnabled());
        f->clock.advance(1s);
        QCOMPARE(page->resendButton()->text(), QStringLiteral("Tekrar gonder (59 sn)"));
        f->clock.advance(58s);
        QCOMPARE(page->state().resendSeconds, 1);
        QVERIFY(!page->resendButton()->isEnabled());
        f->clock.advance(1s);
        QCOMPARE(page->resendButton()->text(), QStringLiteral("Kodu tekrar gonder"));
        QVERIFY(page->resendButton()->isEnabled());
        QCOMPARE(f->clock.activeTimerCount(), 0); // the countdown stopped itself

        // A refused resend keeps the countdown at 0, so the button is there again at once.
        f->users().setNextAnswer(Endpoint::ResendVerification, 500, "{}");
        QTest::mouseClick(page->resendButton(), Qt::LeftButton);
        QTRY_COMPARE(page->state().errorText, QStringLiteral("Kod gonderilemedi. Tekrar deneyin."));
        QCOMPARE(page->state().resendSeconds, 0);
        QVERIFY(page->resendButton()->isEnabled());

        // A good one: a new code at the server, the information, and 60 again.
        const QString before = code();
        f->users().hold(Endpoint::ResendVerification);
        QTest::mouseClick(page->resendButton(), Qt::LeftButton);
        QTRY_COMPARE(f->users().heldCount(Endpoint::ResendVerification), 1);
        QVERIFY(page->state().isResending && !page->resendButton()->isEnabled());
        QCOMPARE(page->state().errorText, std::nullopt);
        f->users().releaseAll(Endpoint::ResendVerification);
        QTRY_VERIFY(!page->state().isResending);
        QCOMPARE(page->state().infoText, QStringLiteral("Yeni dogrulama kodu gonderildi."));
        QCOMPARE(page->resendButton()->text(), QStringLiteral("Tekrar gonder (60 sn)"));
        QVERIFY(code() != before);
        QCOMPARE(f->users().requestBodies(Endpoint::ResendVerification).last(),
                 (QStringLiteral("{\"email\":\"%1\",\"password\":\"%2\"}").arg(kEmail, kPassword))
                     .toUtf8());
        shot(page, QStringLiteral("verify-resent"));

        // Closing stops the countdown at once.
        QCOMPARE(f->clock.activeTimerCount(), 1);
        QTest::mouseClick(page->findChild<QToolButton*>("backArrow"), Qt::LeftButton);
        QTRY_VERIFY(m_result->has_value());
        QCOMPARE(**m_result, std::nullopt);
        QCOMPARE(f->clock.activeTimerCount(), 0);
    }

    void codeBoxesWalkAndSubmit() {
        // The digits typed below must be wrong: draw a new code in the rare case they are not.
        while (code().startsWith(QStringLiteral("1239"))) {
            QVERIFY(test::runTask(f->store().resendVerification(kEmail, kPassword)));
        }
        VerifyEmailPage* page = open();
        f->users().hold(Endpoint::VerifyEmail);
        page->codeBox(0)->setFocus();
        QTRY_COMPARE(focused(), page->codeBox(0));

        // A letter is refused and changes nothing.
        QTest::keyClick(focused(), 'a');
        QCOMPARE(page->codeBox(0)->text(), QString());
        QCOMPARE(focused(), page->codeBox(0));

        // Digits walk forward; deleting box 3's digit walks back without a request.
        typeDigits(QStringLiteral("1234"));
        QCOMPARE(focused(), page->codeBox(4));
        page->codeBox(3)->setFocus();
        QTest::keyClick(page->codeBox(3), Qt::Key_Backspace);
        QCOMPARE(page->codeBox(3)->text(), QString());
        QCOMPARE(focused(), page->codeBox(2));
        QCOMPARE(page->joinedCode(), QStringLiteral("123"));

        // "Dogrula" with an incomplete code.
        QTest::mouseClick(page->verifyButton(), Qt::LeftButton);
        QTRY_COMPARE(page->state().errorText, QStringLiteral("Lutfen 6 haneli kodu tam girin."));

        // A paste keeps only the first digit of the pasted text.
        QApplication::clipboard()->setText(QStringLiteral("x98-76"));
        page->codeBox(3)->setFocus();
        QTest::keySequence(page->codeBox(3), QKeySequence::Paste);
        QCOMPARE(page->codeBox(3)->text(), QStringLiteral("9"));
        QCOMPARE(focused(), page->codeBox(4));
        // A digit typed into a full box replaces the one there; a letter changes nothing.
        page->codeBox(3)->setFocus();
        QTest::keyClick(page->codeBox(3), 'a');
        QCOMPARE(page->codeBox(3)->text(), QStringLiteral("9"));
        QTest::keyClick(page->codeBox(3), '5');
        QCOMPARE(page->codeBox(3)->text(), QStringLiteral("5"));
        QCOMPARE(f->users().requestCount(Endpoint::VerifyEmail), 0);

        // The sixth digit submits without a press; the button shows the ring meanwhile.
        page->codeBox(4)->setFocus();
        typeDigits(QStringLiteral("56"));
        QTRY_COMPARE(f->users().requestCount(Endpoint::VerifyEmail), 1);
        QVERIFY(page->state().isVerifying && page->verifyButton()->isBusy());
        QCOMPARE(page->state().errorText, std::nullopt);
        QVERIFY(f->users().requestBodies(Endpoint::VerifyEmail).last().contains("\"123556\""));

        // Another change that leaves six digits sends again, even while the first runs.
        page->codeBox(5)->setFocus();
        QTest::keyClick(page->codeBox(5), Qt::Key_Backspace);
        QTest::keyClick(focused(), Qt::Key_Backspace);
        QCOMPARE(f->users().requestCount(Endpoint::VerifyEmail), 1);
        page->codeBox(4)->setFocus();
        typeDigits(QStringLiteral("57"));
        QTRY_COMPARE(f->users().requestCount(Endpoint::VerifyEmail), 2);
        shot(page, QStringLiteral("verify-busy"));
        f->users().releaseAll(Endpoint::VerifyEmail);

        // Both were wrong: the digits stay for correction.
        QTRY_COMPARE(page->state().errorText,
                     QStringLiteral("Dogrulama kodu gecersiz veya suresi dolmus."));
        QTRY_VERIFY(!page->state().isVerifying);
        QCOMPARE(page->joinedCode(), QStringLiteral("123557"));
        QVERIFY(page->errorBox()->isVisible());
        shot(page, QStringLiteral("verify-wrong-code"));
    }

    void theRightCodeClosesWithTrueAfterThePause() {
        VerifyEmailPage* page = open();
        typeCode(page, code());
        QTRY_COMPARE(page->state().infoText, QStringLiteral("E-posta basariyla dogrulandi!"));
        QVERIFY(page->infoBox()->isVisible());
        QVERIFY(f->users().userByEmail(kEmail)->verified);
        shot(page, QStringLiteral("verify-success"));
        f->clock.advance(999ms);
        QVERIFY(!m_result->has_value());
        f->clock.advance(1ms);
        QTRY_VERIFY(m_result->has_value());
        QCOMPARE(**m_result, QVariant(true));
    }

    void anExpiredCodeIsRefused() {
        VerifyEmailPage* page = open();
        f->users().expireVerificationCode(kEmail);
        typeCode(page, code());
        QTRY_COMPARE(page->state().errorText,
                     QStringLiteral("Dogrulama kodu gecersiz veya suresi dolmus."));
        QVERIFY(!f->users().userByEmail(kEmail)->verified);
    }

    // Answers that arrive after the back arrow change nothing and close nothing.
    void answersAfterACloseAreDropped() {
        auto& locator = ServiceLocator::instance();
        auto store =
            std::make_shared<CountingStore>(*locator.get<AuthApi>(), *f->google, &f->picker);
        VerifyEmailPage* page = open(store);
        QPointer<VerifyEmailPage> alive(page);
        f->users().hold(Endpoint::VerifyEmail);
        typeCode(page, code());
        QTRY_COMPARE(f->users().heldCount(Endpoint::VerifyEmail), 1);
        QTest::mouseClick(page->findChild<QToolButton*>("backArrow"), Qt::LeftButton);
        QTRY_VERIFY(m_result->has_value());
        QCOMPARE(f->clock.activeTimerCount(), 0);
        QTRY_VERIFY(!alive);
        f->users().releaseAll(Endpoint::VerifyEmail);
        QTRY_COMPARE(store->answered, 1);
        f->clock.advance(2s);
        QCOMPARE(**m_result, std::nullopt);
        QCOMPARE(f->navigator->pageCount(), 0);
    }

    // A close during the 1 s pause: the route keeps its "none".
    void aCloseDuringThePauseWins() {
        VerifyEmailPage* page = open();
        typeCode(page, code());
        QTRY_VERIFY(page->state().infoText.has_value());
        QCOMPARE(f->clock.activeTimerCount(), 2); // countdown and pause
        QTest::mouseClick(page->findChild<QToolButton*>("backArrow"), Qt::LeftButton);
        QTRY_VERIFY(m_result->has_value());
        QCOMPARE(f->clock.activeTimerCount(), 0);
        f->clock.advance(2s);
        QCOMPARE(**m_result, std::nullopt);
    }

    void aThrowingStoreClearsTheBusyFlags() {
        QStringList uncaught;
        setUncaughtErrorHandler(
            [&uncaught](std::exception_ptr e) { uncaught.append(describeException(e)); });
        auto& locator = ServiceLocator::instance();
        auto store =
            std::make_shared<ThrowingStore>(*locator.get<AuthApi>(), *f->google, &f->picker);
        VerifyEmailPage* page = open(store);
        typeCode(page, QStringLiteral("123456"));
        QTRY_COMPARE(uncaught.size(), 1);
        QVERIFY(uncaught.first().contains(QStringLiteral("verify failed")));
        QVERIFY(!page->state().isVerifying);
        QVERIFY(page->verifyButton()->isEnabled());

        f->clock.advance(60s);
        QTest::mouseClick(page->resendButton(), Qt::LeftButton);
        QTRY_COMPARE(uncaught.size(), 2);
        QVERIFY(uncaught.last().contains(QStringLiteral("resend failed")));
        QVERIFY(!page->state().isResending);
        QVERIFY(page->resendButton()->isEnabled());
    }

    // Always dark, also in the light theme; shown signed out.
    void staysDarkInALightTheme() {
        f->useAppTheme(false);
        QVERIFY(!isLoggedIn());
        VerifyEmailPage* page = open();
        QVERIFY(page->palette().color(QPalette::Window).lightness() < 128);
        QCOMPARE(page->findChild<QLabel*>("verifyHint")->text(),
                 kEmail + QStringLiteral(" adresine gonderilen 6 haneli kodu girin."));
        shot(page, QStringLiteral("verify-signed-out-light-theme"));
    }
};

QTEST_MAIN(TestVerifyEmailPage)
#include "tst_verifyemailpage.moc"
