/*
 * Tests downloading and starting an update installer against a local dev server. It covers the
 * helpers that classify an address and choose the saved file name, the PowerShell script built for
 * MSI packages, and downloadAndInstall from start to finish. RecordingStarter stands in for the
 * platform starter and keeps each start request plus the file's bytes at that moment. The
 * fixture's ManualClock drives the waits after the download, so install() lets network work run on
 * real time and then advances the clock. Each test gets a new temporary folder set as TMPDIR, a
 * new fixture and a cleared starter, with signature anchors pointing at the fixtures' CA for the
 * whole run.
 */
#include "DevServer.h"
#include "UpdateRoutes.h"
#include "core/AccessToken.h"
#include "core/Async.h"
#include "core/Installer.h"
#include "core/Preferences.h"
#include "platform/InstallerStarter.h"
#include "platform/SignatureVerifier.h"
#include "testsupport/RunTask.h"
#include "testsupport/SignedFixtures.h"
#include "testsupport/UpdaterFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kivo;
using namespace std::chrono_literals;
using devserver::UpdateRoutes;

// Lets InstallOutcome be stored in a QVariant, as Qt's metatype system requires.
Q_DECLARE_METATYPE(kivo::InstallOutcome)

namespace {

// Records what would be started; answers with `accept`.
class RecordingStarter final : public platform::InstallerStarter {
public:
    // One start request; when defaultHandler is true, program holds the file path and arguments
    // stay empty.
    struct Call {
        QString program;
        QStringList arguments;
        bool defaultHandler = false;
    };
    QList<Call> calls;
    // When false, both start methods report failure, which
    // aRefusingDefaultHandlerKeepsTheApplication uses.
    bool accept = true;
    // What the installer file held when it was handed over.
    QByteArray startedBytes;

    bool startDetached(const QString& program, const QStringList& arguments) override {
        calls.append({program, arguments, false});
        // Reads the file at call time to capture what was handed over. For an MSI the program is
        // powershell.exe, so these bytes are compared only for direct starts.
        startedBytes = test::SignedFixtures::read(program);
        return accept;
    }
    bool openWithDefaultHandler(const QString& path) override {
        calls.append({path, {}, true});
        startedBytes = test::SignedFixtures::read(path);
        return accept;
    }
};

// User-facing texts from the installer code, compared with what the fake dialogs show.
const QString kDownloadFailed = QString::fromUtf8(kDownloadFailedText);
const QString kUnverified = QString::fromUtf8(kInstallerUnverifiedText);
const QString kCannotStart = QString::fromUtf8(kCannotStartTypeText);

} // namespace

class TestInstaller : public QObject {
    Q_OBJECT

    std::unique_ptr<test::SignedFixtures> m_fixtures;
    std::unique_ptr<test::UpdaterFixture> m_fixture;
    // The server, clock and dialogs pointers are owned by m_fixture and reassigned in init after
    // each new fixture.
    devserver::DevServer* m_server = nullptr;
    test::ManualClock* m_clock = nullptr;
    test::FakeUpdateDialogs* m_dialogs = nullptr;
    std::unique_ptr<QTemporaryDir> m_temp;
    // Shared across tests, so init clears its calls and bytes and resets accept.
    RecordingStarter m_starter;
    // Exit codes passed to exitApplication, which install() replaces so the test process keeps
    // running.
    QList<int> m_exits;
    int m_failureCalls = 0;

    UpdateRoutes& routes() { return devserver::updateRoutesOf(*m_server); }
    QString urlOf(const QString& name) const {
        return m_server->baseUrl() + QStringLiteral("/downloads/") + name;
    }
    // Sets the body on the caller's settings (status, cut, delay, trickle) and serves it under the
    // name; a default Download keeps the route defaults.
    void serve(const QString& name, const QByteArray& body, UpdateRoutes::Download d = {}) {
        d.body = body;
        routes().setDownload(name, d);
    }

    // Defaults to the recording starter. The 400 ms receive time-out is what the stall row's 1500
    // ms delay exceeds and the 150 ms trickle gaps stay under.
    InstallerEnvironment environment(platform::InstallerStarter* starter = nullptr) {
        InstallerEnvironment env;
        env.dialogs = m_dialogs;
        env.verifier = &platform::systemSignatureVerifier();
        env.starter = starter ? starter : &m_starter;
        env.clock = m_clock;
        env.receiveTimeout = 400ms;
        return env;
    }

