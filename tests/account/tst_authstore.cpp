// The account store over the real API and the devserver: what a sign-in stores and
// changes, a sign-out that is complete even when the preferences fail, the photo seam,
// stale answers, the Google failure text and the JWT claims.

#include "AuthRoutes.h"
#include "DevServer.h"
#include "RunTask.h"
#include "ServerProfile.h"
#include "account/AuthApi.h"
#include "account/AuthSession.h"
#include "account/AuthStore.h"
#include "account/GoogleSignIn.h"
#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Preferences.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

using namespace kivo;
using Endpoint = devserver::UserStore::Endpoint;

namespace {

// JSON written with single quotes, to keep the tables readable.
QByteArray j(const char* text) {
    // Replaces every single quote with a double quote, so a value can never contain a literal
    // apostrophe; "{'sub':'7'}" becomes {"sub":"7"}.
    return QByteArray(text).replace('\'', '"');
}

// Returns whatever answer a test set, nullopt meaning the dialog was cancelled, and counts each
// opening so a test can see the store asked even when nothing was stored.
class FakePicker : public ProfilePhotoPicker {
public:
    std::optional<QString> answer;
    int opened = 0;
    QCoro::Task<std::optional<QString>> pickImageFile() override {
        ++opened;
        co_return answer;
    }
};

// Each step runs an injected callback, so a test can make initialisation or authentication throw;
// initializations counts attempts, which shows whether a failed initialisation is retried and a
// successful one is not repeated.
class FakeGoogle : public GoogleSignIn {
public:
    std::function<void()> onInitialize = [] {};
    std::function<void()> onAuthenticate = [] {};
    int initializations = 0;
    QCoro::Task<> initialize() override {
        ++initializations;
        onInitialize();
        co_return;
    }
    QCoro::Task<> authenticate() override {
        onAuthenticate();
        co_return;
    }
    void cancel() override {}
};

// URL-safe alphabet with no trailing '=' padding, the form a JWT segment takes, so decodeJwtClaims
// sees the payload as a real token carries it.
QByteArray b64(const QByteArray& json) {
    return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// init builds a fresh server profile, client, API, fake Google and store for every test, and
// cleanup destroys them in the reverse order of their dependencies.
class TestAuthStore : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServerProfile> m_profile;
    std::unique_ptr<ApiClient> m_client;
    std::unique_ptr<AuthApi> m_api;
    // A plain member that init reassigns instead of recreating; the store keeps its address.
    FakePicker m_picker;
    std::unique_ptr<FakeGoogle> m_google;
    std::unique_ptr<AuthStore> m_store;

    // The user table of this test's devserver, used to add accounts and to hold or release login
    // answers.
    devserver::UserStore& users() { return devserver::userStore(*m_profile->server); }
    // Follows whatever setCachedPreferences installed, which unwritablePreferences swaps for an
    // unwritable store.
    PreferencesStore& prefs() { return *cachedPreferences(); }
    // The raw stored string, before any decoding, so it can be compared with what the read helpers
    // return.
    std::optional<QString> stored(const char* key) {
        return prefs().getString(QLatin1StringView(key));
    }

private Q_SLOTS:
    void init() {
        m_profile =
            std::make_unique<test::ServerProfile>(test::ServerProfile::Load::preferencesAndToken);
        QVERIFY(m_profile->ok());
        m_client = createApiClient();
        // The API keeps a reference to the client, and the store keeps references to the API and
        // the fake Google, so they are built in this order.
        m_api = std::make_unique<AuthApi>(*m_client);
        m_google = std::make_unique<FakeGoogle>();
        // Resets the answer and the open count left by the previous test.
        m_picker = FakePicker();
        m_store = std::make_unique<AuthStore>(*m_api, *m_google, &m_picker);
        users().addUser("ayse@example.com", "Ayse Yilmaz", "sifre123", true);
        users().addUser("mehmet@example.com", "Mehmet Demir", "sifre456", true);
    }
    void cleanup() {
        // The store goes first because it refers to the API, the fake Google and the picker; the
        // profile goes last.
        m_store.reset();
        m_google.reset();
        m_api.reset();
        m_client.reset();
        m_profile.reset();
    }

    void loginStoresTheProtectedTokenAndTheNameInOneChange() {
        QSignalSpy changes(m_store.get(), &AuthStore::profileChanged);
        const LoginResult result = test::runTask(m_store->login("ayse@example.com", "sifre123"));
        QVERIFY(result.session);
        // Storing the token and the name together must produce a single profileChanged signal, not
        // one per field.
        QCOMPARE(changes.count(), 1);
        QCOMPARE(m_store->fullName(), QStringLiteral("Ayse Yilmaz"));
        QCOMPARE(currentAccessToken(), result.session->accessToken);
        const QString storedToken = stored(prefkeys::accessToken).value_or(QString());
        // The stored string must not contain the plain token, so it is kept in protected form;
        // readStoredAccessToken on the next line recovers it.
        QVERIFY(!storedToken.contains(result.session->accessToken));
        QCOMPARE(readStoredAccessToken(prefs()), result.session->accessToken);
        QCOMPARE(stored(prefkeys::fullName), QStringLiteral("Ayse Yilmaz"));
        QCOMPARE(readStoredFullName(), QStringLiteral("Ayse Yilmaz"));
    }

    void aRefusedLoginChangesNothing() {
        QSignalSpy changes(m_store.get(), &AuthStore::profileChanged);
        const LoginResult result = test::runTask(m_store->login("ayse@example.com", "yanlis"));
        QVERIFY(!result.session);
        QCOMPARE(changes.count(), 0);
        QVERIFY(!isLoggedIn());
        // A refused attempt leaves the token key absent, not merely empty.
        QVERIFY(!stored(prefkeys::accessToken));
    }

    // Three starting states: signed in by this store, signed in only through a token set at
    // start-up, and signed out with stale keys still stored.
    void logoutClearsTheTokenAtItsCallAndRemovesTheKeys_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("signed in here") << "login";
        // Signed in from the first frame by the token start-up read.
        QTest::newRow("stored token") << "stored";
        // Nothing to clear in memory; the keys still go.
        QTest::newRow("signed out") << "none";
    }
    void logoutClearsTheTokenAtItsCallAndRemovesTheKeys() {
        QFETCH(QString, how);
        if (how == QLatin1String("login")) {
            test::runTask(m_store->login("ayse@example.com", "sifre123"));
        } else {
            prefs().setString(QLatin1StringView(prefkeys::accessToken), "old");
            prefs().setString(QLatin1StringView(prefkeys::fullName), "Eski");
            if (how == QLatin1String("stored")) {
                setCurrentAccessToken(QStringLiteral("old"));
            }
        }
        QCOMPARE(isLoggedIn(), how != QLatin1String("none"));
        // loadStoredProfile pulls the name and photo into the store before the spy starts, so the
        // spy counts only the sign-out's change.
        prefs().setString(QLatin1StringView(prefkeys::profilePhotoPath), "/tmp/p.png");
        test::runTask(m_store->loadStoredProfile());
        QSignalSpy changes(m_store.get(), &AuthStore::profileChanged);

        // The coroutine starts at once, and by the time logout() returns the in-memory token is
        // already cleared; the removal of keys is checked after the task has run to its end.
        QCoro::Task<> running = m_store->logout(); // not awaited, as the shell does
        QVERIFY(!isLoggedIn());
        test::runTask(std::move(running));
        for (const char* key :
             {prefkeys::accessToken, prefkeys::fullName, prefkeys::profilePhotoPath}) {
            QVERIFY2(!prefs().contains(QLatin1StringView(key)), key);
        }
        QCOMPARE(m_store->fullName(), std::nullopt);
        QCOMPARE(m_store->profilePhotoPath(), std::nullopt);
        // Exactly one change, even in the signed-out row, where the loaded stale name and photo
        // are what get cleared.
        QCOMPARE(changes.count(), 1);
    }

