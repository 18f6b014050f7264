/*
 * Checks ApiClient against a DevServer that is started once in initTestCase, and against two raw
 * local servers that misbehave on purpose. init makes a fresh profile and points the base URL at
 * the DevServer; cases that need another target set it again themselves. failureOf runs a request
 * to completion and hands back the ApiError it throws, so each failure case can check the error's
 * kind. The cases cover the JSON body and bearer header, reading the token on each request, base
 * URL resolution and joining, and the Status, InvalidUrl, Connection, ConnectTimeout,
 * ReceiveTimeout and Decode errors.
 */
#include "DevServer.h"
#include "RunTask.h"
#include "ServerProfile.h"
#include "TempProfile.h"
#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Preferences.h"

#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using kivo::ApiClient;
using kivo::ApiError;

namespace {

// A loopback port whose accept queue is full: the kernel drops further SYNs, so a connect
// hangs exactly like an unreachable server.
class NeverAcceptingPort {
public:
    // The listener binds to port 0 on loopback, so the kernel picks a free port, and listens with
    // a backlog of 0 without ever accepting.
    NeverAcceptingPort() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listener, 0);
        // The port is only known after bind, so it is read back with getsockname.
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Four client connections fill the tiny accept queue; one that does not connect within 200
        // ms still serves its purpose, and the test's own connect then hangs.
        for (int i = 0; i < 4; ++i) {
            auto* s = new QTcpSocket;
            s->connectToHost(QStringLiteral("127.0.0.1"), m_port);
            s->waitForConnected(200);
            m_fillers.append(s);
        }
    }
    // The filler sockets are deleted before the listener closes; they are owned only by this list.
    ~NeverAcceptingPort() {
        qDeleteAll(m_fillers);
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    QList<QTcpSocket*> m_fillers;
};

// Accepts, reads the request, then sends the answer in pieces on a schedule.
class TricklingServer : public QTcpServer {
public:
    // Listens on a free localhost port; each incoming connection drains the request on readyRead
    // and then starts sending the pieces in order.
    TricklingServer(QList<QByteArray> pieces, std::chrono::milliseconds gap)
        : m_pieces(std::move(pieces)), m_gap(gap) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                sendNext(socket, 0);
            });
        });
    }

private:
    // Each piece sends the next one through its own timer, so the gaps run on the event loop and
    // never block the client under test.
    void sendNext(QTcpSocket* socket, int index) {
        if (index >= m_pieces.size()) {
            return;
        }
        // The first piece goes out at once and the later ones after each gap; with the socket as
        // the timer's context, pending sends are dropped if the socket is destroyed.
        QTimer::singleShot(index == 0 ? 0ms : m_gap, socket, [this, socket, index] {
            socket->write(m_pieces.at(index));
            sendNext(socket, index + 1);
        });
    }
    QList<QByteArray> m_pieces;
    std::chrono::milliseconds m_gap;
};

