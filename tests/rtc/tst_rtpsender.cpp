#include "RtcLoopback.h"

#include "rtc/VideoQuality.h"
#include "rtc/gst/GstMedia.h"
#include "rtc/gst/GstRtpSender.h"

#include <gst/app/gstappsrc.h>

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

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

// The first element made by `factory` anywhere inside `bin` (a new reference), or null.
GstElement* findByFactory(GstBin* bin, const char* factory) {
    GstElement* found = nullptr;
    GstIterator* elements = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* made = gst_element_get_factory(element);
        if (made && g_strcmp0(GST_OBJECT_NAME(made), factory) == 0) {
            found = GST_ELEMENT(gst_object_ref(element));
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

// A local track the test feeds frames into (appsrc "feed"), at 30 fps in its caps as the
// screen capture's are.
struct FedTrack {
    std::shared_ptr<rtc::gst::Pipeline> pipeline;
    std::shared_ptr<rtc::gst::GstVideoTrack> track;
    std::shared_ptr<rtc::gst::GstMediaStream> stream;
};

FedTrack makeFedTrack() {
    GstElement* element = gst_parse_launch(
        "appsrc name=feed is-live=true format=time do-timestamp=true "
        "caps=video/x-raw,format=BGRx,width=64,height=48,framerate=30/1,pixel-aspect-ratio=1/1 "
        "! tee name=tee allow-not-linked=true",
        nullptr);
    if (!element) {
        return {};
    }
    auto pipeline = std::make_shared<rtc::gst::Pipeline>(element, QStringLiteral("feed"));
    test::runTask(pipeline->start());
    auto track = std::make_shared<rtc::gst::GstVideoTrack>(pipeline, pipeline->byName("tee"), true);
    auto stream =
        std::make_shared<rtc::gst::GstMediaStream>(QList<rtc::MediaStreamTrackPtr>{track});
    return {pipeline, track, stream};
}

// Waits for what streaming threads do while the Qt thread's timers and posts stay queued.
template <typename Condition> bool waitWithoutEvents(Condition condition) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > 10000) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Frames over memory the test owns, as the screen source's shared-memory frames are: each
// is given back exactly once, and only after the send chain has taken it.
struct FrameLedger {
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;
    static constexpr gsize kSize = gsize(kWidth) * kHeight * 4;
    static constexpr int kFrames = 8;

    struct Slot {
        FrameLedger* ledger = nullptr;
        int index = 0;
        std::vector<guint8> pixels = std::vector<guint8>(kSize, 0x80);
        bool made = false;
        std::atomic<int> released{0};
    };

    FrameLedger() {
        for (int i = 0; i < kFrames; ++i) {
            slots[size_t(i)].ledger = this;
            slots[size_t(i)].index = i;
        }
    }

    GstBuffer* frame(int index) {
        Slot& slot = slots[size_t(index)];
        slot.made = true;
        return gst_buffer_new_wrapped_full(
            GstMemoryFlags(0), slot.pixels.data(), kSize, 0, kSize, &slot, [](gpointer data) {
                auto* given = static_cast<Slot*>(data);
                if (given->released.fetch_add(1) > 0) {
                    given->ledger->fault(
                        QStringLiteral("frame %1 given back twice").arg(given->index));
                }
            });
    }

    // The frame whose memory `buffer` shows, or null (a faulty buffer is recorded).
    const Slot* slotOf(GstBuffer* buffer) {
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            fault(QStringLiteral("a buffer does not map"));
            return nullptr;
        }
        const Slot* found = nullptr;
        for (const Slot& slot : slots) {
            if (map.data == slot.pixels.data() && map.size == kSize) {
                found = &slot;
            }
        }
        if (!found) {
            fault(QStringLiteral("a buffer of %1 bytes is none of the frames").arg(map.size));
        }
        gst_buffer_unmap(buffer, &map);
        return found;
    }

    // Each buffer that enters the send chain must be a whole frame that is still alive.
    static GstPadProbeReturn onSent(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto& ledger = *static_cast<FrameLedger*>(data);
        if (const Slot* slot = ledger.slotOf(GST_PAD_PROBE_INFO_BUFFER(info))) {
            if (slot->released > 0) {
                ledger.fault(
                    QStringLiteral("frame %1 sent after it was given back").arg(slot->index));
            }
            ledger.lastSent = slot->index;
        }
        return GST_PAD_PROBE_OK;
    }

    // The newest frame that reached the sender's branch on the track.
    static GstPadProbeReturn onBranch(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto& ledger = *static_cast<FrameLedger*>(data);
        if (const Slot* slot = ledger.slotOf(GST_PAD_PROBE_INFO_BUFFER(info))) {
            ledger.lastAtBranch = slot->index;
        }
        return GST_PAD_PROBE_OK;
    }

    void fault(const QString& text) {
        std::lock_guard lock(mutex);
        faults.append(text);
    }
    QStringList takeFaults() {
        std::lock_guard lock(mutex);
        return std::exchange(faults, {});
    }
    bool hasFaults() {
        std::lock_guard lock(mutex);
        return !faults.isEmpty();
    }
    // Every frame made so far given back, and exactly once.
    bool allReleasedOnce() const {
        return std::all_of(slots.begin(), slots.end(),
                           [](const Slot& slot) { return slot.released == (slot.made ? 1 : 0); });
    }

    std::array<Slot, kFrames> slots;
    std::atomic<int> lastSent{-1};
    std::atomic<int> lastAtBranch{-1};
    std::mutex mutex;
    QStringList faults;
};

} // namespace

