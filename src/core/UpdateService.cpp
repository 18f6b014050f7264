/*
 * Compares dotted version texts and runs the updater's two server checks. The optional check reads
 * the download group and records the check time. For a newer version it asks through UpdateDialogs
 * to install, open the download page or skip. The required check reads the minimum version and
 * repeats a blocking dialog until an install attempt ends without reporting failure. A gate of
 * m_busy and a queue of suspended coroutines runs checks one at a time: automatic checks are
 * dropped while it is closed, manual and required ones wait their turn.
 */
#include "core/UpdateService.h"

#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Preferences.h"
#include "core/SettingsGroups.h"
#include "core/UpdateDialogs.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUpdate, "kivo.core.update")

namespace kivo {

namespace {

// Shown to manual checks when no active installer with an address is offered.
constexpr char kNotOfferedText[] = "Şu an için uygulama güncellemesi sunulmuyor.";
// Shown when the offer carries no version.
constexpr char kNoVersionText[] =
    "Güncelleme bilgisi şu an alınamadı. Lütfen daha sonra yeniden deneyin.";
// Shown after any exception during a manual optional check.
constexpr char kCheckFailedText[] =
    "Güncelleme kontrolü yapılamadı. İnternet bağlantınızı kontrol edip yeniden deneyin.";

// Registered by setProcessInstance; the free functions at the end forward to it.
UpdateService* g_processInstance = nullptr;

// Keeps only the digits and drops leading zeros but the last: "v010a" gives "10", "000" gives "0",
// and a piece with no digits gives "0".
QString canonicalDigits(const QString& piece) {
    QString digits;
    for (const QChar c : piece) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits.append(c);
        }
    }
    qsizetype first = 0;
    while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0')) {
        ++first;
    }
    return digits.isEmpty() ? QStringLiteral("0") : digits.mid(first);
}