    // Runs the download to where it waits on the clock (or ends), then moves the clock
    // past the wait and returns the outcome. The exit comes 400 ms into the wait, the
    // failure callback 600 ms.
    InstallOutcome install(const QString& url, InstallerEnvironment env) {
        // Empty until the task finishes; the two time stamps record manual-clock readings when
        // exit or failure happens.
        std::optional<InstallOutcome> outcome;
        std::optional<std::chrono::milliseconds> failedAt;
        std::optional<std::chrono::milliseconds> exitedAt;
        InstallFailureCallback onFailure = [this, &failedAt]() -> QCoro::Task<> {
            ++m_failureCalls;
            failedAt = m_clock->monotonicNow();
            co_return;
        };
        // Replaces exiting with recording the code and the clock time, so the delay after the
        // start can be checked.
        env.exitApplication = [this, &exitedAt](int code) {
            m_exits.append(code);
            exitedAt = m_clock->monotonicNow();
        };
        // env, url and onFailure are copied into the coroutine; outcome and this are captured by
        // reference, which stays valid because install() waits for outcome before returning.
        startTask([&, env, url, onFailure]() -> QCoro::Task<> {
            outcome = co_await downloadAndInstall(env, QPointer<QObject>(m_fixture->context.get()),
                                                  url, onFailure);
        });
        // The download and the verification run on real time; the waits after them do not.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome || m_clock->activeTimerCount() > 0, 20000); }();
        // Clock reading at the start of the wait, the base for both delay checks.
        const std::chrono::milliseconds waitFrom = m_clock->monotonicNow();
        if (!outcome) {
            // One step of the failure delay (600 ms) covers both waits. For example, with waitFrom
            // at 1000 ms, an exit must be stamped at 1400 ms and a failure at 1600 ms.
            m_clock->advance(kFailureCallbackDelay);
        }
        [&] { QTRY_VERIFY(outcome.has_value()); }();
        if (exitedAt) {
            [&] { QCOMPARE(*exitedAt - waitFrom, kExitAfterStartDelay); }();
        }
        if (failedAt) {
            [&] { QCOMPARE(*failedAt - waitFrom, kFailureCallbackDelay); }();
        }
        // The fallback is reached only when the wait above failed and its lambda returned early.
        return outcome.value_or(InstallOutcome::NotStarted);
    }

