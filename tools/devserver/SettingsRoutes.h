#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

namespace kivo::devserver {

class DevServer;

// GET /api/settings/group/<name>: the groups of settings-groups.json, as the API server
// would answer them. In the file a value may be written as JSON; it is served as its
// compact JSON text, and "${BASE_URL}" becomes the server's own base URL. Tests replace
// a group's answer or status.
class SettingsGroups : public QObject {
    Q_OBJECT
public:
    explicit SettingsGroups(DevServer* server);

    // The answer body served for `group`, exactly (any JSON: also a non-array).
    void setAnswer(const QString& group, const QJsonValue& answer);
    // A status other than 0 is answered instead of the group.
    void setStatus(const QString& group, int status);
    int requestCount(const QString& group) const { return m_requests.value(group); }

    QJsonValue answerFor(const QString& group) const;
    bool hasGroup(const QString& group) const;
    int statusFor(const QString& group) const { return m_status.value(group); }
    void countRequest(const QString& group) { ++m_requests[group]; }

private:
    DevServer* m_server;
    QJsonObject m_shipped;
    QHash<QString, QJsonValue> m_overrides;
    QHash<QString, int> m_status;
    QHash<QString, int> m_requests;
};

SettingsGroups& settingsGroupsOf(DevServer& server);

} // namespace kivo::devserver