// RTP sender parameters reach the running send chain.
class TstRtpSender : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_engine = makeLoopbackEngine(); }
    void parametersChangeTheRunningEncoder();
    void invalidParametersAreRefused();
    void aHeldBackFrameStaysAliveUntilSent();
    void onlyARateUnderTheSourcesHoldsFrames();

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

    // Without the rate control maxBitrate is the encoder's target (with it, a target that the
    // reports move within the range; below).
    gstSender->setRateControlEnabled(false);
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

    gstSender->setRateControlEnabled(true);
    settings.audioQuality = QStringLiteral("high");
    runTask(rtc::applyVideoQuality(pair.host.get(), settings));
    const qint64 target = targetBitrate(gstSender->encoder());
    // The encoder keeps whole kbit/s.
    QCOMPARE(target / 1000, gstSender->targetBitrate() / 1000);
    QVERIFY2(target >= 3'333'000 && target <= 20'000'000, qPrintable(QString::number(target)));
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

// A frame the frame-rate cap holds back can outlive every other reference to the capture's
// memory (the branch's sink keeps only the newest sample): here newer frames reach the branch
// while the sender is paused, and the held frame goes out once it resumes.
void TstRtpSender::aHeldBackFrameStaysAliveUntilSent() {
    // Leaked if a frame is never given back: the pipelines may still point into it.
    auto* ledger = new FrameLedger;
    {
        auto [pipeline, track, stream] = makeFedTrack();
        QVERIFY(pipeline);
        LoopbackPair pair(*m_engine);
        auto sender = runTask(pair.host->addTrack(track, stream));
        auto* gstSender = dynamic_cast<rtc::gst::GstRtpSender*>(sender.get());
        QVERIFY(gstSender);
        const auto probe = [&](GstElement* owner, const char* padName, GstPadProbeCallback fn) {
            GstPad* pad = gst_element_get_static_pad(owner, padName);
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, fn, ledger, nullptr);
            gst_object_unref(pad);
        };
        probe(gstSender->source(), "src", &FrameLedger::onSent);
        GstElement* branchSink = findByFactory(pipeline->bin(), "appsink");
        QVERIFY(branchSink);
        probe(branchSink, "sink", &FrameLedger::onBranch);
        gst_object_unref(branchSink);
        pair.negotiate();
        QTRY_VERIFY_WITH_TIMEOUT(LoopbackPair::connected(pair.hostStates), 10000);

        auto parameters = sender->getParameters();
        parameters.encodings.first().maxFramerate = 0.5;
        runTask(sender->setParameters(parameters));

        // The event loop does not run from here until the sender resumes, so the held frame
        // cannot go out early. The first frame passes; one right after it is held (on a
        // stalled machine it may pass too, and the next one is held).
        GstElement* feed = pipeline->byName("feed");
        int next = 0;
        const auto push = [&] {
            return gst_app_src_push_buffer(GST_APP_SRC(feed), ledger->frame(next++)) == GST_FLOW_OK;
        };
        QVERIFY(push());
        QVERIFY(waitWithoutEvents([&] { return ledger->lastSent == 0; }));
        while (!gstSender->holdsFrame() && next + 2 < FrameLedger::kFrames) {
            QVERIFY(push());
            QVERIFY(waitWithoutEvents(
                [&] { return gstSender->holdsFrame() || ledger->lastSent == next - 1; }));
        }
        QVERIFY(gstSender->holdsFrame());
        const int held = next - 1;
        parameters.encodings.first().active = false;
        runTask(sender->setParameters(parameters));
        // Two newer frames through the branch, one after the other: once the second arrives,
        // the sink has taken the first and let go of the held one.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(push());
            QVERIFY(waitWithoutEvents([&] { return ledger->lastAtBranch == next - 1; }));
        }
        parameters.encodings.first().active = true;
        runTask(sender->setParameters(parameters));

        // The held frame goes out when the cap allows, whole and still alive.
        QTRY_VERIFY_WITH_TIMEOUT(ledger->lastSent == held || ledger->hasFaults(), 10000);
        const QStringList faults = ledger->takeFaults();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));

        runTask(pair.host->close());
        runTask(pair.viewer->close());
        track->stop();
    }
    QTRY_COMPARE_WITH_TIMEOUT(rtc::gst::livePipelineCount(), 0, 10000);
    QVERIFY(ledger->allReleasedOnce());
    const QStringList faults = ledger->takeFaults();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    delete ledger;
}

