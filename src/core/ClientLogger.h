#pragma once

#include "core/WireJson.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace kivo {

class Clock;

// Sends one diagnostic record to POST /api/diagnostics/client-log. Never throws; a record
// that cannot be sent is lost. `context` is a JSON object whose members keep their order.
//
// A repeat of the last record (same level and message) within 4 s is dropped; only the
// last one is remembered. A record raised from inside the logger's own sending code is
// dropped too, so a failing upload that logs cannot feed itself. Never pass the session
// password, the access token or a request body in `message` or `context`; the current
// access token is masked if it turns up anyway.
QCoro::Task<> logClientEvent(WireJson context, QString level, QString message,
                             std::optional<QString> stackTrace = std::nullopt);

// The version text every record carries: "<version>+<build>", or "unknown" when the build
// does not name both. It holds the build's text from the start, so records sent before
// the error hooks are installed (an early start-up failure) carry it as well.
QString clientAppVersion();
void setClientAppVersion(QString versionText);
QString versionTextOf(const QString& version, const QString& buildNumber);

// Cuts `text` to `limit` UTF-16 code units followed by "…" when it is longer. A cut that
// would split a surrogate pair keeps one unit less.
QString cutDiagnosticText(const QString& text, qsizetype limit);
inline constexpr qsizetype kMaxDiagnosticMessage = 8000;
inline constexpr qsizetype kMaxDiagnosticStackTrace = 16000;

// The record as sent: "source", "level", "message", "stackTrace", "contextJson" in this
// order; the context gets "appVersion" and "platform" (kept in place when it has them).
QByteArray buildClientLogRecord(const WireJson& context, const QString& level,
                                const QString& message, const std::optional<QString>& stackTrace);

// Uploads started and not finished yet (the last-resort hook waits briefly for them).
int clientLogUploadsInFlight();

// The repeat suppression measures time on this clock (monotonic). Null: Clock::system().
void setClientLoggerClock(Clock* clock);
// Tests: the remembered key, and a reset of the suppression memory and version text.
std::optional<QString> clientLoggerLastKeyForTesting();
void resetClientLoggerForTesting();

} // namespace kivo
