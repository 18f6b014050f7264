/*
 * Exercises SignalingChannel against a development relay server, plus raw QWebSocket peers that
 * send frames the channel itself never produces. init builds a fresh server profile with a 100 ms
 * grace period and one session, and cleanup drops it, so each test starts on an empty relay. Inbox
 * gathers what a channel's message and error callbacks deliver. rawSocket opens a plain socket on
 * the relay. SilentWebSocketServer accepts the WebSocket handshake and then never reads, so a
 * close from the client cannot complete. Channel coroutines are driven to completion with runTask,
 * and effects on the relay are awaited with the QTRY_ checks.
 */
#include "DevServer.h"
#include "Relay.h"
#include "RunTask.h"
#include "ServerProfile.h"
#include "SessionRoutes.h"
#include "core/AccessToken.h"
#include "core/Async.h"
#include "core/Preferences.h"
#include "remote/SignalingChannel.h"
#include "remote/SignalingMessages.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <memory>

using namespace std::chrono_literals;
using namespace kivo;
namespace sig = kivo::signaling;

namespace {

// Collects what one channel side receives.
struct Inbox {
    QList<QJsonObject> messages;
    QStringList errors;
    // The lambda captures this, so the Inbox must outlive any channel that can still call it.
    SignalingChannel::MessageCallback onMessage() {
        return [this](const QJsonObject& m) { messages.append(m); };
    }
    SignalingChannel::ErrorCallback onError() {
        return [this](const QString& e) { errors.append(e); };
    }
    // A message without a string type field gives an empty string here, which
    // malformedFramesAreDropped relies on.
    QStringList types() const {
        QStringList out;
        for (const auto& m : messages) {
            out.append(m.value(QStringLiteral("type")).toString());
        }
        return out;
    }
};

// A raw socket on the relay, to send frames the product never sends.
std::unique_ptr<QWebSocket> rawSocket(const QUrl& url) {
    // Returns null when the connected signal does not arrive within 5 seconds, and callers check
    // for that with QVERIFY.
    auto socket = std::make_unique<QWebSocket>();
    QSignalSpy connected(socket.get(), &QWebSocket::connected);
    socket->open(url);
    if (!connected.wait(5000)) {
        return nullptr;
    }
    return socket;
}

// A WebSocket server that completes the opening handshake and then ignores everything,
// the close frame included: closing a socket to it waits until the close gives up.
class SilentWebSocketServer {
public:
    SilentWebSocketServer() {
        // Each accepted socket gets its own readyRead handler. The socket itself is the connection
        // context, so the handler goes away with it.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const QByteArray request = socket->readAll();
                    // A request without the key header gets no reply, and neither does any data
                    // that arrives after the upgrade.
                    const int at = request.indexOf("Sec-WebSocket-Key: ");
                    if (at < 0 || socket->property("upgraded").toBool()) {
                        return;
                    }
                    // 19 is the length of "Sec-WebSocket-Key: ", and the key value runs to the end
                    // of that header line.
                    const QByteArray key =
                        request.mid(at + 19, request.indexOf("\r\n", at) - at - 19).trimmed();
                    // The accept value is the base64 SHA-1 of the key joined with the fixed GUID
                    // that the WebSocket handshake defines. The client checks this value before it
                    // reports connected.
                    const QByteArray accept =
                        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                 QCryptographicHash::Sha1)
                            .toBase64();
                    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                  "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                  accept + "\r\n\r\n");
                    socket->setProperty("upgraded", true);
                    // From now on nothing is read: what the client writes piles up.
                    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
                    // A one-byte read buffer stops Qt from draining the socket. The kernel buffers
                    // then fill up, and the client's writes stall.
                    socket->setReadBufferSize(1);
                });
            }
        });
        // Listening without a port picks a free one, and baseUrl reads it back.
        m_server.listen(QHostAddress::LocalHost);
    }
    QString baseUrl() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
};

} // namespace

class TestSignalingChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void sendBeforeConnectIsDropped();
    void connectFailureReportsAndThrows();
    void forwardsBothWaysInOrder();
    void malformedFramesAreDropped();
    void reconnectClosesOldSocket();
    void closeOrNewerConnectCancelsAWaitingConnect_data();
    void closeOrNewerConnectCancelsAWaitingConnect();
    void streamEndKeepsChannelRecorded();
    void unknownSessionIsRefused();
    void peerDisconnectedAfterGrace();
    void returnWithinGraceIsSilent();
    void viewerTakeOverGetsSnapshot();
    void relayForwardsMalformedHostFramesUnchanged();

private:
    std::unique_ptr<test::ServerProfile> m_profile;
    QString m_sessionId;
};

void TestSignalingChannel::init() {
    m_profile = std::make_unique<test::ServerProfile>();
    QVERIFY(m_profile->ok());
    // A short grace period keeps the departure tests fast, and returnWithinGraceIsSilent raises
    // it.
    devserver::relay(*m_profile->server).setGracePeriod(100ms);
    m_sessionId = devserver::sessionStore(*m_profile->server).create(QStringLiteral("hk")).id;
}

void TestSignalingChannel::cleanup() {
    m_profile.reset();
}

void TestSignalingChannel::sendBeforeConnectIsDropped() {
    SignalingChannel channel;
    // send logs the message type even when no socket is open, then drops the message.
    QTest::ignoreMessage(QtInfoMsg, "[SignalingChannel] Sending: type=offer");
    channel.send(sig::offer(QStringLiteral("x")));
    QVERIFY(!channel.isOpen());
    test::runTask(channel.close()); // safe when nothing is open
}

void TestSignalingChannel::connectFailureReportsAndThrows() {
    // The test expects the connection to port 1 to fail.
    test::setApiBaseUrl(QStringLiteral("http://127.0.0.1:1"));
    SignalingChannel channel;
    Inbox inbox;
    QTest::ignoreMessage(QtInfoMsg,
                         "[SignalingChannel] Connecting to ws://127.0.0.1:1/ws/remote/s?role=host");
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression("^\\[SignalingChannel\\] WebSocket connection failed: .+"));
    // A failure reaches both paths: the error callback runs once, and connect throws
    // SignalingError.
    QVERIFY_THROWS_EXCEPTION(
        SignalingError, test::runTask(channel.connect(QStringLiteral("s"), QStringLiteral("host"),
                                                      inbox.onMessage(), inbox.onError())));
    QCOMPARE(inbox.errors.size(), 1);
    QVERIFY(!channel.isOpen());
}

void TestSignalingChannel::forwardsBothWaysInOrder() {
    SignalingChannel host;
    SignalingChannel viewer;
    Inbox hostInbox;
    Inbox viewerInbox;
    QTest::ignoreMessage(QtInfoMsg, "[SignalingChannel] WebSocket connected (host)");
    test::runTask(host.connect(m_sessionId, QStringLiteral("host"), hostInbox.onMessage(),
                               hostInbox.onError()));
    test::runTask(viewer.connect(m_sessionId, QStringLiteral("viewer"), viewerInbox.onMessage(),
                                 viewerInbox.onError()));
    QTRY_COMPARE(devserver::relay(*m_profile->server).connectedSides(m_sessionId), 2);

    // The false flag adds no field, so the host sees only the type and the code.
    viewer.send(sig::connectRequest(QStringLiteral("1234567"), false));
    // Twenty candidates are sent back to back and must arrive in the order sent, which is checked
    // index by index below.
    for (int i = 0; i < 20; ++i) {
        host.send(sig::ice({QStringLiteral("candidate:%1").arg(i), QStringLiteral("0"), 0}, true));
    }
    QTRY_COMPARE(viewerInbox.messages.size(), 20);
    QTRY_COMPARE(hostInbox.messages.size(), 1);
    QCOMPARE(hostInbox.messages[0],
             QJsonDocument::fromJson(R"({"type":"connect-request","code":"1234567"})").object());
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(viewerInbox.messages[i].value(QStringLiteral("candidate")).toString(),
                 QStringLiteral("candidate:%1").arg(i));
    }
    test::runTask(host.close());
    test::runTask(viewer.close());
    QVERIFY(hostInbox.errors.isEmpty());
}

