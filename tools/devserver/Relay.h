#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

class QAbstractHttpServer;
class QTimer;
class QWebSocket;

namespace kivo::devserver {

class DevServer;
class SessionStore;

// The signalling relay at /ws/remote/<sessionId>?role=host|viewer on the HTTP port.
// RELAY.md next to this file is its protocol.
class Relay : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultGracePeriod{3000};

    Relay(QAbstractHttpServer& http, SessionStore& sessions, QObject* parent = nullptr);
    ~Relay() override;

    // How long a side may be gone before the other side hears "peer-disconnected".
    // Default 3 s, or KIVO_RELAY_GRACE_MS from the environment.
    void setGracePeriod(std::chrono::milliseconds period) { m_grace = period; }
    std::chrono::milliseconds gracePeriod() const { return m_grace; }

    // Connected sockets of a session (0..2), for tests.
    int connectedSides(const QString& sessionId) const;

Q_SIGNALS:
    // A side joined, or one was refused (unknown session or role).
    void sideJoined(const QString& sessionId, const QString& role);
    void joinRefused(const QString& reason);

private:
    enum class Role { Host, Viewer };
    struct Side {
        QPointer<QWebSocket> socket;
        QTimer* grace = nullptr;
    };
    struct Room {
        Side host;
        Side viewer;
        std::string offer; // the host's latest offer SDP; empty when none
        nlohmann::ordered_json hostIce = nlohmann::ordered_json::array();
        bool viewerHasOffer = false; // the current viewer socket received that offer
    };

    void onNewConnection();
    void join(const QString& sessionId, Role role, QWebSocket* socket);
    void onText(const QString& sessionId, Role role, QWebSocket* socket, const QString& text);
    void onGone(const QString& sessionId, Role role, QWebSocket* socket);
    void onGraceExpired(const QString& sessionId, Role role);
    void sendSnapshot(Room& room);
    static Side& sideOf(Room& room, Role role);
    static const char* roleName(Role role);

    QAbstractHttpServer& m_http;
    SessionStore& m_sessions;
    std::chrono::milliseconds m_grace = kDefaultGracePeriod;
    QHash<QString, std::shared_ptr<Room>> m_rooms;
};

// The relay of a devserver (made by its constructor).
Relay& relay(DevServer& server);

} // namespace kivo::devserver
