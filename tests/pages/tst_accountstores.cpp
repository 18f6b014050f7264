// The dashboard store and the device look-up over the real API client and the devserver:
// what each answer does to the store, stale and cross-account answers, and which paths a
// device code can reach.

#include "AccountRoutes.h"
#include "AuthRoutes.h"
#include "DevServer.h"
#include "RunTask.h"
#include "ServerProfile.h"
#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Async.h"
#include "core/Preferences.h"
#include "pages/DashboardStore.h"
#include "pages/DeviceLookupStore.h"

#include <QSignalSpy>
#include <QTest>

using namespace kivo;
using Endpoint = devserver::AccountData::Endpoint;

namespace {

// Lets JSON be written with single quotes: j("{'a':1}") gives {"a":1}; every apostrophe is turned,
// those inside string values too.
QByteArray j(const char* text) {
    return QByteArray(text).replace('\'', '"');
}

} // namespace

// Each test gets a new devserver profile, API client, dashboard API and store, device API and two
// accounts in init, and starts signed in as the first one.
class TestAccountStores : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServerProfile> m_profile;
    std::unique_ptr<ApiClient> m_client;
    std::unique_ptr<DashboardApi> m_dashboardApi;
    // The store is built over *m_dashboardApi, which is built over *m_client; cleanup frees them
    // in the reverse of that order.
    std::unique_ptr<DashboardStore> m_dashboard;
    std::unique_ptr<DeviceApi> m_deviceApi;
    qint64 m_ayse = 0;
    qint64 m_mehmet = 0;

    devserver::AccountData& data() { return devserver::accountData(*m_profile->server); }
    devserver::UserStore& users() { return devserver::userStore(*m_profile->server); }
    void signIn(qint64 id) { setCurrentAccessToken(users().issueToken(*users().userById(id))); }

    // A new store over its own service for each call; it is shared so that aStoreFreedMidLookup
    // can drop the last owner while a look-up waits.
    std::shared_ptr<DeviceLookupStore> lookupStore() {
        return std::make_shared<DeviceLookupStore>(
            std::make_shared<ApiDeviceService>(*m_deviceApi));
    }
    // Connected devices, active sessions, then the history entries: one load of 4/2 gives {4, 2,
    // 2}, and a list of two means an empty history.
    QList<qint64> dashboardState() {
        QList<qint64> state{m_dashboard->connectedDevices(), m_dashboard->activeSessions()};
        state.append(m_dashboard->sessionHistory());
        return state;
    }

