/*
 * Tests the video-quality helpers against in-memory fakes. It checks the bitrate preset chosen for
 * each audio-quality name, and the pass that writes encoding parameters into the video senders of
 * a peer connection. It also checks the constraints built for display capture and the
 * refresh-then-capture order of opening one. Senders come from addTrack on a FakePeerConnection,
 * and runTask drives each coroutine to its end. Whatever the fakes record (call counts, stored
 * parameters, captured constraints) is then compared with the expected values.
 */
#include "FakeRtc.h"
#include "RunTask.h"

#include "rtc/DisplayCapture.h"
#include "rtc/VideoQuality.h"

#include <QJsonDocument>
#include <QTest>

using namespace kivo;
using namespace kivo::test;

namespace {

// Runs addTrack to completion with a new single-track stream. The track id follows the current
// sender count, so the first call makes "t0" and the second "t1". The cast holds because
// FakePeerConnection::addTrack only ever returns FakeRtpSender objects.
std::shared_ptr<FakeRtpSender> addSender(FakePeerConnection& connection, const QString& kind) {
    auto track = std::make_shared<FakeTrack>(
        QStringLiteral("t%1").arg(connection.getSenders().size()), kind);
    auto stream = std::make_shared<FakeMediaStream>(QStringLiteral("s"),
                                                    QList<rtc::MediaStreamTrackPtr>{track});
    return std::static_pointer_cast<FakeRtpSender>(runTask(connection.addTrack(track, stream)));
}

} // namespace

class TstVideoQuality : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void presets_data();
    void presets();
    void passOverSenders_data();
    void passOverSenders();
    void existingEncodingKeepsItsOtherFields();
    void firstFailureEndsThePassSilently();
    void captureConstraints();
    void openDisplayCaptureRefreshesThenCaptures();
};

