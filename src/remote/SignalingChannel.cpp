/*
 * Manages the WebSocket that carries a session's signalling JSON. buildSignalingUri turns the API
 * base URL into a ws/wss URL. connect() closes any previous socket, opens a new one and, once
 * connected, installs the message and error callbacks. handleFrame decodes each text frame into a
 * JSON object for the message callback. m_attempt counts connects and closes, so a connect
 * overtaken while suspended gives up. The shared m_alive flag tells a suspended coroutine that the
 * channel was destroyed. A socket being opened stays in m_opening and moves to m_socket only when
 * connected.
 */
#include "remote/SignalingChannel.h"

#include "core/ApiClient.h"
#include "core/Waiter.h"
#include "remote/SignalingMessages.h"
#include "remote/WireFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <QWebSocket>

#include <memory>

Q_LOGGING_CATEGORY(lcSignaling, "kivo.remote.signaling")

namespace kivo {

namespace {

// Longest wait for the server to finish a close before the socket is aborted.
constexpr auto kCloseWait = std::chrono::milliseconds(2000);

} // namespace

QUrl buildSignalingUri(const QString& apiBaseUrl, const QString& sessionId, const QString& role) {
    QString base = apiBaseUrl;
    // Trailing slashes are dropped, so an empty or all-slash base falls back to the built-in
    // default.
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    if (base.isEmpty()) {
        base = builtInDefaultApiUrl();
    }
    const QUrl parsed(base);
    // Only the base's host and port are kept, so any path on the base is dropped. A scheme other
    // than http or https passes through unchanged. For example, an https base on port 8443 gives
    // wss on the same host and port.
    QString scheme = parsed.scheme();
    if (scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        scheme = QStringLiteral("wss");
    } else if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        scheme = QStringLiteral("ws");
    }
    QUrl uri;
    uri.setScheme(scheme);
    uri.setHost(parsed.host());
    if (parsed.port() != -1) {
        uri.setPort(parsed.port());
    }
    // Set encoded, so a "/" or "?" inside the id cannot leave the session's path.
    uri.setPath(QStringLiteral("/ws/remote/") +
                    QString::fromLatin1(QUrl::toPercentEncoding(sessionId)),
                QUrl::StrictMode);
    QUrlQuery query;
    // The role is percent-encoded like the id, and the query is set in encoded form in strict
    // mode.
    query.addQueryItem(QStringLiteral("role"), QString::fromLatin1(QUrl::toPercentEncoding(role)));
    uri.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return uri;
}

QUrl buildSignalingUri(const QString& sessionId, const QString& role) {
    return buildSignalingUri(resolveApiBaseUrl(), sessionId, role);
}

SignalingChannel::SignalingChannel() = default;

SignalingChannel::~SignalingChannel() {
    *m_alive = false;
    for (const auto& connection : m_subscription) {
        QObject::disconnect(connection);
    }
    // The connected socket and the half-open socket alike are detached from their signals, aborted
    // and deleted later, without awaiting a close.
    for (QWebSocket* socket : {m_socket.data(), m_opening.data()}) {
        if (socket) {
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
        }
    }
}

bool SignalingChannel::isOpen() const {
    return m_socket != nullptr;
}