    void loadStoredProfileSetsBothInOneChange() {
        prefs().setString(QLatin1StringView(prefkeys::fullName), "Ayse");
        prefs().setString(QLatin1StringView(prefkeys::profilePhotoPath), "/x.png");
        QSignalSpy changes(m_store.get(), &AuthStore::profileChanged);
        test::runTask(m_store->loadStoredProfile());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(m_store->fullName(), QStringLiteral("Ayse"));
        QCOMPARE(m_store->profilePhotoPath(), QStringLiteral("/x.png"));
        // Loading the stored profile also starts Google initialisation, which is polled because it
        // is not checked to be done when the task returns.
        QTRY_COMPARE(m_google->initializations, 1);
    }

    void photoPickAndRemoveThroughTheSeam() {
        QSignalSpy changes(m_store.get(), &AuthStore::profileChanged);
        // A cancelled pick and an empty path both count as no choice: false result, no signal,
        // nothing stored, though the picker opens each time.
        m_picker.answer = std::nullopt; // cancelled
        QVERIFY(!test::runTask(m_store->pickProfilePhoto()));
        m_picker.answer = QString();
        QVERIFY(!test::runTask(m_store->pickProfilePhoto()));
        QCOMPARE(m_picker.opened, 2);
        QCOMPARE(changes.count(), 0);
        QVERIFY(!stored(prefkeys::profilePhotoPath));

        m_picker.answer = QStringLiteral("/home/ayse/foto.png");
        QVERIFY(test::runTask(m_store->pickProfilePhoto()));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(m_store->profilePhotoPath(), QStringLiteral("/home/ayse/foto.png"));
        QCOMPARE(readStoredProfilePhotoPath(), QStringLiteral("/home/ayse/foto.png"));

        // Signing in leaves the chosen photo both in memory and in storage.
        test::runTask(m_store->login("ayse@example.com", "sifre123"));
        QCOMPARE(m_store->profilePhotoPath(), QStringLiteral("/home/ayse/foto.png"));
        QCOMPARE(readStoredProfilePhotoPath(), QStringLiteral("/home/ayse/foto.png"));

        // Removal clears the path in memory and deletes the stored key.
        test::runTask(m_store->removeProfilePhoto());
        QCOMPARE(m_store->profilePhotoPath(), std::nullopt);
        QVERIFY(!stored(prefkeys::profilePhotoPath));
    }

