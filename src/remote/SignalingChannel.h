#pragma once

#include "core/WireJson.h"

#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <stdexcept>

class QWebSocket;

namespace kivo {

// The WebSocket to the relay could not be opened. what() is the socket's error text.
class SignalingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The relay URI for one session side: ws/wss on the API host (explicit port only), path
// "/ws/remote/<sessionId>", one query parameter "role". The base URL's own path, user
// information, query and fragment are dropped.
QUrl buildSignalingUri(const QString& sessionId, const QString& role);
// The same from a given base URL; an empty one (after removing trailing slashes) falls
// back to the built-in endpoint.
QUrl buildSignalingUri(const QString& apiBaseUrl, const QString& sessionId, const QString& role);

// The WebSocket of one session side. No queue, no reconnect, no keep-alive: the owner
// decides. The operations are virtual so controller tests can hand in a fake.
class SignalingChannel {
public:
    using MessageCallback = std::function<void(const QJsonObject&)>;
    using ErrorCallback = std::function<void(const QString&)>;

    SignalingChannel();
    virtual ~SignalingChannel();
    SignalingChannel(const SignalingChannel&) = delete;
    SignalingChannel& operator=(const SignalingChannel&) = delete;

    // Closes an earlier socket, then opens the one for (sessionId, role). Completes once
    // the socket is open; throws SignalingError when opening fails (after the error
    // callback ran). onMessage gets every incoming JSON object, onError every stream
    // error; neither may throw past the frame handler (it logs and drops).
    virtual QCoro::Task<> connect(QString sessionId, QString role, MessageCallback onMessage,
                                  ErrorCallback onError);
    // One compact JSON text frame; dropped without notice when no socket is open.
    virtual void send(const WireJson& message);
    // Stops listening and closes the socket. Safe when nothing is open.
    virtual QCoro::Task<> close();

    // A socket was opened and not closed by the owner; it stays true after the relay
    // dropped it.
    bool isOpen() const;
    // The socket to the relay is up right now: messages sent and received get through.
    virtual bool isConnected() const;

private:
    void listen(QWebSocket* socket, const QString& role);
    void handleFrame(const QString& text);
    void releaseSocket();
    QCoro::Task<> closeSocket();

    // Cleared by the destructor, so a coroutine resumed by the teardown stops touching us.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QPointer<QWebSocket> m_socket;
    QList<QMetaObject::Connection> m_subscription;
    // The socket being opened, so close() or a newer connect() can abort it.
    QPointer<QWebSocket> m_opening;
    // Numbers connect() calls; close() moves it on too, so an older connect that resumes
    // later knows it has been cancelled.
    quint64 m_attempt = 0;
    MessageCallback m_onMessage;
    ErrorCallback m_onError;
};

} // namespace kivo
