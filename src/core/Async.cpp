/*
 * Routes exceptions from tasks nobody awaits to one replaceable handler, kept in a function-local
 * static, or to the warning log when no handler is set. It also turns any exception into text.
 */
#include "core/Async.h"

#include <QLoggingCategory>
#include <QString>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcAsync, "kivo.core.async")

namespace kivo {

namespace {
UncaughtErrorHandler& handlerSlot() {
    static UncaughtErrorHandler handler;
    return handler;
}
} // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler handler) {
    handlerSlot() = std::move(handler);
}

void reportUncaughtError(std::exception_ptr error) {
    auto& handler = handlerSlot();
    if (handler) {
        // A handler that throws is logged and swallowed, so reporting never throws into the event
        // loop itself.
        try {
            handler(error);
        } catch (...) {
            qCCritical(lcAsync) << "uncaught-error handler threw";
        }
        return;
    }
    qCWarning(lcAsync).noquote() << "Uncaught asynchronous error:" << describeException(error);
}

QString describeException(std::exception_ptr error) {
    if (!error) {
        return QStringLiteral("unknown error");
    }
    // Rethrowing is the only way to inspect an exception_ptr; any type other than std::exception
    // or QString gives "unknown error".
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (const QString& s) {
        return s;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace kivo
