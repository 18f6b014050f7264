/*
 * Registers two diagnostic routes: one reflects a request's method, headers and body back as JSON,
 * the other answers with whatever integer status the path names, using a fixed error body.
 */
#include "DevServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonObject>

namespace kivo::devserver {

// GET/POST /api/dev/echo: answers what the request carried, so client tests can see the
// headers and body that left the application.
void DevServer::registerEchoRoutes() {
    m_http.route(QStringLiteral("/api/dev/echo"), [](const QHttpServerRequest& request) {
        QJsonObject headers;
        for (const auto& [name, value] : request.headers()) {
            // Names are lowercased so tests can look them up in one case; a repeated header keeps
            // only its last value, since insert overwrites.
            headers.insert(QString::fromLatin1(name).toLower(), QString::fromUtf8(value));
        }
        QJsonObject answer{
            {QStringLiteral("method"), request.method() == QHttpServerRequest::Method::Post
                                           ? QStringLiteral("POST")
                                           : QStringLiteral("GET")},
            {QStringLiteral("headers"), headers},
            {QStringLiteral("body"), QString::fromUtf8(request.body())},
        };
        return QHttpServerResponse(answer);
    });
    // The path segment converts to int: /api/dev/status/503 answers 503 with {"error":"refused"}.
    m_http.route(QStringLiteral("/api/dev/status/<arg>"), [](int status) {
        return QHttpServerResponse(QByteArrayLiteral("application/json"),
                                   QByteArrayLiteral("{\"error\":\"refused\"}"),
                                   static_cast<QHttpServerResponse::StatusCode>(status));
    });
}

} // namespace kivo::devserver
