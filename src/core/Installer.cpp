/*
 * Downloads an update installer into a fresh owner-only temporary folder, checks its signature,
 * starts it and then ends the application. downloadAndInstall drives the whole path. It streams
 * the body through downloadInto, which aborts on a stall, then verifies the file. By the address's
 * extension it then runs runMsiInstaller (a PowerShell script that waits for this process to end
 * before running msiexec), starts an .exe detached, or hands the file to the default handler.
 * Every failure lands in one catch, closes the progress dialog and goes through the fail lambda.
 * Timed waits use timers of the injected Clock through waitOn, and the QPointer context is
 * rechecked after each suspension.
 */
#include "core/Installer.h"

#include "core/Clock.h"
#include "core/SettingsGroups.h"
#include "core/UpdateDialogs.h"
#include "platform/InstallerStarter.h"
#include "platform/SignatureVerifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <QCoroSignal>

#include <coroutine>
#include <memory>

Q_LOGGING_CATEGORY(lcInstaller, "kivo.core.installer")

namespace kivo {

namespace {

// The path of the address when it parses with one, else the whole text; lower-cased.
QString typeTestSubject(const QString& url) {
    const QString text = url.trimmed().toLower();
    const QUrl parsed(text);
    if (parsed.isValid() && !parsed.path().isEmpty()) {
        return parsed.path();
    }
    return text;
}

// Every character that ends a single-quoted PowerShell string, doubled.
QString quotePowerShell(const QString& text) {
    // The ASCII apostrophe and the typographic single quotes, which PowerShell also accepts as
    // string delimiters; doubling one makes it literal, so "O'Neil" becomes "O''Neil".
    static const QString quotes = QStringLiteral("'\u2018\u2019\u201A\u201B");
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        out.append(c);
        if (quotes.contains(c)) {
            out.append(c);
        }
    }
    return out;
}

// Resumes the waiting coroutine when a timer of `clock` fires; the timer lives in the
// waiting frame, so a frame that is destroyed takes its pending wake-up with it.
struct ClockWait {
    Timer& timer;
    std::chrono::milliseconds delay;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        timer.start(delay, true, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// The timer is a local of this coroutine frame, so it lives across the suspension until it fires;
// ClockWait holds only a reference to it.
QCoro::Task<> waitOn(Clock& clock, std::chrono::milliseconds delay) {
    std::unique_ptr<Timer> timer = clock.createTimer();
    ClockWait wait{*timer, delay};
    co_await wait;
}

// Streams a GET into `file`. False for anything but a complete 2xx answer.
QCoro::Task<bool> downloadInto(const QUrl& url, QFile& file, std::chrono::milliseconds stall) {
    // The manager lives in the suspended frame, so it stays valid while the request runs.
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    // A plain request: no base address, no bearer token for another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // The body's length is checked against Content-Length, so no transfer encoding.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = network.get(request);
    // Declared after the manager, so the reply is deleted before the manager when the frame ends.
    std::unique_ptr<QNetworkReply> owner(reply);
    bool writeFailed = false;
    bool stalled = false;
    qint64 received = 0;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The reply is the context object, so the connection cannot outlive it; abort finishes the
    // reply, which resumes the wait below.
    QObject::connect(&watchdog, &QTimer::timeout, reply, [&] {
        stalled = true;
        reply->abort();
    });
    // Each arrival restarts the stall watchdog. After a failed write, later chunks are still
    // drained but discarded, and the abort ends the transfer.
    const auto onData = [&] {
        watchdog.start(stall);
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || writeFailed) {
            return;
        }
        received += chunk.size();
        if (file.write(chunk) != chunk.size()) {
            writeFailed = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, onData);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] { watchdog.start(stall); });
    watchdog.start(stall);
    // A reply that has already finished would never emit finished again, so waiting on it would
    // hang.
    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }
    // The watchdog stops before the final drain; bytes still buffered at finish would otherwise be
    // missing from the file and from received.
    watchdog.stop();
    onData();
    // With no HTTP status (for example a connection failure) this is 0, which fails the 2xx test.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Without Content-Length any size counts; with one, a declared 1000 bytes against 600 received
    // is incomplete. The identity encoding keeps the two counts comparable.
    const bool complete = !length.isValid() || length.toLongLong() == received;
    if (!file.flush()) {
        writeFailed = true;
    }
    const bool ok = !stalled && !writeFailed && reply->error() == QNetworkReply::NoError &&
                    status >= 200 && status <= 299 && complete;
    if (!ok) {
        qCInfo(lcInstaller).noquote()
            << "[Installer] download failed: status" << status << "received" << received
            << (stalled ? "stalled" : "") << (writeFailed ? "write failed" : "")
            << reply->errorString();
    }
    co_return ok;
}

} // namespace

