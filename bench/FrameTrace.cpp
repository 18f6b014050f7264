/*
 * Follows single frames through the host's and the viewer's GStreamer pipelines with pad probes
 * and records, for each named point, how long after the frame's painted time code it got there.
 * watchHostElement and watchViewerElement pick elements by factory name and attach the probes. A
 * picture with a readable time code is filed by buffer PTS in a short deque of Frame records,
 * which later probes look up by the same PTS. Ages go into per-point lists kept in first-seen
 * order, which toJson summarizes and reset empties; probes run on streaming threads, so frames and
 * ages are touched under m_mutex.
 */
#include "FrameTrace.h"

#include "Stats.h"

#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <algorithm>

namespace kivo::bench {

namespace {

// Enough for the frames in flight between two points; older ones are forgotten.
constexpr std::size_t kFramesKept = 64;

// An element without a factory never matches.
bool isFactory(GstElement* element, const char* name) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && g_strcmp0(GST_OBJECT_NAME(factory), name) == 0;
}

struct StageProbe {
    FrameTrace* trace;
    const char* point;
};

// For a buffer list the first buffer stands for all, and its PTS is the one looked up; an empty
// list gives null.
GstBuffer* firstBuffer(GstPadProbeInfo* info) {
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        return list && gst_buffer_list_length(list) > 0 ? gst_buffer_list_get(list, 0) : nullptr;
    }
    return GST_PAD_PROBE_INFO_BUFFER(info);
}

// The picture on a pad whose caps say raw video, mapped for reading.
std::optional<TimeCode> readFrame(GstPad* pad, GstBuffer* buffer, const TimeCodeLayout& layout,
                                  QSize screen) {
    // No current caps before negotiation, so no read.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) {
        return std::nullopt;
    }
    GstVideoInfo info;
    const bool known = gst_video_info_from_caps(&info, caps);
    gst_caps_unref(caps);
    GstVideoFrame frame;
    if (!known || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        return std::nullopt;
    }
    std::optional<TimeCode> code;
    const auto* pixels = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    // For YUV the first plane is luma; a packed format of 4 bytes per pixel goes to the RGB
    // reader; any other format gives no code.
    if (GST_VIDEO_INFO_IS_YUV(&info)) {
        code = readTimeCodeLuma(pixels, width, height, stride, layout, screen);
    } else if (GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, 0) == 4) {
        code = readTimeCode(pixels, width, height, stride, layout, screen);
    }
    gst_video_frame_unmap(&frame);
    return code;
}

// An element without that pad gets no probe and no error.
void addProbe(GstElement* element, const char* padName, GstPadProbeType type,
              GstPadProbeCallback callback, gpointer data, GDestroyNotify destroy = nullptr) {
    if (GstPad* pad = gst_element_get_static_pad(element, padName)) {
        gst_pad_add_probe(pad, type, callback, data, destroy);
        gst_object_unref(pad);
    }
}

constexpr auto kBuffers =
    GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);

} // namespace

FrameTrace::FrameTrace(TimeCodeLayout layout, QSize screen) : m_layout(layout), m_screen(screen) {}

void FrameTrace::watchHostElement(GstElement* element) {
    // Each stage owns a StageProbe freed by the probe's destroy notify; the point names are string
    // literals and outlive it.
    const auto stage = [&](const char* point) {
        addProbe(element, "src", kBuffers, &FrameTrace::onHostStage, new StageProbe{this, point},
                 [](gpointer data) { delete static_cast<StageProbe*>(data); });
    };
    if (isFactory(element, "appsrc")) {
        // Pictures entering the sender are filed by PTS with their code, so the later host stages
        // can find them.
        addProbe(element, "src", GST_PAD_PROBE_TYPE_BUFFER, &FrameTrace::onSenderInput, this);
    } else if (isFactory(element, "videoconvert")) {
        stage("host_converted");
    } else if (isFactory(element, "vp8enc")) {
        stage("host_encoded");
    } else if (isFactory(element, "rtpvp8pay")) {
        stage("host_first_packet_out");
    }
}

void FrameTrace::watchViewerElement(GstElement* element) {
    if (isFactory(element, "rtpvp8depay")) {
        // The sink pad sees RTP packets and marks a frame's first packet; the src pad sees whole
        // depayloaded frames.
        addProbe(element, "sink", kBuffers, &FrameTrace::onDepayInput, this);
        addProbe(element, "src", GST_PAD_PROBE_TYPE_BUFFER, &FrameTrace::onDepayOutput, this);
    } else if (isFactory(element, "vp8dec")) {
        addProbe(element, "src", GST_PAD_PROBE_TYPE_BUFFER, &FrameTrace::onDecoded, this);
    }
}

// Only the ages are cleared; frame records and m_order stay, so points keep their place in the
// output.
void FrameTrace::reset() {
    std::lock_guard lock(m_mutex);
    m_ages.clear();
}

QJsonObject FrameTrace::toJson() const {
    std::lock_guard lock(m_mutex);
    QJsonObject o;
    for (const auto& point : m_order) {
        const auto it = m_ages.find(point);
        if (it != m_ages.end()) {
            o.insert(QString::fromStdString(point), Summary::of(it->second).toJson());
        }
    }
    return o;
}

