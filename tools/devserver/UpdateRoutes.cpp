/*
 * Serves the updater's version check and file downloads with timing that tests control. Each route
 * builds a Download description, either from the required-version answer or from the download set
 * for the name, and hands it with the responder to a Streamer. The Streamer owns itself: it waits
 * the delay, writes the status line and headers, writes the body in steps, and deletes itself when
 * finished or when its socket is gone. Tests configure UpdateRoutes through updateRoutesOf and
 * read the counter and recorded headers the routes fill.
 */
#include "UpdateRoutes.h"

#include "DevServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace kivo::devserver {

namespace {

// For example, true is written as "[true]" and becomes "true"; a string keeps its quotes.
QByteArray jsonBytes(const QJsonValue& value) {
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    }
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    }
    // A bare value: the element of a one-element array without its brackets.
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// Streams one answer over time: the responder writes straight to the socket, so the body
// can pause, trickle or stop short of its Content-Length.
class Streamer : public QObject {
public:
    // Without a socket m_socket stays null, so sendHead deletes the streamer without writing
    // anything.
    Streamer(QHttpServerResponder&& responder, UpdateRoutes::Download download)
        : m_responder(std::move(responder)), m_download(std::move(download)) {
        if (QTcpSocket* socket = m_responder.socket()) {
            m_socket = socket;
            connect(socket, &QObject::destroyed, this, [this] { deleteLater(); });
        }
    }

    // Even a zero delay goes through the event loop, so the route handler returns before any byte
    // is written.
    void run() {
        QTimer::singleShot(m_download.delay, this, [this] { sendHead(); });
    }

private:
    void sendHead() {
        if (!m_socket) {
            deleteLater();
            return;
        }
        m_responder.writeStatusLine(
            static_cast<QHttpServerResponder::StatusCode>(m_download.status));
        m_responder.writeHeader("Content-Type", m_download.contentType);
        // The full body size is announced even when cutAfter is smaller, so the client sees a body
        // that ends short.
        m_responder.writeHeader("Content-Length", QByteArray::number(m_download.body.size()));
        m_responder.writeHeader("Connection", "close");
        sendMore();
    }

    void sendMore() {
        if (!m_socket) {
            deleteLater();
            return;
        }
        // cutAfter is clamped to the body size. Example: a 1000-byte body, cutAfter 300 and
        // trickleBytes 100 gives three writes of 100 bytes, trickleEvery apart, then a flush and a
        // disconnect.
        const qsizetype end =
            m_download.cutAfter ? std::min<qsizetype>(*m_download.cutAfter, m_download.body.size())
                                : m_download.body.size();
        qsizetype step = end - m_sent;
        // With trickleBytes 0, the whole remainder goes out in one write.
        if (m_download.trickleBytes > 0) {
            step = std::min<qsizetype>(step, m_download.trickleBytes);
        }
        // The first write also ends the headers, so it happens even for an empty body.
        if (step > 0 || !m_bodyStarted) {
            m_responder.writeBody(m_download.body.constData() + m_sent, step);
            m_sent += step;
            m_bodyStarted = true;
        }
        if (m_sent < end) {
            // The timer is tied to this object, so a pending step is dropped once the streamer is
            // deleted.
            QTimer::singleShot(m_download.trickleEvery, this, [this] { sendMore(); });
            return;
        }
        if (m_download.cutAfter) {
            // The flush comes before the disconnect so the bytes already written reach the socket.
            m_socket->flush();
            m_socket->disconnectFromHost();
        }
        deleteLater();
    }

    QHttpServerResponder m_responder;
    UpdateRoutes::Download m_download;
    // Becomes null when the socket is destroyed, which every step checks before writing.
    QPointer<QTcpSocket> m_socket;
    qsizetype m_sent = 0;
    bool m_bodyStarted = false;
};

} // namespace

UpdateRoutes::UpdateRoutes(DevServer* server)
    : QObject(server), m_requiredAnswer(QJsonObject{{QStringLiteral("minimum"), QJsonValue()}}) {}

void UpdateRoutes::setRequiredVersionAnswer(const QJsonValue& answer, int status,
                                            std::chrono::milliseconds delay) {
    m_requiredAnswer = answer;
    m_requiredStatus = status;
    m_requiredDelay = delay;
}

void UpdateRoutes::setDownload(const QString& name, Download download) {
    m_downloads.insert(name, std::move(download));
}

UpdateRoutes& updateRoutesOf(DevServer& server) {
    return *server.findChild<UpdateRoutes*>(QString(), Qt::FindDirectChildrenOnly);
}

void DevServer::registerUpdateRoutes() {
    auto* routes = new UpdateRoutes(this);
    m_http.route(QStringLiteral("/api/portal/me/required-desktop-version"),
                 QHttpServerRequest::Method::Get,
                 [routes](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                     // Counted before the token check, so rejected requests count too.
                     ++routes->m_requiredRequests;
                     UpdateRoutes::Download answer;
                     const QByteArray auth = request.value("Authorization");
                     // Needs "Bearer " followed by at least one character; "Bearer " alone is
                     // rejected. The 401 goes out with an empty body and no delay.
                     if (!auth.startsWith("Bearer ") || auth.size() <= 7) {
                         answer.status = 401;
                     } else {
                         answer.status = routes->m_requiredStatus;
                         answer.body = jsonBytes(routes->m_requiredAnswer);
                         answer.delay = routes->m_requiredDelay;
                     }
                     answer.contentType = "application/json";
                     (new Streamer(std::move(responder), answer))->run();
                 });
    m_http.route(QStringLiteral("/downloads/<arg>"), QHttpServerRequest::Method::Get,
                 [routes](const QString& name, const QHttpServerRequest& request,
                          QHttpServerResponder&& responder) {
                     QHash<QByteArray, QByteArray> headers;
                     for (const auto& [key, value] : request.headers()) {
                         // Names are lower-cased; of two headers with the same name, the later one
                         // is kept.
                         headers.insert(key.toLower(), value);
                     }
                     routes->m_requests.append(headers);
                     UpdateRoutes::Download answer = routes->m_downloads.value(name);
                     // value() returns a default Download for an unknown name, so contains()
                     // decides, and the default is turned into a plain-text 404.
                     if (!routes->m_downloads.contains(name)) {
                         answer.status = 404;
                         answer.body = "not found";
                         answer.contentType = "text/plain";
                     }
                     (new Streamer(std::move(responder), answer))->run();
                 });
}

} // namespace kivo::devserver
