#include "rtc/gst/GstMediaRecorder.h"

#include <QFile>
#include <QLoggingCategory>

#include <mutex>

Q_LOGGING_CATEGORY(lcRecord, "kivo.rtc.record")

namespace kivo::rtc::gst {

namespace {

// On the Qt thread once the branch is out: the file is complete, or holds no picture.
void finishFile(const QString& path, const std::atomic<quint64>& frames) {
    if (frames.load() == 0) {
        QFile::remove(path);
        qCDebug(lcRecord).noquote() << "[MediaRecorder] no picture was recorded; removed" << path;
    } else {
        qCDebug(lcRecord).noquote() << "[MediaRecorder] finished" << path;
    }
}

using FrameCount = std::shared_ptr<std::atomic<quint64>>;

GstPadProbeReturn countFrame(GstPad*, GstPadProbeInfo*, gpointer frames) {
    (*static_cast<FrameCount*>(frames))->fetch_add(1);
    return GST_PAD_PROBE_OK;
}

GstClockTime monotonicNow() {
    return GstClockTime(g_get_monotonic_time()) * GST_USECOND;
}

} // namespace

// The recording's own time line. The track's timestamps count from its pipeline's start
// (on the viewer, from the start of the stream), and a still screen sends no picture at
// all, so a file stamped with them starts late and ends at the last change. Each picture
// is stamped instead with the time it reached the recording, counted from the start, and
// the last one is repeated at the stop, so a player holds a still picture until the end.
struct GstMediaRecorder::Timeline {
    const GstClockTime startedAt = monotonicNow();
    std::mutex mutex;
    bool stamped = false;                         // the first picture came
    bool encoding = false;                        // the first picture reached the encoder
    GstClockTime stoppedAt = GST_CLOCK_TIME_NONE; // set by the stop
    GstBuffer* last = nullptr;                    // the encoder's last picture
    ~Timeline() {
        if (last) {
            gst_buffer_unref(last);
        }
    }

    void stop() {
        std::lock_guard lock(mutex);
        if (!GST_CLOCK_TIME_IS_VALID(stoppedAt)) {
            stoppedAt = monotonicNow() - startedAt;
        }
    }

    // At the branch's entry: every picture on the recording's time line, which starts at
    // zero (the first picture stands from the start).
    static GstPadProbeReturn onEntry(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto& self = **static_cast<std::shared_ptr<Timeline>*>(data);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            std::lock_guard lock(self.mutex);
            GST_BUFFER_PTS(buffer) = self.stamped ? monotonicNow() - self.startedAt : 0;
            GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
            self.stamped = true;
            return GST_PAD_PROBE_OK;
        }
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_SEGMENT: {
            GstSegment segment;
            gst_segment_init(&segment, GST_FORMAT_TIME);
            GstEvent* own = gst_event_new_segment(&segment);
            gst_event_set_seqnum(own, gst_event_get_seqnum(event));
            gst_event_unref(event);
            GST_PAD_PROBE_INFO_DATA(info) = own;
            return GST_PAD_PROBE_OK;
        }
        case GST_EVENT_GAP:
            // Its time belongs to the track's time line.
            return GST_PAD_PROBE_DROP;
        default:
            return GST_PAD_PROBE_OK;
        }
    }

    // At the encoder's input: the first picture that gets this far stands from the start
    // (on a busy machine the branch's leaky queue drops the pictures that came while the
    // converter and the encoder were still getting ready, over half a second of them, and
    // the file then began that late); keeps the last picture, and at the end of the stream
    // sends it once more, stamped with the stop, ahead of the end (everything queued before
    // it has passed by then, so the time line stays in order).
    static GstPadProbeReturn onEncoderInput(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
        auto& self = **static_cast<std::shared_ptr<Timeline>*>(data);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            std::lock_guard lock(self.mutex);
            if (!self.encoding) {
                GstBuffer* first = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
                GST_PAD_PROBE_INFO_DATA(info) = first;
                GST_BUFFER_PTS(first) = 0;
                self.encoding = true;
            }
            gst_buffer_replace(&self.last, GST_PAD_PROBE_INFO_BUFFER(info));
            return GST_PAD_PROBE_OK;
        }
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS) {
            return GST_PAD_PROBE_OK;
        }
        GstBuffer* repeat = nullptr;
        {
            std::lock_guard lock(self.mutex);
            if (self.last && GST_CLOCK_TIME_IS_VALID(self.stoppedAt)) {
                // A copy of its own: the held one may belong to an upstream pool.
                repeat = gst_buffer_copy_deep(self.last);
                const GstClockTime previous = GST_BUFFER_PTS(self.last);
                GstClockTime at = self.stoppedAt;
                if (GST_CLOCK_TIME_IS_VALID(previous) && at <= previous) {
                    at = previous + GST_MSECOND;
                }
                GST_BUFFER_PTS(repeat) = at;
                GST_BUFFER_DTS(repeat) = GST_CLOCK_TIME_NONE;
                GST_BUFFER_DURATION(repeat) = GST_CLOCK_TIME_NONE;
            }
            gst_buffer_replace(&self.last, nullptr);
        }
        if (repeat) {
            // The pad's stream lock is ours already (the end of stream is serialized).
            gst_pad_chain(pad, repeat);
            std::lock_guard lock(self.mutex);
            gst_buffer_replace(&self.last, nullptr);
        }
        return GST_PAD_PROBE_OK;
    }
};