// Only ApiError is caught; any other exception propagates and fails the test, and a request that
// succeeds gives nullopt.
std::optional<ApiError> failureOf(QCoro::Task<QJsonValue> task) {
    try {
        kivo::test::runTask(std::move(task));
    } catch (const ApiError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

class TestApiClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // listen returns the port, so zero means the DevServer did not start.
    void initTestCase() { QVERIFY(m_server.listen() != 0); }
    void init() {
        m_profile = std::make_unique<kivo::test::TempProfile>();
        kivo::test::setApiBaseUrl(m_server.baseUrl());
    }
    void cleanup() { m_profile.reset(); }

    void sendsJsonAndBearer_data() {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<QString>("expectedAuthorization");
        // Both an absent token and an empty one must send no Authorization header at all.
        QTest::newRow("no token") << std::optional<QString>() << QString();
        QTest::newRow("empty token") << std::optional<QString>(QString()) << QString();
        QTest::newRow("token") << std::optional<QString>(QStringLiteral("abc.def"))
                               << QStringLiteral("Bearer abc.def");
    }
    void sendsJsonAndBearer() {
        QFETCH(std::optional<QString>, token);
        QFETCH(QString, expectedAuthorization);
        kivo::setCurrentAccessToken(token);
        ApiClient client;
        const QJsonObject echo =
            kivo::test::runTask(client.post(QStringLiteral("/api/dev/echo"), "{\"a\":1}"))
                .toObject();
        const QJsonObject headers = echo.value(QStringLiteral("headers")).toObject();
        QCOMPARE(echo.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(echo.value(QStringLiteral("body")).toString(), QStringLiteral("{\"a\":1}"));
        QCOMPARE(headers.value(QStringLiteral("content-type")).toString(),
                 QStringLiteral("application/json"));
        // Presence is checked on its own because value() of a missing header is also an empty
        // string.
        QCOMPARE(headers.contains(QStringLiteral("authorization")),
                 !expectedAuthorization.isEmpty());
        QCOMPARE(headers.value(QStringLiteral("authorization")).toString(), expectedAuthorization);
    }

    void tokenIsReadAtEachRequest() {
        ApiClient client; // made before the sign-in
        kivo::setCurrentAccessToken(QStringLiteral("later"));
        const QJsonObject echo =
            kivo::test::runTask(client.get(QStringLiteral("/api/dev/echo"))).toObject();
        QCOMPARE(echo[QStringLiteral("headers")][QStringLiteral("authorization")].toString(),
                 QStringLiteral("Bearer later"));
    }

    void baseUrlResolution_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // Spaces around the stored URL are trimmed, while the scheme, port and path are kept.
        QTest::newRow("trimmed") << QStringLiteral("  https://a.example:8443/x  ")
                                 << QStringLiteral("https://a.example:8443/x");
        // A value that is blank after trimming falls back to the built-in default.
        QTest::newRow("only spaces") << QStringLiteral("   ") << kivo::builtInDefaultApiUrl();
        QTest::newRow("empty") << QString() << kivo::builtInDefaultApiUrl();
    }
    void baseUrlResolution() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        kivo::test::setApiBaseUrl(stored);
        QCOMPARE(kivo::resolveApiBaseUrl(), expected);
    }

    void baseUrlBeforeCacheIsDefault() {
        // With the preference caches reset, resolving must not fail but give the built-in default.
        kivo::resetPreferenceCachesForTesting();
        QCOMPARE(kivo::resolveApiBaseUrl(), kivo::builtInDefaultApiUrl());
    }

    void joinKeepsBasePath_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("joined");
        QTest::newRow("plain") << QStringLiteral("https://h") << QStringLiteral("https://h/api/x");
        QTest::newRow("path") << QStringLiteral("https://h/srv")
                              << QStringLiteral("https://h/srv/api/x");
        QTest::newRow("slash") << QStringLiteral("https://h/srv/")
                               << QStringLiteral("https://h/srv/api/x");
    }
    void joinKeepsBasePath() {
        QFETCH(QString, base);
        QFETCH(QString, joined);
        QCOMPARE(kivo::joinApiUrl(base, QStringLiteral("/api/x")), joined);
    }

    void errorStatusCarriesStatusAndBody() {
        ApiClient client;
        // The DevServer answers this path with the status in its last segment, here 409, and the
        // error must carry the status and the exact body.
        const auto error = failureOf(client.get(QStringLiteral("/api/dev/status/409")));
        QVERIFY(error);
        QCOMPARE(error->kind(), ApiError::Kind::Status);
        QCOMPARE(error->status(), 409);
        QCOMPARE(error->body(), QByteArrayLiteral("{\"error\":\"refused\"}"));
    }

    void invalidBaseUrlFails() {
        kivo::test::setApiBaseUrl(QStringLiteral("not a url"));
        ApiClient client;
        const auto error = failureOf(client.get(QStringLiteral("/api/dev/echo")));
        QVERIFY(error);
        QCOMPARE(error->kind(), ApiError::Kind::InvalidUrl);
    }

    void refusedConnectionFails() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        // The port was just free and is closed again, so nothing listens there and the connect is
        // refused instead of hanging.
        const quint16 closedPort = probe.serverPort();
        probe.close();
        kivo::test::setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
        ApiClient client;
        const auto error = failureOf(client.get(QStringLiteral("/api/x")));
        QVERIFY(error);
        QCOMPARE(error->kind(), ApiError::Kind::Connection);
    }

    void connectTimeout() {
        NeverAcceptingPort port;
        kivo::test::setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port.port()));
        ApiClient client;
        // The connect time-out is 300 ms and the receive time-out 5000 ms; the 3000 ms bound below
        // shows the shorter one was applied.
        client.setTimeouts(300ms, 5000ms);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto error = failureOf(client.get(QStringLiteral("/api/x")));
        QVERIFY(error);
        QCOMPARE(error->kind(), ApiError::Kind::ConnectTimeout);
        QVERIFY2(elapsed.elapsed() < 3000, "connect time-out took the receive time-out's time");
    }

    void receiveTimeoutWhenAnswerStalls() {
        TricklingServer server(
            {QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{")}, 0ms);
        kivo::test::setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
        ApiClient client;
        client.setTimeouts(5000ms, 300ms);
        const auto error = failureOf(client.get(QStringLiteral("/api/x")));
        QVERIFY(error);
        QCOMPARE(error->kind(), ApiError::Kind::ReceiveTimeout);
    }

    void receiveTimeoutRestartsWithData() {
        // Five pieces 150 ms apart: 600 ms in all, longer than the 400 ms time-out, but no
        // gap is.
        TricklingServer server({QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"),
                                QByteArrayLiteral("{\"a\""), QByteArrayLiteral(":"),
                                QByteArrayLiteral("12"), QByteArrayLiteral("3}")},
                               150ms);
        kivo::test::setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
        ApiClient client;
        client.setTimeouts(5000ms, 400ms);
        const QJsonValue body = kivo::test::runTask(client.get(QStringLiteral("/api/x")));
        QCOMPARE(body.toObject().value(QStringLiteral("a")).toInt(), 123);
    }

    void nonJsonAnswerIsDecodeError() {
        TricklingServer server(
            {QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")}, 0ms);
        kivo::test::setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
        ApiClient client;
        const auto error = failureOf(client.get(QStringLiteral("/api/x")));
        QVERIFY(error);
        QCOMPARE(error->kind(), ApiError::Kind::Decode);
    }

private:
    kivo::devserver::DevServer m_server;
    std::unique_ptr<kivo::test::TempProfile> m_profile;
};

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_apiclient.moc"
