/*
 * Installs a Qt message handler and a terminate handler that turn critical Qt messages and fatal
 * errors into diagnostic records. Each record is sent through logClientEvent in a task started by
 * startRecord. Both handlers chain to the ones they replaced. installErrorHooks acts once per
 * process and first sets the version text. On the UI thread, the terminate path turns the event
 * loop for up to three seconds so the upload can finish before the process aborts.
 */
#include "core/ErrorHooks.h"

#include "core/Async.h"
#include "core/BuildConfig.h"
#include "core/ClientLogger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kivo {

namespace {

// How long the last-resort hook keeps the event loop turning so the record can leave.
constexpr int kTerminateDrainMs = 3000;

bool g_installed = false;
QtMessageHandler g_previousMessageHandler = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
// A critical message raised while one is being forwarded (by the logger, or by the
// previous handler) is passed on locally but not forwarded again.
thread_local bool t_forwarding = false;

bool onUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Each message first goes to the previous handler or, without one, to stderr. Only critical
// messages not raised while this thread is already forwarding become records.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previousMessageHandler) {
        g_previousMessageHandler(type, context, message);
    } else {
        const QString line = qFormatLogMessage(type, context, message);
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    }
    if (type != QtCriticalMsg || t_forwarding) {
        return;
    }
    t_forwarding = true;
    ToolkitErrorDetails details{message, std::nullopt,
                                QString::fromUtf8(context.category ? context.category : "default")};
    // On the UI thread the record starts at once. From another thread the details are copied into
    // a queued call on the application object; without an application the record is dropped.
    if (onUiThread()) {
        reportToolkitError(details);
    } else if (QCoreApplication* app = QCoreApplication::instance()) {
        // The upload's network objects live on the UI thread.
        QMetaObject::invokeMethod(
            app, [details] { reportToolkitError(details); }, Qt::QueuedConnection);
    }
    t_forwarding = false;
}

[[noreturn]] void onTerminate() {
    static std::atomic<bool> entered{false};
    // Only the first thread to enter reports; a later or nested terminate goes straight to the
    // previous handler and abort.
    if (!entered.exchange(true)) {
        QString text = QStringLiteral("std::terminate called");
        if (std::exception_ptr error = std::current_exception()) {
            text = QStringLiteral("Unhandled exception: ") + describeException(error);
        }
        if (onUiThread()) {
            reportPlatformError(text, std::nullopt);
            // The process is about to end; give the upload a short, bounded chance.
            QDeadlineTimer deadline(kTerminateDrainMs);
            while (clientLogUploadsInFlight() > 0 && !deadline.hasExpired()) {
                // Input events are excluded while waiting, and each turn processes events for at
                // most 50 ms.
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
            }
        }
    }
    if (g_previousTerminate) {
        g_previousTerminate();
    }
    std::abort();
}

void startRecord(WireJson context, QString message, std::optional<QString> stackTrace) {
    // The captures are moved into the lambda, which startTask keeps alive for the whole upload.
    startTask([context = std::move(context), message = std::move(message),
               stackTrace = std::move(stackTrace)]() -> QCoro::Task<> {
        co_await logClientEvent(context, QStringLiteral("error"), message, stackTrace);
    });
}

} // namespace

void installErrorHooks() {
    if (g_installed) {
        return;
    }
    g_installed = true;
    // Sets the build's version text before either hook can raise a record.
    setClientAppVersion(
        versionTextOf(QString::fromUtf8(build::version), QString::fromUtf8(build::buildNumber)));
    g_previousMessageHandler = qInstallMessageHandler(onQtMessage);
    g_previousTerminate = std::set_terminate(onTerminate);
}

bool errorHooksInstalled() {
    return g_installed;
}

void reportToolkitError(const ToolkitErrorDetails& details) {
    WireJson context = WireJson::object();
    context["library"] = toStd(details.library);
    context[kToolkitErrorMarker] = true;
    startRecord(std::move(context), details.exceptionText, details.stackTrace);
}

bool reportPlatformError(const QString& error, const std::optional<QString>& stackTrace) {
    WireJson context = WireJson::object();
    context["zoneError"] = true;
    startRecord(std::move(context), error, stackTrace);
    return false;
}

} // namespace kivo
