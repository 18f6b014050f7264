// Recordings with the other side's consent, on the real engine and relay: the files are
// read back with gst-discoverer-1.0. Each side works in a temporary folder of its own (a
// recording goes to the current working folder). Also: a peer that skips the user
// interface and asks to record over a raw WebSocket.

#include "E2eSupport.h"

#include "MediaDiscoverer.h"

#include "core/Clock.h"
#include "remote/SignalingChannel.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

using namespace kivo;
using namespace kivo::e2e;
using namespace std::chrono_literals;

namespace {

constexpr int kLong = 30000;

// The system's clock and timers with the wall clock's milliseconds held at one instant, so
// the name of the next recording is known before it starts.
class FrozenWallClock final : public Clock {
public:
    explicit FrozenWallClock(qint64 epochMs) : m_epochMs(epochMs) {}
    std::chrono::milliseconds monotonicNow() const override {
        return Clock::system().monotonicNow();
    }
    qint64 epochMs() const override { return m_epochMs; }
    qint64 epochMicros() const override { return Clock::system().epochMicros(); }
    std::unique_ptr<Timer> createTimer() override { return Clock::system().createTimer(); }

private:
    qint64 m_epochMs;
};

// A finished WebM recording of the screen: the capture's size and an end.
bool readableRecording(const QString& path, double minSeconds = 0.5, double maxSeconds = 600) {
    const test::DiscoveredMedia found = test::discoverMedia(path);
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const bool ok = found.ok && QSize(found.width, found.height) == screen && found.seekable &&
                    found.seconds >= minSeconds && found.seconds <= maxSeconds;
    if (!ok) {
        qWarning().noquote() << "not a finished recording:" << path << "\n" << found.output;
    }
    return ok;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList recordingsIn(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.webm")}, QDir::Files, QDir::Name);
}

// The length the long recordings run: what the file must then hold, about.
constexpr auto kRecordFor = 3s;

} // namespace

class TestE2eRecording : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void bothSidesRecordWithConsent();
    void hostFileFinishedWhenTheViewerIsLost();
    void viewerFileFinishedWhenTheHostIsLostOrThePageCloses();
    void rawPeerAskingIsRefusedWithoutDialog();

private:
    // Opens the host's session here and joins it from e2e_viewer working in `folder`.
    bool join(HostSide& host, LineProcess& viewer, const QString& folder);

    std::unique_ptr<LocalServer> m_server;
    // A recording lasts as long as the pictures it holds, and a still screen sends none.
    std::unique_ptr<ChangingCorner> m_corner;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_hostFolder;
    QString m_viewerFolder;
    QString m_startFolder = QDir::currentPath();
};

void TestE2eRecording::initTestCase() {
    m_server = std::make_unique<LocalServer>();
}

void TestE2eRecording::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_hostFolder = m_dir->filePath(QStringLiteral("host"));
    m_viewerFolder = m_dir->filePath(QStringLiteral("viewer"));
    QVERIFY(QDir().mkpath(m_hostFolder) && QDir().mkpath(m_viewerFolder));
    m_corner = std::make_unique<ChangingCorner>();
}

void TestE2eRecording::cleanup() {
    QDir::setCurrent(m_startFolder);
    m_corner.reset();
    m_dir.reset();
}

void TestE2eRecording::cleanupTestCase() {
    m_server.reset();
}

bool TestE2eRecording::join(HostSide& host, LineProcess& viewer, const QString& folder) {
    return joinFromViewerProcess(host, viewer, QStringLiteral(KIVO_E2E_VIEWER_PATH),
                                 m_server->baseUrl(), {}, QProcessEnvironment::systemEnvironment(),
                                 folder);
}