bool SignalingChannel::isConnected() const {
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<> SignalingChannel::connect(QString sessionId, QString role, MessageCallback onMessage,
                                        ErrorCallback onError) {
    // The copy keeps the flag readable after this channel is destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    // Identifies this call; close() or a newer connect() raises m_attempt past it.
    const quint64 attempt = ++m_attempt;
    co_await closeSocket();
    if (!*alive) {
        throw SignalingError("signalling channel destroyed");
    }
    // A close() or a newer connect() while the old socket closed: this one is off.
    if (attempt != m_attempt) {
        qCInfo(lcSignaling).noquote()
            << QStringLiteral("[SignalingChannel] Connect cancelled before it opened");
        throw SignalingError("connection cancelled");
    }

    const QUrl uri = buildSignalingUri(sessionId, role);
    qCInfo(lcSignaling).noquote() << QStringLiteral("[SignalingChannel] Connecting to ") +
                                         uri.toString(QUrl::FullyEncoded);

    // No headers, no sub-protocol, no token: the session id in the path places the client.
    QPointer<QWebSocket> socket = new QWebSocket();
    m_opening = socket;
    // Opened, failed or gone: what it came to is read from the socket afterwards.
    Waiter opening;
    opening.on(socket.data(), &QWebSocket::connected)
        .on(socket.data(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error))
        .on(socket.data(), &QWebSocket::disconnected);
    socket->open(uri);
    co_await opening;
    if (!*alive) {
        throw SignalingError("signalling channel destroyed");
    }

    const bool open = socket && socket->state() == QAbstractSocket::ConnectedState;
    // Superseded means closeSocket took m_opening away (from close() or a newer connect) or a
    // newer attempt began.
    const bool superseded = m_opening != socket || attempt != m_attempt;
    // Only the still-current attempt clears m_opening, so a superseded one leaves the newer socket
    // in place.
    if (!superseded) {
        m_opening = nullptr;
    }
    if (!open || superseded) {
        QString error = socket ? socket->errorString() : QStringLiteral("socket destroyed");
        // A socket that did connect but was overtaken reports "connection superseded" instead of
        // the socket's error text.
        if (open && superseded) {
            error = QStringLiteral("connection superseded");
        }
        if (socket) {
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
        }
        qCWarning(lcSignaling).noquote()
            << QStringLiteral("[SignalingChannel] WebSocket connection failed: ") + error;
        if (onError) {
            try {
                // The callback's own exceptions are logged and swallowed, so the SignalingError
                // below is still thrown.
                onError(error);
            } catch (...) {
                qCWarning(lcSignaling) << "error callback threw";
            }
        }
        if (!superseded) {
            // A failed current attempt runs closeSocket to clear callbacks and any socket. A
            // superseded one skips it, so the newer connect is not undone.
            co_await closeSocket();
        }
        // Every failure path ends here: the caller sees the error as a SignalingError.
        throw SignalingError(error.toStdString());
    }

    qCInfo(lcSignaling).noquote()
        << QStringLiteral("[SignalingChannel] WebSocket connected (%1)").arg(role);
    m_socket = socket;
    // The callbacks are installed only after the socket is connected, so a failed connect leaves
    // the previous ones cleared.
    m_onMessage = std::move(onMessage);
    m_onError = std::move(onError);
    listen(socket, role);
}

void SignalingChannel::listen(QWebSocket* socket, const QString& role) {
    Q_UNUSED(role);
    // Each connection uses the socket as its context, so it ends when the socket is deleted. The
    // lambdas capture this, and releaseSocket disconnects them before the callbacks are cleared.
    m_subscription.append(QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                                           [this](const QString& text) { handleFrame(text); }));
    // Binary frames are not part of the protocol: ignored without a log line.
    m_subscription.append(
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         socket, [this, socket](QAbstractSocket::SocketError code) {
                             // The server dropping the connection is the end of the stream, not an
                             // error.
                             if (code == QAbstractSocket::RemoteHostClosedError) {
                                 return;
                             }
                             // Other stream errors go to the error callback but do not close or
                             // clear the socket.
                             const QString error = socket->errorString();
                             qCWarning(lcSignaling).noquote()
                                 << QStringLiteral("[SignalingChannel] Stream error: ") + error;
                             if (m_onError) {
                                 try {
                                     m_onError(error);
                                 } catch (...) {
                                     qCWarning(lcSignaling) << "error callback threw";
                                 }
                             }
                         }));
    // Only logged: m_socket is not cleared, so isOpen() stays true until close() or a new connect.
    m_subscription.append(QObject::connect(socket, &QWebSocket::disconnected, socket, [] {
        qCInfo(lcSignaling).noquote() << QStringLiteral("[SignalingChannel] Stream closed");
    }));
}

