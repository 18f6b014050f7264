#pragma once

#include <QHash>
#include <QHttpServer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

namespace kivo::devserver {

// Local stand-in for the API server and the signalling relay: one port on 127.0.0.1,
// HTTP routes and WebSockets together. A test tool, not a product: handlers stay small.
// Route groups live in their own files and are registered from the constructor.
class DevServer : public QObject {
    Q_OBJECT
public:
    explicit DevServer(QObject* parent = nullptr);
    ~DevServer() override;

    // Binds 127.0.0.1 only. Port 0 picks a free one. Returns the port, 0 on failure.
    quint16 listen(quint16 port = 0);
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    QHttpServer& http() { return m_http; }
    // Connections accepted since listen(): a test that expects no request at all reads it.
    int connectionCount() const { return m_connectionCount; }

    // POST /api/diagnostics/client-log: every record received, in order, as raw bytes
    // (to check the member order) and decoded.
    const QList<QByteArray>& clientLogBodies() const { return m_clientLogBodies; }
    QList<QJsonObject> clientLogs() const;
    // Makes the client-log endpoint answer with this status (0: 200 as usual).
    void setClientLogStatus(int status) { m_clientLogStatus = status; }

Q_SIGNALS:
    void clientLogReceived(const QJsonObject& record);

private:
    void registerAccountRoutes();
    void registerAuthRoutes();
    void registerClientLogRoutes();
    void registerEchoRoutes();
    void registerSessionRoutes();
    void registerRelay();
    void registerSettingsRoutes();
    void registerUpdateRoutes();

    QHttpServer m_http;
    quint16 m_port = 0;
    QList<QByteArray> m_clientLogBodies;
    int m_clientLogStatus = 0;
    int m_connectionCount = 0;
};

} // namespace kivo::devserver