void TestE2eRecording::bothSidesRecordWithConsent() {
    QDir::setCurrent(m_hostFolder);
    FrozenWallClock clock(1760000000000);
    // The name the host's next recording would take holds a file already.
    const QString taken = QStringLiteral("kivo-host-record-1760000000000.webm");
    const QByteArray takenContent("schon da, nicht anfassen");
    {
        QFile file(taken);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(takenContent) > 0);
    }
    auto host = std::make_unique<HostSide>(&clock);
    LineProcess viewer;
    QVERIFY(join(*host, viewer, m_viewerFolder));

    // The host asks, the viewer consents, the host records next to the file it must keep.
    host->controller().toggleRecording();
    QTRY_VERIFY_WITH_TIMEOUT(host->controller().recording(), kLong);
    QCOMPARE(host->controller().recordingSession().recordingPath(),
             QStringLiteral("kivo-host-record-1760000000000-1.webm"));
    QVERIFY(!viewer.awaitLine({QStringLiteral("TOAST host tarafi kaydi baslatti.")}).isEmpty());
    QTest::qWait(std::chrono::milliseconds(kRecordFor).count());
    host->controller().toggleRecording();
    QVERIFY(!viewer.awaitLine({QStringLiteral("TOAST host tarafi kaydi durdurdu.")}).isEmpty());
    QVERIFY(!host->controller().recording());
    QVERIFY(host->notifier->messages.contains(QStringLiteral("Kayit durduruldu.")));
    QCOMPARE(contentOf(taken), takenContent);
    QVERIFY(readableRecording(QStringLiteral("kivo-host-record-1760000000000-1.webm"), 2.5, 4.5));

    // The viewer asks and the host's user refuses: no file. Then it consents.
    host->dialogs->approveRecording = false;
    viewer.say("record");
    QVERIFY(!viewer.awaitLine({QStringLiteral("TOAST Host kayit izni vermedi.")}).isEmpty());
    QCOMPARE(recordingsIn(m_viewerFolder), QStringList());
    host->dialogs->approveRecording = true;
    viewer.say("record");
    QVERIFY(!viewer.awaitLine({QStringLiteral("RECORDING")}, kLong).isEmpty());
    QTRY_VERIFY(
        host->notifier->messages.contains(QStringLiteral("viewer tarafi oturumu kayda baslatti.")));
    QTest::qWait(std::chrono::milliseconds(kRecordFor).count());
    viewer.say("record");
    QVERIFY(!viewer.awaitLine({QStringLiteral("TOAST Kayit durduruldu.")}, kLong).isEmpty());
    const QStringList viewerFiles = recordingsIn(m_viewerFolder);
    QCOMPARE(viewerFiles.size(), 1);
    QVERIFY(viewerFiles.first().startsWith(QLatin1String("kivo-viewer-record-")));
    QVERIFY(readableRecording(QDir(m_viewerFolder).filePath(viewerFiles.first()), 2.5, 4.5));
    QCOMPARE(host->dialogs->recordingAsked, 2);

    // The host's page closes while it records: the viewer hears of the stop before the
    // host leaves, and the file is finished.
    host->controller().toggleRecording();
    QTRY_VERIFY_WITH_TIMEOUT(host->controller().recording(), kLong);
    const QString closing = host->controller().recordingSession().recordingPath();
    QCOMPARE(closing, QStringLiteral("kivo-host-record-1760000000000-2.webm"));
    QTest::qWait(1000);
    host->close();
    // A loaded machine may still be encoding the recording's last pictures.
    QTRY_COMPARE_WITH_TIMEOUT(finishingRecorderCount(), 0, kLong);
    QVERIFY(!viewer.awaitLine({QStringLiteral("TOAST host tarafi kaydi durdurdu.")}).isEmpty());
    QVERIFY(readableRecording(closing));
    QCOMPARE(contentOf(taken), takenContent);
}

void TestE2eRecording::hostFileFinishedWhenTheViewerIsLost() {
    QDir::setCurrent(m_hostFolder);
    HostSide host;
    LineProcess viewer;
    QVERIFY(join(host, viewer, m_viewerFolder));
    host.controller().toggleRecording();
    QTRY_VERIFY_WITH_TIMEOUT(host.controller().recording(), kLong);
    const QString path = host.controller().recordingSession().recordingPath();
    QTest::qWait(1000);
    viewer.kill();
    QTRY_VERIFY_WITH_TIMEOUT(!host.controller().recording() && finishingRecorderCount() == 0,
                             kLong);
    QVERIFY(readableRecording(path));
}

