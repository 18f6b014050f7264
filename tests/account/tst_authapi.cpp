// The auth endpoints against the devserver: every answer shape maps to its result, the
// bodies leave with their keys in order and string values only.

#include "AuthRoutes.h"
#include "DevServer.h"
#include "RunTask.h"
#include "ServerProfile.h"
#include "account/AuthApi.h"
#include "account/AuthSession.h"
#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Preferences.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

using namespace kivo;
using Endpoint = devserver::UserStore::Endpoint;

namespace {

// JSON written with single quotes, to keep the tables readable.
QByteArray j(const char* text) {
    // Every single quote becomes a double quote, so j("{'a':'b'}") yields {"a":"b"}; a table value
    // cannot itself contain an apostrophe.
    return QByteArray(text).replace('\'', '"');
}
// The message a login result carries when the server refuses. Rows 403 plain text, 401 and 500
// empty expect it, and so does an unreachable server. A 200 whose body is not an object gets the
// shorter "Giris basarisiz." instead.
const QString kFailedLogin = QStringLiteral("Giris basarisiz. E-posta veya sifre hatali.");
} // namespace

// Each test function gets a fresh profile, client and API from init, and cleanup drops them, so
// canned answers and recorded bodies never carry over between rows.
class TestAuthApi : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServerProfile> m_profile;
    std::unique_ptr<ApiClient> m_client;
    std::unique_ptr<AuthApi> m_api;

    // Reaches the devserver user store of the current profile, so it is only usable between init
    // and cleanup.
    devserver::UserStore& users() { return devserver::userStore(*m_profile->server); }
    // Sets the status, body and content type the devserver answers with on one endpoint. plainText
    // sends text/plain instead of application/json, so a row can check how the client treats a
    // body that is not declared as JSON.
    void answerNext(Endpoint endpoint, int status, const QByteArray& body, bool plainText) {
        users().setNextAnswer(endpoint, status, body,
                              plainText ? QByteArrayLiteral("text/plain")
                                        : QByteArrayLiteral("application/json"));
    }

