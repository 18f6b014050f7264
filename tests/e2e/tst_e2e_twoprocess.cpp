// The whole join across two processes: the host runs in e2e_host, the viewer here, both
// on one display and through the devserver started by this test.

#include "E2eSupport.h"

#include "DevServer.h"
#include "TempProfile.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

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

private:
    // Lines the host process wrote so far.
    QStringList hostLines();

    std::unique_ptr<test::TempProfile> m_profile;
    std::unique_ptr<devserver::DevServer> m_server;
    QProcess m_host;
    QStringList m_lines;
};

void TestE2eTwoProcess::initTestCase() {
    m_profile = std::make_unique<test::TempProfile>();
    m_server = std::make_unique<devserver::DevServer>();
    QVERIFY(m_server->listen() != 0);
    ensurePreferencesCache();
    obtainPreferences().setString(QLatin1StringView(prefkeys::apiBaseUrl), m_server->baseUrl());
    loopbackEngine();
}

void TestE2eTwoProcess::cleanup() {
    if (m_host.state() != QProcess::NotRunning) {
        m_host.kill();
        m_host.waitForFinished(5000);
    }
}

QStringList TestE2eTwoProcess::hostLines() {
    while (m_host.canReadLine()) {
        m_lines.append(QString::fromUtf8(m_host.readLine()).trimmed());
    }
    return m_lines;
}

void TestE2eTwoProcess::wholeJoinAcrossTwoProcesses() {
    m_host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_host.start(QStringLiteral(KIVO_E2E_HOST_PATH), {m_server->baseUrl()});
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

QTEST_MAIN(TestE2eTwoProcess)
#include "tst_e2e_twoprocess.moc"
