/*
 * Builds the dev server: the constructor registers every route group and the relay on one
 * QHttpServer, listen() binds it to the loopback address and starts counting raw TCP connections,
 * and clientLogs() decodes the stored log bodies on demand.
 */
#include "DevServer.h"

#include <QTcpServer>

#include <QHostAddress>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDevServer, "kivo.devserver")

namespace kivo::devserver {

DevServer::DevServer(QObject* parent) : QObject(parent) {
    registerAuthRoutes();
    registerAccountRoutes();
    registerClientLogRoutes();
    registerEchoRoutes();
    registerSessionRoutes();
    registerRelay();
    registerSettingsRoutes();
    registerUpdateRoutes();
}

DevServer::~DevServer() = default;

quint16 DevServer::listen(quint16 port) {
    // QHttpServer::listen gives 0 when binding fails; that 0 is stored and shows up in port() and
    // baseUrl().
    m_port = m_http.listen(QHostAddress::LocalHost, port);
    if (m_port == 0) {
        qCWarning(lcDevServer) << "cannot listen on 127.0.0.1 port" << port;
    }
    // Every connection, to any path or none: the server's own routes never see them all.
    for (QTcpServer* server : m_http.findChildren<QTcpServer*>()) {
        // The TCP servers exist only once listen() has bound, so this hook has to come after it.
        connect(server, &QTcpServer::newConnection, this, [this] { ++m_connectionCount; });
    }
    return m_port;
}

QString DevServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QList<QJsonObject> DevServer::clientLogs() const {
    QList<QJsonObject> out;
    for (const auto& body : m_clientLogBodies) {
        // A body that is not a JSON object decodes to an empty object, keeping this list as long
        // as clientLogBodies().
        out.append(QJsonDocument::fromJson(body).object());
    }
    return out;
}

} // namespace kivo::devserver
