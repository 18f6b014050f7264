// The sign-in, registration and reset pages against the devserver, and the Google sign-in
// against its OAuth stand-in with the browser step done by an HTTP client.

#include "PagesFixture.h"
#include "RunTask.h"
#include "core/Async.h"
#include "pages/AuthPages.h"
#include "pages/SectionPages.h"
#include "pages/VerifyEmailPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QToolButton>
#include <QUrlQuery>

using namespace kivo;
using Endpoint = devserver::UserStore::Endpoint;

namespace {

// Every message that passes through captureLog is collected here for the whole run, not per test,
// so cleanupTestCase can scan the output of all cases at once.
QStringList g_log;
// The handler that was installed before captureLog. It is chained to so messages still reach it,
// and it is put back in cleanupTestCase.
QtMessageHandler g_previous = nullptr;

// Keeps only the message text, not its type or context, then forwards the call unchanged so the
// usual test output still appears.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    g_log.append(message);
    if (g_previous) {
        g_previous(type, context, message);
    }
}

// Every password a case types or stores. cleanupTestCase and cleanup check that none of them shows
// up in a log line or a client diagnostic record. The entry with blanks around it is matched with
// its blanks.
const QStringList kPasswords{QStringLiteral("sifre123"), QStringLiteral("yeni-sifre-9"),
                             QStringLiteral(" bosluklu "), QStringLiteral("kayit123")};

// Returns true when a loopback connection to port fails or does not connect within 1000 ms. The
// Google cases use it to show that a callback listener was shut down.
bool portRefuses(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return !socket.waitForConnected(1000);
}

} // namespace

// init gives each test function a fresh PagesFixture and cleanup drops it, so users, server state,
// navigator and clock never carry over between cases. initTestCase and cleanupTestCase bracket the
// whole run with the log capture.
class TestAuthPages : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PagesFixture> f;

    // Pushes a page the way the prompt card does; its route's result lands in m_result.
    // The result outlives the test function: a route still open at its end answers later.
    using Outcome = std::shared_ptr<std::optional<RouteResult>>;
    // init replaces this with a new empty holder for every case. open copies the current holder
    // into its task, so a route that ends after its case writes into the old holder, never into
    // the next case's.
    Outcome m_result;
    // Returns the page as soon as the task is started, so the caller can fill and press it while
    // the route is still open. The task outlives this call and writes the outcome only when the
    // route ends.
    template <typename Page> Page* open() {
        auto* page = new Page;
        QPointer<Navigator> navigator(f->navigator.get());
        startTask([navigator, page, result = m_result]() -> QCoro::Task<> {
            // pushForResult suspends until the route is completed or dismissed. m_result therefore
            // stays empty for as long as the page is open, which is what closedWithTrue and
            // answerAfterTheClose wait on.
            const RouteResult r = co_await navigator->pushForResult(page);
            *result = r;
        });
        return page;
    }
    // Waits for the page opened last to close, and tells whether it closed with true.
    bool closedWithTrue() {
        // All three must hold: the route ended within qWaitFor's default five seconds, it ended
        // with a value, and that value converts to true. A dismissal or a completion with false
        // both give false.
        return QTest::qWaitFor([this] { return m_result->has_value(); }) &&
               m_result->value().has_value() && m_result->value()->toBool();
    }
    // Null when the top page is missing or of another type, so QTRY_VERIFY(topPage<X>()) keeps
    // polling until an X is on top.
    template <typename T> T* topPage() const {
        return qobject_cast<T*>(f->navigator->currentPage());
    }
    // Sets the text directly, without keystrokes. Blanks in the arguments reach the fields
    // untouched, so any trimming seen in a request is done by the page.
    void fill(LoginPage* page, const QString& email, const QString& password) {
        page->emailField()->setText(email);
        page->passwordField()->setText(password);
    }
    // A missing confirmation copies the password, so the form is consistent unless a row passes
    // its own value. An explicit empty string stays empty, unlike nullopt.
    void fill(RegisterPage* page, const QString& name, const QString& email,
              const QString& password, std::optional<QString> confirmation = std::nullopt) {
        page->nameField()->setText(name);
        page->emailField()->setText(email);
        page->passwordField()->setText(password);
        page->confirmField()->setText(confirmation.value_or(password));
    }
    // What the user does with the code the devserver logged.
    bool verifyByHand(const char* email) {
        // Takes the account id and the code the user store recorded, then verifies through the
        // application's store. userByEmail is dereferenced, so the account must already exist. The
        // result is whatever the verify task yields.
        return test::runTask(
            f->store().verifyEmail(QString::number(f->users().userByEmail(email)->id),
                                   f->users().verificationCode(email)));
    }

