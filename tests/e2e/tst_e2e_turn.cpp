// A whole session through a real TURN relay (coturn on 127.0.0.1), with the engine told to
// use relay candidates only: the picture and the input take the path users behind NAT get.

#include "E2eSupport.h"

#include "DevServer.h"
#include "Relay.h"
#include "ServerProfile.h"
#include "SessionRoutes.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"
#include "rtc/gst/GstPeerConnection.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

using namespace kivo;
using namespace kivo::e2e;
using namespace std::chrono_literals;

namespace {

constexpr int kLong = 20000;
const QString kTurnUser = QStringLiteral("kivo");
const QString kTurnPassword = QStringLiteral("relay-secret");

// A UDP port on 127.0.0.1 that nothing holds right now.
quint16 freeUdpPort() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

std::optional<rtc::gst::SelectedCandidatePair> selectedPair(rtc::PeerConnection* connection) {
    auto* gst = dynamic_cast<rtc::gst::GstPeerConnection*>(connection);
    return gst ? test::runTask(gst->selectedCandidatePair()) : std::nullopt;
}

} // namespace

class TestE2eTurn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void sessionRunsThroughTheRelay();
    void wrongCredentialsFailIce();

private:
    void useTurn(const QString& password);
    QSize screenSize() const { return QGuiApplication::primaryScreen()->geometry().size(); }

    std::unique_ptr<test::ServerProfile> m_profile;
    std::unique_ptr<TargetWindow> m_target;
    QTemporaryDir m_turnDir;
    QProcess m_turn;
    quint16 m_turnPort = 0;
};

void TestE2eTurn::initTestCase() {
    const QString turnserver = QStandardPaths::findExecutable(QStringLiteral("turnserver"));
    QVERIFY2(!turnserver.isEmpty(), "coturn's turnserver is not installed (scripts/setup)");
    m_turnPort = freeUdpPort();
    QVERIFY(m_turnPort != 0);
    // Loopback only, long-term credentials, no TLS, and loopback peers allowed (both
    // sides' relayed addresses are on 127.0.0.1 here).
    m_turn.setProcessChannelMode(QProcess::MergedChannels);
    m_turn.setStandardOutputFile(m_turnDir.filePath(QStringLiteral("turnserver.log")));
    m_turn.start(
        turnserver,
        {QStringLiteral("-n"), QStringLiteral("--listening-ip=127.0.0.1"),
         QStringLiteral("--relay-ip=127.0.0.1"),
         QStringLiteral("--listening-port=%1").arg(m_turnPort),
         QStringLiteral("--min-port=%1").arg(50000 + m_turnPort % 5000),
         QStringLiteral("--max-port=%1").arg(50000 + m_turnPort % 5000 + 200),
         QStringLiteral("--lt-cred-mech"), QStringLiteral("--realm=kivo.test"),
         QStringLiteral("--user=%1:%2").arg(kTurnUser, kTurnPassword), QStringLiteral("--no-tls"),
         QStringLiteral("--no-dtls"), QStringLiteral("--no-tcp-relay"), QStringLiteral("--no-cli"),
         QStringLiteral("--allow-loopback-peers"), QStringLiteral("--no-multicast-peers"),
         QStringLiteral("--userdb=%1").arg(m_turnDir.filePath(QStringLiteral("turn.db"))),
         QStringLiteral("--pidfile=%1").arg(m_turnDir.filePath(QStringLiteral("turn.pid"))),
         QStringLiteral("--log-file=stdout"), QStringLiteral("--simple-log")});
    QVERIFY(m_turn.waitForStarted());

    // Set before the engine exists: every connection of this process gathers relay only.
    qputenv("KIVO_RTC_ICE_RELAY_ONLY", "1");
    m_profile = std::make_unique<test::ServerProfile>();
    QVERIFY(m_profile->ok());
    loopbackEngine();
    m_target = std::make_unique<TargetWindow>();
    m_target->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_target.get()));
    // Ready once its listener holds the port; allocations before that would fail.
    QTRY_VERIFY_WITH_TIMEOUT(!QUdpSocket().bind(QHostAddress::LocalHost, m_turnPort), 10000);
}

void TestE2eTurn::cleanupTestCase() {
    m_target.reset();
    m_profile.reset();
    // The last session's waits (its reconnect, its request to the server that went) were
    // ended by what went; their resumes are queued and run now.
    QCoreApplication::sendPostedEvents();
    m_turn.terminate();
    m_turn.waitForFinished(5000);
}

void TestE2eTurn::useTurn(const QString& password) {
    QJsonObject server{
        {QStringLiteral("urls"),
         QJsonArray{QStringLiteral("turn:127.0.0.1:%1?transport=udp").arg(m_turnPort)}},
        {QStringLiteral("username"), kTurnUser},
        {QStringLiteral("credential"), password}};
    devserver::sessionStore(*m_profile->server).setIceServers(QJsonArray{server});
}

void TestE2eTurn::sessionRunsThroughTheRelay() {
    useTurn(kTurnPassword);
    HostSide host;
    host.openSession();
    ViewerSide viewer(host.code(), host.password());
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().showing(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(host.controller().peerConnected(), kLong);

    // The picture shows our window in its colour.
    const QSize screen = screenSize();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage frame = viewer.frame();
            if (frame.isNull()) {
                return false;
            }
            const QPoint centre = TargetWindow::kGeometry.center();
            const QPoint inFrame(centre.x() * frame.width() / screen.width(),
                                 centre.y() * frame.height() / screen.height());
            return closeTo(meanColour(frame, inFrame), m_target->colour());
        }(),
        kLong);

    // Both ends use a relayed candidate.
    for (rtc::PeerConnection* connection :
         {host.controller().peerConnection(), viewer.controller().peerConnection()}) {
        const auto pair = selectedPair(connection);
        QVERIFY(pair);
        qInfo().noquote() << "selected pair" << pair->localType << pair->localAddress << "->"
                          << pair->remoteType << pair->remoteAddress;
        QCOMPARE(pair->localType, QStringLiteral("relay"));
    }

    // Input crosses the relay too.
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().inputReliable() &&
                                 viewer.controller().inputReliable()->isOpen(),
                             kLong);
    QWidget* remote = viewer.view().remoteScreen();
    const QPoint at = viewer.viewPointFor(m_target->editCentreOnScreen(), screen);
    QTest::mouseMove(remote, at);
    QTest::mouseClick(remote, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE_WITH_TIMEOUT(m_target->clicks(), 1, 5000);
}

void TestE2eTurn::wrongCredentialsFailIce() {
    useTurn(QStringLiteral("not-the-password"));
    HostSide host;
    host.openSession();
    ViewerSide viewer(host.code(), host.password());
    // No relay candidate can be had: ICE fails and says so instead of waiting for ever.
    QTRY_VERIFY_WITH_TIMEOUT(host.statuses.contains(QStringLiteral("ICE baglantisi basarisiz!")),
                             60000);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.statuses.contains(QStringLiteral("Baglanti basarisiz!")),
                             60000);
    QVERIFY(!host.controller().peerConnected());
    QVERIFY(viewer.frame().isNull());
}

QTEST_MAIN(TestE2eTurn)
#include "tst_e2e_turn.moc"
