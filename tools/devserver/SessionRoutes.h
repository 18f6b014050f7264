#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QString>

#include <optional>

namespace kivo::devserver {

class DevServer;

struct DevSession {
    QString id;
    QString code;     // 7 digits
    QString password; // 4 digits
    QString hostKey;
};

// The sessions the devserver hands out, and the knobs tests turn: the ICE servers of
// GET /api/remote/ice-config and raw answers that replace a route's normal one.
class SessionStore : public QObject {
    Q_OBJECT
public:
    enum class Route { Create, Refresh, Validate, IceConfig };

    explicit SessionStore(QObject* parent = nullptr);

    // A new session for the host key; an earlier session of the same key is dropped.
    DevSession create(const QString& hostKey);
    // New code and password for a known session.
    std::optional<DevSession> refresh(const QString& sessionId);
    std::optional<DevSession> byId(const QString& sessionId) const;
    std::optional<DevSession> byCredentials(const QString& code, const QString& password) const;
    // Puts a session with fixed values in place (tests).
    void add(const DevSession& session);

    void setIceServers(const QJsonArray& servers) { m_iceServers = servers; }
    QJsonArray iceServers() const { return m_iceServers; }

    // Answers `route` with this body and status until cleared (malformed-answer tests).
    void setRawAnswer(Route route, const QByteArray& body, int status = 200);
    void clearRawAnswers() { m_rawAnswers.clear(); }
    std::optional<std::pair<QByteArray, int>> rawAnswer(Route route) const;
    // The body of the last request each route received.
    QByteArray lastRequestBody(Route route) const { return m_lastBodies.value(route); }
    void recordRequestBody(Route route, const QByteArray& body) {
        m_lastBodies.insert(route, body);
    }

private:
    QString uniqueCode() const;

    QHash<QString, DevSession> m_sessions; // by id
    QJsonArray m_iceServers;
    QHash<Route, std::pair<QByteArray, int>> m_rawAnswers;
    QHash<Route, QByteArray> m_lastBodies;
};

// The store of a devserver (made by its constructor).
SessionStore& sessionStore(DevServer& server);

} // namespace kivo::devserver
