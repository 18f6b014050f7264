/*
 * Shows the newest video frame of a media stream through a Qt-side canvas. setSource hangs a
 * branch off the stream's first video track: a queue, a frame converter, a caps filter and an
 * appsink. The appsink callback runs on the streaming thread and parks each sample in a shared
 * Slot. At most one takeFrame is posted to the Qt thread until that call drains the slot, so
 * frames that arrive faster than the Qt thread runs replace one another and only the newest is
 * drawn. takeFrame copies the pixels into the canvas and emits the changed region, plus the size
 * when it differs from the last frame shown.
 */
#include "rtc/gst/GstVideoRenderer.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QLoggingCategory>

#include <cstdint>
#include <utility>

Q_LOGGING_CATEGORY(lcRender, "kivo.rtc.render")

namespace kivo::rtc::gst {

namespace {

// A sample mapped for reading while its pixels are taken into the picture.
struct MappedSample {
    // Filled by gst_video_frame_map in takeFrame. It is unmapped only when `mapped` was set after
    // a successful map.
    GstVideoFrame frame{};
    GstSample* sample = nullptr;
    bool mapped = false;

    // Takes over the caller's sample reference. The destructor releases it on every return path of
    // takeFrame.
    explicit MappedSample(GstSample* taken) : sample(taken) {}
    ~MappedSample() {
        if (mapped) {
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
    }
    MappedSample(const MappedSample&) = delete;
    MappedSample& operator=(const MappedSample&) = delete;
};

} // namespace

// Shared between the Qt thread and the streaming thread. `latest` and `posted` are only read or
// written under `mutex`.
struct GstVideoRenderer::Slot {
    std::mutex mutex;
    // The one owned sample waiting for the Qt thread. A newer one replaces it and drops its
    // reference.
    GstSample* latest = nullptr;
    // True from the moment a takeFrame post is queued until takeFrame clears it. This keeps at
    // most one post in flight.
    bool posted = false;
    DispatcherPtr dispatcher;
    GstVideoRenderer* renderer = nullptr; // used only inside posts to the renderer

    ~Slot() {
        if (latest) {
            gst_sample_unref(latest);
        }
    }

    static GstFlowReturn onSample(GstAppSink* sink, gpointer userData) {
        // The user data is a heap copy of the shared_ptr, so the slot outlives the renderer for as
        // long as the appsink can still call back.
        auto& slot = **static_cast<std::shared_ptr<Slot>*>(userData);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) {
            return GST_FLOW_OK;
        }
        std::lock_guard lock(slot.mutex);
        if (slot.latest) {
            gst_sample_unref(slot.latest);
        }
        slot.latest = sample;
        if (!slot.posted) {
            slot.posted = true;
            auto* renderer = slot.renderer;
            // The raw pointer is only dereferenced inside the dispatcher's post. The renderer's
            // destructor detaches the dispatcher, so a post made after that is dropped.
            slot.dispatcher->post([renderer] { renderer->takeFrame(); });
        }
        return GST_FLOW_OK;
    }
};

GstVideoRenderer::GstVideoRenderer() : m_dispatcher(std::make_shared<Dispatcher>(this)) {}

// The dispatcher is detached first, so nothing posted after this point reaches the half-destroyed
// renderer. Then the branch is removed with no done callback.
GstVideoRenderer::~GstVideoRenderer() {
    m_dispatcher->detach();
    if (m_branch) {
        m_branch->detach();
    }
}

void GstVideoRenderer::setSource(MediaStreamPtr stream) {
    if (m_branch) {
        m_branch->detach();
        m_branch.reset();
    }
    // A previous slot may live on in its appsink's callback data until that branch is gone; from
    // here on takeFrame only looks at the new one.
    m_slot.reset();
    m_firstOfSource = true;
    m_stream = std::move(stream);
    if (!m_stream) {
        return;
    }
    const auto tracks = m_stream->videoTracks();
    auto track =
        tracks.isEmpty() ? nullptr : std::dynamic_pointer_cast<GstVideoTrack>(tracks.first());
    if (!track) {
        qCWarning(lcRender) << "[VideoRenderer] the stream has no video track it can show";
        return;
    }
    m_slot = std::make_shared<Slot>();
    m_slot->dispatcher = m_dispatcher;
    m_slot->renderer = this;

    GstElement* queue = makeElement("queue");
    // Holds at most two buffers and leaks the oldest (leaky=2, downstream), so a slow converter
    // drops frames instead of holding back the tee.
    g_object_set(queue, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0),
                 "leaky", 2, nullptr);
    // Both pass through untouched: I420 is what the decoder gives, BGRx what a capture
    // gives; the picture is converted here, block by block, not by the branch.
    GstElement* convert = makeFrameConverter();
    GstElement* filter = makeElement("capsfilter");
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420; video/x-raw,format=BGRx");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstElement* sink = makeElement("appsink");
    // sync=FALSE hands samples over as soon as they arrive. async=FALSE keeps the branch from
    // delaying state changes. The last-sample copy is off, so no extra frame stays referenced.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 2u, "drop", TRUE,
                 "emit-signals", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Slot::onSample;
    gst_app_sink_set_callbacks(
        GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Slot>(m_slot),
        [](gpointer data) { delete static_cast<std::shared_ptr<Slot>*>(data); });
    try {
        m_branch = track->attachBranch(makeBranchBin(nullptr, {queue, convert, filter, sink}));
    } catch (const RtcError& error) {
        qCWarning(lcRender).noquote() << "[VideoRenderer]" << error.message();
    }
}