    // Preferences that cannot be written: the sign-in is in force for this run, and the
    // sign-out still resets everything before it reports the failure.
    void unwritablePreferences() {
        // The store's folder would sit under a file's path, so every write to the preferences
        // fails.
        QTemporaryFile blocker; // a file where the store wants a folder
        QVERIFY(blocker.open());
        PreferencesStore broken(blocker.fileName() + QStringLiteral("/preferences.ini"));
        // Swaps the global preferences for this test only; it is set back to null at the end.
        setCachedPreferences(&broken);

        const LoginResult result = test::runTask(m_store->login("ayse@example.com", "sifre123"));
        QVERIFY(result.session);
        QVERIFY(isLoggedIn());
        QCOMPARE(m_store->fullName(), QStringLiteral("Ayse Yilmaz"));

        // Sign-out throws the preferences failure, yet the token and the name are already cleared
        // when it does.
        QVERIFY_THROWS_EXCEPTION(PreferencesError, test::runTask(m_store->logout()));
        QVERIFY(!isLoggedIn());
        QCOMPARE(m_store->fullName(), std::nullopt);
        setCachedPreferences(nullptr);
    }

    // The newest attempt decides: answers released in reverse order, and one whose page
    // went away, leave only the newest account in force and stored.
    void staleAnswersAreDropped() {
        // The devserver keeps each login request waiting until the test releases it by its
        // position in the queue.
        users().hold(Endpoint::Login);
        bool firstDone = false;
        bool secondDone = false;
        auto first = [&]() -> QCoro::Task<> {
            co_await m_store->login("ayse@example.com", "sifre123");
            firstDone = true;
        };
        auto second = [&]() -> QCoro::Task<> {
            co_await m_store->login("mehmet@example.com", "sifre456");
            secondDone = true;
        };
        // Both coroutines start at once and block on the held request; index 0 is the first
        // sign-in and index 1 the newer one.
        auto a = first();
        auto b = second();
        QTRY_COMPARE(users().heldCount(Endpoint::Login), 2);
        users().release(Endpoint::Login, 1); // the newer one answers first
        QTRY_VERIFY(secondDone);
        // The older answer arrives last yet must not overwrite the newer account's name, token,
        // stored name or stored token.
        users().release(Endpoint::Login, 0);
        QTRY_VERIFY(firstDone);
        const QString mehmet = QStringLiteral("Mehmet Demir");
        QCOMPARE(m_store->fullName(), mehmet);
        QCOMPARE(decodeJwtClaims(currentAccessToken()).value("name").toString(), mehmet);
        QCOMPARE(readStoredFullName(), mehmet);
        QCOMPARE(decodeJwtClaims(readStoredAccessToken(prefs())).value("name").toString(), mehmet);

        // A login whose page has closed meanwhile.
        bool thirdDone = false;
        auto third = [&]() -> QCoro::Task<> {
            // The third argument answers false, as for a page that has closed, so this newest
            // answer is dropped too.
            co_await m_store->login("ayse@example.com", "sifre123", [] { return false; });
            thirdDone = true;
        };
        auto c = third();
        // Only this login is waiting now, since the two earlier ones were released.
        QTRY_COMPARE(users().heldCount(Endpoint::Login), 1);
        users().releaseAll(Endpoint::Login);
        QTRY_VERIFY(thirdDone);
        QCOMPARE(m_store->fullName(), mehmet);
        QCOMPARE(readStoredFullName(), mehmet);
        QCOMPARE(decodeJwtClaims(currentAccessToken()).value("name").toString(), mehmet);
    }

