#pragma once

#include <QString>

#include <optional>

namespace kivo {

// What the toolkit tells about an error it caught: an exception that escaped an event
// handler, or a critical Qt message.
struct ToolkitErrorDetails {
    QString exceptionText;
    std::optional<QString> stackTrace;
    QString library; // the Qt module or logging category that reported it
};

// Context member that marks records from reportToolkitError.
inline constexpr char kToolkitErrorMarker[] = "toolkitError";

// Records the version text and installs the hooks: a chained Qt message handler for
// critical messages and a terminate handler as the last resort. The notify override of
// KivoApplication reports escaping exceptions through reportToolkitError. A second call
// does nothing.
void installErrorHooks();
bool errorHooksInstalled();

// Starts a diagnostic record (not awaited) at level "error" with the context
// {"library": ..., "toolkitError": true}.
void reportToolkitError(const ToolkitErrorDetails& details);

// Starts a diagnostic record (not awaited) with the context {"zoneError": true}. Returns
// false: the error is not handled, and the platform goes on with its own reporting.
bool reportPlatformError(const QString& error, const std::optional<QString>& stackTrace);

} // namespace kivo
