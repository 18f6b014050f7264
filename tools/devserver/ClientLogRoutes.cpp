/*
 * Registers the POST handler for client diagnostic records: each body is kept raw on the server,
 * decoded and signalled, then answered with {"ok":true} or with the status a test set.
 */
#include "DevServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>

namespace kivo::devserver {

void DevServer::registerClientLogRoutes() {
    m_http.route(QStringLiteral("/api/diagnostics/client-log"), QHttpServerRequest::Method::Post,
                 [this](const QHttpServerRequest& request) {
                     const QByteArray body = request.body();
                     // Stored before the status check, so a record still counts when a test makes
                     // the endpoint fail.
                     m_clientLogBodies.append(body);
                     Q_EMIT clientLogReceived(QJsonDocument::fromJson(body).object());
                     if (m_clientLogStatus != 0) {
                         return QHttpServerResponse(
                             static_cast<QHttpServerResponse::StatusCode>(m_clientLogStatus));
                     }
                     return QHttpServerResponse(QJsonObject{{QStringLiteral("ok"), true}});
                 });
}

} // namespace kivo::devserver