// Valid for canonical digit strings only: without leading zeros a longer string is the larger
// number, and equal lengths compare by character, so "10" beats "9" without numeric overflow.
int compareDigits(const QString& a, const QString& b) {
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

// Everything after the first "+" is ignored: "1.2.03+7" gives 1, 2, 3, and an empty text gives a
// single "0".
QStringList parseVersionParts(const QString& text) {
    const QString head = text.section(QLatin1Char('+'), 0, 0).trimmed();
    QStringList parts;
    for (const QString& piece : head.split(QLatin1Char('.'))) {
        parts.append(canonicalDigits(piece));
    }
    return parts;
}

// Missing parts count as zero, so "1.2" equals "1.2.0", while "1.10" is newer than "1.9". The
// result is always -1, 0 or 1.
int compareVersions(const QString& a, const QString& b) {
    const QStringList pa = parseVersionParts(a);
    const QStringList pb = parseVersionParts(b);
    const qsizetype n = std::max(pa.size(), pb.size());
    const QString zero = QStringLiteral("0");
    for (qsizetype i = 0; i < n; ++i) {
        const int c =
            compareDigits(i < pa.size() ? pa.at(i) : zero, i < pb.size() ? pb.at(i) : zero);
        if (c != 0) {
            return c;
        }
    }
    return 0;
}

// --- one check at a time ---

struct UpdateService::GateAwaiter {
    UpdateService* service;
    // When the gate is open, the assignment inside the condition closes it and the coroutine
    // passes. Otherwise the coroutine is queued and resumed by release with m_busy still true, so
    // it owns the gate without setting it.
    bool await_ready() const noexcept { return !service->m_busy && (service->m_busy = true); }
    void await_suspend(std::coroutine_handle<> handle) { service->m_waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

// Hands the gate to the next waiter, or opens it, when the check that held it ends.
class UpdateService::GateHold {
public:
    // Through the QPointer, a service destroyed during the check gets no release call. As a
    // coroutine local, the hold releases on every exit of the check, early returns included.
    explicit GateHold(UpdateService* service) : m_service(service) {}
    ~GateHold() {
        if (m_service) {
            m_service->release();
        }
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;

private:
    QPointer<UpdateService> m_service;
};

bool UpdateService::tryAcquire() {
    if (m_busy) {
        return false;
    }
    m_busy = true;
    return true;
}

void UpdateService::release() {
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // The gate stays closed and passes straight to the longest waiter, resumed from the
    // event loop rather than from inside the check that just ended.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        this, [next] { next.resume(); }, Qt::QueuedConnection);
}

// --- service ---

UpdateService::UpdateService(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    Q_ASSERT(m_options.clock && m_options.dialogs);
}

// Clears the global only when it points at this service, so destroying another instance leaves the
// registered one in place.
UpdateService::~UpdateService() {
    if (g_processInstance == this) {
        g_processInstance = nullptr;
    }
}

UpdateService* UpdateService::processInstance() {
    return g_processInstance;
}

void UpdateService::setProcessInstance(UpdateService* service) {
    g_processInstance = service;
}

bool UpdateService::timersActive() const {
    return (m_startupTimer && m_startupTimer->isActive()) ||
           (m_periodicTimer && m_periodicTimer->isActive()) ||
           (m_retryTimer && m_retryTimer->isActive());
}

// The context source is stored before the old timers stop; a fresh startup timer runs one
// automatic pair after kStartupDelay and the periodic timer is replaced too.
void UpdateService::startUpdateChecks(ContextSource navigatorKey) {
    m_navigatorKey = std::move(navigatorKey);
    stopUpdateChecks();
    m_startupTimer = m_options.clock->createTimer();
    m_startupTimer->start(kStartupDelay, true, [this] { startScheduledPair(); });
    schedulePeriodicUpdateCheck();
}

void UpdateService::stopUpdateChecks() {
    if (m_startupTimer) {
        m_startupTimer->stop();
    }
    if (m_periodicTimer) {
        m_periodicTimer->stop();
    }
    // A cancelled manual retry would have cleared m_manualPending when it ran, so the flag is
    // cleared here and the next press is not ignored.
    if (m_retryTimer && m_retryTimer->isActive()) {
        m_retryTimer->stop();
        if (!m_retrySilent) {
            m_manualPending = false;
        }
    }
    m_navigatorRetryCount = 0;
}

void UpdateService::schedulePeriodicUpdateCheck() {
    if (m_periodicTimer) {
        m_periodicTimer->stop();
    }
    m_periodicTimer = m_options.clock->createTimer();
    m_periodicTimer->start(kPeriod, false, [this] { startScheduledPair(); });
}

void UpdateService::startScheduledPair() {
    // The pair runs in turn as one check; when another check runs, the tick is skipped.
    startTask([self = QPointer<UpdateService>(this)]() -> QCoro::Task<> {
        if (!self || !self->tryAcquire()) {
            co_return;
        }
        // The gate came from tryAcquire, so this hold releases it; the required check runs only if
        // the service survived the optional one.
        GateHold hold(self.data());
        co_await self->runOptionalCheck(true);
        if (self) {
            co_await self->runRequiredCheck();
        }
    });
}

QCoro::Task<> UpdateService::checkForUpdate(bool silent) {
    if (!silent) {
        // While a manual check is queued or running, further presses return at once; the flag is
        // cleared in runGatedOptionalCheck or by the retry that takes over.
        if (m_manualPending) {
            co_return;
        }
        m_manualPending = true;
    }
    co_await runGatedOptionalCheck(silent);
}

QCoro::Task<> UpdateService::runGatedOptionalCheck(bool silent) {
    if (silent) {
        // An automatic check gives up while another check holds the gate; a manual one waits in
        // line.
        if (!tryAcquire()) {
            co_return;
        }
    } else {
        GateAwaiter wait{this};
        co_await wait;
    }
    QPointer<UpdateService> self(this);
    GateHold hold(this);
    const bool retrying = co_await runOptionalCheck(silent);
    // After a scheduled navigator retry the flag stays set, so presses stay ignored until that
    // retry ends; self is tested first because the service may be gone.
    if (self && !silent && !retrying) {
        m_manualPending = false;
    }
}

QCoro::Task<> UpdateService::runManualUpdateCheck() {
    co_await checkForUpdate(false);
}

void UpdateService::onCheckForUpdatePressed() {
    startTask([self = QPointer<UpdateService>(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->runManualUpdateCheck();
        }
    });
}

QCoro::Task<> UpdateService::enforceRequiredVersion() {
    // Unlike the automatic pair, the required check waits for the gate instead of being skipped.
    GateAwaiter wait{this};
    co_await wait;
    GateHold hold(this);
    co_await runRequiredCheck();
}

QCoro::Task<> UpdateService::checkRequiredVersion() {
    co_await enforceRequiredVersion();
}

QObject* UpdateService::currentContext() const {
    return m_navigatorKey ? m_navigatorKey() : nullptr;
}

InstallerEnvironment UpdateService::installerEnvironment() const {
    InstallerEnvironment environment;
    environment.dialogs = m_options.dialogs;
    environment.verifier = m_options.verifier;
    environment.starter = m_options.starter;
    environment.clock = m_options.clock;
    environment.exitApplication = m_options.exitApplication;
    environment.receiveTimeout = m_options.downloadReceiveTimeout;
    return environment;
}

bool UpdateService::retryWhenNavigatorReady(bool silent) {
    // At most kMaxNavigatorRetries retries in a row. Reaching the limit resets the count and
    // returns false, so the caller ends the check; a check that finds a context also resets the
    // count.
    if (m_navigatorRetryCount >= kMaxNavigatorRetries) {
        m_navigatorRetryCount = 0;
        return false;
    }
    ++m_navigatorRetryCount;
    // One retry stands for every check waiting for the navigator; a manual one among them
    // makes it manual.
    m_retrySilent = (m_retryTimer && m_retryTimer->isActive()) ? (m_retrySilent && silent) : silent;
    if (!m_retryTimer) {
        m_retryTimer = m_options.clock->createTimer();
    }
    m_retryTimer->start(kRetryDelay, true, [this] {
        startTask(
            [self = QPointer<UpdateService>(this), silent = m_retrySilent]() -> QCoro::Task<> {
                if (self) {
                    co_await self->runGatedOptionalCheck(silent);
                }
            });
    });
    return true;
}

QCoro::Task<bool> UpdateService::runOptionalCheck(bool silent) {
    // Held through a QPointer so later steps notice a navigator destroyed during a suspension.
    const QPointer<QObject> context = currentContext();
    if (!context) {
        co_return retryWhenNavigatorReady(silent);
    }
    m_navigatorRetryCount = 0;
    UpdateDialogs& dialogs = *m_options.dialogs;
    std::unique_ptr<ProgressDialogHandle> progress;
    if (!silent) {
        progress = dialogs.openCheckProgress(context);
    }
    const auto closeProgress = [&progress] {
        if (progress) {
            progress->close();
            progress.reset();
        }
    };
    // Messages reach only manual checks, and only while the context exists; automatic checks end
    // without a dialog.
    const auto inform = [&](const QString& message) {
        if (!silent && context) {
            dialogs.showUpdateInfo(context, message);
        }
    };
    QPointer<UpdateService> self(this);
    bool failed = false;
    try {
        ensurePreferencesCache();
        const QString current = m_options.currentVersion.trimmed();
        auto client = createApiClient();
        const std::optional<InstallerInfo> info = co_await fetchDownloadSettings(*client);
        if (!self) {
            co_return false;
        }
        // Stored once the download settings arrive, whatever the outcome; a failed request throws
        // before this and stores nothing.
        obtainPreferences().setInt(QString::fromLatin1(prefkeys::updateLastCheckMs),
                                   m_options.clock->epochMs());
        closeProgress();
        if (!info || !info->active || info->url.isEmpty()) {
            inform(QString::fromUtf8(kNotOfferedText));
            co_return false;
        }
        const QString latest = info->version.value_or(QString()).trimmed();
        qCDebug(lcUpdate).noquote() << "[Updater] current" << current << "offered" << latest
                                    << (silent ? "(automatic)" : "(manual)");
        if (latest.isEmpty()) {
            inform(QString::fromUtf8(kNoVersionText));
            co_return false;
        }
        // A latest version equal or lower ends the check: "1.4" against "1.4.0" compares equal and
        // reports the current version as up to date.
        if (compareVersions(latest, current) <= 0) {
            inform(QStringLiteral("Kullandığınız sürüm güncel (v") + current +
                   QStringLiteral(")."));
            co_return false;
        }
        // Only automatic checks honour the skipped version; a manual check offers it again.
        if (silent && obtainPreferences().getString(
                          QString::fromLatin1(prefkeys::updateSkippedVersion)) == latest) {
            co_return false;
        }
        if (!context) {
            co_return false;
        }
        co_await offerUpdate(context, info->url, current, latest, silent);
    } catch (const std::exception& e) {
        qCInfo(lcUpdate).noquote() << "[Updater] update check failed:" << e.what();
        failed = true;
    } catch (...) {
        failed = true;
    }
    // The catch blocks only set a flag; dialogs are shown after them and only while the service
    // exists, since inform reaches the dialogs through the service's options.
    if (failed && self) {
        closeProgress();
        inform(QString::fromUtf8(kCheckFailedText));
    }
    // Every path past the context test returns false; only the missing-navigator path can report a
    // scheduled retry.
    co_return false;
}

QCoro::Task<> UpdateService::offerUpdate(QPointer<QObject> context, QString url, QString current,
                                         QString latest, bool silent) {
    // Resolved again here; an address that is already absolute is only re-encoded.
    const QString pageUrl = resolveInstallerUrl(url);
    QPointer<UpdateService> self(this);
    const UpdateChoice choice =
        co_await m_options.dialogs->offerUpdate(context, current, latest, silent);
    if (!self) {
        // Nothing but the stored refusal below outlives the service.
        if (silent && choice != UpdateChoice::DownloadPage && choice != UpdateChoice::Install) {
            obtainPreferences().setString(QString::fromLatin1(prefkeys::updateSkippedVersion),
                                          latest);
        }
        co_return;
    }
    if (choice == UpdateChoice::DownloadPage) {
        // The address comes from the server: only a web address goes to the system.
        if (isWebUrl(pageUrl) && m_options.openUrl) {
            m_options.openUrl(QUrl(pageUrl));
        }
        co_return;
    }
    if (choice == UpdateChoice::Install) {
        if (context) {
            // No failure callback is passed, so a failed install ends the offer without asking
            // again.
            co_await downloadAndInstall(installerEnvironment(), context, pageUrl, nullptr);
        }
        co_return;
    }
    // Declined or closed, also when the navigator went away with the dialog: an automatic
    // check stays silent for exactly this version.
    if (silent) {
        obtainPreferences().setString(QString::fromLatin1(prefkeys::updateSkippedVersion), latest);
    }
}

QCoro::Task<> UpdateService::runRequiredCheck() {
    // Skipped without login or context; unlike the optional check, neither case schedules a retry.
    if (!isLoggedIn()) {
        co_return;
    }
    const QPointer<QObject> context = currentContext();
    if (!context) {
        co_return;
    }
    QPointer<UpdateService> self(this);
    try {
        ensurePreferencesCache();
        const QString current = m_options.currentVersion.trimmed();
        auto client = createApiClient();
        const QJsonValue body = co_await client->get(QString::fromLatin1(kRequiredVersionPath));
        if (!self || !body.isObject()) {
            co_return;
        }
        const QJsonObject object = body.toObject();
        // The lower-case member wins; the capitalised one is read only when it is missing or null,
        // and a number such as 2 becomes "2".
        QJsonValue value = object.value(QStringLiteral("requiredVersion"));
        if (value.isUndefined() || value.isNull()) {
            value = object.value(QStringLiteral("RequiredVersion"));
        }
        const QString required = jsonTextForm(value).trimmed();
        if (required.isEmpty() || compareVersions(required, current) <= 0) {
            co_return;
        }
        const std::optional<InstallerInfo> info = co_await fetchDownloadSettings(*client);
        if (!self) {
            co_return;
        }
        // Without an active installer address only the closing dialog remains; the exit runs only
        // if it was pressed and the service still exists.
        if (!info || !info->active || info->url.isEmpty()) {
            if (!context) {
                co_return;
            }
            const bool closePressed =
                co_await m_options.dialogs->missingInstaller(context, current, required);
            if (self && closePressed && m_options.exitApplication) {
                m_options.exitApplication(0);
            }
            co_return;
        }
        if (!context) {
            co_return;
        }
        co_await showRequiredUpdateDialog(context, info->url, current, required);
    } catch (const std::exception& e) {
        qCInfo(lcUpdate).noquote() << "[Updater] required-version check failed:" << e.what();
    } catch (...) {
        qCInfo(lcUpdate) << "[Updater] required-version check failed";
    }
}

QCoro::Task<> UpdateService::showRequiredUpdateDialog(QPointer<QObject> context,
                                                      QString installerUrl, QString current,
                                                      QString required) {
    const QString url = resolveInstallerUrl(installerUrl);
    QPointer<UpdateService> self(this);
    // The dialog comes back until an installer has started and the application ends.
    while (context && self) {
        const UpdateChoice choice =
            co_await m_options.dialogs->requiredUpdate(context, current, required);
        if (!self) {
            co_return;
        }
        if (choice == UpdateChoice::DownloadPage) {
            if (isWebUrl(url) && m_options.openUrl) {
                m_options.openUrl(QUrl(url));
            }
            continue;
        }
        // None, Decline, or a context that went away ends the loop; choosing the download page
        // shows the dialog again.
        if (choice != UpdateChoice::Install || !context) {
            co_return;
        }
        bool again = false;
        // The callback only records a failure; after downloadAndInstall returns, a recorded
        // failure brings the dialog back, otherwise the loop ends.
        InstallFailureCallback onFailure = [&again]() -> QCoro::Task<> {
            again = true;
            co_return;
        };
        co_await downloadAndInstall(installerEnvironment(), context, url, onFailure);
        if (!again) {
            co_return;
        }
    }
}

// --- the process's instance ---

void onCheckForUpdatePressed() {
    // Does nothing until setProcessInstance has registered a service.
    if (UpdateService* service = UpdateService::processInstance()) {
        service->onCheckForUpdatePressed();
    }
}

QCoro::Task<> runManualUpdateCheck() {
    if (QPointer<UpdateService> service = UpdateService::processInstance()) {
        co_await service->runManualUpdateCheck();
    }
}

QCoro::Task<> checkRequiredVersion() {
    if (QPointer<UpdateService> service = UpdateService::processInstance()) {
        co_await service->checkRequiredVersion();
    }
}

} // namespace kivo
