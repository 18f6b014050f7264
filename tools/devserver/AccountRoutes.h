#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <tuple>

namespace kivo::devserver {

class DevServer;

// The signed-in account's own data: dashboard counters, devices to look up by code and
// the feedback received. Every route needs a bearer token this server issued; tests can
// override an answer, hold answers until they release them, and read what arrived.
class AccountData : public QObject {
    Q_OBJECT
public:
    enum class Endpoint { DashboardStats, Device, Feedback };

    explicit AccountData(QObject* parent = nullptr);

    // The answer body of GET /api/dashboard/stats for this account ({} until set).
    void setStatsBody(qint64 accountId, const QByteArray& body);
    void setStats(qint64 accountId, qint64 connectedDevices, qint64 activeSessions);
    // Every account starts with the device "1 234 567"; more can be added.
    void addDevice(qint64 accountId, const QJsonObject& device);

    void setNextAnswer(Endpoint endpoint, int status, const QByteArray& body,
                       const QByteArray& mimeType = QByteArrayLiteral("application/json"));
    void hold(Endpoint endpoint) { m_holding.insert(endpoint, true); }
    void stopHolding(Endpoint endpoint) { m_holding.remove(endpoint); }
    int heldCount(Endpoint endpoint) const { return int(m_held.value(endpoint).size()); }
    void release(Endpoint endpoint, int index);
    void releaseAll(Endpoint endpoint);

    int requestCount(Endpoint endpoint) const { return m_requests.value(endpoint); }
    // The still-encoded paths of the device look-ups, in order.
    QList<QByteArray> devicePaths() const { return m_devicePaths; }
    // The raw bodies of the feedback posts, in order.
    QList<QByteArray> feedbackBodies() const { return m_feedbackBodies; }

Q_SIGNALS:
    void requestReceived(kivo::devserver::AccountData::Endpoint endpoint);

private:
    friend class DevServer;
    QList<QJsonObject>& devicesOf(qint64 accountId);

    QHash<qint64, QByteArray> m_stats;
    QHash<qint64, QList<QJsonObject>> m_devices;
    QHash<Endpoint, std::tuple<int, QByteArray, QByteArray>> m_nextAnswers;
    QHash<Endpoint, bool> m_holding;
    QHash<Endpoint, QList<std::function<void()>>> m_held;
    QHash<Endpoint, int> m_requests;
    QList<QByteArray> m_devicePaths;
    QList<QByteArray> m_feedbackBodies;
};

AccountData& accountData(DevServer& server);

} // namespace kivo::devserver
