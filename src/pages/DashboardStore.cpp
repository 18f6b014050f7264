/*
 * Fetches the two dashboard counters, reads them as exact JSON integers and applies each answer to
 * a store that keeps the latest figures and a short history of active-session counts.
 * DashboardApi::fetchStats turns a failed request or a non-object body into none and lets a
 * DashboardTypeError from parseDashboardStats propagate. DashboardStore::loadStats numbers each
 * load with a ticket and applies an answer only if no later-started load has been applied and the
 * access token is unchanged. reset moves the applied mark past every ticket started so far, so
 * loads still running are dropped.
 */
#include "pages/DashboardStore.h"

#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/WireJson.h"

#include <QJsonValue>
#include <QLoggingCategory>
#include <QPointer>

#include <cstdint>
#include <limits>

Q_LOGGING_CATEGORY(lcDashboard, "kivo.pages.dashboard")

namespace kivo {

namespace {

// Only a JSON integer counts, as the body's text writes it: a conversion to a double
// would round a large one and drop a fraction part that rounds away ("1.0000000000000001").
qint64 counter(const WireJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return 0;
    }
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        return it->get<qint64>();
    }
    // An unsigned value is taken only up to qint64's maximum, so 9223372036854775808 throws
    // instead of turning negative.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())) {
        return qint64(it->get<std::uint64_t>());
    }
    throw DashboardTypeError(std::string("dashboard counter of a wrong type: ") + key);
}

} // namespace

DashboardStats parseDashboardStats(const QByteArray& objectText) {
    // Parsing runs with exceptions off; text that is not a JSON object stops at the object check
    // below as a DashboardTypeError.
    const WireJson object = WireJson::parse(objectText.begin(), objectText.end(), nullptr, false);
    if (!object.is_object()) {
        throw DashboardTypeError("dashboard stats are not an object");
    }
    return {counter(object, "connectedDevices"), counter(object, "activeSessions")};
}

QCoro::Task<std::optional<DashboardStats>> DashboardApi::fetchStats() {
    ApiResponse response;
    QByteArray method = QByteArrayLiteral("GET");
    QString path = QStringLiteral("/api/dashboard/stats");
    try {
        response = co_await m_api.request(std::move(method), std::move(path));
    } catch (const ApiError& error) {
        qCDebug(lcDashboard) << "stats not loaded:" << error.what();
        co_return std::nullopt;
    }
    if (!response.body.isObject()) {
        co_return std::nullopt;
    }
    // The body was checked as a QJsonValue, but the counters are read again from the raw text so
    // that large integers stay exact.
    co_return parseDashboardStats(response.rawBody);
}

DashboardStore::DashboardStore(DashboardApi& service, QObject* parent)
    : QObject(parent), m_service(service) {}

QCoro::Task<> DashboardStore::loadStats() {
    const quint64 ticket = ++m_started;
    const std::optional<QString> token = currentAccessToken();
    QPointer<DashboardStore> self(this);
    const std::optional<DashboardStats> stats = co_await m_service.fetchStats();
    // Example: loads get tickets 1 and 2; if 2 answers first, m_lastApplied becomes 2 and the
    // later answer of 1 is dropped because 1 < 2.
    if (!self || !stats || ticket < m_lastApplied || currentAccessToken() != token) {
        co_return;
    }
    m_lastApplied = ticket;
    m_connectedDevices = stats->connectedDevices;
    m_activeSessions = stats->activeSessions;
    m_sessionHistory.append(stats->activeSessions);
    // With kHistoryLength 12, the 13th append removes the oldest count.
    while (m_sessionHistory.size() > kHistoryLength) {
        m_sessionHistory.removeFirst();
    }
    Q_EMIT changed();
}

void DashboardStore::reset() {
    // Example: with 5 loads started the mark becomes 6, so tickets 1 to 5 are dropped, while the
    // next load gets ticket 6, which is not below 6 and applies.
    m_lastApplied = m_started + 1;
    m_connectedDevices = 0;
    m_activeSessions = 0;
    m_sessionHistory.clear();
    Q_EMIT changed();
}

} // namespace kivo
