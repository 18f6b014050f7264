/*
 * Pairs a host and a viewer WebSocket per remote session and passes each side's text messages to
 * the other. Each upgrade is checked for a session path, a role and a session known to the
 * SessionStore, then join() seats the socket in its room, replacing any earlier socket of that
 * side. From the host's messages the room keeps the latest offer and the ICE candidates after it,
 * replayed as a snapshot to a viewer that missed them once the host approves. A side that drops
 * starts a grace timer, and only if it runs out does the other side hear peer-disconnected.
 */
#include "Relay.h"

#include "DevServer.h"
#include "SessionRoutes.h"

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

Q_LOGGING_CATEGORY(lcRelay, "kivo.devserver.relay")

namespace kivo::devserver {

using Json = nlohmann::ordered_json;

namespace {

// One line, no indentation, non-ASCII left as is; invalid UTF-8 is replaced rather than throwing.
QString compactText(const Json& message) {
    return QString::fromStdString(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The session id of "/ws/remote/<id>", empty for any other path.
QString sessionIdOf(const QUrl& url) {
    const QString prefix = QStringLiteral("/ws/remote/");
    // The path is read still percent-encoded so an encoded slash inside the id is not taken for a
    // separator: /ws/remote/ab%2Fc gives ab/c, while /ws/remote/ab/c gives empty.
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    if (!encodedPath.startsWith(prefix)) {
        return {};
    }
    const QString encodedId = encodedPath.mid(prefix.size());
    if (encodedId.isEmpty() || encodedId.contains(QLatin1Char('/'))) {
        return {};
    }
    return QUrl::fromPercentEncoding(encodedId.toLatin1());
}

} // namespace

Relay::Relay(QAbstractHttpServer& http, SessionStore& sessions, QObject* parent)
    : QObject(parent), m_http(http), m_sessions(sessions) {
    bool ok = false;
    // An unset or non-numeric variable leaves ok false and the default in place; negative values
    // are ignored as well.
    const int graceMs = qEnvironmentVariableIntValue("KIVO_RELAY_GRACE_MS", &ok);
    if (ok && graceMs >= 0) {
        m_grace = std::chrono::milliseconds(graceMs);
    }
    connect(&m_http, &QAbstractHttpServer::newWebSocketConnection, this, &Relay::onNewConnection);
}

// Detaches the room sockets from this relay first, so the disconnected signals they may emit while
// being destroyed as its children never reach onGone().
Relay::~Relay() {
    for (const auto& room : std::as_const(m_rooms)) {
        for (Side* side : {&room->host, &room->viewer}) {
            if (side->socket) {
                side->socket->disconnect(this);
            }
        }
    }
}

Relay::Side& Relay::sideOf(Room& room, Role role) {
    return role == Role::Host ? room.host : room.viewer;
}

const char* Relay::roleName(Role role) {
    return role == Role::Host ? "host" : "viewer";
}

int Relay::connectedSides(const QString& sessionId) const {
    // value() gives a null pointer for an unknown id, so the answer is 0 without creating a room.
    const auto room = m_rooms.value(sessionId);
    if (!room) {
        return 0;
    }
    return (room->host.socket ? 1 : 0) + (room->viewer.socket ? 1 : 0);
}

void Relay::onNewConnection() {
    while (m_http.hasPendingWebSocketConnections()) {
        QWebSocket* socket = m_http.nextPendingWebSocketConnection().release();
        if (!socket) {
            continue;
        }
        socket->setParent(this);
        const QUrl url = socket->requestUrl();
        const QString sessionId = sessionIdOf(url);
        const QString role =
            QUrlQuery(url).queryItemValue(QStringLiteral("role"), QUrl::FullyDecoded);
        QString refusal;
        if (sessionId.isEmpty()) {
            refusal = QStringLiteral("not a session path");
        } else if (role != QLatin1String("host") && role != QLatin1String("viewer")) {
            refusal = QStringLiteral("role must be host or viewer");
        } else if (!m_sessions.byId(sessionId)) {
            refusal = QStringLiteral("unknown session");
        }
        if (!refusal.isEmpty()) {
            // The upgrade has already been answered here; refusing means closing at once.
            qCInfo(lcRelay).noquote() << "refused" << url.path() << ":" << refusal;
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal);
            // Deleted only once the close handshake ends, so the close frame with its reason can
            // still go out.
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            Q_EMIT joinRefused(refusal);
            continue;
        }
        join(sessionId, role == QLatin1String("host") ? Role::Host : Role::Viewer, socket);
    }
}

void Relay::join(const QString& sessionId, Role role, QWebSocket* socket) {
    // operator[] inserts an empty pointer for a new id, so the first join of either side creates
    // the room; nothing in this file ever removes a room.
    std::shared_ptr<Room>& slot = m_rooms[sessionId];
    if (!slot) {
        slot = std::make_shared<Room>();
    }
    Room& room = *slot;
    Side& side = sideOf(room, role);
    if (side.grace) {
        side.grace->stop(); // back within the grace period: nobody hears of the gap
    }
    if (QWebSocket* old = side.socket) {
        // A newer socket of the same side takes over (a viewer moving to another window).
        old->disconnect(this);
        old->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("replaced"));
        connect(old, &QWebSocket::disconnected, old, &QObject::deleteLater);
    }
    side.socket = socket;
    if (role == Role::Viewer) {
        // A fresh viewer socket has seen no offer, so the next approved connect-decision replays
        // the snapshot to it.
        room.viewerHasOffer = false;
    }
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, sessionId, role, socket](const QString& text) {
                onText(sessionId, role, socket, text);
            });
    connect(socket, &QWebSocket::disconnected, this,
            [this, sessionId, role, socket] { onGone(sessionId, role, socket); });
    qCInfo(lcRelay).noquote() << "joined" << sessionId << roleName(role);
    Q_EMIT sideJoined(sessionId, QString::fromLatin1(roleName(role)));
}