void TestSignalingChannel::malformedFramesAreDropped() {
    SignalingChannel host;
    Inbox inbox;
    // A handler that throws is caught like a parse error and the channel stays open.
    SignalingChannel::MessageCallback handler = [&inbox](const QJsonObject& m) {
        if (m.value(QStringLiteral("type")).toString() == QLatin1String("boom")) {
            throw std::runtime_error("handler failed");
        }
        inbox.messages.append(m);
    };
    test::runTask(host.connect(m_sessionId, QStringLiteral("host"), handler, inbox.onError()));
    // The viewer side is a raw socket, so it can send binary frames and frames that are not
    // objects.
    auto viewer = rawSocket(buildSignalingUri(m_sessionId, QStringLiteral("viewer")));
    QVERIFY(viewer);
    QTRY_COMPARE(devserver::relay(*m_profile->server).connectedSides(m_sessionId), 2);

    const QRegularExpression parseError(
        QStringLiteral("^\\[SignalingChannel\\] JSON parse error: .+"));
    QTest::ignoreMessage(QtWarningMsg, parseError); // "type" is a number
    QTest::ignoreMessage(QtWarningMsg, parseError); // truncated JSON
    QTest::ignoreMessage(QtInfoMsg, "[SignalingChannel] Received: type=null");
    QTest::ignoreMessage(QtInfoMsg, "[SignalingChannel] Received: type=boom");
    QTest::ignoreMessage(QtWarningMsg, "[SignalingChannel] JSON parse error: handler failed");
    QTest::ignoreMessage(QtInfoMsg, "[SignalingChannel] Received: type=answer");
    // Of these eight frames, only two reach the handler: the object without a type, delivered with
    // a null type, and the final answer. The binary frame, the array and the bare string are not
    // delivered. A non-string type and truncated JSON log parse errors, and the throwing handler
    // is logged the same way.
    viewer->sendBinaryMessage(QByteArrayLiteral(R"({"type":"answer","sdp":"bin"})"));
    viewer->sendTextMessage(QStringLiteral(R"(["answer"])"));
    viewer->sendTextMessage(QStringLiteral(R"("answer")"));
    viewer->sendTextMessage(QStringLiteral(R"({"type":5})"));
    viewer->sendTextMessage(QStringLiteral(R"({"type":)"));
    viewer->sendTextMessage(QStringLiteral(R"({"sdp":"no type"})"));
    viewer->sendTextMessage(QStringLiteral(R"({"type":"boom"})"));
    // A huge number and markup inside a value pass through untouched, and the sdp is compared
    // verbatim below.
    viewer->sendTextMessage(QStringLiteral(R"({"type":"answer","sdp":"<b>ok</b>","n":1e308})"));

    QTRY_COMPARE(inbox.messages.size(), 2);
    // The short wait catches any late extra delivery before the exact list is checked.
    QTest::qWait(50);
    QCOMPARE(inbox.types(), (QStringList{QString(), QStringLiteral("answer")}));
    QCOMPARE(inbox.messages[1].value(QStringLiteral("sdp")).toString(),
             QStringLiteral("<b>ok</b>"));
    QVERIFY(host.isOpen());
}

void TestSignalingChannel::reconnectClosesOldSocket() {
    SignalingChannel viewer;
    Inbox first;
    Inbox second;
    test::runTask(
        viewer.connect(m_sessionId, QStringLiteral("viewer"), first.onMessage(), first.onError()));
    auto host = rawSocket(buildSignalingUri(m_sessionId, QStringLiteral("host")));
    QVERIFY(host);
    QTRY_COMPARE(devserver::relay(*m_profile->server).connectedSides(m_sessionId), 2);
    // Connecting again on the same channel replaces the first socket, and the relay still counts
    // two sides.
    test::runTask(viewer.connect(m_sessionId, QStringLiteral("viewer"), second.onMessage(),
                                 second.onError()));
    QTRY_COMPARE(devserver::relay(*m_profile->server).connectedSides(m_sessionId), 2);
    host->sendTextMessage(QStringLiteral(R"({"type":"offer","sdp":"x"})"));
    QTRY_COMPARE(second.messages.size(), 1);
    QTest::qWait(50);
    // Once replaced, the callbacks of the first connect are no longer called.
    QVERIFY(first.messages.isEmpty());
    // The viewer came back at once: the host hears of no departure.
    QTest::qWait(200);
    QCOMPARE(host->isValid(), true);
}