void TstVideoQuality::presets_data() {
    QTest::addColumn<QString>("audioQuality");
    QTest::addColumn<qint64>("maxBitrate");
    QTest::addColumn<qint64>("minBitrate");
    // In each row minBitrate is one sixth of maxBitrate, truncated: 4,000,000 / 6 gives 666,666
    // and 20,000,000 / 6 gives 3,333,333.
    QTest::newRow("low") << "low" << qint64(4'000'000) << qint64(666'666);
    QTest::newRow("medium") << "medium" << qint64(10'000'000) << qint64(1'666'666);
    QTest::newRow("high") << "high" << qint64(20'000'000) << qint64(3'333'333);
    // A name outside the three presets, and the empty name, both fall back to the "high" values.
    QTest::newRow("unknown name") << "ultra" << qint64(20'000'000) << qint64(3'333'333);
    QTest::newRow("empty") << "" << qint64(20'000'000) << qint64(3'333'333);
}

void TstVideoQuality::presets() {
    QFETCH(QString, audioQuality);
    QFETCH(qint64, maxBitrate);
    QFETCH(qint64, minBitrate);
    const auto preset = rtc::VideoQualityPreset::forAudioQuality(audioQuality);
    QCOMPARE(preset.maxBitrate, maxBitrate);
    QCOMPARE(preset.minBitrate, minBitrate);
}

void TstVideoQuality::passOverSenders_data() {
    QTest::addColumn<QString>("audioQuality");
    QTest::addColumn<double>("resolutionScale");
    QTest::addColumn<bool>("adaptive");
    QTest::addColumn<int>("targetFps");
    QTest::addColumn<qint64>("maxBitrate");
    QTest::addColumn<double>("scaleDown");
    QTest::addColumn<QString>("priority");
    QTest::addColumn<QString>("degradation");
    // The expected scaleDown is 1 / resolutionScale, so 0.5 gives 2.0. Non-adaptive rows expect
    // "high" priority and "maintain-resolution"; adaptive rows expect "medium" and "balanced".
    QTest::newRow("low, half size, fixed")
        << "low" << 0.5 << false << 30 << qint64(4'000'000) << 2.0 << "high"
        << "maintain-resolution";
    QTest::newRow("defaults") << "high" << 1.0 << true << 60 << qint64(20'000'000) << 1.0
                              << "medium"
                              << "balanced";
    // A scale of 0.2 would give 5.0, but the row expects 2.5 (1 / 0.4), so a scale under 0.4 is
    // held at 0.4.
    QTest::newRow("scale below the floor")
        << "medium" << 0.2 << true << 15 << qint64(10'000'000) << 2.5 << "medium"
        << "balanced";
}

void TstVideoQuality::passOverSenders() {
    QFETCH(QString, audioQuality);
    QFETCH(double, resolutionScale);
    QFETCH(bool, adaptive);
    QFETCH(int, targetFps);
    QFETCH(qint64, maxBitrate);
    QFETCH(double, scaleDown);
    QFETCH(QString, priority);
    QFETCH(QString, degradation);

    FakePeerConnection connection({});
    auto audio = addSender(connection, QStringLiteral("audio"));
    auto video = addSender(connection, QStringLiteral("video"));
    rtc::VideoQualitySettings settings{targetFps, resolutionScale, adaptive, audioQuality};
    // The audio sender is added first, so the pass has to skip a non-video sender before it
    // reaches the video one.
    runTask(rtc::applyVideoQuality(&connection, settings));

    QCOMPARE(audio->setParametersCount, 0);
    QCOMPARE(video->setParametersCount, 1);
    // A sender without encodings gets exactly one.
    QCOMPARE(video->parameters.encodings.size(), 1);
    const auto& encoding = video->parameters.encodings.first();
    QCOMPARE(encoding.active, true);
    QCOMPARE(encoding.numTemporalLayers, 1);
    QCOMPARE(encoding.maxBitrate, maxBitrate);
    // The minimum is checked against the preset itself rather than a literal, so this test follows
    // any change to the preset table.
    QCOMPARE(encoding.minBitrate,
             rtc::VideoQualityPreset::forAudioQuality(audioQuality).minBitrate);
    // maxFramerate is a double, while the fps column is an int, so it is converted before the
    // compare.
    QCOMPARE(encoding.maxFramerate, double(targetFps));
    QCOMPARE(encoding.scaleResolutionDownBy, scaleDown);
    QCOMPARE(encoding.priority, priority);
    QCOMPARE(video->parameters.degradationPreference, degradation);
}

void TstVideoQuality::existingEncodingKeepsItsOtherFields() {
    FakePeerConnection connection({});
    auto video = addSender(connection, QStringLiteral("video"));
    rtc::RtpEncodingParameters existing;
    existing.active = false;
    existing.rid = QStringLiteral("f");
    // Two encodings with a rid and active set to false show that the pass edits existing encodings
    // in place instead of replacing them.
    video->parameters.encodings = {existing, existing};
    // Default settings lead to the 20,000,000 cap, the same value as the "high" and empty-name
    // presets.
    runTask(rtc::applyVideoQuality(&connection, {}));
    QCOMPARE(video->parameters.encodings.size(), 2);
    for (const auto& encoding : video->parameters.encodings) {
        QCOMPARE(encoding.active, false);
        QCOMPARE(encoding.rid, QStringLiteral("f"));
        // numTemporalLayers is set only on an encoding the pass creates itself, never on one that
        // already exists.
        QVERIFY(!encoding.numTemporalLayers);
        QCOMPARE(encoding.maxBitrate, 20'000'000);
    }
}

void TstVideoQuality::firstFailureEndsThePassSilently() {
    FakePeerConnection connection({});
    auto first = addSender(connection, QStringLiteral("video"));
    auto second = addSender(connection, QStringLiteral("video"));
    // The fake still counts the refused call, which is why the first sender shows 1 while the
    // second, never reached, shows 0.
    first->failSetParameters = true;
    runTask(rtc::applyVideoQuality(&connection, {})); // does not throw
    QCOMPARE(first->setParametersCount, 1);
    QCOMPARE(second->setParametersCount, 0);
    // A null connection is accepted, and the pass returns without doing anything.
    runTask(rtc::applyVideoQuality(nullptr, {}));
}

void TstVideoQuality::captureConstraints() {
    const QJsonObject constraints =
        rtc::displayCaptureConstraints(15.0, QStringLiteral("screen:0"));
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "audio": false,
        "video": {
            "deviceId": {"exact": "screen:0"},
            "frameRate": 15.0,
            "width": {"min": 1280, "ideal": 2560},
            "height": {"min": 720, "ideal": 1440},
            "mandatory": {"frameRate": 15.0, "minFrameRate": 30, "maxFrameRate": 60, "minWidth": 1280,
                          "minHeight": 720, "maxWidth": 3840, "maxHeight": 2160}
        }})")
                                     .object();
    QCOMPARE(constraints, expected);
}

void TstVideoQuality::openDisplayCaptureRefreshesThenCaptures() {
    FakeDesktopCapturer capturer;
    auto window = capturer.addSource(QStringLiteral("window:0x42"), QStringLiteral("Editor"),
                                     rtc::CaptureSourceKind::Window);
    auto stream = runTask(rtc::openDisplayCapture(capturer, 15.0, window));
    QVERIFY(stream);
    // The source list is refreshed once, for the chosen source's kind only, before the capture
    // starts.
    QCOMPARE(capturer.updateSourcesCalls,
             QList<QList<rtc::CaptureSourceKind>>{{rtc::CaptureSourceKind::Window}});
    QCOMPARE(capturer.captureConstraints.size(), 1);
    QCOMPARE(capturer.captureConstraints.first(),
             rtc::displayCaptureConstraints(15.0, QStringLiteral("window:0x42")));

    // A null source is rejected with std::invalid_argument.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             runTask(rtc::openDisplayCapture(capturer, 30.0, nullptr)));
    capturer.failCapture = true;
    // Unlike applyVideoQuality, a failed capture is not swallowed: the RtcError reaches the
    // caller.
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError,
                             runTask(rtc::openDisplayCapture(capturer, 30.0, window)));
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstVideoQuality)
#include "tst_videoquality.moc"