void Relay::onText(const QString& sessionId, Role role, QWebSocket* socket, const QString& text) {
    const auto roomPtr = m_rooms.value(sessionId);
    if (!roomPtr || sideOf(*roomPtr, role).socket != socket) {
        return;
    }
    Room& room = *roomPtr;
    Side& other = sideOf(room, role == Role::Host ? Role::Viewer : Role::Host);
    if (other.socket) {
        // Forwarded verbatim before any parsing, so malformed JSON still reaches the peer; with no
        // peer connected the message is dropped.
        other.socket->sendTextMessage(text);
    }
    if (role != Role::Host) {
        return;
    }
    // Remember what a later viewer needs: the latest offer and the candidates after it.
    const Json message = Json::parse(text.toStdString(), nullptr, false);
    if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
        return;
    }
    const std::string type = message["type"].get<std::string>();
    if (type == "offer" && message.contains("sdp") && message["sdp"].is_string()) {
        // A new offer starts an empty candidate list, since older candidates belong to the
        // previous offer; viewerHasOffer is set only if a viewer was there to receive the
        // forwarded offer.
        room.offer = message["sdp"].get<std::string>();
        room.hostIce = Json::array();
        room.viewerHasOffer = other.socket != nullptr;
    } else if (type == "ice" && message.contains("candidate") && message["candidate"].is_string() &&
               !message["candidate"].get<std::string>().empty()) {
        // Only three fields are kept, and wrongly typed ones become null: {type:"ice",
        // candidate:"c", sdpMLineIndex:"0"} is stored as {candidate:"c", sdpMid:null,
        // sdpMLineIndex:null}.
        Json entry = Json::object();
        entry["candidate"] = message["candidate"];
        const Json mid = message.value("sdpMid", Json());
        entry["sdpMid"] = mid.is_string() ? mid : Json();
        const Json index = message.value("sdpMLineIndex", Json());
        entry["sdpMLineIndex"] = index.is_number_integer() ? index : Json();
        room.hostIce.push_back(std::move(entry));
    } else if (type == "connect-decision" && message.value("approved", Json()) == Json(true)) {
        sendSnapshot(room);
    }
}

void Relay::sendSnapshot(Room& room) {
    // Only a viewer that has not seen the host's latest offer needs it replayed; a viewer
    // that joined before the offer got it forwarded already.
    if (!room.viewer.socket || room.offer.empty() || room.viewerHasOffer) {
        return;
    }
    Json snapshot = Json::object();
    snapshot["type"] = "snapshot";
    snapshot["offer"] = room.offer;
    snapshot["hostIce"] = room.hostIce;
    room.viewer.socket->sendTextMessage(compactText(snapshot));
    room.viewerHasOffer = true;
}

void Relay::onGone(const QString& sessionId, Role role, QWebSocket* socket) {
    // Deleted in every case, current or replaced; deleteLater waits until this handler has
    // returned.
    socket->deleteLater();
    const auto roomPtr = m_rooms.value(sessionId);
    if (!roomPtr) {
        return;
    }
    Side& side = sideOf(*roomPtr, role);
    if (side.socket != socket && side.socket != nullptr) {
        return; // a replaced socket: its successor is already in place
    }
    // connectedSides() drops at once, while the peer hears nothing until the grace timer fires.
    side.socket = nullptr;
    if (!side.grace) {
        // One timer per side, made on first use and reused; join() stops it, and restarting it
        // here begins a full period again.
        side.grace = new QTimer(this);
        side.grace->setSingleShot(true);
        connect(side.grace, &QTimer::timeout, this,
                [this, sessionId, role] { onGraceExpired(sessionId, role); });
    }
    side.grace->start(m_grace);
}

void Relay::onGraceExpired(const QString& sessionId, Role role) {
    const auto roomPtr = m_rooms.value(sessionId);
    if (!roomPtr) {
        return;
    }
    Room& room = *roomPtr;
    if (sideOf(room, role).socket) {
        return;
    }
    if (role == Role::Host) {
        // The host's peer connection is gone with it: its offer is no use to anyone.
        room.offer.clear();
        room.hostIce = Json::array();
    }
    // After a host's grace runs out a connected viewer gets
    // {"type":"peer-disconnected","role":"host"}; with no viewer nobody is told, and a later
    // viewer gets no snapshot because the offer is cleared.
    Side& other = sideOf(room, role == Role::Host ? Role::Viewer : Role::Host);
    qCInfo(lcRelay).noquote() << "gone for good:" << sessionId << roleName(role);
    if (other.socket) {
        Json message = Json::object();
        message["type"] = "peer-disconnected";
        message["role"] = roleName(role);
        other.socket->sendTextMessage(compactText(message));
    }
}

Relay& relay(DevServer& server) {
    // registerRelay() creates exactly one Relay as a direct child of the server.
    return *server.findChild<Relay*>(QString(), Qt::FindDirectChildrenOnly);
}

void DevServer::registerRelay() {
    // Owned by the server as a Qt child; sessionStore() creates the store here if no route has
    // done so yet.
    new Relay(m_http, sessionStore(*this), this);
    // Qt hands an upgrade to the WebSocket side only when a route takes the request; this
    // one answers nothing, so the handshake goes on to newWebSocketConnection().
    m_http.route(QStringLiteral("/ws/remote/<arg>"), [](const QString&, QHttpServerResponder&&) {});
}

} // namespace kivo::devserver