void SignalingChannel::handleFrame(const QString& text) {
    try {
        // Wrapped in a list so a bare number or text decodes too and is ignored like an
        // array, rather than reported as malformed.
        QJsonParseError parseError{};
        // For example, text "5" becomes "[5]", one non-object value, and is dropped. "1,2" gives
        // two values and is reported as not one JSON value. Broken JSON is reported with the
        // parser's error text.
        const QJsonDocument document = QJsonDocument::fromJson(
            QByteArrayLiteral("[") + text.toUtf8() + QByteArrayLiteral("]"), &parseError);
        if (parseError.error != QJsonParseError::NoError || document.array().size() != 1) {
            throw MessageFormatError(parseError.error != QJsonParseError::NoError
                                         ? parseError.errorString().toStdString()
                                         : std::string("not one JSON value"));
        }
        const QJsonValue value = document.array().first();
        // Arrays, numbers, text and null are dropped silently.
        if (!value.isObject()) {
            return;
        }
        const QJsonObject message = value.toObject();
        const std::optional<QString> type = signaling::messageType(message);
        qCInfo(lcSignaling).noquote() << QStringLiteral("[SignalingChannel] Received: type=") +
                                             type.value_or(QStringLiteral("null"));
        // Keep the callback alive even if it closes or reconnects this channel.
        const MessageCallback callback = m_onMessage;
        if (callback) {
            callback(message);
        }
    } catch (const std::exception& error) {
        qCWarning(lcSignaling).noquote()
            << QStringLiteral("[SignalingChannel] JSON parse error: ") +
                   QString::fromUtf8(error.what());
    } catch (...) {
        qCWarning(lcSignaling).noquote()
            << QStringLiteral("[SignalingChannel] JSON parse error: unknown error");
    }
}

void SignalingChannel::send(const WireJson& message) {
    QString type = QStringLiteral("null");
    // The type is read only for the log line; a missing or non-text type logs as "null".
    if (auto it = message.find("type"); it != message.end() && it->is_string()) {
        type = QString::fromStdString(it->get<std::string>());
    }
    const QByteArray text = toWire(message);
    qCInfo(lcSignaling).noquote() << QStringLiteral("[SignalingChannel] Sending: type=") + type;
    // Without an installed socket the message is dropped silently, including while a connect is
    // still opening.
    if (m_socket) {
        m_socket->sendTextMessage(QString::fromUtf8(text));
    }
}

void SignalingChannel::releaseSocket() {
    // Detaches the signal handlers and drops the callbacks, but leaves both socket pointers as
    // they are.
    for (const auto& connection : m_subscription) {
        QObject::disconnect(connection);
    }
    m_subscription.clear();
    m_onMessage = nullptr;
    m_onError = nullptr;
}

QCoro::Task<> SignalingChannel::close() {
    // Also ends a connect() that is still waiting for its predecessor's socket to close.
    ++m_attempt;
    co_await closeSocket();
}

QCoro::Task<> SignalingChannel::closeSocket() {
    // Releasing first means no message or error callback runs while the socket closes.
    releaseSocket();
    if (QPointer<QWebSocket> opening = std::exchange(m_opening, nullptr)) {
        // A connect still waiting for its socket fails with this abort.
        opening->abort();
    }
    QPointer<QWebSocket> socket = std::exchange(m_socket, nullptr);
    if (!socket) {
        co_return;
    }
    // A connecting or connected socket is closed gracefully first; an unconnected one goes
    // straight to abort and deletion.
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        Waiter closing;
        closing.on(socket.data(), &QWebSocket::disconnected);
        socket->close();
        // The wait is skipped when disconnected already fired inside close(), or the socket is
        // gone or already unconnected. Otherwise it lasts until disconnected arrives or kCloseWait
        // (2000 ms) passes.
        if (!closing.woken() && socket && socket->state() != QAbstractSocket::UnconnectedState) {
            closing.after(kCloseWait);
            co_await closing;
        }
    }
    // The socket is aborted and deleted later whether it closed cleanly or the wait ran out.
    if (socket) {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace kivo