private Q_SLOTS:
    // Installed before the first case, so messages from every case and every fixture are captured.
    void initTestCase() { g_previous = qInstallMessageHandler(captureLog); }
    void cleanupTestCase() {
        // Restoring first means nothing logged during the scan is appended to g_log while it is
        // being iterated.
        qInstallMessageHandler(g_previous);
        // No password reached a log line.
        for (const QString& line : std::as_const(g_log)) {
            for (const QString& password : kPasswords) {
                QVERIFY2(!line.contains(password), qPrintable(line));
            }
        }
    }
    void init() {
        // A new fixture per case, so servers, users and pages from an earlier case are gone.
        f = std::make_unique<test::PagesFixture>();
        // authPagesStayDarkInTheLightTheme switches this off for its own run; the next init sets
        // it back.
        f->useAppTheme(true); // the application's default
        // A fresh holder, so a result left by an earlier case's route cannot satisfy this case's
        // closedWithTrue.
        m_result = std::make_shared<std::optional<RouteResult>>();
    }
    void cleanup() {
        // Nor a diagnostic record.
        for (const QByteArray& record : f->server().clientLogBodies()) {
            for (const QString& password : kPasswords) {
                QVERIFY(!record.contains(password.toUtf8()));
            }
        }
        // A Google attempt that a case left waiting holds the store in its frame: end it, and
        // let its wait resume, while the fixture still stands.
        f->google->cancel();
        QCoreApplication::sendPostedEvents();
        // Destroyed last, because the checks above use its server and the cancel uses its Google
        // flow.
        f.reset();
    }

    // The case makes two attempts on one page. The first uses a password that does not match and
    // is refused. The second uses the exact password, with the answer held to inspect the busy
    // state, then released so the sign-in finishes.
    void signInClosesWithTrue() {
        // A password with blanks around it, which only the account's own form signs in.
        f->users().addUser(QStringLiteral("bora@example.com"), QStringLiteral("Bora Kaya"),
                           QStringLiteral(" bosluklu "), true);
        auto* page = open<LoginPage>();
        f->screenshot(page, QStringLiteral("login-empty"));
        // The blanks around the e-mail are stripped by the page, but the password without its
        // blanks does not match the stored one, so this first attempt is refused.
        fill(page, QStringLiteral("  bora@example.com "), QStringLiteral("bosluklu"));
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
        // Loading ends once the refusal arrives; the checks below then see the page's resting
        // state.
        QTRY_VERIFY(!page->isLoading());
        QCOMPARE(page->errorText(), QStringLiteral("Giris basarisiz. E-posta veya sifre hatali."));
        QVERIFY(page->errorBox()->isVisible());
        // After a refusal the sign-in button is usable again.
        QVERIFY(page->loginButton()->isEnabled());
        f->screenshot(page, QStringLiteral("login-error"));

        // Busy while the answer is held: the ring, and the other buttons disabled.
        f->users().hold(Endpoint::Login);
        page->passwordField()->setText(QStringLiteral(" bosluklu "));
        // Return in the password field submits the form just as the button does.
        QTest::keyClick(page->passwordField(), Qt::Key_Return);
        // Waiting until the request is held proves it reached the server before the busy state is
        // inspected.
        QTRY_COMPARE(f->users().heldCount(Endpoint::Login), 1);
        QVERIFY(page->isLoading() && page->loginButton()->isBusy());
        QVERIFY(!page->forgotButton()->isEnabled() && !page->googleButton()->isEnabled());
        // While busy, only the other buttons are disabled; the fields stay editable.
        QVERIFY(page->emailField()->isEnabled());
        f->screenshot(page, QStringLiteral("login-busy"));
        // Obscured with "•", one for each character typed.
        QCOMPARE(page->passwordField()->displayText(), QString(10, QChar(0x2022)));
        f->users().releaseAll(Endpoint::Login);
        // Releasing the held answer lets the successful sign-in close the route with true.
        QVERIFY(closedWithTrue());
        QVERIFY(isLoggedIn());
        // The e-mail went trimmed, the password as typed.
        QCOMPARE(f->users().requestBodies(Endpoint::Login).last(),
                 QByteArray("{\"email\":\"bora@example.com\",\"password\":\" bosluklu \"}"));
    }

    // The e-mail is only blanks, so it is empty once trimmed, and validation stops before any
    // request. runTask finishes submitLogin before returning, so no polling is needed.
    void emptyFieldsSendNothing() {
        auto* page = open<LoginPage>();
        fill(page, QStringLiteral("   "), QStringLiteral("x"));
        test::runTask(page->submitLogin());
        QCOMPARE(page->errorText(), QStringLiteral("E-posta ve sifre gereklidir."));
        QVERIFY(!page->isLoading());
        QCOMPARE(f->users().requestCount(Endpoint::Login), 0);
    }

    // The last argument is false here, unlike the true used for accounts that sign in directly.
    void unverifiedAccountsGoThroughTheVerificationSeam() {
        f->users().addUser("yeni@example.com", "Yeni Kisi", "sifre123", false);
        auto* page = open<LoginPage>();
        fill(page, QStringLiteral("yeni@example.com"), QStringLiteral("sifre123"));
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
        // Signing in to this account pushes the verification page over the login page instead of
        // closing it.
        QTRY_VERIFY(topPage<VerifyEmailPage>());

        // Left with the back arrow: no message, the button enabled again.
        QTest::mouseClick(topPage<VerifyEmailPage>()->findChild<QToolButton*>("backArrow"),
                          Qt::LeftButton);
        // The back arrow pops the verification page, leaving the login page on top again.
        QTRY_COMPARE(topPage<LoginPage>(), page);
        QTRY_VERIFY(!page->isLoading());
        // nullopt means no error text is shown at all.
        QCOMPARE(page->errorText(), std::nullopt);
        QVERIFY(page->loginButton()->isEnabled());

        // Verified meanwhile and closed with true: the second sign-in closes the page.
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
        QTRY_VERIFY(topPage<VerifyEmailPage>());
        // The account is verified first, so completing the route below finds a verified account.
        QVERIFY(verifyByHand("yeni@example.com"));
        // Completing the verification route with true makes the login page close with true as
        // well.
        Route::of(topPage<VerifyEmailPage>())->complete(true);
        QVERIFY(closedWithTrue());
        // The name comes from the now signed-in account, which shows the session belongs to it.
        QCOMPARE(f->store().fullName(), QStringLiteral("Yeni Kisi"));
    }

    // Each row gives the body of a 403 answer and the text the page must show. A body without a
    // message falls back to the generic refusal.
    void refusalsWithoutAUserIdShowTheirText_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("message") << QByteArray("{\"message\":\"Hesap kilitli\"}")
                                 << "Hesap kilitli";
        QTest::newRow("nothing") << QByteArray("{}") << "Giris basarisiz.";
    }
    void refusalsWithoutAUserIdShowTheirText() {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        auto* page = open<LoginPage>();
        // The next Login request is answered with this status and body, whatever the credentials.
        f->users().setNextAnswer(Endpoint::Login, 403, body);
        fill(page, QStringLiteral("ayse@example.com"), QStringLiteral("sifre123"));
        test::runTask(page->submitLogin());
        QCOMPARE(page->errorText(), text);
        // The page stays on top; no verification page was pushed.
        QCOMPARE(topPage<LoginPage>(), page);
    }

    // A store that cannot be had, or fails, leaves the button usable with the fallback text.
    void aFailingStoreClearsTheBusyFlag() {
        // The page is opened and filled before the locator is emptied, so only submitLogin meets
        // the empty locator.
        auto* page = open<LoginPage>();
        fill(page, QStringLiteral("ayse@example.com"), QStringLiteral("sifre123"));
        ServiceLocator::instance().reset();
        test::runTask(page->submitLogin());
        QVERIFY(!page->isLoading());
        QVERIFY(page->loginButton()->isEnabled());
        QCOMPARE(page->errorText(), QStringLiteral("Giris basarisiz."));
    }

    // The session cannot be written: signed in for this run, the page closes with true.
    void unwritablePreferencesStillSignIn() {
        // A QTemporaryFile is a plain file, so a path beneath it cannot be a directory. Every
        // write of this preferences store therefore fails.
        QTemporaryFile blocker;
        // fileName is empty until the temporary file is opened, and opening it creates the file on
        // disk.
        QVERIFY(blocker.open());
        PreferencesStore broken(blocker.fileName() + QStringLiteral("/preferences.ini"));
        // The pages use this store until it is cleared below. It is a local, so it must be cleared
        // before the case returns.
        setCachedPreferences(&broken);
        auto* page = open<LoginPage>();
        fill(page, QStringLiteral("ayse@example.com"), QStringLiteral("sifre123"));
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
        // The sign-in still succeeds and closes with true. isLoggedIn reflects the state held for
        // this run rather than the failed write.
        QVERIFY(closedWithTrue());
        QVERIFY(isLoggedIn());
        setCachedPreferences(nullptr);
    }

    // Presses `button` with the server's answer to `endpoint` held, closes the page, and then
    // lets the answer come.
    void answerAfterTheClose(QWidget* page, QAbstractButton* button, Endpoint endpoint) {
        f->users().hold(endpoint);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(f->users().heldCount(endpoint), 1);
        // Dismissing ends the route without a value. Waiting for m_result shows pushForResult has
        // returned.
        Route::of(page)->dismiss();
        QTRY_VERIFY(m_result->has_value());
        // Any deferred deletion posted for the closed page runs now, before the held answer is let
        // go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        f->users().releaseAll(endpoint);
        // This gives the released answer 100 ms to arrive and be handled, so the checks that
        // follow see anything it might have changed.
        QTest::qWait(100);
    }

    void anAnswerAfterThePageClosedChangesNothing() {
        auto* page = open<LoginPage>();
        fill(page, QStringLiteral("ayse@example.com"), QStringLiteral("sifre123"));
        answerAfterTheClose(page, page->loginButton(), Endpoint::Login);
        QVERIFY(!isLoggedIn());
        QCOMPARE(f->store().fullName(), std::nullopt);
        // No access token was written to the preferences either.
        QVERIFY(!cachedPreferences()->contains(QLatin1StringView(prefkeys::accessToken)));
    }

    void aRegistrationAnswerAfterThePageClosedChangesNothing() {
        auto* page = open<RegisterPage>();
        fill(page, QStringLiteral("Deniz Kaya"), QStringLiteral("gec@example.com"),
             QStringLiteral("kayit123"));
        answerAfterTheClose(page, page->registerButton(), Endpoint::Register);
        // The account exists on the server, but nothing here went on to its verification.
        QVERIFY(f->users().userByEmail(QStringLiteral("gec@example.com")));
        QVERIFY(!topPage<VerifyEmailPage>());
        // No dialog was opened in place of the verification page.
        QCOMPARE(f->navigator->modalCount(), 0);
        QVERIFY(!isLoggedIn());
    }

    // The rows show how the checks are ordered. Empty name plus a bad e-mail reports the
    // required-fields message, so that check runs first. A one-letter last label is rejected while
    // "X.CO" passes. Five characters are rejected and six accepted, so the minimum length is 6.
    void registrationValidation_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("error"); // empty: valid, a request goes out
        const QString all = QStringLiteral("Tum alanlar zorunludur.");
        const QString bad = QStringLiteral("Gecerli bir e-posta adresi girin.");
        const QString shortPw = QStringLiteral("Sifre en az 6 karakter olmalidir.");
        const QString differ = QStringLiteral("Sifreler uyusmuyor.");
        QTest::newRow("empty name, bad e-mail") << "  "
                                                << "not-an-email"
                                                << "kayit123"
                                                << "kayit123" << all;
        QTest::newRow("empty password") << "Ali"
                                        << "ali@example.com"
                                        << ""
                                        << "" << all;
        QTest::newRow("no at sign") << "Ali"
                                    << "ali.example.com"
                                    << "kayit123"
                                    << "kayit123" << bad;
        QTest::newRow("one-letter last label") << "Ali"
                                               << "ali@example.c"
                                               << "kayit123"
                                               << "kayit123" << bad;
        QTest::newRow("space inside") << "Ali"
                                      << "a li@example.com"
                                      << "kayit123"
                                      << "kayit123" << bad;
        QTest::newRow("non-ascii") << "Ali"
                                   << "ömer@example.com"
                                   << "kayit123"
                                   << "kayit123" << bad;
        QTest::newRow("five characters") << "Ali"
                                         << "ali@example.com"
                                         << "12345"
                                         << "12345" << shortPw;
        // A non-empty password with an empty confirmation reports the mismatch, not the
        // required-fields message, so the confirmation is not among the required fields.
        QTest::newRow("empty confirmation") << "Ali"
                                            << "ali@example.com"
                                            << "kayit123"
                                            << "" << differ;
        QTest::newRow("plus in local part") << "Ayse"
                                            << "ayse+kivo@example.com"
                                            << "kayit123"
                                            << "kayit123"
                                            << "";
        // Blanks around the e-mail are accepted; registrationValidation looks the account up by
        // the trimmed address.
        QTest::newRow("long last label") << "Ali"
                                         << " ali@firma.istanbul "
                                         << "kayit123"
                                         << "kayit123"
                                         << "";
        QTest::newRow("six characters") << "Ali"
                                        << "ALI@X.CO"
                                        << "123456"
                                        << "123456"
                                        << "";
    }
    void registrationValidation() {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, error);
        auto* page = open<RegisterPage>();
        fill(page, name, email, password, confirm);
        // Return in the confirmation field submits the form, so both the valid and the invalid
        // rows go through the key path.
        QTest::keyClick(page->confirmField(), Qt::Key_Return);
        if (!error.isEmpty()) {
            // Polled because a submission started from a key press is not awaited here.
            QTRY_COMPARE(page->errorText(), error);
            QCOMPARE(f->users().requestCount(Endpoint::Register), 0);
            QVERIFY(!page->isLoading());
            return;
        }
        // Exactly one request for a valid row, then the page moves on to verification.
        QTRY_COMPARE(f->users().requestCount(Endpoint::Register), 1);
        QTRY_VERIFY(topPage<VerifyEmailPage>()); // on to the verification
        QVERIFY(f->users().userByEmail(email.trimmed()));
    }

    void registrationThroughVerification() {
        auto* page = open<RegisterPage>();
        fill(page, QStringLiteral("Deniz Kaya"), QStringLiteral("deniz@example.com"),
             QStringLiteral("kayit123"));
        f->screenshot(page, QStringLiteral("register"));
        QTest::mouseClick(page->registerButton(), Qt::LeftButton);
        QTRY_VERIFY(topPage<VerifyEmailPage>());
        // The code typed into the real page signs the new account in after the pause.
        const QString code = f->users().verificationCode("deniz@example.com");
        // Each of the kCodeLength boxes receives one character by setText. Nothing is pressed; the
        // wait on the info text below shows the page acts once the boxes are filled.
        for (int i = 0; i < VerifyEmailPage::kCodeLength; ++i) {
            topPage<VerifyEmailPage>()->codeBox(i)->setText(code.mid(i, 1));
        }
        QTRY_COMPARE(topPage<VerifyEmailPage>()->state().infoText,
                     QStringLiteral("E-posta basariyla dogrulandi!"));
        // Advancing the fixture's clock by one second lets the pause after the success message
        // end, after which the route closes.
        f->clock.advance(std::chrono::seconds(1));
        QVERIFY(closedWithTrue());
        QCOMPARE(f->store().fullName(), QStringLiteral("Deniz Kaya"));

        // A known e-mail: the server's message.
        auto* again = open<RegisterPage>();
        fill(again, QStringLiteral("Deniz"), QStringLiteral("deniz@example.com"),
             QStringLiteral("kayit123"));
        // A second registration with the same e-mail. runTask waits until the server's refusal has
        // been handled.
        test::runTask(again->submitRegistration());
        QCOMPARE(again->errorText(), QStringLiteral("Bu e-posta adresiyle kayitli bir hesap var."));
        // The refusal leaves the button usable.
        QVERIFY(again->registerButton()->isEnabled());
    }

    // The case covers three things: the full reset of a password through the dialog, a dialog
    // closed by a tap outside while its request is held, and a sign-in with the new password on
    // the same login page.
    void resetDialog() {
        auto* page = open<LoginPage>();
        page->emailField()->setText(QStringLiteral(" ayse@example.com "));
        // mouseClick aims at the widget's centre, so the button needs a real height before the
        // click can land on it.
        QTRY_VERIFY(page->forgotButton()->height() > 0); // laid out
        QTest::mouseClick(page->forgotButton(), Qt::LeftButton);
        // The dialog opens as a modal over the navigator, not as a pushed page.
        QTRY_COMPARE(f->navigator->modalCount(), 1);
        auto* dialog = qobject_cast<ResetPasswordDialog*>(f->navigator->topModal()->widget());
        QVERIFY(dialog);
        // Prefilled from the login page's e-mail, with its blanks trimmed.
        QCOMPARE(dialog->emailField()->text(), QStringLiteral("ayse@example.com"));
        dialog->newPasswordField()->setText(QStringLiteral("yeni-sifre-9"));
        QTest::mouseClick(dialog->requestButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog->dialogMessage().has_value());
        QCOMPARE(dialog->dialogMessage(),
                 QStringLiteral("Reset token olusturuldu. Token alani dolduruldu."));
        // The token field holds exactly the token the devserver created last.
        QCOMPARE(dialog->tokenField()->text(), f->users().lastResetToken());
        // The new password typed before the request is kept.
        QCOMPARE(dialog->newPasswordField()->text(), QStringLiteral("yeni-sifre-9"));
        // The message label shows its text literally, so markup in a server message is not
        // rendered.
        QCOMPARE(dialog->messageLabel()->textFormat(), Qt::PlainText);
        f->screenshot(page, QStringLiteral("reset-dialog"));
        QTest::mouseClick(dialog->changeButton(), Qt::LeftButton);
        QTRY_COMPARE(dialog->dialogMessage(),
                     QStringLiteral("Sifre guncellendi. Yeni sifrenizle giris yapabilirsiniz."));
        // The token is single-use.
        test::runTask(dialog->submitNewPassword());
        QCOMPARE(dialog->dialogMessage(), QStringLiteral("Sifre yenileme basarisiz."));
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_COMPARE(f->navigator->modalCount(), 0);

        // A late answer after a tap outside is ignored.
        QTest::mouseClick(page->forgotButton(), Qt::LeftButton);
        QTRY_COMPARE(f->navigator->modalCount(), 1);
        QPointer<ResetPasswordDialog> second(
            qobject_cast<ResetPasswordDialog*>(f->navigator->topModal()->widget()));
        // The devserver holds the reset request, so the dialog stays waiting.
        f->users().hold(Endpoint::ForgotPassword);
        QTest::mouseClick(second->requestButton(), Qt::LeftButton);
        QTRY_COMPARE(f->users().heldCount(Endpoint::ForgotPassword), 1);
        // Both buttons are disabled while waiting; the tap outside is the only way out.
        QVERIFY(!second->requestButton()->isEnabled() && !second->closeButton()->isEnabled());
        // Point (2, 2) of the dialog's parent lies outside the dialog, so this is a tap outside.
        QTest::mouseClick(second->parentWidget(), Qt::LeftButton, {}, QPoint(2, 2));
        QTRY_COMPARE(f->navigator->modalCount(), 0);
        // The QPointer turns null once the dialog object is destroyed.
        QTRY_VERIFY(second.isNull());
        f->users().releaseAll(Endpoint::ForgotPassword);
        // The late answer then gets 100 ms to arrive. The modal count was checked before, and the
        // sign-in below runs on the unchanged page.
        QTest::qWait(100);

        // The new password signs in.
        fill(page, QStringLiteral("ayse@example.com"), QStringLiteral("yeni-sifre-9"));
        QTest::mouseClick(page->loginButton(), Qt::LeftButton);
        QVERIFY(closedWithTrue());
    }

    // The dialog is built directly, without the navigator, and each request runs to completion
    // through runTask. The four messages come from these cases in order: blank e-mail, unknown
    // account, an answer without a token, and a change with empty token and password.
    void resetDialogMessages() {
        ResetPasswordDialog dialog(QStringLiteral("   "));
        test::runTask(dialog.requestResetToken());
        QCOMPARE(dialog.dialogMessage(), QStringLiteral("E-posta gereklidir."));
        dialog.emailField()->setText(QStringLiteral("kimse@example.com"));
        test::runTask(dialog.requestResetToken());
        QCOMPARE(dialog.dialogMessage(),
                 QStringLiteral("Bu e-posta adresiyle kayitli hesap bulunamadi."));
        // A 204 with an empty body carries no token, so the dialog reports only that the request
        // was received and leaves the token field empty for the next check.
        f->users().setNextAnswer(Endpoint::ForgotPassword, 204, {});
        test::runTask(dialog.requestResetToken());
        QCOMPARE(dialog.dialogMessage(), QStringLiteral("Sifre sifirlama istegi alindi."));
        test::runTask(dialog.submitNewPassword());
        QCOMPARE(dialog.dialogMessage(), QStringLiteral("Token ve yeni sifre gereklidir."));
    }

    // The sign-in pages are dark in either theme, the scroll bar of a page too tall for the
    // window included: drawn with the light theme's colours, its handle and outline stood
    // out white on the dark page.
    void authPagesStayDarkInTheLightTheme_data() {
        // Each row opens one of the two pages.
        QTest::addColumn<bool>("registration");
        QTest::newRow("sign-in") << false;
        QTest::newRow("registration") << true;
    }
    void authPagesStayDarkInTheLightTheme() {
        QFETCH(bool, registration);
        // The light theme applies to this case only; the next init switches the default back on.
        f->useAppTheme(false);
        QWidget* page = registration ? static_cast<QWidget*>(new RegisterPage)
                                     : static_cast<QWidget*>(new LoginPage);
        // At 360 pixels high, the page's content is taller than the window, so its scroll bar
        // appears.
        f->navigator->resize(1000, 360);
        f->navigator->setRoot(page);
        // Takes the first QScrollArea found under the page, which is expected to exist.
        QScrollBar* bar = page->findChild<QScrollArea*>()->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        // Lets pending layout and painting finish before the bar is grabbed.
        f->settle();
        // The groove and the handle, between the two arrow buttons.
        const QImage shot = bar->grab().toImage();
        // Each arrow button is taken as square with the bar's width, plus 2 pixels. For a bar 12
        // pixels wide, 14 rows are skipped at each end.
        const int arrows = shot.width() + 2;
        int brightest = 0;
        for (int y = arrows; y < shot.height() - arrows; ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                // qGray gives a weighted brightness from 0 to 255; the loop keeps the largest
                // value in the groove and handle area.
                brightest = std::max(brightest, qGray(shot.pixel(x, y)));
            }
        }
        // Anything at 110 or above counts as a light pixel standing out on the dark page.
        QVERIFY2(brightest < 110, qPrintable(QStringLiteral("brightest grey %1").arg(brightest)));
    }

    void promptCardOpensBothPages() {
        int loggedIn = 0;
        // The callback only counts calls, so the checks below can tell whether signing in reached
        // the card.
        auto* card = new LoginPromptCard([&loggedIn] { ++loggedIn; });
        f->navigator->setRoot(card);
        f->screenshot(card, QStringLiteral("prompt-card"));
        // Two equally wide buttons, 48 high.
        QTRY_VERIFY(card->signInButton()->width() > 100);
        QCOMPARE(card->signInButton()->width(), card->createButton()->width());
        QCOMPARE(card->signInButton()->height(), 48);
        QCOMPARE(card->createButton()->height(), 48);
        QTest::mouseClick(card->createButton(), Qt::LeftButton);
        QTRY_VERIFY(topPage<RegisterPage>());
        // Dismissing the registration page returns to the card without calling the callback.
        Route::of(topPage<RegisterPage>())->dismiss();
        QTRY_COMPARE(f->navigator->currentPage(), card);
        QCOMPARE(loggedIn, 0);
        QTest::mouseClick(card->signInButton(), Qt::LeftButton);
        QTRY_VERIFY(topPage<LoginPage>());
        fill(topPage<LoginPage>(), QStringLiteral("ayse@example.com"), QStringLiteral("sifre123"));
        QTest::mouseClick(topPage<LoginPage>()->loginButton(), Qt::LeftButton);
        // A successful sign-in from the card's login page calls the callback exactly once.
        QTRY_COMPARE(loggedIn, 1);
    }

    // --- Google sign-in against the stand-in ---

    void googleOutcomes_data() {
        // forgery names the rewrite used in mode 3 and is empty otherwise. text is the error text
        // the page shows once the attempt ends.
        QTest::addColumn<int>("mode"); // 0 follow, 1 deny, 2 token 400, 3 a forged callback first
        QTest::addColumn<QString>("forgery");
        QTest::addColumn<QString>("text");
        QTest::newRow("success") << 0 << ""
                                 << "Google ile giris basarisiz.";
        QTest::newRow("denied") << 1 << ""
                                << "Google girisi basarisiz: GoogleSignInDenied";
        QTest::newRow("token refused") << 2 << ""
                                       << "Google girisi basarisiz: GoogleSignInTokenRefused";
        QTest::newRow("wrong state, then the real one") << 3 << "state"
                                                        << "Google ile giris basarisiz.";
        QTest::newRow("no code, then the real one") << 3 << "no code"
                                                    << "Google ile giris basarisiz.";
        QTest::newRow("a denial without the state, then the real one")
            << 3 << "stateless error"
            << "Google ile giris basarisiz.";
        QTest::newRow("another path, then the real one") << 3 << "path"
                                                         << "Google ile giris basarisiz.";
        QTest::newRow("an error at another path, then the real one")
            << 3 << "error"
            << "Google ile giris basarisiz.";
    }
    // Modes 1 and 2 arrange a refusal on the server. Mode 3 installs a rewrite that the browser
    // applies to the callback it sends first, before it sends the real one. The common checks then
    // cover the shut listener, stored state, and the shape of the authorize request.
    void googleOutcomes() {
        QFETCH(int, mode);
        QFETCH(QString, forgery);
        QFETCH(QString, text);
        if (mode == 1) {
            f->users().denyNextAuthorization();
        } else if (mode == 2) {
            f->users().failNextTokenRequest(400);
        } else if (forgery == QLatin1String("state")) {
            // Keeps the code but replaces the state with another value.
            f->browser.forgery = [](QUrl callback) {
                QUrlQuery query(callback);
                query.removeAllQueryItems(QStringLiteral("state"));
                query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
                callback.setQuery(query);
                return callback;
            };
        } else if (forgery == QLatin1String("path")) {
            // The right code and state, sent to a path the flow did not register.
            f->browser.forgery = [](QUrl callback) {
                // Appends "other" to the callback path and leaves the query intact.
                callback.setPath(callback.path() + QStringLiteral("other"));
                return callback;
            };
        } else if (forgery == QLatin1String("no code")) {
            f->browser.forgery = [](QUrl callback) {
                QUrlQuery query(callback);
                // Keeps the state but drops the code.
                query.removeAllQueryItems(QStringLiteral("code"));
                callback.setQuery(query);
                return callback;
            };
        } else if (forgery == QLatin1String("stateless error")) {
            // A denial at the right path that does not carry the flow's state.
            f->browser.forgery = [](QUrl callback) {
                // Replaces the whole query, so both code and state are gone.
                callback.setQuery(QStringLiteral("error=access_denied"));
                return callback;
            };
        } else if (forgery == QLatin1String("error")) {
            f->browser.forgery = [](QUrl callback) {
                // Both the path and the query differ from the flow's callback.
                callback.setPath(QStringLiteral("/favicon.ico"));
                callback.setQuery(QStringLiteral("error=access_denied"));
                return callback;
            };
        }
        // A token set beforehand, so the later check shows the attempt did not replace it.
        setCurrentAccessToken(QStringLiteral("earlier-token"));
        auto* page = open<LoginPage>();
        QTest::mouseClick(page->googleButton(), Qt::LeftButton);
        QTRY_VERIFY(!page->isLoading());
        QCOMPARE(page->errorText(), text);
        QVERIFY(page->loginButton()->isEnabled() && page->googleButton()->isEnabled());
        // A port of 0 means no callback listener is open any more.
        QCOMPARE(f->google->listeningPort(), quint16(0));
        // The port the flow listened on, however early it ended, is closed again.
        const quint16 port = f->browser.callbackPort();
        QVERIFY(port != 0);
        QVERIFY(portRefuses(port));
        // Nothing handed to the Kivo server, nothing stored, the token unchanged.
        QCOMPARE(f->users().totalAuthRequests(), 0);
        QCOMPARE(currentAccessToken(), QStringLiteral("earlier-token"));
        QVERIFY(!cachedPreferences()->contains(QLatin1StringView(prefkeys::accessToken)));
        const QUrlQuery authorize = f->users().lastAuthorizeQuery();
        // The authorize request uses PKCE with the SHA-256 challenge method.
        QCOMPARE(authorize.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
        QCOMPARE(authorize.queryItemValue("scope", QUrl::FullyDecoded),
                 QStringLiteral("openid email profile"));
        // The redirect goes to the literal loopback address rather than a host name.
        QCOMPARE(QUrl(authorize.queryItemValue("redirect_uri", QUrl::FullyDecoded)).host(),
                 QStringLiteral("127.0.0.1"));
        // The state carries 256 bits from the system's generator (43 base64url characters).
        static const QRegularExpression stateForm(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        // 256 bits at 6 bits per base64url character is 42.67, so 43 characters without padding.
        QVERIFY2(stateForm.match(authorize.queryItemValue("state")).hasMatch(),
                 qPrintable(authorize.queryItemValue("state")));
        // The following and forgery modes each reach the token exchange exactly once; the forged
        // callback did not trigger an extra one.
        if (mode == 0 || mode == 3) {
            QCOMPARE(f->users().tokenRequestCount(), 1);
        }
        // A forged callback is refused and changes nothing; the real one then completes.
        if (forgery == QLatin1String("path") || forgery == QLatin1String("error")) {
            // A callback at a path the flow did not register is answered 404. One at the right
            // path with bad contents is answered 400.
            QCOMPARE(f->browser.forgedStatus.value_or(-1), 404);
        } else if (!forgery.isEmpty()) {
            QCOMPARE(f->browser.forgedStatus.value_or(-1), 400);
        }
    }

    void googleAbandonedTimesOut() {
        // In this mode the browser opens the URL but never calls back, so only the timeout can end
        // the attempt.
        f->browser.mode = test::HttpBrowser::Mode::abandon;
        auto* page = open<LoginPage>();
        QTest::mouseClick(page->googleButton(), Qt::LeftButton);
        QTRY_VERIFY(f->google->listeningPort() != 0);
        const quint16 port = f->google->listeningPort();
        // One millisecond short of five minutes on the fixture's clock the attempt is still
        // running. One more millisecond ends it, which puts the limit at exactly five minutes.
        f->clock.advance(std::chrono::minutes(5) - std::chrono::milliseconds(1));
        QVERIFY(page->isLoading());
        f->clock.advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(!page->isLoading());
        QCOMPARE(page->errorText(),
                 QStringLiteral("Google girisi basarisiz: GoogleSignInTimedOut"));
        // The port captured while the attempt was waiting refuses connections after the timeout.
        QVERIFY(portRefuses(port));
    }

    void googleUnconfigured() {
        // An empty client id makes the flow report itself unconfigured.
        obtainPreferences().setString(QLatin1StringView(prefkeys::googleClientId), QString());
        // The page is built directly, without the navigator, and the sign-up runs to completion
        // through runTask.
        RegisterPage page;
        test::runTask(page.submitGoogleSignUp());
        QCOMPARE(page.errorText(),
                 QStringLiteral("Google girisi basarisiz: GoogleSignInNotConfigured"));
        // The button is usable again after the refusal.
        QVERIFY(page.googleButton()->isEnabled());
        // An http provider off the loopback address counts as unconfigured too.
        obtainPreferences().setString(QLatin1StringView(prefkeys::googleClientId),
                                      QStringLiteral("kivo-dev-client"));
        // The client id was set back just above, so only this address makes the attempt count as
        // unconfigured.
        obtainPreferences().setString(QLatin1StringView(prefkeys::googleAuthUrl),
                                      QStringLiteral("http://accounts.example.com/auth"));
        test::runTask(page.submitGoogleSignUp());
        QCOMPARE(page.errorText(),
                 QStringLiteral("Google girisi basarisiz: GoogleSignInNotConfigured"));
    }

    // No browser on the machine: the attempt ends at once with the reason, not after the
    // five-minute wait, and every button works again.
    void googleWithoutABrowser() {
        // In this mode opening the authorize URL fails.
        f->browser.mode = test::HttpBrowser::Mode::noBrowser;
        auto* page = open<LoginPage>();
        QTest::mouseClick(page->googleButton(), Qt::LeftButton);
        QTRY_VERIFY(!page->isLoading());
        QCOMPARE(page->errorText(),
                 QStringLiteral("Google girisi basarisiz: GoogleSignInBrowserFailed"));
        QVERIFY(page->loginButton()->isEnabled() && page->googleButton()->isEnabled() &&
                page->forgotButton()->isEnabled());
        QVERIFY(page->errorBox()->isVisible());
        QCOMPARE(f->google->listeningPort(), quint16(0));
        // The callback port the flow had opened is already closed.
        QVERIFY(portRefuses(f->browser.callbackPort()));
    }

    // A second attempt, started while the first still waits for the browser, supersedes it;
    // the page that is then closed still ends the second one's listener.
    void googleSupersededThenPageLeft() {
        // The first attempt stays waiting, so the second one can start while it is still open.
        f->browser.mode = test::HttpBrowser::Mode::abandon;
        auto* page = open<LoginPage>();
        QTest::mouseClick(page->googleButton(), Qt::LeftButton);
        QTRY_VERIFY(f->google->listeningPort() != 0);
        const quint16 first = f->google->listeningPort();
        // Kept so the second attempt's state can be shown to differ.
        const QString firstState =
            QUrlQuery(f->browser.lastAuthorizeUrl).queryItemValue(QStringLiteral("state"));
        // Enter in the fields signs in alongside; its refusal frees the buttons.
        fill(page, QStringLiteral("ayse@example.com"), QStringLiteral("yanlis"));
        QTest::keyClick(page->passwordField(), Qt::Key_Return);
        QTRY_VERIFY(page->googleButton()->isEnabled());
        QTest::mouseClick(page->googleButton(), Qt::LeftButton);
        // The new attempt listens on another port.
        QTRY_VERIFY(f->google->listeningPort() != 0 && f->google->listeningPort() != first);
        const quint16 second = f->google->listeningPort();
        // Superseding the first attempt closes its listener.
        QVERIFY(portRefuses(first));
        // Each attempt gets a fresh state.
        QVERIFY(QUrlQuery(f->browser.lastAuthorizeUrl).queryItemValue(QStringLiteral("state")) !=
                firstState);
        // The first attempt's end reaches the page before it closes.
        QCoreApplication::processEvents();
        // Still loading, because the second attempt is waiting.
        QVERIFY(page->isLoading());
        Route::of(page)->dismiss();
        QTRY_VERIFY(m_result->has_value());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Once the closed page's deferred deletion has run, no listener remains.
        QCOMPARE(f->google->listeningPort(), quint16(0));
        QVERIFY(portRefuses(second));
    }

    void googlePageLeft() {
        // The browser never calls back, so only leaving the page can end the attempt here.
        f->browser.mode = test::HttpBrowser::Mode::abandon;
        auto* page = open<LoginPage>();
        QTest::mouseClick(page->googleButton(), Qt::LeftButton);
        QTRY_VERIFY(f->google->listeningPort() != 0);
        const quint16 port = f->google->listeningPort();
        Route::of(page)->dismiss();
        QTRY_VERIFY(m_result->has_value());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Closing the page ends the listener without waiting for the five-minute timeout.
        QCOMPARE(f->google->listeningPort(), quint16(0));
        QVERIFY(portRefuses(port));
    }
};

// QTEST_MAIN creates the application and runs the private slots in declaration order. It calls
// init and cleanup around each case and runs every row of a case that has a _data function.
QTEST_MAIN(TestAuthPages)
#include "tst_authpages.moc"
