#include "pages/DashboardStore.h"

#include "core/AccessToken.h"
#include "core/ApiClient.h"

#include <QJsonValue>
#include <QLoggingCategory>
#include <QPointer>

#include <cmath>

Q_LOGGING_CATEGORY(lcDashboard, "kivo.pages.dashboard")

namespace kivo {

namespace {

constexpr double kExactDoubleLimit = 9007199254740992.0; // 2^53

qint64 counter(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (value.isUndefined() || value.isNull()) {
        return 0;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && std::trunc(number) == number &&
            std::fabs(number) <= kExactDoubleLimit) {
            return static_cast<qint64>(number);
        }
    }
    throw DashboardTypeError(std::string("dashboard counter of a wrong type: ") + key);
}

} // namespace

DashboardStats parseDashboardStats(const QJsonObject& object) {
    return {counter(object, "connectedDevices"), counter(object, "activeSessions")};
}

QCoro::Task<std::optional<DashboardStats>> DashboardApi::fetchStats() {
    QJsonValue body;
    try {
        body = co_await m_api.get(QStringLiteral("/api/dashboard/stats"));
    } catch (const ApiError& error) {
        qCDebug(lcDashboard) << "stats not loaded:" << error.what();
        co_return std::nullopt;
    }
    if (!body.isObject()) {
        co_return std::nullopt;
    }
    co_return parseDashboardStats(body.toObject());
}

DashboardStore::DashboardStore(DashboardApi& service, QObject* parent)
    : QObject(parent), m_service(service) {}

QCoro::Task<> DashboardStore::loadStats() {
    const quint64 ticket = ++m_started;
    const std::optional<QString> token = currentAccessToken();
    QPointer<DashboardStore> self(this);
    const std::optional<DashboardStats> stats = co_await m_service.fetchStats();
    if (!self || !stats || ticket < m_lastApplied || currentAccessToken() != token) {
        co_return;
    }
    m_lastApplied = ticket;
    m_connectedDevices = stats->connectedDevices;
    m_activeSessions = stats->activeSessions;
    m_sessionHistory.append(stats->activeSessions);
    while (m_sessionHistory.size() > kHistoryLength) {
        m_sessionHistory.removeFirst();
    }
    Q_EMIT changed();
}

void DashboardStore::reset() {
    m_lastApplied = m_started + 1;
    m_connectedDevices = 0;
    m_activeSessions = 0;
    m_sessionHistory.clear();
    Q_EMIT changed();
}

} // namespace kivo