GstMediaRecorder::GstMediaRecorder() = default;

GstMediaRecorder::~GstMediaRecorder() {
    if (m_timeline) {
        m_timeline->stop();
    }
    if (m_branch) {
        // The file is still finished in the background: the callback keeps the branch (and
        // with it the pipeline) alive until end-of-stream has reached the file.
        m_branch->detach(
            [keep = m_branch, frames = m_frames, path = m_path] { finishFile(path, *frames); },
            m_fileSink);
    }
    if (m_fileSink) {
        gst_object_unref(m_fileSink);
    }
}

QCoro::Task<> GstMediaRecorder::start(QString path, MediaStreamTrackPtr video,
                                      MediaStreamTrackPtr audio) {
    if (m_branch) {
        throw RtcError(QStringLiteral("Kayit zaten suruyor."));
    }
    {
        // A new file, never an existing one truncated; filesink would report a bad path only
        // later on the bus, so find out now. The file comes first: a caller that tries other
        // arguments after a refusal hears at last why the file cannot be written, not that
        // its last try had no track.
        QFile probe(path);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            throw RtcError(
                QStringLiteral("Kayit dosyasi acilamadi: %1 (%2)").arg(path, probe.errorString()));
        }
    }
    const auto refuse = [&path](const QString& text) {
        QFile::remove(path);
        return RtcError(text);
    };
    if (!video) {
        throw refuse(QStringLiteral("Kaydedilecek goruntu izi yok."));
    }
    if (audio) {
        throw refuse(QStringLiteral("Ses kaydi desteklenmiyor."));
    }
    auto track = std::dynamic_pointer_cast<GstVideoTrack>(video);
    if (!track || track->ended()) {
        throw refuse(QStringLiteral("Bu iz kaydedilemez."));
    }
    GstElement* queue = makeElement("queue");
    // A short backlog: when the encoder falls behind, old frames go, so the recording never
    // lags far and a stop never waits long for the end of the stream to get through. On a
    // busy machine a 1080p encoder that has fallen behind took 4 s to work through half a
    // second of waiting pictures, close to what the application waits at its exit.
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                 guint64(GST_SECOND / 5), "leaky", 2, nullptr);
    GstElement* convert = makeElement("videoconvert");
    GstElement* filter = makeElement("capsfilter");
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstElement* encoder = makeElement("vp8enc");
    g_object_set(encoder, "deadline", gint64(1), "cpu-used", 8, "target-bitrate", 4'000'000,
                 "threads", 2, "keyframe-max-dist", 120, "lag-in-frames", 0, nullptr);
    const FrameCount frames = std::make_shared<std::atomic<quint64>>(0);
    {
        // The probe holds a reference of its own, released with the encoder.
        GstPad* encoded = gst_element_get_static_pad(encoder, "src");
        gst_pad_add_probe(encoded, GST_PAD_PROBE_TYPE_BUFFER, countFrame, new FrameCount(frames),
                          [](gpointer held) { delete static_cast<FrameCount*>(held); });
        gst_object_unref(encoded);
    }
    const auto timeline = std::make_shared<Timeline>();
    const auto probeTimeline = [&timeline](GstElement* element, GstPadProbeCallback callback) {
        GstPad* pad = gst_element_get_static_pad(element, "sink");
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
            callback, new std::shared_ptr<Timeline>(timeline),
            [](gpointer held) { delete static_cast<std::shared_ptr<Timeline>*>(held); });
        gst_object_unref(pad);
    };
    probeTimeline(queue, &Timeline::onEntry);
    probeTimeline(encoder, &Timeline::onEncoderInput);
    GstElement* mux = makeElement("webmmux");
    GstElement* sink = makeElement("filesink");
    g_object_set(sink, "location", path.toUtf8().constData(), "sync", FALSE, "async", FALSE,
                 nullptr);
    m_fileSink = GST_ELEMENT(gst_object_ref(sink));
    try {
        m_branch = track->attachBranch(
            makeBranchBin(nullptr, {queue, convert, filter, encoder, mux, sink}));
    } catch (...) {
        gst_object_unref(m_fileSink);
        m_fileSink = nullptr;
        QFile::remove(path); // a failed start leaves no file
        throw;
    }
    m_track = video;
    m_path = path;
    m_frames = frames;
    m_timeline = timeline;
    qCDebug(lcRecord).noquote() << "[MediaRecorder] recording to" << path;
    co_return;
}

QCoro::Task<> GstMediaRecorder::stop() {
    if (!m_branch) {
        co_return;
    }
    auto branch = std::exchange(m_branch, nullptr);
    std::exchange(m_timeline, nullptr)->stop();
    auto completion = std::make_shared<Completion<Unit>>(std::weak_ptr<void>(m_token));
    branch->detach([completion] { completion->resolve({}); }, m_fileSink);
    gst_object_unref(m_fileSink);
    m_fileSink = nullptr;
    m_track.reset();
    // Copies: a new start may replace them while this one finishes.
    const QString path = m_path;
    const FrameCount frames = m_frames;
    co_await completion;
    finishFile(path, *frames);
}

} // namespace kivo::rtc::gst
