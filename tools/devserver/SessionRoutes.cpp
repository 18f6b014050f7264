/*
 * Keeps remote sessions in memory and serves the HTTP routes that create, validate and refresh
 * them and hand out ICE configuration. A created session gets a UUID id, a seven-digit code not
 * used by any stored session and a four-digit password; creating for a host key first removes that
 * key's earlier sessions. Every route records its request body first, then sends the raw answer a
 * test has set for that route, if any, before doing its own work. The store is a direct child of
 * the server, shared by these routes and the relay.
 */
#include "SessionRoutes.h"

#include "DevServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUuid>

namespace kivo::devserver {

SessionStore::SessionStore(QObject* parent) : QObject(parent) {}

QString SessionStore::uniqueCode() const {
    for (;;) {
        // bounded(1000000, 10000000) yields 1000000..9999999, always seven digits with no leading
        // zero; a taken code is simply drawn again, and each draw scans every stored session.
        const QString code =
            QString::number(QRandomGenerator::system()->bounded(1000000, 10000000));
        bool taken = false;
        for (const DevSession& session : m_sessions) {
            taken = taken || session.code == code;
        }
        if (!taken) {
            return code;
        }
    }
}

namespace {
QString newPassword() {
    // Zero-padded to four digits, so a draw of 7 becomes "0007"; passwords may repeat, since only
    // the code is kept unique.
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(0, 10000), 4, 10,
                                    QLatin1Char('0'));
}
} // namespace

DevSession SessionStore::create(const QString& hostKey) {
    // Clearing the host key's older sessions frees their codes and makes their ids unknown to
    // refresh, validation and new relay joins.
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        it = it->hostKey == hostKey ? m_sessions.erase(it) : std::next(it);
    }
    DevSession session{QUuid::createUuid().toString(QUuid::WithoutBraces), uniqueCode(),
                       newPassword(), hostKey};
    m_sessions.insert(session.id, session);
    return session;
}

std::optional<DevSession> SessionStore::refresh(const QString& sessionId) {
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end()) {
        return std::nullopt;
    }
    // The id stays but both credentials change; the old code is still in the store while
    // uniqueCode() runs, so the new code always differs from it.
    it->code = uniqueCode();
    it->password = newPassword();
    return *it;
}

