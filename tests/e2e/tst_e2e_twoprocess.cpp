// The whole join across two processes: the host runs in e2e_host, the viewer here, both
// on one display and through the devserver started by this test.

#include "E2eSupport.h"

#include "DevServer.h"
#include "ServerProfile.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

#include <csignal>

using namespace kivo;
using namespace kivo::e2e;

namespace {

constexpr int kLong = 20000;

} // namespace

class TestE2eTwoProcess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void wholeJoinAcrossTwoProcesses();
    void silentViewerLetsGoOfHeldKeys();

private:
    // Lines the host process wrote so far.
    QStringList hostLines();

    std::unique_ptr<test::ServerProfile> m_profile;
    QProcess m_host;
    QProcess m_viewer;
    QProcess m_relay;
    QStringList m_lines;
};

void TestE2eTwoProcess::initTestCase() {
    m_profile = std::make_unique<test::ServerProfile>();
    QVERIFY(m_profile->ok());
    loopbackEngine();
}

void TestE2eTwoProcess::cleanup() {
    if (m_relay.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_relay.processId()), SIGCONT);
    }
    for (QProcess* process : {&m_host, &m_viewer, &m_relay}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    m_lines.clear();
}

namespace {

// Waits until `process` writes a line starting with `prefix` and returns the line.
QString awaitLine(QProcess& process, const QString& prefix) {
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            while (found.isEmpty() && process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line.startsWith(prefix)) {
                    found = line;
                }
            }
            return !found.isEmpty();
        },
        kLong);
    return found;
}

} // namespace

QStringList TestE2eTwoProcess::hostLines() {
    while (m_host.canReadLine()) {
        m_lines.append(QString::fromUtf8(m_host.readLine()).trimmed());
    }
    return m_lines;
}

void TestE2eTwoProcess::wholeJoinAcrossTwoProcesses() {
    m_host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_host.start(QStringLiteral(KIVO_E2E_HOST_PATH), {m_profile->server->baseUrl()});
    QVERIFY(m_host.waitForStarted(10000));
    QString sessionLine;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QString& line : hostLines()) {
                if (line.startsWith(QLatin1String("SESSION "))) {
                    sessionLine = line;
                }
            }
            return !sessionLine.isEmpty();
        }(),
        kLong);
    const QStringList parts = sessionLine.split(QLatin1Char(' '));
    QCOMPARE(parts.size(), 3);

    ViewerSide viewer(parts.at(1), parts.at(2));
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().showing(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(
        hostLines().contains(QStringLiteral("STATUS Baglanti kuruldu, ekran paylasiliyor.")),
        kLong);
    QVERIFY(inOrder(hostLines(),
                    {"STATUS Oturum olusturuluyor...", "STATUS Kod ve sifreyi karsi tarafa verin.",
                     "STATUS Paylasim basliyor...", "STATUS Ekran hazirlaniyor...",
                     "STATUS Karsi taraf bekleniyor...", "STATUS Baglanti kuruluyor...",
                     "STATUS Baglanti kuruldu, ekran paylasiliyor."}));
    QTRY_VERIFY(inOrder(viewer.statuses,
                        {"Dogrulanıyor...", "Baglanti hazirlaniyor...", "Sinyal kanali aciliyor...",
                         "Host onayi bekleniyor...", "Onaylandi. Host ekran secimi yapiyor...",
                         "ICE baglantisi bekleniyor...", "Ekran goruntuleniyor."}));

    // The host process's window, in its colour, where it sits on the shared screen.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QColor hostColour(40, 200, 220);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage frame = viewer.frame();
            const QPoint centre = TargetWindow::kGeometry.center();
            return closeTo(meanColour(frame, QPoint(centre.x() * frame.width() / screen.width(),
                                                    centre.y() * frame.height() / screen.height())),
                           hostColour);
        }(),
        kLong);

    // A click and typed text reach the host process's text field through its injector.
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().inputReliable() &&
                                 viewer.controller().inputReliable()->isOpen(),
                             kLong);
    QWidget* remote = viewer.view().remoteScreen();
    const QPoint editCentre =
        TargetWindow::kGeometry.topLeft() + TargetWindow::kEditGeometry.center();
    const QPoint at = viewer.viewPointFor(editCentre, screen);
    QTest::mouseMove(remote, at);
    QTest::mouseClick(remote, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_VERIFY_WITH_TIMEOUT(hostLines().contains(QStringLiteral("CLICK")), 5000);
    // A capital as a keyboard types it: Shift goes down first.
    QTest::keyPress(remote, Qt::Key_Shift);
    QTest::keyClick(remote, Qt::Key_K, Qt::ShiftModifier);
    QTest::keyRelease(remote, Qt::Key_Shift);
    QTest::keyClicks(remote, QStringLiteral("ivo 7"));
    QTRY_VERIFY_WITH_TIMEOUT(hostLines().contains(QStringLiteral("TEXT Kivo 7")), 5000);

    // The host leaves: the viewer shows it, the host process ends cleanly.
    m_host.write("quit\n");
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().error(), kLong);
    QCOMPARE(viewer.controller().statusText(), QStringLiteral("Host baglantiyi kapatti."));
    QVERIFY(m_host.state() == QProcess::NotRunning || m_host.waitForFinished(kLong));
    QCOMPARE(m_host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_host.exitCode(), 0);
    QVERIFY(hostLines().contains(QStringLiteral("DONE")));
}

void TestE2eTwoProcess::silentViewerLetsGoOfHeldKeys() {
    // The relay in a process of its own, so it can be stopped like a hung server.
    m_relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_relay.start(QStringLiteral(KIVO_DEVSERVER_PATH),
                  {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(m_relay.waitForStarted(10000));
    const QString listening = awaitLine(m_relay, QStringLiteral("listening "));
    QVERIFY(!listening.isEmpty());
    const QString url = listening.section(QLatin1Char(' '), 1);
    test::setApiBaseUrl(url);
    auto restoreUrl = qScopeGuard([this] { test::setApiBaseUrl(m_profile->server->baseUrl()); });

    auto host = std::make_unique<HostSide>();
    // Goes before the host: its teardown needs the relay to close its socket.
    auto resumeRelay = qScopeGuard([this] { ::kill(pid_t(m_relay.processId()), SIGCONT); });
    host->openSession();
    m_viewer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_viewer.start(QStringLiteral(KIVO_E2E_VIEWER_PATH), {url, host->code(), host->password()});
    QVERIFY(m_viewer.waitForStarted(10000));
    QVERIFY(!awaitLine(m_viewer, QStringLiteral("READY")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(host->controller().peerConnected(), kLong);

    // Shift and "a" go down at the host, then the relay stops and the viewer dies.
    m_viewer.write("hold\n");
    QVERIFY(!awaitLine(m_viewer, QStringLiteral("HELD")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(anyKeyPressed(), 5000);
    ::kill(pid_t(m_relay.processId()), SIGSTOP);
    m_viewer.kill();
    QVERIFY(m_viewer.waitForFinished(5000));

    // Three missed 1 s keep-alives, and at least 10 s: nothing the viewer held stays down,
    // and the share itself goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!anyKeyPressed(), 20000);
    QVERIFY(host->controller().sharing());
}

QTEST_MAIN(TestE2eTwoProcess)
#include "tst_e2e_twoprocess.moc"