void TestE2eRecording::viewerFileFinishedWhenTheHostIsLostOrThePageCloses() {
    QDir::setCurrent(m_viewerFolder);
    for (const bool killHost : {true, false}) {
        LineProcess host;
        QVERIFY(host.start(QStringLiteral(KIVO_E2E_HOST_PATH), {m_server->baseUrl()},
                           QProcessEnvironment::systemEnvironment(), m_hostFolder));
        const QStringList session =
            host.awaitLine({QStringLiteral("SESSION ")}, kLong).split(QLatin1Char(' '));
        QCOMPARE(session.size(), 3);
        auto viewer = std::make_unique<ViewerSide>(session.at(1), session.at(2));
        QTRY_VERIFY_WITH_TIMEOUT(viewer->controller().showing(), kLong);
        viewer->controller().toggleRecording();
        QTRY_VERIFY_WITH_TIMEOUT(viewer->controller().recording(), kLong);
        const QString path = viewer->controller().recordingSession().recordingPath();
        QTest::qWait(1000);
        if (killHost) {
            host.kill();
            QTRY_VERIFY_WITH_TIMEOUT(
                !viewer->controller().recording() && finishingRecorderCount() == 0, kLong);
        } else {
            // The tab closes while recording; its teardown finishes the file.
            viewer.reset();
            QTRY_COMPARE_WITH_TIMEOUT(finishingRecorderCount(), 0, kLong);
        }
        QVERIFY2(readableRecording(path), qPrintable(path));
    }
    QCOMPARE(recordingsIn(m_viewerFolder).size(), 2);
}

void TestE2eRecording::rawPeerAskingIsRefusedWithoutDialog() {
    const QString request =
        QStringLiteral(R"({"type":"record-request","requestId":"%1","by":"%2","message":"x"})");
    const auto answersOf = [](QWebSocket& socket) {
        auto answers = std::make_shared<QStringList>();
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [answers](const QString& text) { answers->append(text); });
        return answers;
    };

    // A raw viewer socket on a session the host opened but never approved anyone for.
    HostSide host;
    host.openSession();
    QWebSocket asViewer;
    const auto toViewer = answersOf(asViewer);
    asViewer.open(buildSignalingUri(m_server->baseUrl(), *host.controller().sessionId(),
                                    QStringLiteral("viewer")));
    QTRY_COMPARE_WITH_TIMEOUT(asViewer.state(), QAbstractSocket::ConnectedState, kLong);
    // An empty id is not answered; the next request's answer comes first.
    asViewer.sendTextMessage(request.arg(QString(), QStringLiteral("viewer")));
    asViewer.sendTextMessage(request.arg(QStringLiteral("17"), QStringLiteral("viewer")));
    QTRY_COMPARE_WITH_TIMEOUT(toViewer->size(), 1, kLong);
    QCOMPARE(toViewer->first(),
             QStringLiteral(R"({"type":"record-decision","requestId":"17","approved":false,)"
                            R"("by":"host","reason":"Host kayit izni vermedi."})"));
    QCOMPARE(host.dialogs->recordingAsked, 0);
    QVERIFY(!host.controller().recording());

    // A raw host socket on a session of its own, asking a viewer it never approved.
    RemoteSessionApi api(*host.client);
    const RemoteSessionInfo session = test::runTask(api.createSession(QStringLiteral("raw-host")));
    QWebSocket asHost;
    const auto toHost = answersOf(asHost);
    asHost.open(buildSignalingUri(m_server->baseUrl(), session.sessionId, QStringLiteral("host")));
    QTRY_COMPARE_WITH_TIMEOUT(asHost.state(), QAbstractSocket::ConnectedState, kLong);
    auto dialogs = std::make_shared<AutoDialogs>();
    ViewerSide viewer(session.code, session.password, false, std::nullopt, dialogs);
    QTRY_VERIFY_WITH_TIMEOUT(!toHost->isEmpty(), kLong);
    QVERIFY(toHost->first().contains(QLatin1String(R"("type":"connect-request")")));
    asHost.sendTextMessage(request.arg(QStringLiteral("18"), QStringLiteral("host")));
    const QString refusal =
        QStringLiteral(R"({"type":"record-decision","requestId":"18","approved":false,)"
                       R"("by":"viewer","reason":"Viewer kayit izni vermedi."})");
    QTRY_VERIFY_WITH_TIMEOUT(toHost->contains(refusal), kLong);
    QCOMPARE(dialogs->recordingAsked, 0);
}

QTEST_MAIN(TestE2eRecording)
#include "tst_e2e_recording.moc"
