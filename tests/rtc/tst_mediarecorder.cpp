#include "MediaDiscoverer.h"
#include "RtcLoopback.h"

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
    QTest::newRow("local capture stream") << false;
    QTest::newRow("remote stream at the viewer") << true;
}

void TstMediaRecorder::recordsAReadableWebm() {
    QFETCH(bool, remote);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kivo-host-record-1.webm"));
    auto local = runTask(m_engine->createTestPatternStream(320, 240, 30, QStringLiteral("ball")));

    std::unique_ptr<LoopbackPair> pair;
    rtc::MediaStreamPtr recorded = local;
    if (remote) {
        pair = std::make_unique<LoopbackPair>(*m_engine);
        runTask(pair->host->addTrack(local->getTracks().first(), local));
        pair->negotiate();
        QTRY_COMPARE_WITH_TIMEOUT(pair->viewerTracks.size(), 1, 10000);
        recorded = pair->viewerTracks.first().streams.first();
    }
    // Let the stream run for a while first: the file must still start at zero.
    QTest::qWait(1000);

    auto recorder = m_engine->createMediaRecorder();
    runTask(recorder->start(path, recorded->videoTracks().first(), nullptr));
    QVERIFY(recorder->isRecording());
    QTest::qWait(3000);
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
    QCOMPARE(found.width, 320);
    QCOMPARE(found.height, 240);
    QVERIFY2(found.seconds > 2.0 && found.seconds < 4.5, qPrintable(found.output));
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
    QVERIFY_THROWS_EXCEPTION(
        rtc::RtcError, runTask(recorder->start(dir.filePath(QStringLiteral("no/such/dir/c.webm")),
                                               video, nullptr)));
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