// The screen capture holds its frames to the rate in its caps. A sender asked for that rate
// holds none of them back (a second cap in series held a change now and then), while a
// lower rate, the viewer's or the rate control's, still does.
void TstRtpSender::onlyARateUnderTheSourcesHoldsFrames() {
    auto* ledger = new FrameLedger;
    {
        auto [pipeline, track, stream] = makeFedTrack();
        QVERIFY(pipeline);
        LoopbackPair pair(*m_engine);
        auto sender = runTask(pair.host->addTrack(track, stream));
        auto* gstSender = dynamic_cast<rtc::gst::GstRtpSender*>(sender.get());
        QVERIFY(gstSender);
        GstPad* sent = gst_element_get_static_pad(gstSender->source(), "src");
        gst_pad_add_probe(sent, GST_PAD_PROBE_TYPE_BUFFER, &FrameLedger::onSent, ledger, nullptr);
        gst_object_unref(sent);
        pair.negotiate();
        QTRY_VERIFY_WITH_TIMEOUT(LoopbackPair::connected(pair.hostStates), 10000);

        GstElement* feed = pipeline->byName("feed");
        int next = 0;
        const auto push = [&] {
            return gst_app_src_push_buffer(GST_APP_SRC(feed), ledger->frame(next++)) == GST_FLOW_OK;
        };
        const auto sentOrHeld = [&] {
            return waitWithoutEvents(
                [&] { return gstSender->holdsFrame() || ledger->lastSent == next - 1; });
        };
        auto parameters = sender->getParameters();
        parameters.encodings.first().maxFramerate = 30.0;
        runTask(sender->setParameters(parameters));
        // Two frames right after each other: the source let both go, so both go on.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(push());
            QVERIFY(sentOrHeld());
            QVERIFY2(!gstSender->holdsFrame(), qPrintable(QString::number(i)));
        }

        parameters.encodings.first().maxFramerate = 10.0;
        runTask(sender->setParameters(parameters));
        // The first passes; one right after it is held (on a stalled machine it may pass
        // too, and the next one is held).
        while (!gstSender->holdsFrame() && next + 1 < FrameLedger::kFrames) {
            QVERIFY(push());
            QVERIFY(sentOrHeld());
        }
        QVERIFY(gstSender->holdsFrame());

        runTask(pair.host->close());
        runTask(pair.viewer->close());
        track->stop();
    }
    QTRY_COMPARE_WITH_TIMEOUT(rtc::gst::livePipelineCount(), 0, 10000);
    const QStringList faults = ledger->takeFaults();
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    delete ledger;
}

QTEST_GUILESS_MAIN(TstRtpSender)
#include "tst_rtpsender.moc"
