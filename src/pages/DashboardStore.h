#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <stdexcept>

namespace kivo {

class ApiClient;

struct DashboardStats {
    qint64 connectedDevices = 0;
    qint64 activeSessions = 0;
};

// A counter the server sent with a JSON type other than a whole number.
class DashboardTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the counters from the text of a JSON object. Absent or null counters are 0; an
// integer is taken exactly (within 64 bits); a number written with a fraction part or an
// exponent, text, a boolean, a list or an object throws DashboardTypeError.
DashboardStats parseDashboardStats(const QByteArray& objectText);

class DashboardApi {
public:
    explicit DashboardApi(ApiClient& apiClient) : m_api(apiClient) {}
    virtual ~DashboardApi() = default;
    // None for a failed request or a body that is not an object; a type error propagates.
    virtual QCoro::Task<std::optional<DashboardStats>> fetchStats();

private:
    ApiClient& m_api;
};

// The latest counters and the last 12 active-session counts. An answer is applied only
// while the token it was fetched with is still in force, and never after the answer of a
// later-started load, so figures of another account never show and never step back.
class DashboardStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kHistoryLength = 12;

    explicit DashboardStore(DashboardApi& service, QObject* parent = nullptr);

    qint64 connectedDevices() const { return m_connectedDevices; }
    qint64 activeSessions() const { return m_activeSessions; }
    const QList<qint64>& sessionHistory() const { return m_sessionHistory; }

    QCoro::Task<> loadStats();
    // Sign-out: back to the start values; loads still running are dropped.
    void reset();

Q_SIGNALS:
    void changed();

private:
    DashboardApi& m_service;
    qint64 m_connectedDevices = 0;
    qint64 m_activeSessions = 0;
    QList<qint64> m_sessionHistory;
    quint64 m_started = 0;
    quint64 m_lastApplied = 0;
};

} // namespace kivo