private Q_SLOTS:
    // If the profile does not come up, QVERIFY fails init and the test function does not run.
    void init() {
        m_profile = std::make_unique<test::ServerProfile>();
        QVERIFY(m_profile->ok());
        m_client = createApiClient();
        m_api = std::make_unique<AuthApi>(*m_client);
    }
    // Objects are released in reverse order of creation. The API goes first because it was built
    // over *m_client, and the profile, which owns the server, goes last.
    void cleanup() {
        m_api.reset();
        m_client.reset();
        m_profile.reset();
    }

    // fullName is compared as a plain string, so an empty string is a real expected value; only
    // the last three columns use the "-" convention.
    void login_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("plainText");
        QTest::addColumn<bool>("hasSession");
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<bool>("needsVerification");
        QTest::addColumn<QString>("userId"); // "-" for none
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        QTest::newRow("session") << 200 << QByteArray(j("{'accessToken':'t1','fullName':'Ayse'}"))
                                 << false << true << "Ayse" << false << "-"
                                 << "-"
                                 << "-";
        // A missing fullName still gives a session, with an empty name rather than a failure.
        QTest::newRow("session without name")
            << 200 << QByteArray(j("{'accessToken':'t1'}")) << false << true << "" << false << "-"
            << "-"
            << "-";
        // A token that is not a string gives no session and, unlike an array or text body, no
        // message either.
        QTest::newRow("number token")
            << 200 << QByteArray(j("{'accessToken':42}")) << false << false << "" << false << "-"
            << "-"
            << "-";
        QTest::newRow("array body")
            << 200 << QByteArray("[1]") << false << false << "" << false << "-"
            << "-"
            << "Giris basarisiz.";
        QTest::newRow("text body") << 200 << QByteArray("ok") << true << false << "" << false << "-"
                                   << "-"
                                   << "Giris basarisiz.";
        // On a 403 JSON body the userId comes back as text whatever its JSON type: 42 becomes
        // "42", and true becomes "true" in the next row.
        QTest::newRow("403 number id")
            << 403 << QByteArray(j("{'userId':42,'email':'a@b.co','message':'Dogrulayin'}"))
            << false << false << "" << true << "42"
            << "a@b.co"
            << "Dogrulayin";
        QTest::newRow("403 bool id")
            << 403 << QByteArray(j("{'userId':true}")) << false << false << "" << true << "true"
            << "-"
            << "-";
        // A 403 in plain text is not a verification request; it counts as an ordinary failed
        // login.
        QTest::newRow("403 plain text")
            << 403 << QByteArray("forbidden") << true << false << "" << false << "-"
            << "-" << kFailedLogin;
        // On 401 the server's own message 'x' is ignored in favour of the fixed failure text.
        QTest::newRow("401") << 401 << QByteArray(j("{'message':'x'}")) << false << false << ""
                             << false << "-"
                             << "-" << kFailedLogin;
        QTest::newRow("500 empty") << 500 << QByteArray() << false << false << "" << false << "-"
                                   << "-" << kFailedLogin;
    }
    // The canned answer is set before postLogin runs, and runTask drives the coroutine to
    // completion before any field is checked.
    void login() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, plainText);
        answerNext(Endpoint::Login, status, body, plainText);
        const LoginResult result = test::runTask(m_api->postLogin("a@b.co", "pw"));
        QFETCH(bool, hasSession);
        QFETCH(QString, fullName);
        QFETCH(bool, needsVerification);
        QFETCH(QString, userId);
        QFETCH(QString, email);
        QFETCH(QString, message);
        // Turns the "-" placeholder back into an empty optional, so absent and present values
        // compare exactly.
        auto opt = [](const QString& s) {
            return s == QLatin1String("-") ? std::optional<QString>() : std::optional(s);
        };
        QCOMPARE(result.session.has_value(), hasSession);
        if (hasSession) {
            // Every session row uses the token "t1", so it is fixed here rather than kept as a
            // column.
            QCOMPARE(result.session->accessToken, QStringLiteral("t1"));
            QCOMPARE(result.session->fullName, fullName);
        }
        QCOMPARE(result.needsVerification, needsVerification);
        QCOMPARE(result.userId, opt(userId));
        QCOMPARE(result.email, opt(email));
        QCOMPARE(result.message, opt(message));
    }

    // Success needs both status 201 and an object body. A 200 object, a 201 array and a 204 empty
    // body all fall back to "Kayit basarisiz.". A 409 passes the server message through, turning
    // the number 7 into "7", or uses its own text when the body is empty. A 400 ignores the
    // message.
    void registerAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("message");
        QTest::newRow("201") << 201 << QByteArray(j("{'userId':42,'message':'Tamam'}")) << true
                             << "42"
                             << "Tamam";
        QTest::newRow("201 text id") << 201 << QByteArray(j("{'userId':'u-1'}")) << true << "u-1"
                                     << "-";
        QTest::newRow("200 object") << 200 << QByteArray(j("{'userId':42}")) << false << "-"
                                    << "Kayit basarisiz.";
        QTest::newRow("201 array") << 201 << QByteArray("[]") << false << "-"
                                   << "Kayit basarisiz.";
        QTest::newRow("204 empty") << 204 << QByteArray() << false << "-"
                                   << "Kayit basarisiz.";
        QTest::newRow("409 message") << 409 << QByteArray(j("{'message':'Var'}")) << false << "-"
                                     << "Var";
        QTest::newRow("409 empty") << 409 << QByteArray() << false << "-"
                                   << "Bu e-posta adresi zaten kayitli.";
        QTest::newRow("409 number message") << 409 << QByteArray(j("{'message':7}")) << false << "-"
                                            << "7";
        QTest::newRow("400") << 400 << QByteArray(j("{'message':'x'}")) << false << "-"
                             << "Kayit sirasinda hata olustu.";
    }
    void registerAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        answerNext(Endpoint::Register, status, body, false);
        const RegisterResult result = test::runTask(m_api->postRegister("a@b.co", "Ali", "pw"));
        QFETCH(bool, success);
        QFETCH(QString, userId);
        QFETCH(QString, message);
        QCOMPARE(result.success, success);
        // value_or folds an absent value into "-", so these rows cannot tell absent apart from a
        // literal "-".
        QCOMPARE(result.userId.value_or("-"), userId);
        QCOMPARE(result.message.value_or("-"), message);
    }

    // Any success status counts, even with no body or a non-object body. token and message are
    // filled only when the object carries them, and a 404 passes its message through.
    void forgotPassword_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("message");
        QTest::newRow("token") << 200 << QByteArray(j("{'token':'r1','message':'m'}")) << true
                               << "r1"
                               << "m";
        QTest::newRow("204 empty") << 204 << QByteArray() << true << "-"
                                   << "-";
        QTest::newRow("200 array") << 200 << QByteArray("[]") << true << "-"
                                   << "-";
        QTest::newRow("404 message") << 404 << QByteArray(j("{'message':'Yok'}")) << false << "-"
                                     << "Yok";
        QTest::newRow("500 empty") << 500 << QByteArray() << false << "-"
                                   << "Sifre sifirlama istegi basarisiz.";
    }
    void forgotPassword() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        answerNext(Endpoint::ForgotPassword, status, body, false);
        const ForgotPasswordResult result = test::runTask(m_api->postForgotPassword("a@b.co"));
        QFETCH(bool, success);
        QFETCH(QString, token);
        QFETCH(QString, message);
        QCOMPARE(result.success, success);
        QCOMPARE(result.token.value_or("-"), token);
        QCOMPARE(result.message.value_or("-"), message);
    }

    // Endpoint values are kept in an int column and cast back in booleanEndpoints. Verification
    // needs verified to be the JSON boolean true, so 'true' as text, 1 and a 400 carrying true all
    // fail. Reset and resend succeed on any success status, even with the unparsable body "[".
    void booleanEndpoints_data() {
        QTest::addColumn<int>("endpoint");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("expected");
        const int verify = int(Endpoint::VerifyEmail);
        const int reset = int(Endpoint::ResetPassword);
        const int resend = int(Endpoint::ResendVerification);
        QTest::newRow("verified true")
            << verify << 200 << QByteArray(j("{'verified':true}")) << true;
        QTest::newRow("verified as text")
            << verify << 200 << QByteArray(j("{'verified':'true'}")) << false;
        QTest::newRow("verified 1") << verify << 200 << QByteArray(j("{'verified':1}")) << false;
        QTest::newRow("verify empty") << verify << 204 << QByteArray() << false;
        QTest::newRow("verify 400") << verify << 400 << QByteArray(j("{'verified':true}")) << false;
        QTest::newRow("reset 204") << reset << 204 << QByteArray() << true;
        QTest::newRow("reset odd body") << reset << 200 << QByteArray("[") << true;
        QTest::newRow("reset 400") << reset << 400 << QByteArray() << false;
        QTest::newRow("resend 200") << resend << 200 << QByteArray("{}") << true;
        QTest::newRow("resend 401") << resend << 401 << QByteArray() << false;
    }
    void booleanEndpoints() {
        QFETCH(int, endpoint);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, expected);
        answerNext(Endpoint(endpoint), status, body, false);
        // Starts at false, so it only turns true if the chosen call returns true.
        bool result = false;
        switch (Endpoint(endpoint)) {
        case Endpoint::VerifyEmail:
            result = test::runTask(m_api->postVerifyEmail("42", "123456"));
            break;
        case Endpoint::ResetPassword:
            result = test::runTask(m_api->postResetPassword("tok", "newpw"));
            break;
        // ResendVerification is the only endpoint left in the table, so it takes the default
        // branch.
        default:
            result = test::runTask(m_api->postResendVerification("a@b.co", "pw"));
        }
        QCOMPARE(result, expected);
    }

    // No answer at all reads like a refusal on every endpoint.
    void unreachableServerIsARefusal() {
        // Listening and then closing leaves a known local port with nobody accepting on it, so
        // every request fails at connect time without any answer.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        test::setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QCOMPARE(test::runTask(m_api->postLogin("a", "b")).message, kFailedLogin);
        QCOMPARE(test::runTask(m_api->postRegister("a", "b", "c")).message,
                 QStringLiteral("Kayit sirasinda hata olustu."));
        QCOMPARE(test::runTask(m_api->postForgotPassword("a")).message,
                 QStringLiteral("Sifre sifirlama istegi basarisiz."));
        QVERIFY(!test::runTask(m_api->postResetPassword("a", "b")));
        QVERIFY(!test::runTask(m_api->postResendVerification("a", "b")));
        QVERIFY(!test::runTask(m_api->postVerifyEmail("a", "b")));
    }

    // The real road: register gives a numeric id, which goes back as a text; the bodies
    // keep their key order and carry only strings.
    void bodiesAndTheNumericIdOnTheRealRoad() {
        // The password has a leading and an inner space, and the expected bodies below show it is
        // sent verbatim, without trimming.
        const RegisterResult registered =
            test::runTask(m_api->postRegister("ayse@example.com", "Ayse Yilmaz", " pw 123"));
        QVERIFY(registered.success);
        // The store keeps the id as a number, while the register result carries its decimal text;
        // for id 7 that is "7".
        const qint64 id = users().userByEmail("ayse@example.com")->id;
        QCOMPARE(registered.userId, QString::number(id));
        const QString code = users().verificationCode("ayse@example.com");
        QVERIFY(test::runTask(m_api->postVerifyEmail(*registered.userId, code)));
        const LoginResult login = test::runTask(m_api->postLogin("ayse@example.com", " pw 123"));
        QVERIFY(login.session);
        QCOMPARE(login.session->fullName, QStringLiteral("Ayse Yilmaz"));
        // The result is ignored; this call only makes the store issue the reset token read on the
        // next line.
        test::runTask(m_api->postForgotPassword("ayse@example.com"));
        QVERIFY(test::runTask(m_api->postResetPassword(users().lastResetToken(), "yeni123")));
        // Only the body this call sends is checked below, not its result.
        test::runTask(m_api->postResendVerification("ayse@example.com", "yeni123"));

        // The bodies are compared byte for byte, so key order, quoting and the userId sent as a
        // JSON string (for example "7", not 7) must all match exactly.
        const QList<std::pair<Endpoint, QByteArray>> expected{
            {Endpoint::Register,
             j("{'email':'ayse@example.com','fullName':'Ayse Yilmaz','password':' pw 123'}")},
            {Endpoint::VerifyEmail, QByteArray(j("{'userId':'")) + QByteArray::number(id) +
                                        j("','code':'") + code.toLatin1() + j("'}")},
            {Endpoint::Login, j("{'email':'ayse@example.com','password':' pw 123'}")},
            {Endpoint::ForgotPassword, j("{'email':'ayse@example.com'}")},
            {Endpoint::ResetPassword, QByteArray(j("{'token':'")) +
                                          users().lastResetToken().toLatin1() +
                                          j("','newPassword':'yeni123'}")},
            {Endpoint::ResendVerification, j("{'email':'ayse@example.com','password':'yeni123'}")},
        };
        for (const auto& [endpoint, body] : expected) {
            // value(0) takes the first body recorded for each endpoint; if nothing was recorded it
            // yields an empty array and the comparison fails.
            QCOMPARE(users().requestBodies(endpoint).value(0), body);
        }
    }
};

// Runs the tests under a QCoreApplication, since none of them needs a GUI.
QTEST_GUILESS_MAIN(TestAuthApi)
#include "tst_authapi.moc"
