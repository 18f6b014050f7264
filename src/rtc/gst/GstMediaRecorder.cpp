#include "rtc/gst/GstMediaRecorder.h"

#include <QFile>
#include <QLoggingCategory>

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

} // namespace

GstMediaRecorder::GstMediaRecorder() = default;

GstMediaRecorder::~GstMediaRecorder() {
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
    if (!video) {
        throw RtcError(QStringLiteral("Kaydedilecek goruntu izi yok."));
    }
    if (audio) {
        throw RtcError(QStringLiteral("Ses kaydi desteklenmiyor."));
    }
    auto track = std::dynamic_pointer_cast<GstVideoTrack>(video);
    if (!track || track->ended()) {
        throw RtcError(QStringLiteral("Bu iz kaydedilemez."));
    }
    {
        // A new file, never an existing one truncated; filesink would report a bad path only
        // later on the bus, so find out now.
        QFile probe(path);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            throw RtcError(QStringLiteral("Kayit dosyasi acilamadi: %1").arg(probe.errorString()));
        }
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
    GstElement* mux = makeElement("webmmux");
    // The tee's timestamps count from the pipeline start, not from the recording's.
    g_object_set(mux, "offset-to-zero", TRUE, nullptr);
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
    qCDebug(lcRecord).noquote() << "[MediaRecorder] recording to" << path;
    co_return;
}

QCoro::Task<> GstMediaRecorder::stop() {
    if (!m_branch) {
        co_return;
    }
    auto branch = std::exchange(m_branch, nullptr);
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
