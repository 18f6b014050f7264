#include "MediaDiscoverer.h"
#include "RtcLoopback.h"

#include "rtc/DisplayCapture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace kivo;
using namespace kivo::test;

class TstMediaRecorder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_engine = makeLoopbackEngine(); }
    void recordsAReadableWebm_data();
    void recordsAReadableWebm();
    void refusesWhatItCannotRecord();
    void stoppedBeforeAPictureLeavesNoFile();

private:
    std::unique_ptr<rtc::gst::GstRtcEngine> m_engine;
};

void TstMediaRecorder::recordsAReadableWebm_data() {
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("still");
    QTest::newRow("local capture stream") << false << false;
    QTest::newRow("remote stream at the viewer") << true << false;
    // The screen sends one picture when the recording asks for it, then nothing.
    QTest::newRow("remote still screen at the viewer") << true << true;
}

// A recording runs from its own start to its stop, as long as it lasted by the wall clock,
// however long the stream ran before and whether or not the picture changes.
void TstMediaRecorder::recordsAReadableWebm() {
    QFETCH(bool, remote);
    QFETCH(bool, still);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kivo-host-record-1.webm"));
    rtc::MediaStreamPtr local;
    QSize size(320, 240);
    if (still) {
        auto& capturer = m_engine->desktopCapturer();
        const auto screens = runTask(capturer.getSources({rtc::CaptureSourceKind::Screen}));
        QVERIFY(!screens.isEmpty());
        local = runTask(rtc::openDisplayCapture(capturer, 30.0, screens.first()));
        size = QSize(1920, 1080); // tests/with-xvfb's screen
    } else {
        local = runTask(m_engine->createTestPatternStream(320, 240, 30, QStringLiteral("ball")));
    }

    std::unique_ptr<LoopbackPair> pair;
    std::unique_ptr<rtc::VideoRenderer> renderer;
    rtc::MediaStreamPtr recorded = local;
    if (remote) {
        pair = std::make_unique<LoopbackPair>(*m_engine);
        runTask(pair->host->addTrack(local->getTracks().first(), local));
        pair->negotiate();
        QTRY_COMPARE_WITH_TIMEOUT(pair->viewerTracks.size(), 1, 10000);
        recorded = pair->viewerTracks.first().streams.first();
        // The viewer's view shows the stream meanwhile.
        renderer = m_engine->createVideoRenderer();
        renderer->setSource(recorded);
        QTRY_VERIFY_WITH_TIMEOUT(renderer->framesReceived() >= 1, 10000);
    }
    // Let the stream run for a while first: the file must still start at zero.
    QTest::qWait(3000);

    auto recorder = m_engine->createMediaRecorder();
    QElapsedTimer wallClock;
    wallClock.start();
    runTask(recorder->start(path, recorded->videoTracks().first(), nullptr));
    QVERIFY(recorder->isRecording());
    QTest::qWait(3000);
    const double lasted = wallClock.elapsed() / 1000.0;
    QElapsedTimer stopping;
    stopping.start();
    runTask(recorder->stop());
    // The muxer finished the file itself; a cut-off branch would leave it without an index.
    // (A starved machine may need a few seconds to encode the backlog; the fallback that cuts
    // the branch off without waiting comes only after 20 s.)
    QVERIFY2(stopping.elapsed() < 15000, qPrintable(QString::number(stopping.elapsed())));
    QVERIFY(!recorder->isRecording());
    runTask(recorder->stop()); // a second stop does nothing

    const auto found = discoverMedia(path);
    QVERIFY2(found.ok, qPrintable(found.output));
    QCOMPARE(QSize(found.width, found.height), size);
    QVERIFY2(qAbs(found.seconds - lasted) <= 0.5,
             qPrintable(QStringLiteral("%1 s in the file, %2 s recorded\n%3")
                            .arg(found.seconds)
                            .arg(lasted)
                            .arg(found.output)));
    local->dispose();
}

void TstMediaRecorder::refusesWhatItCannotRecord() {
    QTemporaryDir dir;
    auto stream = runTask(m_engine->createTestPatternStream(160, 120, 15, QStringLiteral("smpte")));
    const auto video = stream->videoTracks().first();
    auto recorder = m_engine->createMediaRecorder();
    QVERIFY_THROWS_EXCEPTION(
        rtc::RtcError,
        runTask(recorder->start(dir.filePath(QStringLiteral("a.webm")), nullptr, nullptr)));
    QVERIFY_THROWS_EXCEPTION(
        rtc::RtcError,
        runTask(recorder->start(dir.filePath(QStringLiteral("b.webm")), video, video)));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("a.webm"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("b.webm"))));
    // A folder that cannot take the file: the error names it, whatever else is wrong with
    // the arguments (the session's last try has no track).
    const QString unwritable = dir.filePath(QStringLiteral("no/such/dir/c.webm"));
    for (const auto& track : {video, rtc::MediaStreamTrackPtr()}) {
        try {
            runTask(recorder->start(unwritable, track, nullptr));
            QFAIL("started without a file");
        } catch (const rtc::RtcError& error) {
            QVERIFY2(error.message().contains(unwritable), qPrintable(error.message()));
        }
    }
    QVERIFY(!recorder->isRecording());

    // A recorder destroyed while it runs still finishes its file.
    const QString path = dir.filePath(QStringLiteral("d.webm"));
    runTask(recorder->start(path, video, nullptr));
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError, runTask(recorder->start(path, video, nullptr)));
    QTest::qWait(1500);
    recorder.reset();
    QElapsedTimer finishing;
    finishing.start();
    bool finished = false;
    while (!finished && finishing.elapsed() < 25000) {
        QTest::qWait(500);
        finished = discoverMedia(path).ok;
    }
    QVERIFY(finished);

    stream->dispose();
    QVERIFY(video->ended());
    recorder = m_engine->createMediaRecorder();
    QVERIFY_THROWS_EXCEPTION(
        rtc::RtcError,
        runTask(recorder->start(dir.filePath(QStringLiteral("e.webm")), video, nullptr)));
}

void TstMediaRecorder::stoppedBeforeAPictureLeavesNoFile() {
    // One picture a second: a stop right after the start comes before the next one.
    QTemporaryDir dir;
    auto stream = runTask(m_engine->createTestPatternStream(160, 120, 1, QStringLiteral("smpte")));
    const auto video = stream->videoTracks().first();
    for (const bool destroy : {false, true}) {
        const QString path = dir.filePath(destroy ? QStringLiteral("destroyed.webm")
                                                  : QStringLiteral("stopped.webm"));
        auto recorder = m_engine->createMediaRecorder();
        runTask(recorder->start(path, video, nullptr));
        QVERIFY(QFile::exists(path));
        if (destroy) {
            recorder.reset();
            // Finished in the background: gone, or (had a picture slipped in) readable.
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(path) || discoverMedia(path).ok, 25000);
        } else {
            runTask(recorder->stop());
            QVERIFY2(!QFile::exists(path) || discoverMedia(path).ok,
                     qPrintable(discoverMedia(path).output));
        }
    }
    stream->dispose();
}

QTEST_GUILESS_MAIN(TstMediaRecorder)
#include "tst_mediarecorder.moc"