    // Every folder of ours in the temporary folder.
    QStringList updateFolders() const {
        // Matches kivo-update-* folders directly inside the per-test temporary folder, which
        // TMPDIR points to.
        return QDir(m_temp->path())
            .entryList({QStringLiteral("kivo-update-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void initTestCase() {
        m_fixtures = std::make_unique<test::SignedFixtures>();
        QVERIFY2(m_fixtures->error().isEmpty(), qPrintable(m_fixtures->error()));
        // Makes the fixtures' CA a trust anchor so the signed fixture verifies; cleanupTestCase
        // clears it again.
        platform::setSignatureAnchorsForTesting(m_fixtures->caFile());
    }
    void cleanupTestCase() { platform::setSignatureAnchorsForTesting(QString()); }
    void init() {
        m_temp = std::make_unique<QTemporaryDir>();
        // Points TMPDIR at the fresh folder so the installer creates its folders where the tests
        // can count them.
        qputenv("TMPDIR", m_temp->path().toLocal8Bit());
        m_fixture = std::make_unique<test::UpdaterFixture>();
        QVERIFY(m_fixture->ok());
        m_server = m_fixture->server.get();
        m_clock = m_fixture->clock.get();
        m_dialogs = m_fixture->dialogs.get();
        m_starter.calls.clear();
        m_starter.accept = true;
        m_starter.startedBytes.clear();
        m_exits.clear();
        m_failureCalls = 0;
    }
    void cleanup() {
        m_fixture.reset();
        m_temp.reset();
        // Unset after the folder is gone, so later tests do not inherit a path that no longer
        // exists.
        qunsetenv("TMPDIR");
    }

    void typeTestsAndSavedName_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("msi");
        QTest::addColumn<bool>("exe");
        QTest::addColumn<QString>("file");
        // The extension test ignores case and the query, and the saved name keeps only the
        // extension.
        QTest::newRow("msi, upper case, query")
            << "https://h.invalid/dl/Setup.MSI?v=1.3" << true << false << "kivo-update.msi";
        QTest::newRow("exe") << "https://h.invalid/dl/setup.exe" << false << true
                             << "kivo-update.exe";
        // Only the path's last segment counts, so .exe in the query, no extension or a dot in a
        // folder name all fall back to the msi name.
        QTest::newRow("query names .exe")
            << "https://h.invalid/dl/setup?f=a.exe" << false << false << "kivo-update.msi";
        QTest::newRow("no extension")
            << "https://h.invalid/dl/setup" << false << false << "kivo-update.msi";
        QTest::newRow("other type")
            << "https://h.invalid/dl/Setup.ZIP" << false << false << "kivo-update.zip";
        QTest::newRow("dot in a folder")
            << "https://h.invalid/v1.3/setup" << false << false << "kivo-update.msi";
        // The name is always kivo-update plus an extension, so encoded slashes and .. in the
        // address never reach the saved path.
        QTest::newRow("encoded slashes and ..")
            << "https://h.invalid/a%2F..%2F..%2Fevil.exe" << false << true << "kivo-update.exe";
        QTest::newRow("encoded slash in the extension")
            << "https://h.invalid/setup.ms%2Fi" << false << false << "kivo-update.msi";
        QTest::newRow("backslash")
            << "https://h.invalid/setup.e\\x" << false << false << "kivo-update.msi";
        // Extensions of up to ten letters are kept; eleven letters, non-ASCII, a backslash or a
        // trailing line break fall back to msi.
        QTest::newRow("too long") << "https://h.invalid/setup.abcdefghijk" << false << false
                                  << "kivo-update.msi";
        QTest::newRow("ten letters")
            << "https://h.invalid/setup.abcdefghij" << false << false << "kivo-update.abcdefghij";
        QTest::newRow("non-ASCII")
            << "https://h.invalid/setup.m%C4%B1" << false << false << "kivo-update.msi";
        QTest::newRow("a line break after the extension")
            << "https://h.invalid/setup.zip%0A" << false << false << "kivo-update.msi";
        QTest::newRow("dot file") << "https://h.invalid/.msi" << true << false << "kivo-update.msi";
        // Text that is not an address is still classified by its extension after trimming; an
        // empty string gets the msi default.
        QTest::newRow("not an address") << "  Kurulum.EXE  " << false << true << "kivo-update.exe";
        QTest::newRow("empty") << "" << false << false << "kivo-update.msi";
    }
    void typeTestsAndSavedName() {
        QFETCH(QString, url);
        QFETCH(bool, msi);
        QFETCH(bool, exe);
        QFETCH(QString, file);
        QCOMPARE(isMsiUrl(url), msi);
        QCOMPARE(isExeUrl(url), exe);
        QCOMPARE(installerFileName(url), file);
    }

    void scriptBytes() {
        // The exact bytes: a UTF-8 byte order mark, CR LF endings and the pid 4242 inserted. The
        // script waits up to 25 s for that process to exit, runs msiexec, and restarts the
        // installed executable when the exit code is 0 or 3010.
        const QByteArray script =
            msiInstallScript(QStringLiteral("C:\\Temp\\kivo-update-a1\\kivo-update.msi"),
                             QStringLiteral("C:\\Temp\\kivo-update-a1\\kivo_msi_update.log"),
                             QString::fromLatin1(kInstalledExecutablePath), 4242);
        const QByteArray expected =
            "\xEF\xBB\xBF"
            "$ErrorActionPreference = 'SilentlyContinue'\r\n"
            "$targetPid = 4242\r\n"
            "$waitSeconds = 25\r\n"
            "for ($i = 0; $i -lt $waitSeconds; $i++) {\r\n"
            "  $p = Get-Process -Id $targetPid -ErrorAction SilentlyContinue\r\n"
            "  if (-not $p) { break }\r\n"
            "  Start-Sleep -Seconds 1\r\n"
            "}\r\n"
            "$msiPath = 'C:\\Temp\\kivo-update-a1\\kivo-update.msi'\r\n"
            "$logPath = 'C:\\Temp\\kivo-update-a1\\kivo_msi_update.log'\r\n"
            "$exePath = 'C:\\Program Files\\Kivo Desktop\\KivoDesktop.exe'\r\n"
            "$args = @('/i', ('\"' + $msiPath + '\"'), '/passive', '/norestart', "
            "'REBOOT=ReallySuppress', 'MSIRESTARTMANAGERCONTROL=Disable', '/L*V', ('\"' + "
            "$logPath + '\"'))\r\n"
            "$proc = Start-Process -FilePath 'msiexec.exe' -ArgumentList $args -Wait -PassThru "
            "-WindowStyle Hidden\r\n"
            "if ($proc.ExitCode -eq 0 -or $proc.ExitCode -eq 3010) {\r\n"
            "  if (Test-Path -LiteralPath $exePath) {\r\n"
            "    Start-Process -FilePath $exePath -WindowStyle Normal\r\n"
            "  }\r\n"
            "}\r\n"
            "exit $proc.ExitCode\r\n";
        QCOMPARE(script, expected);
    }

    // Rows show an apostrophe doubled inside the single-quoted paths, each of the four typographic
    // single quotes doubled the same way, and spaces and non-ASCII letters passed through
    // unchanged as UTF-8.
    void scriptQuotesEveryFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("quoted");
        QTest::newRow("space") << "C:\\Users\\Ali Veli" << QByteArray("C:\\Users\\Ali Veli");
        QTest::newRow("apostrophe") << "C:\\Users\\O'Brien" << QByteArray("C:\\Users\\O''Brien");
        QTest::newRow("typographic quotes")
            << QStringLiteral("C:\\Users\\a\u2019b\u2018c\u201Ad\u201Be")
            << QStringLiteral("C:\\Users\\a\u2019\u2019b\u2018\u2018c\u201A\u201Ad\u201B\u201Be")
                   .toUtf8();
        QTest::newRow("Turkish letters") << QStringLiteral("C:\\Users\\Şükrü Çığ")
                                         << QStringLiteral("C:\\Users\\Şükrü Çığ").toUtf8();
        QTest::newRow("all of these")
            << QStringLiteral("C:\\Users\\Ömer O'Neil \u2019x")
            << QStringLiteral("C:\\Users\\Ömer O''Neil \u2019\u2019x").toUtf8();
    }
    void scriptQuotesEveryFolder() {
        QFETCH(QString, folder);
        QFETCH(QByteArray, quoted);
        const QByteArray script =
            msiInstallScript(folder + QStringLiteral("\\kivo-update.msi"),
                             folder + QStringLiteral("\\kivo_msi_update.log"),
                             QString::fromLatin1(kInstalledExecutablePath), 1);
        QVERIFY(script.startsWith("\xEF\xBB\xBF"));
        // After the three-byte mark, splitting on LF gives 19 lines plus an empty tail, the 20
        // counted below.
        const QList<QByteArray> lines = script.mid(3).split('\n');
        QCOMPARE(lines.size(), 20); // 19 lines, each ending in CR LF, and nothing after
        QVERIFY(lines.last().isEmpty());
        for (int i = 0; i < 19; ++i) {
            QVERIFY(lines.at(i).endsWith('\r'));
            QVERIFY(!lines.at(i).chopped(1).contains('\r'));
        }
        // Entries 8 and 9 are the $msiPath and $logPath lines, as in scriptBytes' expected text.
        QCOMPARE(lines.at(8), "$msiPath = '" + quoted + "\\kivo-update.msi'\r");
        QCOMPARE(lines.at(9), "$logPath = '" + quoted + "\\kivo_msi_update.log'\r");
    }

    void signedInstallersStart_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("defaultHandler");
        QTest::addColumn<QString>("savedAs");
        QTest::newRow("exe") << "KivoSetup.exe" << false << "kivo-update.exe";
        QTest::newRow("msi") << "KivoSetup.msi" << false << "kivo-update.msi";
        // A name without an extension is saved as msi but handed to the default handler rather
        // than to PowerShell.
        QTest::newRow("no extension") << "KivoSetup" << true << "kivo-update.msi";
    }
    void signedInstallersStart() {
        QFETCH(QString, name);
        QFETCH(bool, defaultHandler);
        QFETCH(QString, savedAs);
        const QByteArray installer = test::SignedFixtures::read(m_fixtures->signedExe());
        serve(name, installer);
        // Signed in: the bearer token must not travel to the download host.
        setCurrentAccessToken(QStringLiteral("secret-token"));
        const InstallOutcome outcome =
            install(urlOf(name) + QStringLiteral("?v=1.3.0"), environment());
        QCOMPARE(outcome, InstallOutcome::Started);
        QCOMPARE(m_exits, QList<int>{0});
        QCOMPARE(m_failureCalls, 0);
        QVERIFY(m_dialogs->infos().isEmpty());
        // Only the progress dialog opened and closed; no info dialog means no failure text was
        // shown.
        QCOMPARE(m_dialogs->log, QStringList({QStringLiteral("downloadProgress"),
                                              QStringLiteral("downloadProgress closed")}));
        QCOMPARE(routes().downloadRequests().size(), 1);
        QVERIFY(!routes().downloadRequests().at(0).contains("authorization"));
        QCOMPARE(m_starter.calls.size(), 1);
        const RecordingStarter::Call call = m_starter.calls.at(0);
        QCOMPARE(call.defaultHandler, defaultHandler);
        QString installerPath = call.program;
        if (name.endsWith(QLatin1String(".msi"))) {
            // An MSI starts PowerShell with six fixed flags and the script path. The installer
            // sits in the script's folder, and the script must match msiInstallScript for that
            // folder and this process's pid.
            QCOMPARE(call.program, QStringLiteral("powershell.exe"));
            QCOMPARE(call.arguments.mid(0, 6),
                     QStringList({QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                                  QStringLiteral("Bypass"), QStringLiteral("-WindowStyle"),
                                  QStringLiteral("Hidden"), QStringLiteral("-File")}));
            const QString scriptPath = call.arguments.value(6);
            QCOMPARE(QFileInfo(scriptPath).fileName(), QStringLiteral("KivoRunMsiInstall.ps1"));
            installerPath = QFileInfo(scriptPath).dir().filePath(savedAs);
            QCOMPARE(
                test::SignedFixtures::read(scriptPath),
                msiInstallScript(
                    installerPath,
                    QFileInfo(scriptPath).dir().filePath(QStringLiteral("kivo_msi_update.log")),
                    QString::fromLatin1(kInstalledExecutablePath),
                    QCoreApplication::applicationPid()));
        } else {
            QCOMPARE(call.arguments, QStringList());
            QCOMPARE(m_starter.startedBytes, installer);
        }
        QCOMPARE(QFileInfo(installerPath).fileName(), savedAs);
        // A folder of our own inside the temporary folder, kept for the installer.
        const QFileInfo folder(QFileInfo(installerPath).absolutePath());
        // The folder's parent is the temporary folder itself, so the update folder sits directly
        // inside TMPDIR.
        QCOMPARE(folder.absolutePath(), QFileInfo(m_temp->path()).absoluteFilePath());
        // No group or other permission bits may be set on the update folder.
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                         QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                 QFile::Permissions());
        // The installer is still on disk after the start, with the downloaded bytes.
        QCOMPARE(test::SignedFixtures::read(installerPath), installer);
    }

    void failuresStartNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("cutAfter");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("message");
        // Verification failures use tampered, unsigned, other-CA, HTML or empty bodies;
        // server-side failures reuse the valid signed installer.
        const QByteArray signedPe = test::SignedFixtures::read(m_fixtures->signedExe());
        QTest::newRow("tampered") << "s.exe"
                                  << test::SignedFixtures::read(m_fixtures->tamperedExe()) << 200
                                  << -1 << 0 << kUnverified;
        QTest::newRow("unsigned") << "s.msi"
                                  << test::SignedFixtures::read(m_fixtures->unsignedExe()) << 200
                                  << -1 << 0 << kUnverified;
        QTest::newRow("another CA")
            << "s.exe" << test::SignedFixtures::read(m_fixtures->otherCaExe()) << 200 << -1 << 0
            << kUnverified;
        QTest::newRow("an HTML page with 200")
            << "s.exe" << QByteArray("<html><body>Bakımdayız</body></html>") << 200 << -1 << 0
            << kUnverified;
        QTest::newRow("empty body") << "s.exe" << QByteArray() << 200 << -1 << 0 << kUnverified;
        // An empty name serves nothing, so the test fetches missing.exe and gets a 404.
        QTest::newRow("404") << "" << QByteArray() << 404 << -1 << 0 << kDownloadFailed;
        QTest::newRow("signed installer under 500")
            << "s.exe" << signedPe << 500 << -1 << 0 << kDownloadFailed;
        // The connection closes after half the body, so the download is incomplete.
        QTest::newRow("cut short")
            << "s.exe" << signedPe << 200 << int(signedPe.size() / 2) << 0 << kDownloadFailed;
        // 1500 ms of silence exceeds the 400 ms receive time-out.
        QTest::newRow("stall") << "s.exe" << signedPe << 200 << -1 << 1500 << kDownloadFailed;
    }
    void failuresStartNothing() {
        QFETCH(QString, name);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, cutAfter);
        QFETCH(int, delayMs);
        QFETCH(QString, message);
        if (!name.isEmpty()) {
            UpdateRoutes::Download d;
            d.status = status;
            if (cutAfter >= 0) {
                d.cutAfter = cutAfter;
            }
            d.delay = std::chrono::milliseconds(delayMs);
            serve(name, body, d);
        }
        const QString url = urlOf(name.isEmpty() ? QStringLiteral("missing.exe") : name);
        QCOMPARE(install(url, environment()), InstallOutcome::NotStarted);
        QVERIFY(m_starter.calls.isEmpty());
        QVERIFY(m_exits.isEmpty());
        QCOMPARE(m_dialogs->infos(), QStringList{message});
        // The progress dialog closes exactly once, even on failure.
        QCOMPARE(m_dialogs->count(QStringLiteral("downloadProgress closed")), 1);
        QCOMPARE(m_failureCalls, 1);
        // What was downloaded is gone with its folder.
        QTRY_COMPARE(updateFolders(), QStringList());
    }

    void aSlowTrickleCompletes() {
        const QByteArray installer = test::SignedFixtures::read(m_fixtures->signedExe());
        UpdateRoutes::Download d;
        // Chunks of size/8 + 1 bytes need at most eight sends; for example, 8000 bytes gives
        // 1001-byte chunks and eight sends of 150 ms, staying under the time-out per gap.
        d.trickleBytes = int(installer.size() / 8) + 1;
        d.trickleEvery = 150ms; // about 1.2 s in all, three times the receive time-out
        serve(QStringLiteral("slow.exe"), installer, d);
        QCOMPARE(install(urlOf(QStringLiteral("slow.exe")), environment()),
                 InstallOutcome::Started);
        QCOMPARE(m_starter.startedBytes, installer);
    }

    // The name has no extension, so the start goes to the default handler. Refusing it gives
    // NotStarted, the cannot-start text, one failure callback and no exit.
    void aRefusingDefaultHandlerKeepsTheApplication() {
        serve(QStringLiteral("setup"), test::SignedFixtures::read(m_fixtures->signedExe()));
        m_starter.accept = false;
        QCOMPARE(install(urlOf(QStringLiteral("setup")), environment()),
                 InstallOutcome::NotStarted);
        QCOMPARE(m_starter.calls.size(), 1);
        QVERIFY(m_starter.calls.at(0).defaultHandler);
        QCOMPARE(m_dialogs->infos(), QStringList{kCannotStart});
        QCOMPARE(m_failureCalls, 1);
        QVERIFY(m_exits.isEmpty());
    }

    void onlyWebAddressesAreFetched_data() {
        // Addresses that stay what they are once resolved: the network layer would read the
        // first (a local file) and try the others, had the gate let them through.
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        QTest::newRow("file on this machine") << QStringLiteral("file://localhost/etc/passwd");
        QTest::newRow("smb") << QStringLiteral("smb://files.invalid/setup.exe");
        QTest::newRow("ftp to the server") << QStringLiteral("ftp://127.0.0.1/setup.exe");
    }
    void onlyWebAddressesAreFetched() {
        QFETCH(QString, url);
        // Connection count before the attempt; an unchanged count afterwards shows no request
        // reached the server.
        const int connections = m_server->connectionCount();
        QCOMPARE(install(url, environment()), InstallOutcome::NotStarted);
        QCOMPARE(m_dialogs->infos(), QStringList{kDownloadFailed});
        QCOMPARE(m_server->connectionCount(), connections);
        QVERIFY(m_starter.calls.isEmpty());
        // No update folder is created for a rejected address.
        QCOMPARE(updateFolders(), QStringList());
    }

    void noFailureCallbackOnceTheContextIsGone() {
        // A body that fails verification, so the installer reaches its timed wait before the
        // failure callback.
        serve(QStringLiteral("s.exe"), QByteArray("nope"));
        std::optional<InstallOutcome> outcome;
        InstallFailureCallback onFailure = [this]() -> QCoro::Task<> {
            ++m_failureCalls;
            co_return;
        };
        const InstallerEnvironment env = environment();
        startTask([&, env, onFailure]() -> QCoro::Task<> {
            outcome = co_await downloadAndInstall(env, QPointer<QObject>(m_fixture->context.get()),
                                                  urlOf(QStringLiteral("s.exe")), onFailure);
        });
        // Waits until the installer is blocked on the manual clock; only then is the context
        // destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(m_clock->activeTimerCount() > 0, 20000);
        m_fixture->context.reset();
        m_clock->advance(kFailureCallbackDelay);
        QTRY_VERIFY(outcome.has_value());
        // With the context gone before the delay ends, the callback must not run.
        QCOMPARE(m_failureCalls, 0);
    }

    void theLinuxStarterRunsTheScriptThroughPowerShell() {
        // A stand-in "powershell.exe" first on PATH, which writes down its arguments.
        QTemporaryDir bin;
        const QString record = bin.filePath(QStringLiteral("arguments.txt"));
        QFile tool(bin.filePath(QStringLiteral("powershell.exe")));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        // The tool writes to a .part file and renames it, so the file checked below appears only
        // once it is complete.
        tool.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.toLocal8Bit() +
                   ".part\"\n"
                   "mv \"" +
                   record.toLocal8Bit() + ".part\" \"" + record.toLocal8Bit() + "\"\n");
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // Prepended so this tool is found before any other powershell.exe.
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
        serve(QStringLiteral("KivoSetup.msi"), test::SignedFixtures::read(m_fixtures->signedExe()));
        const InstallOutcome outcome = install(urlOf(QStringLiteral("KivoSetup.msi")),
                                               environment(&platform::systemInstallerStarter()));
        QTRY_VERIFY(QFileInfo::exists(record));
        // PATH is restored before the comparisons, which may return early.
        qputenv("PATH", path);
        QCOMPARE(outcome, InstallOutcome::Started);
        const QStringList arguments = QString::fromUtf8(test::SignedFixtures::read(record))
                                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(arguments.mid(0, 6),
                 QStringList({QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                              QStringLiteral("Bypass"), QStringLiteral("-WindowStyle"),
                              QStringLiteral("Hidden"), QStringLiteral("-File")}));
        // Exactly seven arguments: the six flags and a script path that exists as a file.
        QCOMPARE(arguments.size(), 7);
        QVERIFY(QFileInfo(arguments.at(6)).isFile());

        // A Windows program does not run here: the start fails and the application stays.
        m_exits.clear();
        m_dialogs->log.clear();
        serve(QStringLiteral("KivoSetup.exe"), test::SignedFixtures::read(m_fixtures->signedExe()));
        // Through the system starter, an exe start fails here; the test expects NotStarted, the
        // download-failed text and no exit.
        QCOMPARE(install(urlOf(QStringLiteral("KivoSetup.exe")),
                         environment(&platform::systemInstallerStarter())),
                 InstallOutcome::NotStarted);
        QCOMPARE(m_dialogs->infos(), QStringList{kDownloadFailed});
        QVERIFY(m_exits.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestInstaller)
#include "tst_installer.moc"
