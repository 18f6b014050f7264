#include "rtc/gst/GstVideoRenderer.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcRender, "kivo.rtc.render")

namespace kivo::rtc::gst {

namespace {

// A sample mapped for reading for as long as an image shows its pixels.
struct MappedSample {
    GstVideoFrame frame{};
    GstSample* sample = nullptr;

    ~MappedSample() {
        if (sample) {
            gst_video_frame_unmap(&frame);
            gst_sample_unref(sample);
        }
    }
    static void release(void* self) { delete static_cast<MappedSample*>(self); }
};

} // namespace

struct GstVideoRenderer::Slot {
    std::mutex mutex;
    GstSample* latest = nullptr;
    bool posted = false;
    DispatcherPtr dispatcher;
    GstVideoRenderer* renderer = nullptr; // used only inside posts to the renderer

    ~Slot() {
        if (latest) {
            gst_sample_unref(latest);
        }
    }

    static GstFlowReturn onSample(GstAppSink* sink, gpointer userData) {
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
            slot.dispatcher->post([renderer] { renderer->takeFrame(); });
        }
        return GST_FLOW_OK;
    }
};

GstVideoRenderer::GstVideoRenderer() : m_dispatcher(std::make_shared<Dispatcher>(this)) {}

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
    g_object_set(queue, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0),
                 "leaky", 2, nullptr);
    GstElement* convert = makeFrameConverter();
    GstElement* filter = makeElement("capsfilter");
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstElement* sink = makeElement("appsink");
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
        m_slot->posted = false;
    }
    if (!sample) {
        return;
    }
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    auto mapped = std::make_unique<MappedSample>();
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
        !gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return;
    }
    mapped->sample = sample;
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0);
    if (width <= 0 || height <= 0 || stride < width * 4) {
        return; // mapped's destructor unmaps and drops the sample
    }
    // The image reads the decoded buffer in place and keeps it mapped until the last copy of
    // the image goes: a 1080p frame is 8 MB, too much to copy on the UI thread at every frame.
    // Nothing writes to the buffer meanwhile, since a pool reuses only buffers no one holds.
    const auto* pixels = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    const QImage view(pixels, width, height, stride, QImage::Format_RGB32, &MappedSample::release,
                      mapped.release());
    if (view.isNull()) {
        return;
    }
    const QSize previous = m_frame.size();
    m_frame = view;
    if (std::exchange(m_firstOfSource, false)) {
        qCDebug(lcRender) << "[VideoRenderer] first picture of the stream:" << width << "x"
                          << height;
    }
    ++m_frames;
    if (m_frame.size() != previous) {
        Q_EMIT frameSizeChanged(m_frame.size());
    }
    Q_EMIT frameReady();
}

} // namespace kivo::rtc::gst
