#pragma once

#include "core/BuildConfig.h"
#include "core/Installer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>

namespace kivo {

class Clock;
class Timer;
class UpdateDialogs;

// The numeric components of a version: the part before "+", split at ".", each piece
// reduced to its ASCII digits (none counts as 0). Components are kept as decimal text
// without leading zeros, so that no component is too large to compare.
QStringList parseVersionParts(const QString& text);
// -1, 0 or 1 as `a` is older than, equal to or newer than `b`, component by component
// (1.10.0 is newer than 1.9.0; a missing component is 0).
int compareVersions(const QString& a, const QString& b);

inline constexpr char kRequiredVersionPath[] = "/api/portal/me/required-desktop-version";

// Keeps the application current: an optional-update check against the server's "download"
// settings and a required-version check for the signed-in user, 8 s after the first frame
// and then every 15 minutes, and by hand. Only one check runs at a time; a check's dialogs
// and its download belong to it.
class UpdateService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStartupDelay{8000};
    static constexpr std::chrono::milliseconds kPeriod{15 * 60 * 1000};
    static constexpr std::chrono::milliseconds kRetryDelay{500};
    static constexpr int kMaxNavigatorRetries = 40;

    // Gives the view the dialogs open in (the navigator), or null while there is none.
    using ContextSource = std::function<QObject*()>;
    // Opens an address in the default browser; false when the system cannot open it.
    using UrlOpener = std::function<bool(const QUrl&)>;

    struct Options {
        Clock* clock = nullptr;
        UpdateDialogs* dialogs = nullptr;
        platform::SignatureVerifier* verifier = nullptr;
        platform::InstallerStarter* starter = nullptr;
        ExitHook exitApplication;
        UrlOpener openUrl;
        QString currentVersion = QString::fromUtf8(build::version);
        std::chrono::milliseconds downloadReceiveTimeout = kDownloadReceiveTimeout;
    };

    explicit UpdateService(Options options, QObject* parent = nullptr);
    ~UpdateService() override;

    // Starts or restarts both timers from zero; the checks open their dialogs in the
    // context `navigatorKey` gives at that moment.
    void startUpdateChecks(ContextSource navigatorKey);
    // Cancels both timers and a pending navigator retry.
    void stopUpdateChecks();
    void schedulePeriodicUpdateCheck();

    // The optional-update check: silent for the timers, reported in dialogs by hand. A
    // silent check that falls due while another check runs is skipped; a manual one waits
    // for it, and a press while a manual check runs or waits is ignored.
    QCoro::Task<> checkForUpdate(bool silent);
    QCoro::Task<> runManualUpdateCheck();
    // The one handler of every "check now" button: starts the manual check, not awaited.
    void onCheckForUpdatePressed();
    // The required-version check; waits for a running check first.
    QCoro::Task<> enforceRequiredVersion();
    QCoro::Task<> checkRequiredVersion();

    int navigatorRetryCount() const { return m_navigatorRetryCount; }
    bool checkRunning() const { return m_busy; }
    bool timersActive() const;

    // The process's instance (null until the application made one).
    static UpdateService* processInstance();
    static void setProcessInstance(UpdateService* service);

private:
    struct GateAwaiter;
    class GateHold;

    void startScheduledPair();
    QCoro::Task<> runGatedOptionalCheck(bool silent);
    // True when a navigator retry was scheduled instead.
    QCoro::Task<bool> runOptionalCheck(bool silent);
    QCoro::Task<> runRequiredCheck();
    QCoro::Task<> offerUpdate(QPointer<QObject> context, QString url, QString current,
                              QString latest, bool silent);
    QCoro::Task<> showRequiredUpdateDialog(QPointer<QObject> context, QString installerUrl,
                                           QString current, QString required);
    bool retryWhenNavigatorReady(bool silent);
    QObject* currentContext() const;
    InstallerEnvironment installerEnvironment() const;

    bool tryAcquire();
    void release();

    Options m_options;
    ContextSource m_navigatorKey;
    std::unique_ptr<Timer> m_startupTimer;
    std::unique_ptr<Timer> m_periodicTimer;
    std::unique_ptr<Timer> m_retryTimer;
    bool m_retrySilent = true;
    int m_navigatorRetryCount = 0;
    bool m_busy = false;
    bool m_manualPending = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

// The process's updater, for the parts of the application that only need its entry points.
// Each does nothing while the application has made none.
void onCheckForUpdatePressed();
QCoro::Task<> runManualUpdateCheck();
// For the shell after a sign-in: the required-version check, started without waiting.
QCoro::Task<> checkRequiredVersion();

} // namespace kivo
