#pragma once

#include "TimeCode.h"

#include <QJsonObject>
#include <QSize>

#include <gst/gst.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kivo::bench {

// Where one change's time goes inside the product's pipelines: the age of the host's time
// code (painted on the host's screen) at fixed points, read from pad probes on the elements
// a peer connection adds. The frame is told apart by its timestamp, which the sender's
// chain and the receiver's chain each keep from end to end; the code is read once per
// frame, from the raw picture (the sender's input, the decoder's output).
//
// Host points: the picture reaches the sender (capture, damage wait and frame-rate cap
// included), is converted, encoded, and its first RTP packet leaves for webrtcbin.
// Viewer points: the frame's first RTP packet leaves the jitter buffer (RTP, SRTP, UDP and
// the jitter buffer since the host's last point), is depayloaded and decoded.
class FrameTrace {
public:
    FrameTrace(TimeCodeLayout layout, QSize screen);
    FrameTrace(const FrameTrace&) = delete;
    FrameTrace& operator=(const FrameTrace&) = delete;

    // From the engine's element hook; elements of other kinds are left alone.
    void watchHostElement(GstElement* element);
    void watchViewerElement(GstElement* element);

    // Forget what was counted (the warm-up).
    void reset();
    // {"<point>": {"p50_ms", "p95_ms", ...}} in the order of the pipeline.
    QJsonObject toJson() const;

private:
    struct Frame {
        GstClockTime pts = GST_CLOCK_TIME_NONE;
        std::int64_t firstPacketUs = 0;
        std::int64_t depayloadedUs = 0;
        std::optional<TimeCode> code; // host: read at the sender's input
        bool packetized = false;
    };

    Frame& frameAt(GstClockTime pts);
    Frame* findFrame(GstClockTime pts);
    void add(const char* point, double ageMs);
    void addSince(const char* point, const TimeCode& code, std::int64_t atUs);

    static GstPadProbeReturn onSenderInput(GstPad*, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn onHostStage(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn onDepayInput(GstPad*, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn onDepayOutput(GstPad*, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn onDecoded(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    // The sender's input (host) or the decoder's output (viewer): the code is read here.
    GstPadProbeReturn onPicture(GstPad* pad, GstBuffer* buffer, bool host);

    const TimeCodeLayout m_layout;
    const QSize m_screen;
    mutable std::mutex m_mutex;
    std::deque<Frame> m_frames; // the newest few, by timestamp
    std::uint32_t m_rtpTimestamp = 0;
    bool m_haveRtpTimestamp = false;
    std::int64_t m_packetUs = 0; // the first packet of the frame being depayloaded
    std::map<std::string, std::vector<double>> m_ages;
    std::vector<std::string> m_order;
};

} // namespace kivo::bench