std::optional<DevSession> SessionStore::byId(const QString& sessionId) const {
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<DevSession> SessionStore::byCredentials(const QString& code,
                                                      const QString& password) const {
    for (const DevSession& session : m_sessions) {
        // Codes from create() are unique, so at most one session matches; with duplicates put in
        // by add(), the first hit in hash order wins.
        if (session.code == code && session.password == password) {
            return session;
        }
    }
    return std::nullopt;
}

void SessionStore::add(const DevSession& session) {
    // Replaces any session with the same id, with no check on code uniqueness or host key.
    m_sessions.insert(session.id, session);
}

void SessionStore::setRawAnswer(Route route, const QByteArray& body, int status) {
    // The answer is not consumed on use: it applies to every later request of that route until
    // replaced.
    m_rawAnswers.insert(route, {body, status});
}

std::optional<std::pair<QByteArray, int>> SessionStore::rawAnswer(Route route) const {
    auto it = m_rawAnswers.find(route);
    if (it == m_rawAnswers.end()) {
        return std::nullopt;
    }
    return *it;
}

SessionStore& sessionStore(DevServer& server) {
    // Made on first use, so the routes and the relay may register in any order.
    if (auto* store = server.findChild<SessionStore*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *store;
    }
    // Parented to the server, so later calls find this same store and the server owns it.
    return *new SessionStore(&server);
}

namespace {

QHttpServerResponse jsonResponse(const QByteArray& body, int status) {
    return QHttpServerResponse(QByteArrayLiteral("application/json"), body,
                               static_cast<QHttpServerResponse::StatusCode>(status));
}

QHttpServerResponse errorResponse(const char* message, int status) {
    // errorResponse("unknown session", 404) sends {"error":"unknown session"} with status 404.
    return jsonResponse(
        QJsonDocument(QJsonObject{{QStringLiteral("error"), QLatin1StringView(message)}})
            .toJson(QJsonDocument::Compact),
        status);
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject bodyObject(const QHttpServerRequest& request) {
    // A missing or non-object body yields an empty object, so the field checks report the fields
    // as absent.
    return QJsonDocument::fromJson(request.body()).object();
}

} // namespace

// POST /api/remote/sessions, POST /api/remote/sessions/<id>/refresh,
// POST /api/remote/sessions/validate, GET /api/remote/ice-config.
void DevServer::registerSessionRoutes() {
    // The store is a child of this server, so this pointer stays valid for as long as the routes
    // exist.
    SessionStore* store = &sessionStore(*this);
    using Route = SessionStore::Route;

    m_http.route(QStringLiteral("/api/remote/sessions"), QHttpServerRequest::Method::Post,
                 [store](const QHttpServerRequest& request) {
                     // Recorded before the raw-answer check, so tests see the bodies of requests
                     // they made fail too.
                     store->recordRequestBody(Route::Create, request.body());
                     if (auto raw = store->rawAnswer(Route::Create)) {
                         return jsonResponse(raw->first, raw->second);
                     }
                     const QJsonValue hostKey =
                         bodyObject(request).value(QStringLiteral("hostKey"));
                     // A whitespace-only key gets 400; a key that passes is stored untrimmed.
                     if (!hostKey.isString() || hostKey.toString().trimmed().isEmpty()) {
                         return errorResponse("hostKey required", 400);
                     }
                     const DevSession session = store->create(hostKey.toString());
                     return jsonResponse(compact({{QStringLiteral("sessionId"), session.id},
                                                  {QStringLiteral("code"), session.code},
                                                  {QStringLiteral("password"), session.password}}),
                                         200);
                 });

    m_http.route(QStringLiteral("/api/remote/sessions/validate"), QHttpServerRequest::Method::Post,
                 [store](const QHttpServerRequest& request) {
                     store->recordRequestBody(Route::Validate, request.body());
                     if (auto raw = store->rawAnswer(Route::Validate)) {
                         return jsonResponse(raw->first, raw->second);
                     }
                     const QJsonObject body = bodyObject(request);
                     const QJsonValue code = body.value(QStringLiteral("code"));
                     const QJsonValue password = body.value(QStringLiteral("password"));
                     // A numeric code such as 1234567 is refused with 400 rather than matched
                     // against the string codes.
                     if (!code.isString() || !password.isString()) {
                         return errorResponse("code and password required", 400);
                     }
                     const auto session =
                         store->byCredentials(code.toString(), password.toString());
                     // An unknown pair still answers 200, with valid false and an empty sessionId.
                     return jsonResponse(
                         compact({{QStringLiteral("sessionId"), session ? session->id : QString()},
                                  {QStringLiteral("valid"), session.has_value()}}),
                         200);
                 });

    m_http.route(QStringLiteral("/api/remote/sessions/<arg>/refresh"),
                 QHttpServerRequest::Method::Post,
                 [store](const QString& sessionId, const QHttpServerRequest& request) {
                     store->recordRequestBody(Route::Refresh, request.body());
                     if (auto raw = store->rawAnswer(Route::Refresh)) {
                         return jsonResponse(raw->first, raw->second);
                     }
                     // The <arg> path segment is the session id; an unknown id answers 404 and
                     // leaves the store unchanged.
                     const auto session = store->refresh(sessionId);
                     if (!session) {
                         return errorResponse("unknown session", 404);
                     }
                     return jsonResponse(compact({{QStringLiteral("code"), session->code},
                                                  {QStringLiteral("password"), session->password}}),
                                         200);
                 });

    m_http.route(QStringLiteral("/api/remote/ice-config"), QHttpServerRequest::Method::Get,
                 [store](const QHttpServerRequest& request) {
                     // A GET usually carries an empty body, which is still recorded, so the
                     // request counts.
                     store->recordRequestBody(Route::IceConfig, request.body());
                     if (auto raw = store->rawAnswer(Route::IceConfig)) {
                         return jsonResponse(raw->first, raw->second);
                     }
                     return jsonResponse(
                         compact({{QStringLiteral("iceServers"), store->iceServers()}}), 200);
                 });
}

} // namespace kivo::devserver
