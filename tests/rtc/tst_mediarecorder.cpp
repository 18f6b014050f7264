#include "RtcLoopback.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kivo;
using namespace kivo::test;

namespace {

struct Discovered {
    bool ok = false;
    QString output;
    int width = 0;
    int height = 0;
    double seconds = 0;
};

// Reads the file back the way a user's player would find it.
Discovered discover(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("gst-discoverer-1.0"), {QStringLiteral("-v"), path});
    Discovered result;
    if (!process.waitForFinished(30000)) {
        return result;
    }
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.ok = process.exitCode() == 0 && result.output.contains(QLatin1String("video/webm")) &&
                result.output.contains(QLatin1String("video/x-vp8"));
    const auto width = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(result.output);
    const auto height = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(result.output);
    const auto duration = QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):([\\d.]+)"))
                              .match(result.output);
    result.width = width.captured(1).toInt();
    result.height = height.captured(1).toInt();
    if (duration.hasMatch()) {
        result.seconds = duration.captured(1).toInt() * 3600 + duration.captured(2).toInt() * 60 +
                         duration.captured(3).toDouble();
    }
    return result;
}

} // namespace

class TstMediaRecorder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_engine = makeLoopbackEngine(); }
    void recordsAReadableWebm_data();
    void recordsAReadableWebm();
    void refusesWhatItCannotRecord();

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

    const auto found = discover(path);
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
        finished = discover(path).ok;
    }
    QVERIFY(finished);

    stream->dispose();
    QVERIFY(video->ended());
    recorder = m_engine->createMediaRecorder();
    QVERIFY_THROWS_EXCEPTION(
        rtc::RtcError,
        runTask(recorder->start(dir.filePath(QStringLiteral("e.webm")), video, nullptr)));
}

QTEST_GUILESS_MAIN(TstMediaRecorder)
#include "tst_mediarecorder.moc"