void GstVideoRenderer::takeFrame() {
    if (!m_slot) {
        return;
    }
    GstSample* sample = nullptr;
    {
        std::lock_guard lock(m_slot->mutex);
        sample = std::exchange(m_slot->latest, nullptr);
        // Cleared together with taking the sample, so the next sample to arrive posts a new
        // takeFrame.
        m_slot->posted = false;
    }
    if (!sample) {
        return;
    }
    // Mapping and copying happen outside the lock, so the streaming thread can store a newer
    // sample meanwhile.
    MappedSample mapped(sample);
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
        !gst_video_frame_map(&mapped.frame, &info, buffer, GST_MAP_READ)) {
        return;
    }
    mapped.mapped = true;
    const GstVideoFrame& frame = mapped.frame;
    const QSize size(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    const auto plane = [&frame](int index) {
        return static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, index));
    };
    QRegion changed;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
    case GST_VIDEO_FORMAT_I420: {
        const PictureCanvas::I420Frame planes{size,
                                              plane(0),
                                              plane(1),
                                              plane(2),
                                              GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                                              GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
                                              GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2)};
        // The remote track is labelled BT.601 limited range at its decoder (VP8 itself says
        // nothing); other sources say what they wrote.
        PictureCanvas::YuvMatrix matrix;
        // Anything other than BT.709 is treated as BT.601, and anything other than 0–255 as
        // limited range.
        matrix.bt709 = info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709;
        matrix.fullRange = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
        changed = m_canvas.takeI420(planes, matrix);
        break;
    }
    case GST_VIDEO_FORMAT_BGRx:
        changed = m_canvas.takeRgb32(size, plane(0), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
        break;
    default:
        // Other formats are dropped without emitting.
        return;
    }
    const QImage& picture = m_canvas.picture();
    // A picture that is empty or not of the frame's size is not announced, so listeners only see
    // complete frames.
    if (picture.isNull() || picture.size() != size) {
        return;
    }
    if (std::exchange(m_firstOfSource, false)) {
        qCDebug(lcRender) << "[VideoRenderer] first picture of the stream:" << size;
    }
    ++m_frames;
    // A size change is announced before frameReady. For example, a stream going from 1280x720 to
    // 1920x1080 emits frameSizeChanged once and then only frameReady.
    if (size != std::exchange(m_shownSize, size)) {
        Q_EMIT frameSizeChanged(size);
    }
    Q_EMIT frameReady(changed);
}

} // namespace kivo::rtc::gst