void TestSignalingChannel::closeOrNewerConnectCancelsAWaitingConnect_data() {
    QTest::addColumn<bool>("newerConnect"); // else the owner closes
    QTest::newRow("owner closes") << false;
    QTest::newRow("newer connect") << true;
}

void TestSignalingChannel::closeOrNewerConnectCancelsAWaitingConnect() {
    QFETCH(bool, newerConnect);
    SilentWebSocketServer server;
    test::setApiBaseUrl(server.baseUrl());
    SignalingChannel viewer;
    Inbox inbox;
    test::runTask(viewer.connect(QStringLiteral("s"), QStringLiteral("viewer"), inbox.onMessage(),
                                 inbox.onError()));
    QVERIFY(viewer.isOpen());
    // More than the transport buffers hold: the first socket cannot finish closing.
    WireJson bulk = WireJson::object();
    bulk["type"] = "bulk";
    // The message carries 32 MiB of payload.
    bulk["data"] = std::string(32 * 1024 * 1024, 'x');
    viewer.send(bulk);
    // This connect waits for the first socket's close...
    bool olderDone = false;
    bool olderFailed = false;
    // startTask runs the coroutine up to its first suspension, where connect waits for the stuck
    // socket to close. The flags record how it ends.
    startTask([&]() -> QCoro::Task<> {
        try {
            co_await viewer.connect(QStringLiteral("s"), QStringLiteral("viewer"),
                                    inbox.onMessage(), inbox.onError());
        } catch (const SignalingError&) {
            olderFailed = true;
        }
        olderDone = true;
    });
    QVERIFY(!olderDone);
    // ...while the owner closes the channel or connects anew.
    if (newerConnect) {
        test::runTask(viewer.connect(QStringLiteral("s"), QStringLiteral("viewer"),
                                     inbox.onMessage(), inbox.onError()));
    } else {
        test::runTask(viewer.close());
    }
    // Once superseded, the waiting connect must give up within 5 seconds by throwing
    // SignalingError.
    QTRY_VERIFY_WITH_TIMEOUT(olderDone, 5000);
    QVERIFY(olderFailed);
    // Only the newest wish stands: closed, or the newer connection open.
    QCOMPARE(viewer.isOpen(), newerConnect);
    // Closing is harmless when nothing is open, so this serves both rows.
    test::runTask(viewer.close());
}

void TestSignalingChannel::streamEndKeepsChannelRecorded() {
    SignalingChannel host;
    Inbox inbox;
    test::runTask(
        host.connect(m_sessionId, QStringLiteral("host"), inbox.onMessage(), inbox.onError()));
    QVERIFY(host.isConnected());
    QTest::ignoreMessage(QtInfoMsg, "[SignalingChannel] Stream closed");
    // Resetting the profile destroys the dev server and its relay while the channel is connected.
    m_profile->server.reset(); // the relay goes away
    QTest::qWait(300);
    QVERIFY(host.isOpen()); // only close() forgets the socket
    // isConnected follows the live socket and turns false once the stream ends, while isOpen still
    // reports that a socket is held.
    QTRY_VERIFY(!host.isConnected());
    QVERIFY(inbox.messages.isEmpty());
    test::runTask(host.close());
    QVERIFY(!host.isOpen());
}

