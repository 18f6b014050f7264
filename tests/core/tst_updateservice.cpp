/*
 * Drives an UpdateService against an in-process development server, a manual clock and fake
 * dialogs that log each dialog as a text entry, so every test compares that log, server request
 * counts and stored preferences. init builds a fresh fixture and service before each test. The
 * service gets a verifier that always reports false, a starter that never launches anything, and
 * exit and URL hooks that only record their arguments. A test announces the download group, calls
 * startUpdateChecks with a context getter, then either advances the clock for the automatic
 * start-up pair or runs checkForUpdate or checkRequiredVersion to completion with runTask.
 */
#include "DevServer.h"
#include "SettingsRoutes.h"
#include "UpdateRoutes.h"
#include "core/AccessToken.h"
#include "core/Async.h"
#include "core/Preferences.h"
#include "core/UpdateService.h"
#include "platform/InstallerStarter.h"
#include "platform/SignatureVerifier.h"
#include "testsupport/RunTask.h"
#include "testsupport/UpdaterFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace kivo;
using namespace std::chrono_literals;
using kivo::test::runTask;

// Lets UpdateChoice be stored in a QVariant, which Qt needs for a custom type used as test data or
// in queued signals.
Q_DECLARE_METATYPE(kivo::UpdateChoice)

namespace {

// Reports every signature as invalid, so any installer the service tries to verify is rejected.
class NeverVerifies final : public platform::SignatureVerifier {
public:
    QCoro::Task<bool> verify(QString) override { co_return false; }
};

// Both methods report failure without starting a process, so no test launches an installer or
// opens a file through the platform.
class NoStarter final : public platform::InstallerStarter {
public:
    bool startDetached(const QString&, const QStringList&) override { return false; }
    bool openWithDefaultHandler(const QString&) override { return false; }
};

} // namespace

// Each test function gets its own fixture and service from init, and cleanup tears them down, so
// no state carries over except what the tests put in preferences or the process-wide access token.
class TestUpdateService : public QObject {
    Q_OBJECT

    std::unique_ptr<test::UpdaterFixture> m_fixture;
    // Borrowed from m_fixture; valid only between init and cleanup.
    devserver::DevServer* m_server = nullptr;
    test::ManualClock* m_clock = nullptr;
    test::FakeUpdateDialogs* m_dialogs = nullptr;
    // Holds pointers to the clock, dialogs, verifier and starter, so cleanup resets it before
    // anything it points at goes away.
    std::unique_ptr<UpdateService> m_service;
    NeverVerifies m_verifier;
    NoStarter m_starter;
    // Exit codes the service asked for, in order; nothing actually exits.
    QList<int> m_exits;
    // Every URL the service asked to open; the hook always reports success.
    QList<QUrl> m_opened;

    // The server's "download" group announcing one Windows installer.
    void announce(bool active, const QString& version,
                  const QString& url = QStringLiteral("/downloads/KivoSetup.msi")) {
        // A null version leaves the key out, while an empty or blank string is stored as given, so
        // the "no version" and "blank version" rows test different answers.
        QJsonObject windows{{QStringLiteral("Url"), url}, {QStringLiteral("Active"), active}};
        if (!version.isNull()) {
            windows.insert(QStringLiteral("Version"), version);
        }
        // The route answers a one-entry key/value array whose value is the compact JSON text of
        // the object, not a nested object.
        const QString text =
            QString::fromUtf8(QJsonDocument(windows).toJson(QJsonDocument::Compact));
        devserver::settingsGroupsOf(*m_server).setAnswer(
            QStringLiteral("download"),
            QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("download.windows")},
                                   {QStringLiteral("value"), text}}});
    }
    // How many times the service fetched the "download" settings group since the fixture was
    // built.
    int downloadGroupRequests() const {
        return devserver::settingsGroupsOf(*m_server).requestCount(QStringLiteral("download"));
    }
    devserver::UpdateRoutes& routes() { return devserver::updateRoutesOf(*m_server); }
    void startChecks() {
        // The getter reads m_fixture->context on every call, so once a test resets the context it
        // returns null.
        m_service->startUpdateChecks([this]() -> QObject* { return m_fixture->context.get(); });
    }
    // Lets the start-up timer fire and waits for the pair it started to end.
    void tick(std::chrono::milliseconds by = UpdateService::kStartupDelay) {
        m_clock->advance(by);
        // Polls while running the event loop; if the advance started no check, checkRunning is
        // already false and this returns at once.
        QTRY_VERIFY(!m_service->checkRunning());
    }