// An existing record for the PTS is reused; otherwise one is appended, dropping the oldest once 64
// are kept.
FrameTrace::Frame& FrameTrace::frameAt(GstClockTime pts) {
    if (Frame* known = findFrame(pts)) {
        return *known;
    }
    if (m_frames.size() >= kFramesKept) {
        m_frames.pop_front();
    }
    m_frames.push_back(Frame{});
    m_frames.back().pts = pts;
    return m_frames.back();
}

// Searched from the newest end, where a recent PTS is most likely.
FrameTrace::Frame* FrameTrace::findFrame(GstClockTime pts) {
    const auto it = std::find_if(m_frames.rbegin(), m_frames.rend(),
                                 [pts](const Frame& f) { return f.pts == pts; });
    return it == m_frames.rend() ? nullptr : &*it;
}

// A point's first age appends it to m_order, which fixes its place in toJson; after a reset it is
// already there and is not added twice.
void FrameTrace::add(const char* point, double ageMs) {
    auto [it, inserted] = m_ages.try_emplace(point);
    if (inserted && std::find(m_order.begin(), m_order.end(), point) == m_order.end()) {
        m_order.emplace_back(point);
    }
    it->second.push_back(ageMs);
}

void FrameTrace::addSince(const char* point, const TimeCode& code, std::int64_t atUs) {
    add(point, elapsedSince(code, atUs) / 1000.0);
}

GstPadProbeReturn FrameTrace::onSenderInput(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    return static_cast<FrameTrace*>(self)->onPicture(pad, GST_PAD_PROBE_INFO_BUFFER(info), true);
}

GstPadProbeReturn FrameTrace::onDecoded(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    return static_cast<FrameTrace*>(self)->onPicture(pad, GST_PAD_PROBE_INFO_BUFFER(info), false);
}

// The time is taken before reading the picture, so the read is not part of the age.
GstPadProbeReturn FrameTrace::onPicture(GstPad* pad, GstBuffer* buffer, bool host) {
    const std::int64_t now = monotonicMicros();
    const auto code = readFrame(pad, buffer, m_layout, m_screen);
    if (!code) {
        return GST_PAD_PROBE_OK;
    }
    std::lock_guard lock(m_mutex);
    if (host) {
        frameAt(GST_BUFFER_PTS(buffer)).code = code;
        addSince("host_sender_in", *code, now);
        return GST_PAD_PROBE_OK;
    }
    // Without a depayloader record for this PTS only the decoded age is added.
    if (const Frame* frame = findFrame(GST_BUFFER_PTS(buffer))) {
        addSince("viewer_first_packet_in", *code, frame->firstPacketUs);
        addSince("viewer_depayloaded", *code, frame->depayloadedUs);
    }
    addSince("viewer_decoded", *code, now);
    return GST_PAD_PROBE_OK;
}

// Only frames already filed with a code at the sender's input are timed at later host stages.
GstPadProbeReturn FrameTrace::onHostStage(GstPad*, GstPadProbeInfo* info, gpointer data) {
    const auto& probe = *static_cast<StageProbe*>(data);
    const std::int64_t now = monotonicMicros();
    GstBuffer* buffer = firstBuffer(info);
    if (!buffer) {
        return GST_PAD_PROBE_OK;
    }
    auto& trace = *probe.trace;
    std::lock_guard lock(trace.m_mutex);
    Frame* frame = trace.findFrame(GST_BUFFER_PTS(buffer));
    if (!frame || !frame->code) {
        return GST_PAD_PROBE_OK;
    }
    // A frame's packets leave in more than one push: its first counts.
    const bool packets = g_strcmp0(probe.point, "host_first_packet_out") == 0;
    // exchange returns the old flag: the first push sets it and is timed, later pushes of the same
    // frame return here.
    if (packets && std::exchange(frame->packetized, true)) {
        return GST_PAD_PROBE_OK;
    }
    trace.addSince(probe.point, *frame->code, now);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn FrameTrace::onDepayInput(GstPad*, GstPadProbeInfo* info, gpointer self) {
    auto& trace = *static_cast<FrameTrace*>(self);
    GstBuffer* buffer = firstBuffer(info);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        return GST_PAD_PROBE_OK;
    }
    // Packets of one frame share an RTP timestamp, so a new timestamp marks a new frame's first
    // packet and its arrival time.
    const std::uint32_t timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    // Called on the one streaming thread that also runs the depayloader's output.
    if (!trace.m_haveRtpTimestamp || timestamp != trace.m_rtpTimestamp) {
        trace.m_haveRtpTimestamp = true;
        trace.m_rtpTimestamp = timestamp;
        trace.m_packetUs = monotonicMicros();
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn FrameTrace::onDepayOutput(GstPad*, GstPadProbeInfo* info, gpointer self) {
    auto& trace = *static_cast<FrameTrace*>(self);
    const std::int64_t now = monotonicMicros();
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    std::lock_guard lock(trace.m_mutex);
    // The viewer's record is filed under the depayloaded PTS, which the decoder's output is looked
    // up by.
    Frame& frame = trace.frameAt(GST_BUFFER_PTS(buffer));
    // The arrival of the first packet with the latest RTP timestamp, set by onDepayInput.
    frame.firstPacketUs = trace.m_packetUs;
    frame.depayloadedUs = now;
    return GST_PAD_PROBE_OK;
}

} // namespace kivo::bench
