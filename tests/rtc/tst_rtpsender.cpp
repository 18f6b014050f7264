#include "RtcLoopback.h"

#include "rtc/VideoQuality.h"
#include "rtc/gst/GstRtpSender.h"

#include <QElapsedTimer>
#include <QTest>

using namespace kivo;
using namespace kivo::test;

namespace {

QString currentCaps(GstElement* element, const char* padName) {
    GstPad* pad = gst_element_get_static_pad(element, padName);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    if (!caps) {
        return {};
    }
    gchar* text = gst_caps_to_string(caps);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    gst_caps_unref(caps);
    return result;
}

QString filterCaps(GstElement* filter) {
    GstCaps* caps = nullptr;
    g_object_get(filter, "caps", &caps, nullptr);
    gchar* text = gst_caps_to_string(caps);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    gst_caps_unref(caps);
    return result;
}

int targetBitrate(GstElement* encoder) {
    int bitrate = 0;
    g_object_get(encoder, "target-bitrate", &bitrate, nullptr);
    return bitrate;
}

} // namespace

// RTP sender parameters reach the running send chain.
class TstRtpSender : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_engine = makeLoopbackEngine(); }
    void parametersChangeTheRunningEncoder();
    void invalidParametersAreRefused();

private:
    std::unique_ptr<rtc::gst::GstRtcEngine> m_engine;
};

void TstRtpSender::parametersChangeTheRunningEncoder() {
    LoopbackPair pair(*m_engine);
    auto stream = runTask(m_engine->createTestPatternStream(640, 480, 30, QStringLiteral("ball")));
    auto sender = runTask(pair.host->addTrack(stream->getTracks().first(), stream));
    auto* gstSender = dynamic_cast<rtc::gst::GstRtpSender*>(sender.get());
    QVERIFY(gstSender);
    pair.negotiate();
    QTRY_COMPARE_WITH_TIMEOUT(pair.viewerTracks.size(), 1, 10000);
    auto renderer = m_engine->createVideoRenderer();
    renderer->setSource(pair.viewerTracks.first().streams.first());
    QTRY_COMPARE_WITH_TIMEOUT(renderer->currentFrame().size(), QSize(640, 480), 10000);

    // The quality pass of a "low" viewer at 10 fps and half resolution, not adaptive.
    rtc::VideoQualitySettings settings;
    settings.targetFps = 10;
    settings.resolutionScale = 0.5;
    settings.adaptiveQuality = false;
    settings.audioQuality = QStringLiteral("low");
    runTask(rtc::applyVideoQuality(pair.host.get(), settings));

    const auto parameters = sender->getParameters();
    QCOMPARE(parameters.encodings.size(), 1);
    QCOMPARE(parameters.encodings.first().maxBitrate, 4'000'000);
    QCOMPARE(parameters.encodings.first().minBitrate, 666'666);
    QCOMPARE(parameters.encodings.first().maxFramerate, 10.0);
    QCOMPARE(parameters.encodings.first().scaleResolutionDownBy, 2.0);
    QCOMPARE(parameters.encodings.first().priority, QStringLiteral("high"));
    QCOMPARE(parameters.degradationPreference, QStringLiteral("maintain-resolution"));

    QCOMPARE(targetBitrate(gstSender->encoder()), 4'000'000);
    QTRY_VERIFY_WITH_TIMEOUT(
        currentCaps(gstSender->source(), "src").contains(QLatin1String("framerate=(fraction)10/1")),
        5000);
    QVERIFY2(filterCaps(gstSender->scaleFilter()).contains(QLatin1String("width=(int)320")),
             qPrintable(filterCaps(gstSender->scaleFilter())));
    QTRY_COMPARE_WITH_TIMEOUT(renderer->currentFrame().size(), QSize(320, 240), 10000);

    // What arrives follows the frame-rate cap: about 10 frames a second, never the 30 the
    // source makes (a loaded machine may deliver fewer, so only the cap is checked).
    const quint64 before = renderer->framesReceived();
    QTest::qWait(2000);
    const quint64 received = renderer->framesReceived() - before;
    QVERIFY2(received >= 1 && received <= 30, qPrintable(QString::number(received)));

    // A second pass changes the bitrate again while the encoder runs.
    settings.audioQuality = QStringLiteral("medium");
    settings.resolutionScale = 1.0;
    runTask(rtc::applyVideoQuality(pair.host.get(), settings));
    QCOMPARE(targetBitrate(gstSender->encoder()), 10'000'000);
    QTRY_COMPARE_WITH_TIMEOUT(renderer->currentFrame().size(), QSize(640, 480), 10000);
}

void TstRtpSender::invalidParametersAreRefused() {
    LoopbackPair pair(*m_engine);
    auto stream = runTask(m_engine->createTestPatternStream(160, 120, 15, QStringLiteral("smpte")));
    auto sender = runTask(pair.host->addTrack(stream->getTracks().first(), stream));
    auto parameters = sender->getParameters();
    parameters.encodings.first().scaleResolutionDownBy = 0.5;
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError, runTask(sender->setParameters(parameters)));
    parameters = sender->getParameters();
    parameters.encodings.append(parameters.encodings.first());
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError, runTask(sender->setParameters(parameters)));
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError,
                             runTask(pair.host->addTrack(stream->getTracks().first(), stream)));

    runTask(pair.host->removeTrack(sender));
    QVERIFY(!sender->track());
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError,
                             runTask(sender->setParameters(sender->getParameters())));
    // A pass over a connection whose only sender has no track changes nothing and never throws.
    runTask(rtc::applyVideoQuality(pair.host.get(), {}));
}

QTEST_GUILESS_MAIN(TstRtpSender)
#include "tst_rtpsender.moc"
