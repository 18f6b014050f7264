#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace kivo {

class Clock;
class UpdateDialogs;
namespace platform {
class InstallerStarter;
class SignatureVerifier;
} // namespace platform

// Ends the application with an exit code.
using ExitHook = std::function<void(int)>;

inline constexpr std::chrono::milliseconds kDownloadReceiveTimeout{20000};
inline constexpr std::chrono::milliseconds kFailureCallbackDelay{600};
inline constexpr std::chrono::milliseconds kExitAfterStartDelay{400};
// Where the .msi installs the application; the script starts it from here afterwards.
inline constexpr char kInstalledExecutablePath[] =
    "C:\\Program Files\\Kivo Desktop\\KivoDesktop.exe";
inline constexpr char kInstallScriptName[] = "KivoRunMsiInstall.ps1";
inline constexpr char kInstallLogName[] = "kivo_msi_update.log";

inline constexpr char kDownloadFailedText[] =
    "İndirme tamamlanamadı. Bağlantınızı kontrol edin veya indirme sayfasını kullanın.";
inline constexpr char kInstallerUnverifiedText[] =
    "Kurulum dosyası hazırlanamadı. Lütfen daha sonra yeniden deneyin.";
inline constexpr char kCannotStartTypeText[] =
    "Bu kurulum türü otomatik başlatılamadı. İndirme bağlantısını tarayıcıdan açmayı deneyin.";

// Whether the address's path (or, when it does not parse, the whole text) ends in .msi or
// .exe, ignoring case; a query does not count.
bool isMsiUrl(const QString& url);
bool isExeUrl(const QString& url);
// "kivo-update" and the lower-cased extension of the address's path when it is a dot and
// 1 to 10 ASCII letters or digits; "kivo-update.msi" otherwise.
QString installerFileName(const QString& url);

// The PowerShell script that waits for process `pid` to end, installs `msiPath` quietly
// with a verbose log at `logPath` and then starts `exePath`: UTF-8 with a BOM, every line
// ending in CR LF, each path inside single quotes with every quote character doubled.
QByteArray msiInstallScript(const QString& msiPath, const QString& logPath, const QString& exePath,
                            qint64 pid);

class InstallerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the script beside the package and starts it hidden through powershell.exe.
// Throws InstallerError when the script cannot be written or started.
QCoro::Task<> runMsiInstaller(platform::InstallerStarter& starter, QString msiPath);

// What downloadAndInstall needs from the application.
struct InstallerEnvironment {
    UpdateDialogs* dialogs = nullptr;
    platform::SignatureVerifier* verifier = nullptr;
    platform::InstallerStarter* starter = nullptr;
    Clock* clock = nullptr;
    ExitHook exitApplication;
    // The download fails when no data arrives for this long.
    std::chrono::milliseconds receiveTimeout = kDownloadReceiveTimeout;
};

enum class InstallOutcome { Started, NotStarted };
using InstallFailureCallback = std::function<QCoro::Task<>()>;

// Downloads the installer at `url` into a private folder, verifies its signature, starts
// it and ends the application 400 ms later. Anything that fails shows its message in
// `context` and, 600 ms later, runs `onFailure` (when given and the context is still
// there). Only web addresses are fetched; a file that is not a complete 2xx answer or does
// not verify is deleted and never started.
QCoro::Task<InstallOutcome> downloadAndInstall(InstallerEnvironment environment,
                                               QPointer<QObject> context, QString url,
                                               InstallFailureCallback onFailure);

} // namespace kivo