private Q_SLOTS:
    // Runs before each test function; a failed QVERIFY here fails that test without running it.
    void init() {
        m_fixture = std::make_unique<test::UpdaterFixture>();
        QVERIFY(m_fixture->ok());
        m_server = m_fixture->server.get();
        m_clock = m_fixture->clock.get();
        m_dialogs = m_fixture->dialogs.get();
        m_exits.clear();
        m_opened.clear();
        UpdateService::Options options;
        options.clock = m_clock;
        options.dialogs = m_dialogs;
        options.verifier = &m_verifier;
        options.starter = &m_starter;
        options.exitApplication = [this](int code) { m_exits.append(code); };
        options.openUrl = [this](const QUrl& url) {
            m_opened.append(url);
            return true;
        };
        // The spaces are deliberate: the log entries read "1.2.17", so the service trims the
        // current version before comparing or showing it.
        options.currentVersion = QStringLiteral(" 1.2.17 ");
        m_service = std::make_unique<UpdateService>(std::move(options));
    }
    // The service is destroyed first because it holds the fixture's clock and dialogs.
    void cleanup() {
        m_service.reset();
        m_fixture.reset();
    }

    // Each row gives a, b and the expected sign of comparing a with b. Parts compare as numbers,
    // so "1.10.0" is above "1.9.9" (10 > 9) though text order says otherwise. The huge rows go
    // past 64-bit integers, so any conversion must not overflow or wrap. Text after "+", letters,
    // and non-ASCII digits add nothing, and runs of dots behave like missing parts that count as
    // 0.
    void versionComparison_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected");
        QTest::newRow("build number ignored") << "1.2.17+5"
                                              << "1.2.17" << 0;
        QTest::newRow("missing part is 0") << "1.2"
                                           << "1.2.0" << 0;
        QTest::newRow("numeric, not text") << "1.10.0"
                                           << "1.9.9" << 1;
        QTest::newRow("numeric, not text (2)") << "1.10.0"
                                               << "1.9.0" << 1;
        QTest::newRow("letters dropped") << "v1.3-beta"
                                         << "1.3" << 0;
        QTest::newRow("older") << "1.2.16"
                               << "1.2.17" << -1;
        QTest::newRow("leading zeros") << "1.02"
                                       << "1.2" << 0;
        QTest::newRow("huge component") << "1.99999999999999999999999"
                                        << "1.99999999999999999999998" << 1;
        QTest::newRow("huge against small") << "2"
                                            << "1.184467440737095516160" << 1;
        QTest::newRow("empty is 0") << ""
                                    << "0.0" << 0;
        QTest::newRow("letters only") << "abc"
                                      << "0" << 0;
        QTest::newRow("runs of dots") << "1..2"
                                      << "1.0.2" << 0;
        QTest::newRow("only dots") << "..."
                                   << "" << 0;
        QTest::newRow("non-ASCII digits are not digits") << "1.\u0663"
                                                         << "1.0" << 0;
        QTest::newRow("full-width digits are not digits") << "\uFF12"
                                                          << "0" << 0;
        QTest::newRow("spaces trimmed") << " 1.3 +9"
                                        << "1.3" << 0;
    }
    // Every row is also checked with the arguments swapped, so the comparison must be
    // antisymmetric: swapping a and b flips the sign.
    void versionComparison() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(compareVersions(a, b), expected);
        QCOMPARE(compareVersions(b, a), -expected);
    }

    // Parsing stops at "+" and drops a letter prefix. An empty string still yields one "0" part,
    // so a comparison always has at least one part.
    void versionParts() {
        QCOMPARE(parseVersionParts(QStringLiteral("1.2.17+5")),
                 QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("17")}));
        QCOMPARE(parseVersionParts(QStringLiteral("v1.3")),
                 QStringList({QStringLiteral("1"), QStringLiteral("3")}));
        QCOMPARE(parseVersionParts(QString()), QStringList({QStringLiteral("0")}));
    }

    // Every case runs twice: manual (checkForUpdate) and automatic (the start-up timer). Manual
    // runs put the progress dialog's open and close entries around the result. Automatic runs log
    // an offer but never an info message.
    void checkOutcomes_data() {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QStringList>("expected");
        const QString current = QStringLiteral("Kullandığınız sürüm güncel (v1.2.17).");
        const QString none = QStringLiteral("Şu an için uygulama güncellemesi sunulmuyor.");
        const QString noVersion = QStringLiteral(
            "Güncelleme bilgisi şu an alınamadı. Lütfen daha sonra yeniden deneyin.");
        const QStringList progress{QStringLiteral("checkProgress"),
                                   QStringLiteral("checkProgress closed")};
        for (const bool silent : {false, true}) {
            const char* kind = silent ? "automatic" : "manual";
            auto with = [&](const QString& entry) {
                // Automatic rows that end in an info message expect an empty log.
                return silent ? QStringList() : progress + QStringList{entry};
            };
            QTest::addRow("newer, %s", kind)
                << true << "1.3.0" << silent
                << (silent ? QStringList{QStringLiteral("offer:1.2.17:1.3.0:auto")}
                           : progress + QStringList{QStringLiteral("offer:1.2.17:1.3.0:manual")});
            QTest::addRow("same, %s", kind)
                << true << "1.2.17" << silent << with(QStringLiteral("info:") + current);
            QTest::addRow("older, %s", kind)
                << true << "1.1.0" << silent << with(QStringLiteral("info:") + current);
            QTest::addRow("inactive, %s", kind)
                << false << "1.3.0" << silent << with(QStringLiteral("info:") + none);
            // A null version omits the key and a blank one sends "  "; both must give the same "no
            // information" message rather than a comparison.
            QTest::addRow("no version, %s", kind)
                << true << QString() << silent << with(QStringLiteral("info:") + noVersion);
            QTest::addRow("blank version, %s", kind)
                << true << "  " << silent << with(QStringLiteral("info:") + noVersion);
        }
    }
    // Whatever the outcome, exactly one download-group request is made and the last-check time is
    // written.
    void checkOutcomes() {
        QFETCH(bool, active);
        QFETCH(QString, version);
        QFETCH(bool, silent);
        QFETCH(QStringList, expected);
        announce(active, version);
        // Declines the offer in the "newer" rows, so the check ends instead of waiting on an open
        // dialog.
        m_dialogs->answers = {UpdateChoice::Decline};
        startChecks();
        if (silent) {
            tick();
        } else {
            runTask(m_service->checkForUpdate(false));
        }
        QCOMPARE(m_dialogs->log, expected);
        QCOMPARE(downloadGroupRequests(), 1);
        // The stored time must equal the manual clock's epoch, so the service takes the time from
        // its injected clock.
        QCOMPARE(obtainPreferences().getInt(QString::fromLatin1(prefkeys::updateLastCheckMs)),
                 std::optional<qint64>(m_clock->epochMs()));
    }

    // An automatic "Decline" stores the offered version as skipped. A later automatic check still
    // fetches the group but offers nothing for that version, and offers again once a different
    // version is announced.
    void skippedVersionCycle() {
        announce(true, QStringLiteral("1.3.0"));
        m_dialogs->answers = {UpdateChoice::Decline};
        startChecks();
        tick();
        QCOMPARE(m_dialogs->count(QStringLiteral("offer:1.2.17:1.3.0:auto")), 1);
        QCOMPARE(obtainPreferences().getString(QString::fromLatin1(prefkeys::updateSkippedVersion)),
                 std::optional<QString>(QStringLiteral("1.3.0")));
        // The next tick, 15 minutes on, stays silent for 1.3.0 ...
        tick(UpdateService::kPeriod);
        // The "offer" prefix matches offers of any version, so a count of 1 means the second tick
        // opened no dialog, though the request count shows it ran.
        QCOMPARE(m_dialogs->count(QStringLiteral("offer")), 1);
        QCOMPARE(downloadGroupRequests(), 2);
        // ... and offers 1.3.1 as soon as the server announces it.
        announce(true, QStringLiteral("1.3.1"));
        // Set again before the tick that is expected to open a new offer.
        m_dialogs->answers = {UpdateChoice::Decline};
        tick(UpdateService::kPeriod);
        QCOMPARE(m_dialogs->count(QStringLiteral("offer:1.2.17:1.3.1:auto")), 1);
        // By hand the skipped version is offered at once, and "Hayır" there stores nothing.
        announce(true, QStringLiteral("1.3.0"));
        // Puts 1.3.0 back as the skipped version so the manual check below starts from a skipped
        // version.
        obtainPreferences().setString(QString::fromLatin1(prefkeys::updateSkippedVersion),
                                      QStringLiteral("1.3.0"));
        m_dialogs->answers = {UpdateChoice::Decline};
        runTask(m_service->checkForUpdate(false));
        QCOMPARE(m_dialogs->count(QStringLiteral("offer:1.2.17:1.3.0:manual")), 1);
        QCOMPARE(obtainPreferences().getString(QString::fromLatin1(prefkeys::updateSkippedVersion)),
                 std::optional<QString>(QStringLiteral("1.3.0")));
    }

    // The navigator goes away while an automatic offer is open: the dialog ends without an
    // answer, which counts as "Hayır" for that version.
    void anOfferEndedByItsNavigatorStillSkipsTheVersion() {
        // No answers are queued, so the automatic offer stays open until the test answers it.
        announce(true, QStringLiteral("1.3.0"));
        startChecks();
        m_clock->advance(UpdateService::kStartupDelay);
        QTRY_COMPARE(m_dialogs->openDialogs, 1);
        // Checks are stopped and the context is gone before the offer gets its answer; the dialog
        // then ends with None, which must still store the skip.
        m_service->stopUpdateChecks();
        m_fixture->context.reset();
        m_dialogs->answer(UpdateChoice::None);
        QTRY_COMPARE(m_dialogs->openDialogs, 0);
        QCOMPARE(obtainPreferences().getString(QString::fromLatin1(prefkeys::updateSkippedVersion)),
                 std::optional<QString>(QStringLiteral("1.3.0")));
    }

    void downloadPageOpensOnlyWebAddresses() {
        // The service adds "?v=" and the version to the announced address before opening it.
        announce(true, QStringLiteral("1.3.0"), QStringLiteral("https://cdn.kivo.invalid/s.msi"));
        m_dialogs->answers = {UpdateChoice::DownloadPage};
        startChecks();
        runTask(m_service->checkForUpdate(false));
        QCOMPARE(m_opened,
                 QList<QUrl>{QUrl(QStringLiteral("https://cdn.kivo.invalid/s.msi?v=1.3.0"))});
        // Nothing is stored: the page is not a "Hayır".
        QVERIFY(!obtainPreferences().contains(QString::fromLatin1(prefkeys::updateSkippedVersion)));
        m_opened.clear();
        // An address whose scheme is not a web one is never handed to openUrl.
        announce(true, QStringLiteral("1.3.0"), QStringLiteral("smb://files.invalid/s.msi"));
        m_dialogs->answers = {UpdateChoice::DownloadPage};
        runTask(m_service->checkForUpdate(false));
        QVERIFY(m_opened.isEmpty());
    }

    // Runs the server-failure case once as a manual check and once as an automatic one.
    void serverFailure_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("manual") << false;
        QTest::newRow("automatic") << true;
    }
    void serverFailure() {
        QFETCH(bool, silent);
        // The download group answers with HTTP 500.
        devserver::settingsGroupsOf(*m_server).setStatus(QStringLiteral("download"), 500);
        startChecks();
        if (silent) {
            tick();
            // An automatic check that fails shows nothing.
            QVERIFY(m_dialogs->log.isEmpty());
        } else {
            runTask(m_service->checkForUpdate(false));
            QCOMPARE(m_dialogs->log,
                     QStringList({QStringLiteral("checkProgress"),
                                  QStringLiteral("checkProgress closed"),
                                  QStringLiteral("info:Güncelleme kontrolü yapılamadı. İnternet "
                                                 "bağlantınızı kontrol edip yeniden deneyin.")}));
        }
        // No last-check time is stored after a failed check, manual or automatic.
        QVERIFY(!obtainPreferences().contains(QString::fromLatin1(prefkeys::updateLastCheckMs)));
    }

    void slowServerWithTheHostGone() {
        // Starts a required-version check that the server answers 300 ms late, then removes the
        // host while that request is still pending. The check must still finish, and it must show
        // no dialog and ask for no exit.
        setCurrentAccessToken(QStringLiteral("token"));
        routes().setRequiredVersionAnswer(
            QJsonObject{{QStringLiteral("requiredVersion"), QStringLiteral("9.0.0")}}, 200, 300ms);
        announce(true, QStringLiteral("9.0.0"));
        startChecks();
        bool done = false;
        // The flag is set only when the coroutine gets past checkRequiredVersion.
        startTask([&]() -> QCoro::Task<> {
            co_await m_service->checkRequiredVersion();
            done = true;
        });
        // Waits until the request has actually reached the server, so the stop falls inside the
        // slow answer.
        QTRY_COMPARE(routes().requiredVersionRequests(), 1);
        // The host goes while the server is still thinking.
        m_service->stopUpdateChecks();
        m_fixture->context.reset();
        QTRY_VERIFY(done);
        QVERIFY(m_dialogs->log.isEmpty());
        QVERIFY(m_exits.isEmpty());
    }

    // The lowercase key is read first and the capitalised one is used when it is missing or null.
    // A number is accepted as a version. An "equal" answer is not enforced because the build part
    // after "+" is ignored. Non-object bodies, blank or null values and error statuses leave the
    // check without effect.
    void requiredVersion_data() {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("enforced");
        const auto object = [](const char* key, const QJsonValue& value) {
            return QJsonValue(QJsonObject{{QString::fromLatin1(key), value}});
        };
        QTest::newRow("higher") << object("requiredVersion", QStringLiteral("1.3.0")) << 200
                                << true;
        QTest::newRow("capitalised key")
            << object("RequiredVersion", QStringLiteral("1.3")) << 200 << true;
        QJsonObject both{{QStringLiteral("requiredVersion"), QJsonValue()},
                         {QStringLiteral("RequiredVersion"), QStringLiteral("2.0")}};
        QTest::newRow("null falls back") << QJsonValue(both) << 200 << true;
        QTest::newRow("number") << object("requiredVersion", 2) << 200 << true;
        QTest::newRow("equal") << object("requiredVersion", QStringLiteral("1.2.17+9")) << 200
                               << false;
        QTest::newRow("lower") << object("requiredVersion", QStringLiteral("1.2.9")) << 200
                               << false;
        QTest::newRow("blank") << object("requiredVersion", QStringLiteral("  ")) << 200 << false;
        QTest::newRow("null") << object("requiredVersion", QJsonValue()) << 200 << false;
        QTest::newRow("no key") << object("minimum", QStringLiteral("9")) << 200 << false;
        QTest::newRow("array") << QJsonValue(QJsonArray{QStringLiteral("9.0")}) << 200 << false;
        QTest::newRow("bare text") << QJsonValue(QStringLiteral("9.0")) << 200 << false;
        QTest::newRow("json null") << QJsonValue() << 200 << false;
        QTest::newRow("401") << object("requiredVersion", QStringLiteral("9.0")) << 401 << false;
        QTest::newRow("500") << object("requiredVersion", QStringLiteral("9.0")) << 500 << false;
    }
    // Answering None closes any required dialog at once. A log size of exactly 1 shows an enforced
    // check opens only that dialog, with no progress dialog, and a non-enforced one opens nothing.
    void requiredVersion() {
        QFETCH(QJsonValue, answer);
        QFETCH(int, status);
        QFETCH(bool, enforced);
        setCurrentAccessToken(QStringLiteral("token"));
        routes().setRequiredVersionAnswer(answer, status);
        announce(true, QStringLiteral("1.3.0"), QStringLiteral("https://cdn.kivo.invalid/s.msi"));
        m_dialogs->answers = {UpdateChoice::None};
        startChecks();
        runTask(m_service->checkRequiredVersion());
        QCOMPARE(routes().requiredVersionRequests(), 1);
        QCOMPARE(m_dialogs->count(QStringLiteral("required:1.2.17:")), enforced ? 1 : 0);
        QCOMPARE(m_dialogs->log.size(), enforced ? 1 : 0);
    }

    // Neither call made before a non-empty token is set reaches the server; the first one after
    // sign-in does.
    void requiredNeedsASignIn() {
        routes().setRequiredVersionAnswer(
            QJsonObject{{QStringLiteral("requiredVersion"), QStringLiteral("9")}});
        startChecks();
        runTask(m_service->checkRequiredVersion());
        setCurrentAccessToken(QString());
        runTask(m_service->checkRequiredVersion());
        QCOMPARE(routes().requiredVersionRequests(), 0);
        setCurrentAccessToken(QStringLiteral("t"));
        m_dialogs->answers = {UpdateChoice::None};
        runTask(m_service->checkRequiredVersion());
        QCOMPARE(routes().requiredVersionRequests(), 1);
    }

    void requiredDialogComesBackUntilInstalled() {
        // The installer address does not exist on the server, so Install always fails.
        setCurrentAccessToken(QStringLiteral("token"));
        routes().setRequiredVersionAnswer(
            QJsonObject{{QStringLiteral("requiredVersion"), QStringLiteral("1.4")}});
        announce(true, QStringLiteral("1.4.0"), QStringLiteral("/downloads/missing.msi"));
        startChecks();
        bool done = false;
        startTask([&]() -> QCoro::Task<> {
            co_await m_service->checkRequiredVersion();
            done = true;
        });
        // The required dialog stays up through every choice except the context going away.
        QTRY_COMPARE(m_dialogs->openDialogs, 1);
        // The download page opens and the dialog is there again at once.
        m_dialogs->answer(UpdateChoice::DownloadPage);
        // Opening the download page reopens the dialog at once: two "required" entries.
        QTRY_COMPARE(m_dialogs->count(QStringLiteral("required:1.2.17:1.4")), 2);
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.at(0).path(), QStringLiteral("/downloads/missing.msi"));
        // A failed download tells so, and 600 ms later the dialog is back.
        m_dialogs->answer(UpdateChoice::Install);
        QTRY_COMPARE(m_dialogs->count(QStringLiteral("info:İndirme tamamlanamadı.")), 1);
        QCOMPARE(m_dialogs->count(QStringLiteral("required:")), 2);
        // The dialog comes back exactly 600 ms after the failure message, not 1 ms sooner,
        // measured on the manual clock.
        m_clock->advance(599ms);
        QCOMPARE(m_dialogs->count(QStringLiteral("required:")), 2);
        m_clock->advance(1ms);
        QTRY_COMPARE(m_dialogs->count(QStringLiteral("required:")), 3);
        // The check is still running after three dialogs.
        QVERIFY(!done);
        // Only the context going away ends it.
        m_fixture->context.reset();
        m_dialogs->answer(UpdateChoice::None);
        QTRY_VERIFY(done);
        QVERIFY(m_exits.isEmpty());
    }

    void missingInstallerEndsTheApplication() {
        // A required version that the download group marks inactive shows the "missing" dialog and
        // then asks to exit with code 0.
        setCurrentAccessToken(QStringLiteral("token"));
        routes().setRequiredVersionAnswer(
            QJsonObject{{QStringLiteral("requiredVersion"), QStringLiteral("1.3.0")}});
        announce(false, QStringLiteral("1.3.0"));
        startChecks();
        runTask(m_service->checkRequiredVersion());
        QCOMPARE(m_dialogs->log, QStringList{QStringLiteral("missing:1.2.17:1.3.0")});
        QCOMPARE(m_exits, QList<int>{0});
    }

    // --- one check at a time ---

    void aTickDuringAnOpenOfferAddsNoSecond() {
        // A manual check's offer is held open while the automatic pair falls due and the button is
        // pressed twice. Neither may open a second dialog or send a required-version request. A
        // required check started meanwhile waits and runs after the offer is answered.
        setCurrentAccessToken(QStringLiteral("token"));
        routes().setRequiredVersionAnswer(
            QJsonObject{{QStringLiteral("requiredVersion"), QStringLiteral("1.3.0")}});
        announce(true, QStringLiteral("1.3.0"));
        startChecks();
        bool manualDone = false;
        startTask([&]() -> QCoro::Task<> {
            co_await m_service->checkForUpdate(false);
            manualDone = true;
        });
        QTRY_COMPARE(m_dialogs->openDialogs, 1);
        // The start-up pair falls due while the offer waits: skipped, both halves.
        m_clock->advance(UpdateService::kStartupDelay);
        // Gives the due timer time to fire.
        QTest::qWait(50);
        QCOMPARE(m_dialogs->count(QStringLiteral("offer")), 1);
        QCOMPARE(routes().requiredVersionRequests(), 0);
        // Pressing again is ignored; the sign-in's required check waits its turn.
        m_service->onCheckForUpdatePressed();
        m_service->onCheckForUpdatePressed();
        bool requiredDone = false;
        startTask([&]() -> QCoro::Task<> {
            co_await m_service->checkRequiredVersion();
            requiredDone = true;
        });
        QTest::qWait(50);
        // The two entries are the manual check's own open and close; the presses added none.
        QCOMPARE(m_dialogs->count(QStringLiteral("checkProgress")), 2); // opened and closed once
        QCOMPARE(routes().requiredVersionRequests(), 0);
        // For the required dialog that opens after the offer is declined.
        m_dialogs->answers = {UpdateChoice::None};
        m_dialogs->answer(UpdateChoice::Decline);
        QTRY_VERIFY(manualDone);
        QTRY_VERIFY(requiredDone);
        QCOMPARE(routes().requiredVersionRequests(), 1);
        QCOMPARE(m_dialogs->count(QStringLiteral("offer")), 1);
        QCOMPARE(m_dialogs->count(QStringLiteral("required:")), 1);
        // One fetch for the manual check and one for the required check; the skipped start-up pair
        // made none.
        QCOMPARE(downloadGroupRequests(), 2); // the manual check's and the required check's
    }

    void thePairRunsInTurn() {
        // The start-up pair runs the update check first and the required check only after the
        // offer is answered.
        setCurrentAccessToken(QStringLiteral("token"));
        routes().setRequiredVersionAnswer(
            QJsonObject{{QStringLiteral("requiredVersion"), QStringLiteral("1.3.0")}});
        announce(true, QStringLiteral("1.3.0"));
        startChecks();
        m_clock->advance(UpdateService::kStartupDelay);
        QTRY_COMPARE(m_dialogs->openDialogs, 1);
        QCOMPARE(m_dialogs->log, QStringList{QStringLiteral("offer:1.2.17:1.3.0:auto")});
        // No required request is sent while the offer is open.
        QCOMPARE(routes().requiredVersionRequests(), 0);
        m_dialogs->answers = {UpdateChoice::None};
        m_dialogs->answer(UpdateChoice::Decline);
        QTRY_VERIFY(!m_service->checkRunning());
        QCOMPARE(m_dialogs->log.last(), QStringLiteral("required:1.2.17:1.3.0"));
    }

    void noCheckAfterTheStop() {
        // Stopping before the start-up delay cancels all timers, so even three periods later no
        // request is made.
        announce(true, QStringLiteral("1.3.0"));
        startChecks();
        m_service->stopUpdateChecks();
        m_clock->advance(UpdateService::kPeriod * 3);
        QTest::qWait(20);
        QCOMPARE(downloadGroupRequests(), 0);
        QVERIFY(!m_service->timersActive());
    }

    void navigatorRetryIsCancelledByTheStop() {
        // A getter that always returns null makes the due check schedule a retry instead of
        // running.
        announce(true, QStringLiteral("1.3.0"));
        m_service->startUpdateChecks([]() -> QObject* { return nullptr; });
        m_clock->advance(UpdateService::kStartupDelay);
        QTRY_COMPARE(m_service->navigatorRetryCount(), 1);
        // Stopping clears the pending retry, and no retry fires afterwards.
        m_service->stopUpdateChecks();
        QCOMPARE(m_service->navigatorRetryCount(), 0);
        m_clock->advance(10s);
        QTest::qWait(20);
        QCOMPARE(m_service->navigatorRetryCount(), 0);
        QVERIFY(!m_service->timersActive());
    }

    void navigatorRetriesFortyTimesThenDrops() {
        // With no context, the check retries kMaxNavigatorRetries times, kRetryDelay apart. After
        // the last one the count returns to 0 and no fetch was ever made.
        announce(true, QStringLiteral("1.3.0"));
        QObject* context = nullptr;
        m_service->startUpdateChecks([&context]() -> QObject* { return context; });
        m_clock->advance(UpdateService::kStartupDelay);
        // Each round waits for the retry to be counted and for its attempt to end before moving
        // the clock on to the next one.
        for (int i = 1; i <= UpdateService::kMaxNavigatorRetries; ++i) {
            QTRY_COMPARE(m_service->navigatorRetryCount(), i);
            QTRY_VERIFY(!m_service->checkRunning());
            m_clock->advance(UpdateService::kRetryDelay);
        }
        QTRY_COMPARE(m_service->navigatorRetryCount(), 0);
        m_clock->advance(10s);
        QTest::qWait(20);
        QCOMPARE(downloadGroupRequests(), 0);

        // A navigator that turns up during the retries gets the check.
        m_dialogs->answers = {UpdateChoice::Decline};
        m_service->startUpdateChecks([&context]() -> QObject* { return context; });
        m_clock->advance(UpdateService::kStartupDelay);
        QTRY_COMPARE(m_service->navigatorRetryCount(), 1);
        context = m_fixture->context.get();
        m_clock->advance(UpdateService::kRetryDelay);
        QTRY_COMPARE(m_dialogs->count(QStringLiteral("offer:")), 1);
        QCOMPARE(m_service->navigatorRetryCount(), 0);
    }

    // The free functions go through the process-wide instance. With none set they must return
    // quietly, and with one set they reach the server.
    void processEntryPointsWithoutAnUpdater() {
        QVERIFY(!UpdateService::processInstance());
        onCheckForUpdatePressed();
        runTask(checkRequiredVersion());
        UpdateService::setProcessInstance(m_service.get());
        setCurrentAccessToken(QStringLiteral("token"));
        startChecks();
        runTask(checkRequiredVersion());
        QCOMPARE(routes().requiredVersionRequests(), 1);
        // Cleared so later tests and the service's destruction see no process-wide instance.
        UpdateService::setProcessInstance(nullptr);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_updateservice.moc"