void TestSignalingChannel::unknownSessionIsRefused() {
    const auto refused = [](const QUrl& url) {
        QWebSocket socket;
        QSignalSpy gone(&socket, &QWebSocket::disconnected);
        socket.open(url);
        // A refusal means the relay closes with the policy-violation code within 5 seconds.
        return gone.wait(5000) && socket.closeCode() == QWebSocketProtocol::CloseCodePolicyViolated;
    };
    QVERIFY(
        refused(buildSignalingUri(QStringLiteral("no-such-session"), QStringLiteral("viewer"))));
    // A known session with an unknown role is refused the same way, and neither attempt counts as
    // a side.
    QVERIFY(refused(buildSignalingUri(m_sessionId, QStringLiteral("admin"))));
    QCOMPARE(devserver::relay(*m_profile->server).connectedSides(m_sessionId), 0);
}

void TestSignalingChannel::peerDisconnectedAfterGrace() {
    SignalingChannel host;
    Inbox hostInbox;
    test::runTask(host.connect(m_sessionId, QStringLiteral("host"), hostInbox.onMessage(),
                               hostInbox.onError()));
    {
        SignalingChannel viewer;
        Inbox viewerInbox;
        test::runTask(viewer.connect(m_sessionId, QStringLiteral("viewer"), viewerInbox.onMessage(),
                                     viewerInbox.onError()));
        QTRY_COMPARE(devserver::relay(*m_profile->server).connectedSides(m_sessionId), 2);
        // Even after a deliberate close, the relay waits out the 100 ms grace before telling the
        // host.
        test::runTask(viewer.close());
    }
    // At 30 ms the grace period has not yet run out.
    QTest::qWait(30);
    QVERIFY(hostInbox.messages.isEmpty()); // still within the grace period
    QTRY_COMPARE(hostInbox.messages.size(), 1);
    QCOMPARE(hostInbox.messages[0],
             QJsonDocument::fromJson(R"({"type":"peer-disconnected","role":"viewer"})").object());
}

void TestSignalingChannel::returnWithinGraceIsSilent() {
    devserver::relay(*m_profile->server).setGracePeriod(1000ms);
    SignalingChannel host;
    Inbox hostInbox;
    test::runTask(host.connect(m_sessionId, QStringLiteral("host"), hostInbox.onMessage(),
                               hostInbox.onError()));
    SignalingChannel viewer;
    Inbox viewerInbox;
    test::runTask(viewer.connect(m_sessionId, QStringLiteral("viewer"), viewerInbox.onMessage(),
                                 viewerInbox.onError()));
    QTRY_COMPARE(devserver::relay(*m_profile->server).connectedSides(m_sessionId), 2);
    test::runTask(viewer.close());
    // Waiting for the count to drop to one makes sure the departure was registered before the
    // viewer returns.
    QTRY_COMPARE(devserver::relay(*m_profile->server).connectedSides(m_sessionId), 1);
    test::runTask(viewer.connect(m_sessionId, QStringLiteral("viewer"), viewerInbox.onMessage(),
                                 viewerInbox.onError()));
    // 1200 ms is longer than the 1000 ms grace, so any departure notice would have arrived by now.
    QTest::qWait(1200);
    QVERIFY(hostInbox.messages.isEmpty());
}