bool isMsiUrl(const QString& url) {
    return typeTestSubject(url).endsWith(QLatin1String(".msi"));
}

bool isExeUrl(const QString& url) {
    return typeTestSubject(url).endsWith(QLatin1String(".exe"));
}

QString installerFileName(const QString& url) {
    // Anchored at the very end: "$" alone would also match before a final line break.
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("\\.[A-Za-z0-9]{1,10}")));
    const QString path = QUrl(url.trimmed()).path();
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? name.mid(dot) : QString();
    // Anything else could name another folder or file; it counts as no extension.
    if (!allowed.match(extension).hasMatch()) {
        extension = QStringLiteral(".msi");
    }
    return QStringLiteral("kivo-update") + extension.toLower();
}

// The script polls up to 25 times, a second apart, for the pid to disappear, then runs msiexec.
// The app is restarted only on exit code 0 or 3010 (success, restart required), and the script
// exits with msiexec's code.
QByteArray msiInstallScript(const QString& msiPath, const QString& logPath, const QString& exePath,
                            qint64 pid) {
    const QStringList lines{
        QStringLiteral("$ErrorActionPreference = 'SilentlyContinue'"),
        QStringLiteral("$targetPid = ") + QString::number(pid),
        QStringLiteral("$waitSeconds = 25"),
        QStringLiteral("for ($i = 0; $i -lt $waitSeconds; $i++) {"),
        QStringLiteral("  $p = Get-Process -Id $targetPid -ErrorAction SilentlyContinue"),
        QStringLiteral("  if (-not $p) { break }"),
        QStringLiteral("  Start-Sleep -Seconds 1"),
        QStringLiteral("}"),
        QStringLiteral("$msiPath = '") + quotePowerShell(msiPath) + QStringLiteral("'"),
        QStringLiteral("$logPath = '") + quotePowerShell(logPath) + QStringLiteral("'"),
        QStringLiteral("$exePath = '") + quotePowerShell(exePath) + QStringLiteral("'"),
        // Start-Process joins the list with spaces and quotes nothing: each path is quoted
        // here, or a folder with a space splits it.
        QStringLiteral("$args = @('/i', ('\"' + $msiPath + '\"'), '/passive', '/norestart', "
                       "'REBOOT=ReallySuppress', 'MSIRESTARTMANAGERCONTROL=Disable', '/L*V', "
                       "('\"' + $logPath + '\"'))"),
        QStringLiteral("$proc = Start-Process -FilePath 'msiexec.exe' -ArgumentList $args -Wait "
                       "-PassThru -WindowStyle Hidden"),
        QStringLiteral("if ($proc.ExitCode -eq 0 -or $proc.ExitCode -eq 3010) {"),
        QStringLiteral("  if (Test-Path -LiteralPath $exePath) {"),
        QStringLiteral("    Start-Process -FilePath $exePath -WindowStyle Normal"),
        QStringLiteral("  }"),
        QStringLiteral("}"),
        QStringLiteral("exit $proc.ExitCode"),
    };
    // Windows PowerShell reads a script without a BOM in the ANSI code page.
    QByteArray script("\xEF\xBB\xBF");
    // Every line, the last included, ends in CR LF after the BOM.
    for (const QString& line : lines) {
        script += line.toUtf8() + "\r\n";
    }
    return script;
}

// The script and the log go into the package's own folder, which downloadAndInstall keeps after a
// start.
QCoro::Task<> runMsiInstaller(platform::InstallerStarter& starter, QString msiPath) {
    const QString folder = QFileInfo(msiPath).absolutePath();
    const QString scriptPath = QDir(folder).filePath(QString::fromLatin1(kInstallScriptName));
    const QString logPath = QDir(folder).filePath(QString::fromLatin1(kInstallLogName));
    const QByteArray script = msiInstallScript(
        QDir::toNativeSeparators(msiPath), QDir::toNativeSeparators(logPath),
        QString::fromLatin1(kInstalledExecutablePath), QCoreApplication::applicationPid());
    // QSaveFile writes to a temporary file and renames it on commit, so no partial script ever
    // exists under the final name.
    QSaveFile file(scriptPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size() || !file.commit()) {
        throw InstallerError("cannot write the install script");
    }
    const QStringList arguments{QStringLiteral("-NoProfile"),
                                QStringLiteral("-ExecutionPolicy"),
                                QStringLiteral("Bypass"),
                                QStringLiteral("-WindowStyle"),
                                QStringLiteral("Hidden"),
                                QStringLiteral("-File"),
                                QDir::toNativeSeparators(scriptPath)};
    // Detached, so the script outlives this application, which ends shortly after.
    if (!starter.startDetached(QStringLiteral("powershell.exe"), arguments)) {
        throw InstallerError("powershell.exe did not start");
    }
    co_return;
}

