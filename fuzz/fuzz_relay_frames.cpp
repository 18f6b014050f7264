// The devserver's relay with a host and a viewer socket of one session. Each line is one
// frame: "v" before it sends it from the viewer, "b" as a binary frame from the host,
// anything else is the host's text. Every text frame reaches the other side unchanged and
// in order (the relay adds only its "snapshot"), binary frames go nowhere, and no socket
// is closed.

#include "FuzzSupport.h"

#include "DevServer.h"
#include "Relay.h"
#include "SessionRoutes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QUrl>
#include <QWebSocket>

using namespace kivo;

namespace {

constexpr int kDeliveryMs = 5000;

struct Side {
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    QStringList received;
    QList<QByteArray> binary;
    QStringList sent;
};

bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(kDeliveryMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

devserver::DevServer& server() {
    static devserver::DevServer* shared = [] {
        auto* made = new devserver::DevServer;
        if (made->listen() == 0) {
            fuzz::fail("devserver does not listen", __FILE__, __LINE__);
        }
        return made;
    }();
    return *shared;
}

void join(Side& side, const QString& sessionId, const char* role) {
    QObject::connect(side.socket.get(), &QWebSocket::textMessageReceived, side.socket.get(),
                     [&side](const QString& text) { side.received.append(text); });
    QObject::connect(side.socket.get(), &QWebSocket::binaryMessageReceived, side.socket.get(),
                     [&side](const QByteArray& data) { side.binary.append(data); });
    side.socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/remote/%2?role=%3")
                               .arg(server().port())
                               .arg(sessionId, QLatin1String(role))));
    KIVO_FUZZ_CHECK(
        waitFor([&side] { return side.socket->state() == QAbstractSocket::ConnectedState; }));
}

// What `to` received is what `from` sent, with the relay's snapshots in between.
void checkForwarded(const Side& from, const Side& to) {
    qsizetype next = 0;
    for (const QString& text : to.received) {
        if (next < from.sent.size() && text == from.sent[next]) {
            ++next;
            continue;
        }
        const QJsonObject extra = QJsonDocument::fromJson(text.toUtf8()).object();
        KIVO_FUZZ_CHECK(extra.value(QStringLiteral("type")) == QStringLiteral("snapshot"));
    }
    KIVO_FUZZ_CHECK(next == from.sent.size());
    KIVO_FUZZ_CHECK(to.binary.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString sessionId =
        devserver::sessionStore(server()).create(QStringLiteral("fuzz-host")).id;
    Side host;
    Side viewer;
    join(host, sessionId, "host");
    join(viewer, sessionId, "viewer");
    // Both placed by the relay, so nothing sent meets an empty side.
    KIVO_FUZZ_CHECK(
        waitFor([&] { return devserver::relay(server()).connectedSides(sessionId) == 2; }));
    for (const QByteArray& line : fuzz::messagesOf(data, size)) {
        if (line.front() == 'b') {
            host.socket->sendBinaryMessage(line.mid(1));
            continue;
        }
        Side& from = line.front() == 'v' ? viewer : host;
        const QString text = QString::fromUtf8(line.front() == 'v' ? line.mid(1) : line);
        from.sent.append(text);
        from.socket->sendTextMessage(text);
    }
    // A last frame each way: once it has arrived, everything sent before it has.
    static int inputs = 0;
    const QString end = QStringLiteral("{\"type\":\"end-of-input\",\"n\":%1}").arg(++inputs);
    for (Side* side : {&host, &viewer}) {
        side->sent.append(end);
        side->socket->sendTextMessage(end);
    }
    KIVO_FUZZ_CHECK(
        waitFor([&] { return host.received.contains(end) && viewer.received.contains(end); }));
    checkForwarded(host, viewer);
    checkForwarded(viewer, host);
    KIVO_FUZZ_CHECK(host.socket->state() == QAbstractSocket::ConnectedState);
    KIVO_FUZZ_CHECK(viewer.socket->state() == QAbstractSocket::ConnectedState);
    host.socket->close();
    viewer.socket->close();
    waitFor([&] {
        return host.socket->state() == QAbstractSocket::UnconnectedState &&
               viewer.socket->state() == QAbstractSocket::UnconnectedState;
    });
    return 0;
}