    void googleOutcomes() {
        // A failing initialisation is tried again at the next call.
        m_google->onInitialize = [] { throw GoogleSignInNotConfigured("no client id"); };
        // The message ends with the exception's type name, not its what() text, so "no client id"
        // never appears.
        LoginResult result = test::runTask(m_store->signInWithGoogle());
        QCOMPARE(result.message,
                 QStringLiteral("Google girisi basarisiz: GoogleSignInNotConfigured"));
        QVERIFY(!m_store->googleSignInReady());
        m_google->onInitialize = [] {};

        m_google->onAuthenticate = [] { throw std::runtime_error("boom"); };
        result = test::runTask(m_store->signInWithGoogle());
        QCOMPARE(result.message, QStringLiteral("Google girisi basarisiz: runtime_error"));
        // The failed initialisation was retried, which makes two attempts, and it now reports
        // ready.
        QCOMPARE(m_google->initializations, 2);
        QVERIFY(m_store->googleSignInReady());

        m_google->onAuthenticate = [] {};
        // Authentication that returns without a result gives neither a session nor a message, and
        // initialisation is not run a third time.
        result = test::runTask(m_store->signInWithGoogle());
        QVERIFY(!result.session);
        QVERIFY(!result.message);
        QVERIFY(!isLoggedIn());
        QCOMPARE(m_google->initializations, 2);
    }

    // Claims come from the second dot-separated segment: the first and third are ignored and a
    // missing third is accepted, while a missing segment, bad characters or a payload that is not
    // a UTF-8 JSON object all give an empty object.
    void jwtClaims_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("claims"); // compact JSON, "{}" for none
        const QByteArray object = j("{'sub':'7','name':'Ayşe'}");
        QTest::newRow("three parts") << QString::fromLatin1("x." + b64(object) + ".sig") << object;
        QTest::newRow("two parts") << QString::fromLatin1("x." + b64(object)) << object;
        QTest::newRow("garbage around")
            << QString::fromLatin1("%%%." + b64(object) + ".!!") << object;
        QTest::newRow("no dot") << QString::fromLatin1(b64(object)) << QByteArray("{}");
        QTest::newRow("empty") << QString() << QByteArray("{}");
        QTest::newRow("bad base64url") << QStringLiteral("x.a$b*c.y") << QByteArray("{}");
        QTest::newRow("not ascii") << QStringLiteral("x.ğğğğ.y") << QByteArray("{}");
        QTest::newRow("array payload")
            << QString::fromLatin1("x." + b64("[1,2]") + ".y") << QByteArray("{}");
        QTest::newRow("invalid utf-8")
            << QString::fromLatin1("x." + b64("{\"n\":\"\xff\xfe\"}") + ".y") << QByteArray("{}");
        QTest::newRow("not json") << QString::fromLatin1("x." + b64("hello") + ".y")
                                  << QByteArray("{}");
    }
    // Both sides go through compact serialisation, so the "{}" rows match an empty object
    // regardless of whitespace.
    void jwtClaims() {
        QFETCH(QString, token);
        QFETCH(QByteArray, claims);
        QCOMPARE(QJsonDocument(decodeJwtClaims(token)).toJson(QJsonDocument::Compact),
                 QJsonDocument::fromJson(claims).toJson(QJsonDocument::Compact));
    }

    // A real devserver token carries email, name, role, an expiry still in the future and a
    // non-empty subject.
    void jwtClaimsOfADevserverToken() {
        const LoginResult result = test::runTask(m_store->login("ayse@example.com", "sifre123"));
        const QJsonObject claims = decodeJwtClaims(result.session->accessToken);
        QCOMPARE(claims.value("email").toString(), QStringLiteral("ayse@example.com"));
        QCOMPARE(claims.value("name").toString(), QStringLiteral("Ayse Yilmaz"));
        QCOMPARE(claims.value("role").toString(), QStringLiteral("user"));
        QVERIFY(claims.value("exp").toDouble() > QDateTime::currentSecsSinceEpoch());
        QVERIFY(!claims.value("sub").toString().isEmpty());
    }
};

// Runs without a GUI application, since these tests create no widgets.
QTEST_GUILESS_MAIN(TestAuthStore)
#include "tst_authstore.moc"