void TestSignalingChannel::viewerTakeOverGetsSnapshot() {
    SignalingChannel host;
    Inbox hostInbox;
    test::runTask(host.connect(m_sessionId, QStringLiteral("host"), hostInbox.onMessage(),
                               hostInbox.onError()));
    SignalingChannel first;
    Inbox firstInbox;
    test::runTask(first.connect(m_sessionId, QStringLiteral("viewer"), firstInbox.onMessage(),
                                firstInbox.onError()));
    QTRY_COMPARE(devserver::relay(*m_profile->server).connectedSides(m_sessionId), 2);
    // Five messages go to the first viewer: a decision, two offers and two candidates, one of
    // which has no mid or line index.
    host.send(sig::connectDecision(true));
    host.send(sig::offer(QStringLiteral("old")));
    host.send(sig::offer(QStringLiteral("sdp-1")));
    host.send(sig::ice({QStringLiteral("candidate:a"), QStringLiteral("0"), 0}, true));
    host.send(sig::ice({QStringLiteral("candidate:b"), std::nullopt, std::nullopt}, true));
    QTRY_COMPARE(firstInbox.messages.size(), 5);
    // The first viewer saw the offer itself: no snapshot for it.
    QVERIFY(!firstInbox.types().contains(QStringLiteral("snapshot")));

    // Another window of the viewer takes the session over and is approved silently.
    SignalingChannel second;
    Inbox secondInbox;
    test::runTask(second.connect(m_sessionId, QStringLiteral("viewer"), secondInbox.onMessage(),
                                 secondInbox.onError()));
    // The true flag marks a take-over, and this request is the only message the host receives.
    second.send(sig::connectRequest(QStringLiteral("1234567"), true));
    QTRY_COMPARE(hostInbox.messages.size(), 1);
    host.send(sig::connectDecision(true));
    // After approval, the new viewer gets the decision and then a snapshot rebuilt from what the
    // host sent earlier.
    QTRY_COMPARE(secondInbox.messages.size(), 2);
    QCOMPARE(secondInbox.types(),
             (QStringList{QStringLiteral("connect-decision"), QStringLiteral("snapshot")}));
    const auto snapshot = sig::readSnapshot(secondInbox.messages[1]);
    // Only the latest offer is kept: "old" was replaced by "sdp-1".
    QCOMPARE(snapshot.offer, QStringLiteral("sdp-1"));
    // Candidates keep their order, and the missing mid and line index stay missing.
    QCOMPARE(snapshot.hostIce, (QList<PendingIceCandidate>{
                                   {QStringLiteral("candidate:a"), QStringLiteral("0"), 0},
                                   {QStringLiteral("candidate:b"), std::nullopt, std::nullopt}}));
    // The replaced first socket heard nothing more and the host no departure.
    QTest::qWait(250);
    QCOMPARE(firstInbox.messages.size(), 5);
    QCOMPARE(hostInbox.messages.size(), 1);
}

void TestSignalingChannel::relayForwardsMalformedHostFramesUnchanged() {
    auto host = rawSocket(buildSignalingUri(m_sessionId, QStringLiteral("host")));
    QVERIFY(host);
    QStringList received;
    auto viewer = std::make_unique<QWebSocket>();
    connect(viewer.get(), &QWebSocket::textMessageReceived, this,
            [&received](const QString& text) { received.append(text); });
    QSignalSpy connected(viewer.get(), &QWebSocket::connected);
    viewer->open(buildSignalingUri(m_sessionId, QStringLiteral("viewer")));
    QVERIFY(connected.wait(5000));
    QTRY_COMPARE(devserver::relay(*m_profile->server).connectedSides(m_sessionId), 2);
    const QStringList frames{
        QStringLiteral(R"({"type":"offer","sdp":5})"),
        QStringLiteral(R"([1,2])"),
        QStringLiteral(R"({"type":"ice","candidate":null,"sdpMLineIndex":"x"})"),
        QStringLiteral(R"({"type":"ice","candidate":"c","sdpMid":7,"sdpMLineIndex":1.5})"),
        QStringLiteral(R"({"type":"connect-decision","approved":"true"})"),
        QStringLiteral(R"({"type":1e999})"),
        QStringLiteral(R"({"type":)"),
        QStringLiteral(R"({"type":"connect-decision","approved":true})"),
    };
    // The binary frame never shows up among the text messages received. Only the text frames are
    // expected, exactly as sent.
    host->sendBinaryMessage(QByteArrayLiteral(R"({"type":"offer","sdp":"bin"})"));
    for (const QString& frame : frames) {
        host->sendTextMessage(frame);
    }
    // Every text frame, however malformed, reaches the viewer in order.
    QTRY_COMPARE(received.size(), frames.size());
    QTest::qWait(50);
    // No offer on record (the only offer's sdp was not text): no snapshot follows.
    QCOMPARE(received, frames);
}

QTEST_GUILESS_MAIN(TestSignalingChannel)
#include "tst_signalingchannel.moc"