QCoro::Task<InstallOutcome> downloadAndInstall(InstallerEnvironment environment,
                                               QPointer<QObject> context, QString url,
                                               InstallFailureCallback onFailure) {
    UpdateDialogs& dialogs = *environment.dialogs;
    // Always returns NotStarted. The message shows only while the context exists; the callback
    // runs after the delay and only if the context survived that wait too.
    const auto fail = [&](const char* message) -> QCoro::Task<InstallOutcome> {
        if (context) {
            dialogs.showUpdateInfo(context, QString::fromUtf8(message));
        }
        if (onFailure) {
            co_await waitOn(*environment.clock, kFailureCallbackDelay);
            if (context) {
                co_await onFailure();
            }
        }
        co_return InstallOutcome::NotStarted;
    };

    url = resolveInstallerUrl(url);
    std::unique_ptr<ProgressDialogHandle> progress = dialogs.openDownloadProgress(context);
    // Resetting the pointer makes a second call do nothing; it runs after the download and again
    // on the failure path.
    const auto closeProgress = [&progress] {
        if (progress) {
            progress->close();
            progress.reset();
        }
    };

    // Every throw shows this text except the unverified and unknown-type cases, which replace it
    // just before throwing.
    const char* failure = kDownloadFailedText;
    bool failed = false;
    try {
        // Only a web address is fetched: Qt's network access would also read file: ones.
        if (!isWebUrl(url)) {
            throw InstallerError("not a web address");
        }
        // A fresh folder of our own (owner-only) for every download, so nobody else can
        // place a link or swap the file between the check and the start.
        QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("kivo-update-XXXXXX")));
        if (!folder.isValid()) {
            throw InstallerError("no private folder");
        }
        // Restricted right after creation, before any file is placed in it.
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
        const QString path = folder.filePath(installerFileName(url));
        QFile file(path);
        // NewOnly refuses a name that already exists, so no prior file is written into or reused.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            throw InstallerError("cannot create the installer file");
        }
        const bool downloaded =
            co_await downloadInto(QUrl(url, QUrl::StrictMode), file, environment.receiveTimeout);
        // Closed before verification and start, so the whole body is on disk and no handle stays
        // open.
        file.close();
        // The caller went away: return quietly, and the QTemporaryDir deletes the folder and file
        // as it leaves scope.
        if (!context) {
            co_return InstallOutcome::NotStarted;
        }
        closeProgress();
        if (!downloaded) {
            throw InstallerError("download incomplete");
        }
        bool verified = false;
        if (QFileInfo::exists(path)) {
            verified = co_await environment.verifier->verify(path);
        }
        if (!context) {
            co_return InstallOutcome::NotStarted;
        }
        if (!verified) {
            qCWarning(lcInstaller) << "[Installer] signature did not verify; not started";
            failure = kInstallerUnverifiedText;
            throw InstallerError("not verified");
        }
        // The choice follows the address, not the saved name: a path ending in .msi goes through
        // the script, .exe starts directly, and anything else tries the default handler with its
        // own message.
        if (isMsiUrl(url)) {
            co_await runMsiInstaller(*environment.starter, path);
        } else if (isExeUrl(url)) {
            if (!environment.starter->startDetached(path, {})) {
                throw InstallerError("the installer did not start");
            }
        } else if (!environment.starter->openWithDefaultHandler(path)) {
            failure = kCannotStartTypeText;
            throw InstallerError("no handler opened the installer");
        }
        // The installer (or the script) reads from the folder after we are gone.
        folder.setAutoRemove(false);
        qCInfo(lcInstaller) << "[Installer] started; ending the application";
    } catch (const std::exception& e) {
        qCInfo(lcInstaller).noquote() << "[Installer]" << e.what();
        failed = true;
    } catch (...) {
        // The failure path runs outside the handlers, because C++ does not allow co_await inside a
        // catch block.
        failed = true;
    }
    if (failed) {
        closeProgress();
        co_return co_await fail(failure);
    }
    // Without an exitApplication hook the routine still reports Started after the delay.
    co_await waitOn(*environment.clock, kExitAfterStartDelay);
    if (environment.exitApplication) {
        environment.exitApplication(0);
    }
    co_return InstallOutcome::Started;
}

} // namespace kivo