private Q_SLOTS:
    void init() {
        m_profile =
            std::make_unique<test::ServerProfile>(test::ServerProfile::Load::preferencesAndToken);
        QVERIFY(m_profile->ok());
        m_client = createApiClient();
        m_dashboardApi = std::make_unique<DashboardApi>(*m_client);
        m_dashboard = std::make_unique<DashboardStore>(*m_dashboardApi);
        m_deviceApi = std::make_unique<DeviceApi>(*m_client);
        m_ayse = users().addUser("ayse@example.com", "Ayse Yilmaz", "sifre123", true);
        m_mehmet = users().addUser("mehmet@example.com", "Mehmet Demir", "sifre456", true);
        signIn(m_ayse);
    }
    void cleanup() {
        setCurrentAccessToken(std::nullopt);
        m_dashboard.reset();
        m_dashboardApi.reset();
        m_deviceApi.reset();
        m_client.reset();
        m_profile.reset();
    }

    // Each row starts from the store after one load of 1/1.
    void dashboardAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QList<qint64>>("expected"); // connected, active, history...
        // The state after the first load of 1/1, which the unchanged rows must keep.
        const QList<qint64> unchanged{1, 1, 1};
        // Missing counters read as 0 and the load appends the active count: {0, 0} plus the
        // earlier history 1 gives {0, 0, 1, 0}.
        QTest::newRow("empty object") << 200 << j("{}") << false << QList<qint64>{0, 0, 1, 0};
        QTest::newRow("null counter") << 200 << j("{'connectedDevices':3,'activeSessions':null}")
                                      << false << QList<qint64>{3, 0, 1, 0};
        // Negative counters are taken as they are, and the history gets -7.
        QTest::newRow("negative") << 200 << j("{'connectedDevices':-2,'activeSessions':-7}")
                                  << false << QList<qint64>{-2, -7, 1, -7};
        // Bodies that are not an object, non-JSON text and failing statuses change nothing and
        // throw nothing.
        QTest::newRow("list") << 200 << j("[1,2]") << false << unchanged;
        QTest::newRow("text") << 200 << j("'hello'") << false << unchanged;
        QTest::newRow("not json") << 200 << QByteArray("hello") << false << unchanged;
        QTest::newRow("empty body") << 200 << QByteArray() << false << unchanged;
        QTest::newRow("401") << 401 << j("{'connectedDevices':9}") << false << unchanged;
        QTest::newRow("500") << 500 << QByteArray() << false << unchanged;
        // A counter of the wrong type throws DashboardTypeError and leaves the state as it was.
        QTest::newRow("fraction") << 200 << j("{'activeSessions':2.5}") << true << unchanged;
        QTest::newRow("text counter") << 200 << j("{'activeSessions':'2'}") << true << unchanged;
        QTest::newRow("boolean") << 200 << j("{'connectedDevices':true}") << true << unchanged;
        // Integers are taken exactly, however large; anything written as a double is not one.
        QTest::newRow("2^53 + 1") << 200
                                  << j("{'connectedDevices':9007199254740993,"
                                       "'activeSessions':-9007199254740995}")
                                  << false
                                  << QList<qint64>{9007199254740993LL, -9007199254740995LL, 1,
                                                   -9007199254740995LL};
        // A value past 64 bits throws rather than being wrapped or clamped.
        QTest::newRow("beyond 64 bits")
            << 200 << j("{'connectedDevices':18446744073709551616}") << true << unchanged;
        // 3.0 is integral yet written as a double, so it throws like 2.5.
        QTest::newRow("a fraction part of zero")
            << 200 << j("{'activeSessions':3.0}") << true << unchanged;
        QTest::newRow("an exponent") << 200 << j("{'activeSessions':1e3}") << true << unchanged;
        QTest::newRow("a fraction lost to rounding")
            << 200 << j("{'activeSessions':1.0000000000000001}") << true << unchanged;
    }
    // Each row loads 1/1 first, then serves the row's answer once to a second load and checks what
    // it did.
    void dashboardAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, throws);
        QFETCH(QList<qint64>, expected);
        data().setStats(m_ayse, 1, 1);
        test::runTask(m_dashboard->loadStats());
        // Bodies starting with 'h' ("hello") are served as text/plain, all others, the empty body
        // too, as JSON.
        data().setNextAnswer(Endpoint::DashboardStats, status, body,
                             body.startsWith('h') ? "text/plain" : "application/json");
        QSignalSpy changes(m_dashboard.get(), &DashboardStore::changed);
        bool thrown = false;
        try {
            test::runTask(m_dashboard->loadStats());
        } catch (const DashboardTypeError&) {
            thrown = true;
        }
        QCOMPARE(thrown, throws);
        QCOMPARE(dashboardState(), expected);
        const QList<qint64> unchanged{1, 1, 1};
        // changed fires once exactly when the state moved, and never when it stayed {1, 1, 1}.
        QCOMPARE(changes.count(), expected == unchanged ? 0 : 1);
    }

    void aStoppedServerLeavesTheStoreAlone() {
        data().setStats(m_ayse, 4, 2);
        test::runTask(m_dashboard->loadStats());
        // With the server gone the second load fails below HTTP; it leaves {4, 2, 2} and no
        // exception leaves runTask.
        m_profile->server.reset();
        test::runTask(m_dashboard->loadStats());
        QCOMPARE(dashboardState(), (QList<qint64>{4, 2, 2}));
    }

    // Thirteen loads of 0/i: the thirteenth pushes the first entry, 1, out.
    void historyKeepsTheLastTwelve() {
        for (int i = 1; i <= 13; ++i) {
            data().setStats(m_ayse, 0, i);
            test::runTask(m_dashboard->loadStats());
        }
        QCOMPARE(m_dashboard->sessionHistory(),
                 (QList<qint64>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
        QCOMPARE(m_dashboard->activeSessions(), 13);
    }

    // The older load waits for 1/1, the newer for 5/5; the newer is released and finished first.
    void anOlderAnswerReleasedLateIsDropped() {
        data().setStats(m_ayse, 1, 1);
        data().hold(Endpoint::DashboardStats);
        QCoro::Task<> older = m_dashboard->loadStats();
        QTRY_COMPARE(data().heldCount(Endpoint::DashboardStats), 1);
        data().setStats(m_ayse, 5, 5);
        QCoro::Task<> newer = m_dashboard->loadStats();
        QTRY_COMPARE(data().heldCount(Endpoint::DashboardStats), 2);
        data().release(Endpoint::DashboardStats, 1);
        test::runTask(std::move(newer));
        // The older answer arrives last and is dropped: a history of one entry, {5, 5, 5}, shows
        // it was not appended.
        data().release(Endpoint::DashboardStats, 0);
        test::runTask(std::move(older));
        QCOMPARE(dashboardState(), (QList<qint64>{5, 5, 5}));
    }

    // The figures were given to one account only: a sign-out drops them and any answer on
    // its way, and the next account sees its own figures only.
    void signOutResetsAndDropsHeldAnswers() {
        // Each account has its own figures, so an answer shows which account it was asked for.
        data().setStats(m_ayse, 3, 2);
        data().setStats(m_mehmet, 8, 6);
        test::runTask(m_dashboard->loadStats());
        data().hold(Endpoint::DashboardStats);
        QCoro::Task<> held = m_dashboard->loadStats();
        QTRY_COMPARE(data().heldCount(Endpoint::DashboardStats), 1);

        QSignalSpy changes(m_dashboard.get(), &DashboardStore::changed);
        setCurrentAccessToken(std::nullopt);
        // Sign-out empties the store with exactly one change signal, before the held answer
        // arrives.
        m_dashboard->reset();
        QCOMPARE(changes.count(), 1);
        signIn(m_mehmet);
        QCOMPARE(dashboardState(), (QList<qint64>{0, 0}));
        // The released answer was asked for as ayse and comes back while mehmet is signed in; the
        // state must stay {0, 0}.
        data().releaseAll(Endpoint::DashboardStats);
        test::runTask(std::move(held));
        QCOMPARE(dashboardState(), (QList<qint64>{0, 0}));

        // Without holding, a fresh load now gives mehmet's figures: {8, 6, 6}.
        data().stopHolding(Endpoint::DashboardStats);
        test::runTask(m_dashboard->loadStats());
        QCOMPARE(dashboardState(), (QList<qint64>{8, 6, 6}));
    }

    // An answer asked for under one account lands after another account signed in (the
    // sign-in page opens from the rail's logo while signed in): it is not shown.
    void anAnswerForAnEarlierAccountIsDropped() {
        // No load has finished before the hold, so any figure that appeared could only come from
        // the held answer.
        data().setStats(m_ayse, 3, 2);
        data().hold(Endpoint::DashboardStats);
        QCoro::Task<> held = m_dashboard->loadStats();
        QTRY_COMPARE(data().heldCount(Endpoint::DashboardStats), 1);
        // The account changes without a reset of the store.
        signIn(m_mehmet);
        data().releaseAll(Endpoint::DashboardStats);
        test::runTask(std::move(held));
        QCOMPARE(dashboardState(), (QList<qint64>{0, 0}));
    }

    // Code typed -> the still-encoded path the server saw, or none when no request goes.
    void deviceCodePaths_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("path");
        // Outer spaces are trimmed and inner ones encoded: " 1 234 567 " reaches the server as
        // 1%20234%20567.
        QTest::newRow("inner spaces") << " 1 234 567 " << QByteArray("/api/devices/1%20234%20567");
        // Codes that are only dots after trimming, or that hold a slash or backslash, send no
        // request.
        QTest::newRow("dot") << "." << QByteArray();
        QTest::newRow("dots") << ".." << QByteArray();
        QTest::newRow("spaced dots") << " .. " << QByteArray();
        QTest::newRow("slash") << "a/b" << QByteArray();
        QTest::newRow("backslash") << "a\\b" << QByteArray();
        // Dots next to other characters pass unchanged.
        QTest::newRow("inner dot") << "1.2" << QByteArray("/api/devices/1.2");
        QTest::newRow("inner dots") << "a..b" << QByteArray("/api/devices/a..b");
        // A typed percent sign is itself encoded as %25, so the server sees the text %2E%2E rather
        // than two dots.
        QTest::newRow("typed escape") << "%2E%2E" << QByteArray("/api/devices/%252E%252E");
        // Non-ASCII text goes as UTF-8 bytes, and ? and # are encoded rather than starting a query
        // or fragment.
        QTest::newRow("reserved and non-ascii")
            << QStringLiteral("ş?#") << QByteArray("/api/devices/%C5%9F%3F%23");
    }
    void deviceCodePaths() {
        QFETCH(QString, code);
        QFETCH(QByteArray, path);
        auto store = lookupStore();
        // A device shown before: a refused code clears it too.
        store->setDeviceCode("1 234 567");
        // A found device is set up first, so a refused code must also clear it.
        test::runTask(store->lookupDevice());
        QVERIFY(store->device());
        // Counts the paths asked so far, so mid(asked) leaves only the requests made for the row's
        // code.
        const qsizetype asked = data().devicePaths().size();
        store->setDeviceCode(code);
        test::runTask(store->lookupDevice());
        QCOMPARE(data().devicePaths().mid(asked),
                 path.isEmpty() ? QList<QByteArray>{} : QList{path});
        if (path.isEmpty()) {
            QCOMPARE(store->errorMessage(), QStringLiteral("Cihaz bulunamadi."));
            QVERIFY(!store->device());
        }
    }

    void lookupAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // "" for none
        QTest::addColumn<QString>("shown"); // code|name|platform
        // Status 0 means no answer is set, so the devserver answers the look-up itself.
        QTest::newRow("found") << 0 << QByteArray() << ""
                               << "1 234 567|Ofis Bilgisayari|windows";
        // A numeric deviceCode is shown as the text 1234567, and a missing name as an empty field.
        QTest::newRow("no name, numeric code")
            << 200 << j("{'id':3,'deviceCode':1234567,'platform':'linux'}") << ""
            << "1234567||linux";
        // A 404, 401, 500 or a list all end in the same message with no device.
        QTest::newRow("404") << 404 << j("{}") << "Cihaz bulunamadi."
                             << "";
        QTest::newRow("401") << 401 << j("{}") << "Cihaz bulunamadi."
                             << "";
        QTest::newRow("500") << 500 << QByteArray() << "Cihaz bulunamadi."
                             << "";
        QTest::newRow("list") << 200 << j("[]") << "Cihaz bulunamadi."
                              << "";
    }
    void lookupAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(QString, shown);
        auto store = lookupStore();
        // A device shown before: a failed look-up clears it.
        store->setDeviceCode("1 234 567");
        test::runTask(store->lookupDevice());
        QVERIFY(store->device());
        // The row's status and body replace the server's next device answer, once.
        if (status != 0) {
            data().setNextAnswer(Endpoint::Device, status, body);
        }
        QSignalSpy changes(store.get(), &DeviceLookupStore::changed);
        test::runTask(store->lookupDevice());
        QCOMPARE(store->errorMessage().value_or(QString()), error);
        QCOMPARE(store->isLoading(), false);
        const auto device = store->device();
        const QString got =
            device ? QStringList({device->deviceCode, device->deviceName, device->platform})
                         .join(QLatin1Char('|'))
                   : QString();
        QCOMPARE(got, shown);
        QCOMPARE(changes.count(), 3); // loading, result, loading ends
    }

    void emptyCodeAndOtherAccountsDevices() {
        // This device belongs to mehmet only; ayse is signed in.
        data().addDevice(m_mehmet, {{"deviceCode", "7 654 321"}, {"deviceName", "Ev"}});
        auto store = lookupStore();
        // A blank code is refused in the store, and the request count of 0 shows nothing was sent.
        store->setDeviceCode("   ");
        test::runTask(store->lookupDevice());
        QCOMPARE(store->errorMessage(), QStringLiteral("Lutfen cihaz kodu girin."));
        QCOMPARE(data().requestCount(Endpoint::Device), 0);
        store->setDeviceCode("7 654 321");
        // Ayse cannot see mehmet's device, and gets the same message as for an unknown code.
        test::runTask(store->lookupDevice());
        QCOMPARE(store->errorMessage(), QStringLiteral("Cihaz bulunamadi."));
        signIn(m_mehmet);
        // The same store and code find it after signing in as mehmet, so the account is read per
        // request and not kept in the store.
        test::runTask(store->lookupDevice());
        QCOMPARE(store->device()->deviceName, QStringLiteral("Ev"));
        // Signed out, the look-up fails with the same message.
        setCurrentAccessToken(std::nullopt);
        test::runTask(store->lookupDevice());
        QCOMPARE(store->errorMessage(), QStringLiteral("Cihaz bulunamadi."));
    }

    // Both look-ups are held; the second, for an unknown code, is released first and ends the
    // loading.
    void theLatestLookupDecides() {
        auto store = lookupStore();
        data().hold(Endpoint::Device);
        store->setDeviceCode("1 234 567");
        QCoro::Task<> first = store->lookupDevice();
        QTRY_COMPARE(data().heldCount(Endpoint::Device), 1);
        store->setDeviceCode("0 000 000");
        QCoro::Task<> second = store->lookupDevice();
        QTRY_COMPARE(data().heldCount(Endpoint::Device), 2);
        data().release(Endpoint::Device, 1);
        test::runTask(std::move(second));
        QCOMPARE(store->errorMessage(), QStringLiteral("Cihaz bulunamadi."));
        QCOMPARE(store->isLoading(), false);
        // The first answer, for the code the found row shows, comes last and is dropped: no device
        // is set.
        data().release(Endpoint::Device, 0);
        test::runTask(std::move(first));
        QCOMPARE(store->errorMessage(), QStringLiteral("Cihaz bulunamadi."));
        QVERIFY(!store->device());
    }

    // The page's store goes while its look-up waits; the answer must not touch it.
    void aStoreFreedMidLookup() {
        auto store = lookupStore();
        data().hold(Endpoint::Device);
        store->setDeviceCode("1 234 567");
        QCoro::Task<> running = store->lookupDevice();
        QTRY_COMPARE(data().heldCount(Endpoint::Device), 1);
        // The test's own pointer was the store's last owner; finishing the task after the answer
        // arrives must not reach the freed store.
        store.reset();
        data().releaseAll(Endpoint::Device);
        test::runTask(std::move(running));
    }

    void aLongCodeGetsTheServersRefusal() {
        auto store = lookupStore();
        // A code of 10000 digits ends in the same not-found message as any other refused look-up.
        store->setDeviceCode(QString(10000, QLatin1Char('7')));
        test::runTask(store->lookupDevice());
        QCOMPARE(store->errorMessage(), QStringLiteral("Cihaz bulunamadi."));
    }
};

// No widgets are built here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestAccountStores)
#include "tst_accountstores.moc"
