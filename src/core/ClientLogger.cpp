/*
 * Builds diagnostic records and uploads each one in its own request through a fresh ApiClient.
 * Process-wide state holds the version text, the repeat suppression, the upload count and a
 * reentrancy flag. logClientEvent drops empty, reentrant and repeated records, then builds the
 * record with buildClientLogRecord, which masks the current token and cuts long texts, and posts
 * it. BusyScope and InFlightScope are scope guards that set the flag and count the uploads.
 */
#include "core/ClientLogger.h"

#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/BuildConfig.h"
#include "core/Clock.h"
#include "core/PlatformName.h"

#include <QLoggingCategory>

#include <chrono>

Q_LOGGING_CATEGORY(lcClientLog, "kivo.core.clientlog")

namespace kivo {

namespace {

using namespace std::chrono_literals;

constexpr auto kRepeatWindow = 4000ms;
// Shorter tokens would mask ordinary words; real bearer tokens are far longer.
constexpr qsizetype kMinMaskedTokenLength = 8;

struct LoggerState {
    std::optional<QString> appVersion;
    std::optional<QString> lastKey;
    std::optional<std::chrono::milliseconds> lastSentAt;
    Clock* clock = nullptr;
    int inFlight = 0;
    // Set while the logger's own code runs synchronously: a record raised from in there
    // (a Qt message routed back by the hooks) would otherwise recurse.
    bool busy = false;
};

LoggerState& state() {
    static LoggerState s;
    return s;
}

Clock& loggerClock() {
    return state().clock ? *state().clock : Clock::system();
}

class BusyScope {
public:
    BusyScope() { state().busy = true; }
    ~BusyScope() { state().busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

class InFlightScope {
public:
    InFlightScope() { ++state().inFlight; }
    ~InFlightScope() { --state().inFlight; }
    InFlightScope(const InFlightScope&) = delete;
    InFlightScope& operator=(const InFlightScope&) = delete;
};

// A missing token, or one shorter than 8 units, leaves the text as is; every occurrence of a
// longer token becomes "***".
QString maskToken(QString text) {
    const auto token = currentAccessToken();
    if (token && token->size() >= kMinMaskedTokenLength) {
        text.replace(*token, QStringLiteral("***"));
    }
    return text;
}

} // namespace

QString versionTextOf(const QString& version, const QString& buildNumber) {
    const QString v = version.trimmed();
    const QString b = buildNumber.trimmed();
    if (v.isEmpty() || b.isEmpty()) {
        return QStringLiteral("unknown");
    }
    return v + QLatin1Char('+') + b;
}

QString clientAppVersion() {
    auto& s = state();
    if (!s.appVersion) {
        s.appVersion =
            versionTextOf(QString::fromUtf8(build::version), QString::fromUtf8(build::buildNumber));
    }
    return *s.appVersion;
}

void setClientAppVersion(QString versionText) {
    state().appVersion = std::move(versionText);
}

// With limit 3 and "ab" followed by a surrogate pair, the unit at 2 is high and the unit at 3 is
// low, so keep drops to 2 and the result is "ab…". The keep > 0 test keeps at(keep - 1) from being
// read when the limit is zero.
QString cutDiagnosticText(const QString& text, qsizetype limit) {
    if (text.size() <= limit) {
        return text;
    }
    qsizetype keep = limit;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate() && text.at(keep).isLowSurrogate()) {
        --keep;
    }
    return text.left(keep) + QChar(0x2026);
}

QByteArray buildClientLogRecord(const WireJson& context, const QString& level,
                                const QString& message, const std::optional<QString>& stackTrace) {
    // A context that is not an object is replaced by an empty object, so the members below can be
    // set.
    WireJson ctx = context.is_object() ? context : WireJson::object();
    // operator[] keeps an existing member where it is and appends a new one.
    ctx["appVersion"] = toStd(clientAppVersion());
    ctx["platform"] = kPlatformName;
    // The replace handler substitutes invalid UTF-8 instead of letting dump throw.
    const std::string contextText = ctx.dump(-1, ' ', false, WireJson::error_handler_t::replace);

    WireJson record = WireJson::object();
    record["source"] = "kivo-desktop";
    record["level"] = toStd(level);
    // Masked before the cut: a token the cut splits would otherwise leave its first part.
    record["message"] = toStd(cutDiagnosticText(maskToken(message), kMaxDiagnosticMessage));
    if (stackTrace) {
        record["stackTrace"] =
            toStd(cutDiagnosticText(maskToken(*stackTrace), kMaxDiagnosticStackTrace));
    } else {
        record["stackTrace"] = nullptr;
    }
    // The context is masked as serialized text, so a token anywhere in it is caught. It is not
    // cut.
    record["contextJson"] = toStd(maskToken(QString::fromStdString(contextText)));
    return toWire(record);
}

QCoro::Task<> logClientEvent(WireJson context, QString level, QString message,
                             std::optional<QString> stackTrace) {
    try {
        auto& s = state();
        if (message.trimmed().isEmpty()) {
            co_return;
        }
        // Checked before the repeat test, so a dropped reentrant record does not overwrite the
        // remembered key.
        if (s.busy) {
            qCDebug(lcClientLog) << "record raised while a record is being sent: dropped";
            co_return;
        }
        const QString key = level + QLatin1Char('|') + message;
        const auto now = loggerClock().monotonicNow();
        // With the 4000 ms window, the same record at 1000 ms and again at 4500 ms is sent once,
        // since 3500 < 4000. At 5000 ms it is sent again, because exactly 4000 is not inside the
        // window. A different level or message always goes out and becomes the new key.
        if (s.lastKey && *s.lastKey == key && s.lastSentAt && now - *s.lastSentAt < kRepeatWindow) {
            co_return;
        }
        // Updated before the upload starts, so two identical records raised together
        // send one upload, and a failed upload still counts as sent.
        s.lastKey = key;
        s.lastSentAt = now;

        // Counts this upload until the coroutine ends, whether the upload succeeds or throws.
        InFlightScope inFlight;
        std::unique_ptr<ApiClient> client;
        // The lambda runs at once. Its BusyScope ends when it returns the started task, so busy
        // covers building the record and the synchronous start of the request, but not the wait.
        // client lives in this frame, so it outlives the awaited request.
        auto upload = [&] {
            BusyScope busy;
            const QByteArray body = buildClientLogRecord(context, level, message, stackTrace);
            client = createApiClient();
            // Eager: runs up to its first suspension inside the busy scope.
            return client->request(QByteArrayLiteral("POST"),
                                   QStringLiteral("/api/diagnostics/client-log"), body);
        }();
        co_await std::move(upload);
    } catch (const std::exception& e) {
        qCDebug(lcClientLog).noquote() << "diagnostic record not sent:" << e.what();
    } catch (...) {
        qCDebug(lcClientLog) << "diagnostic record not sent";
    }
}

int clientLogUploadsInFlight() {
    return state().inFlight;
}

void setClientLoggerClock(Clock* clock) {
    state().clock = clock;
}

std::optional<QString> clientLoggerLastKeyForTesting() {
    return state().lastKey;
}

// The clock and the in-flight count are left unchanged.
void resetClientLoggerForTesting() {
    auto& s = state();
    s.appVersion.reset();
    s.lastKey.reset();
    s.lastSentAt.reset();
}

} // namespace kivo
