#include "rtc/PacketPacer.h"
#include "rtc/gst/GstPacer.h"

#include <gst/app/gstappsrc.h>

#include <QTest>

#include <mutex>
#include <vector>

using namespace kivo::rtc;

namespace {

constexpr qint64 kPacket = 1250; // 10 kbit

// Send times of `count` packets of one frame, all queued at `now`.
std::vector<qint64> sendFrame(PacketPacer& pacer, qint64 now, int count) {
    std::vector<qint64> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(pacer.sendTime(now, kPacket, kPacket * (count - 1 - i)));
    }
    return times;
}

} // namespace

class TstPacketPacer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void spreadsAFrameAtAMultipleOfTheTarget() {
        PacketPacer pacer;
        pacer.setBitrate(4'000'000); // paced at 10 Mbit/s: one packet a millisecond
        const auto times = sendFrame(pacer, 1'000'000, 10);
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(times[i], 1'000'000 + i * 1000);
        }
    }

    void aQuietSpellEarnsNoCredit() {
        PacketPacer pacer;
        pacer.setBitrate(4'000'000);
        sendFrame(pacer, 0, 10);
        // Long after the last frame: its first packet at once, the next one paced again.
        QCOMPARE(pacer.sendTime(500'000, kPacket, kPacket), qint64(500'000));
        QCOMPARE(pacer.sendTime(500'000, kPacket, 0), qint64(501'000));
    }

    // The rate control compares what really went out with the encoder's target.
    void countsWhatWentOutFromTheFirstPacket() {
        PacketPacer pacer;
        pacer.setBitrate(4'000'000);
        QCOMPARE(pacer.firstPacketMicros(), qint64(0));
        sendFrame(pacer, 250'000, 10);
        sendFrame(pacer, 300'000, 5);
        QCOMPARE(pacer.sentBytes(), 15 * kPacket);
        QCOMPARE(pacer.firstPacketMicros(), qint64(250'000));
    }

    // The sender waits for a report on what it sent, not on a still spell before it.
    void theWaitForAReportStartsAtThePacketAfterTheLast() {
        PacketPacer pacer;
        pacer.setBitrate(4'000'000);
        QCOMPARE(pacer.unansweredSinceMicros(), qint64(0));
        sendFrame(pacer, 250'000, 10);
        QCOMPARE(pacer.unansweredSinceMicros(), qint64(250'000));
        pacer.resetUnanswered(); // a report
        QCOMPARE(pacer.unansweredSinceMicros(), qint64(0));
        sendFrame(pacer, 60'000'000, 3); // a change after a minute of stillness
        QCOMPARE(pacer.unansweredSinceMicros(), qint64(60'000'000));
        pacer.resetUnanswered(62'500'000); // no report for a while: the wait starts over
        sendFrame(pacer, 62'600'000, 3);
        QCOMPARE(pacer.unansweredSinceMicros(), qint64(62'500'000));
    }

    void aLateWakeUpIsMadeUpNotCarriedOn() {
        PacketPacer pacer;
        pacer.setBitrate(4'000'000);
        QCOMPARE(pacer.sendTime(0, kPacket, 3 * kPacket), qint64(0));
        // Woken 4 ms late for the second packet: the waiting ones are all due, and the
        // schedule goes on from where it was.
        QCOMPARE(pacer.sendTime(5000, kPacket, 2 * kPacket), qint64(1000));
        QCOMPARE(pacer.sendTime(5000, kPacket, kPacket), qint64(2000));
        QCOMPARE(pacer.sendTime(5000, kPacket, 0), qint64(3000));
        // Nothing was waiting then: a packet now has no credit.
        QCOMPARE(pacer.sendTime(5000, kPacket, 0), qint64(5000));
    }

    void aNewTargetTakesEffectAtTheNextPacket() {
        PacketPacer pacer;
        pacer.setBitrate(4'000'000);
        QCOMPARE(pacer.sendTime(0, kPacket, kPacket), qint64(0));
        pacer.setBitrate(8'000'000); // 20 Mbit/s: 0.5 ms a packet
        QCOMPARE(pacer.sendTime(0, kPacket, kPacket), qint64(1000));
        QCOMPARE(pacer.sendTime(0, kPacket, 0), qint64(1500));
    }

    void aLargeBacklogDrainsWithinTheQueueLimit() {
        PacketPacer pacer;
        pacer.setBitrate(1'000'000); // 2.5 Mbit/s paced: this key frame would take 3.2 s
        const auto times = sendFrame(pacer, 0, 800);
        const qint64 last = times.back();
        QVERIFY2(last <= PacketPacer::kMaxQueueMicros, qPrintable(QString::number(last)));
        QVERIFY2(last >= PacketPacer::kMaxQueueMicros * 9 / 10, qPrintable(QString::number(last)));
        // Spread evenly, not a burst at the end or the start.
        QVERIFY(std::abs((times[400] - times[0]) - (times[799] - times[399])) < 1000);
        // Once the backlog is gone the packets are paced at the target again.
        const qint64 next = pacer.sendTime(last, kPacket, kPacket);
        QCOMPARE(pacer.sendTime(last, kPacket, 0), next + 4000);
    }

    void packetsLearningOfTheBacklogLateStillDrainInTime() {
        // The queue's thread can take a frame's first packet before the payloader has
        // queued the rest: the later, larger backlog sets the rate.
        PacketPacer pacer;
        pacer.setBitrate(1'000'000);
        qint64 last = pacer.sendTime(0, kPacket, 0);
        for (int i = 0; i < 799; ++i) {
            last = pacer.sendTime(0, kPacket, kPacket * (798 - i));
        }
        QVERIFY2(last <= PacketPacer::kMaxQueueMicros + 4000, qPrintable(QString::number(last)));
    }

    // The payloader hands over a frame as one packet list; the bin must still let its
    // packets go one by one, in order, at the paced times.
    void theBinPacesTheAPacketListPacketByPacket() {
        QVERIFY(!kivo::rtc::gst::initializeGStreamer());
        auto pacer = std::make_shared<PacketPacer>();
        pacer->setBitrate(4'000'000); // one 1250-byte packet a millisecond
        GstElement* pipeline = gst_pipeline_new(nullptr);
        GstElement* source = kivo::rtc::gst::makeElement("appsrc");
        GstCaps* caps = gst_caps_from_string("application/x-rtp");
        g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
        gst_caps_unref(caps);
        GstElement* bin = kivo::rtc::gst::makePacerBin(pacer);
        GstElement* sink = kivo::rtc::gst::makeElement("fakesink");
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), source, bin, sink, nullptr);
        QVERIFY(gst_element_link_many(source, bin, sink, nullptr));

        struct Seen {
            std::mutex mutex;
            std::vector<std::pair<qint64, guint8>> packets; // arrival, first byte
            int lists = 0;
        } seen;
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            sinkPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                auto& seen = *static_cast<Seen*>(data);
                std::lock_guard lock(seen.mutex);
                if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
                    guint8 first = 0;
                    gst_buffer_extract(buffer, 0, &first, 1);
                    seen.packets.emplace_back(g_get_monotonic_time(), first);
                } else {
                    ++seen.lists;
                }
                return GST_PAD_PROBE_OK;
            },
            &seen, nullptr);
        gst_object_unref(sinkPad);
        QCOMPARE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);

        constexpr int kCount = 40;
        GstBufferList* list = gst_buffer_list_new();
        for (int i = 0; i < kCount; ++i) {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kPacket, nullptr);
            gst_buffer_memset(buffer, 0, guint8(i), kPacket);
            GST_BUFFER_PTS(buffer) = 0;
            gst_buffer_list_add(list, buffer);
        }
        const qint64 pushed = g_get_monotonic_time();
        QCOMPARE(gst_app_src_push_buffer_list(GST_APP_SRC(source), list), GST_FLOW_OK);
        const auto arrived = [&] {
            std::lock_guard lock(seen.mutex);
            return int(seen.packets.size()) + seen.lists;
        };
        QTRY_COMPARE_WITH_TIMEOUT(arrived(), kCount, 5000);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);

        QCOMPARE(seen.lists, 0);
        // In order, and none earlier than its turn (a wait under 0.5 ms may be skipped).
        for (int i = 0; i < kCount; ++i) {
            QCOMPARE(int(seen.packets[i].second), i);
            const qint64 after = seen.packets[i].first - pushed;
            QVERIFY2(after >= i * 1000 - 500,
                     qPrintable(QStringLiteral("packet %1 after %2 us").arg(i).arg(after)));
        }
    }
};

QTEST_GUILESS_MAIN(TstPacketPacer)
#include "tst_packetpacer.moc"
