#include "rtc/gst/GstRtpSender.h"

#include "rtc/FrameRateCap.h"
#include "rtc/gst/GstDamageMeta.h"
#include "rtc/gst/GstPacer.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QLoggingCategory>
#include <QTimer>

#include <cmath>

Q_LOGGING_CATEGORY(lcSender, "kivo.rtc.sender")

namespace kivo::rtc::gst {

namespace {
constexpr int kDefaultBitrate = 2'500'000;
// Receiver reports come every 250 ms, spread by half of that either way: ten intervals
// without one while packets go out is no spread but reports lost or stuck in a full queue.
constexpr qint64 kFeedbackTimeoutMicros = 2'500'000;

// The region road codes only what changed; KIVO_VIDEO_ROAD=full keeps the road that
// converts and codes every frame whole (the benchmark compares the two).
bool regionRoad() {
    static const bool region = qEnvironmentVariable("KIVO_VIDEO_ROAD") != QLatin1String("full");
    return region;
}
} // namespace

// Shared between the capture pipeline's streaming thread and the Qt thread.
struct GstRtpSender::Bridge {
    std::mutex mutex;
    GstElement* appsrc = nullptr; // owned; none once detached
    GstElement* sink = nullptr;   // owned: the capture branch's end, where frames are asked for
    GstBuffer* held = nullptr;    // owned: the newest frame the frame-rate cap held back
    DamageCarry dropped;          // what the frames the cap replaced had changed
    bool heldScheduled = false;
    bool started = false;
    double maxFramerate = 0;    // the caps' rate: a change there restarts the encoder
    double capFramerate = 0;    // what the frame-rate cap lets through, at most maxFramerate
    double sourceFramerate = 0; // the rate the source already holds its frames to; 0: none
    bool active = true;
    bool capsDirty = true;
    GstCaps* inputCaps = nullptr;
    FrameRateCap cap;
    int width = 0;
    int height = 0;
    bool firstFrameLogged = false;
    DispatcherPtr dispatcher;
    GstRtpSender* sender = nullptr; // used only inside posts to the sender itself

    ~Bridge() {
        if (appsrc) {
            gst_object_unref(appsrc);
        }
        if (sink) {
            gst_object_unref(sink);
        }
        gst_buffer_replace(&held, nullptr);
        if (inputCaps) {
            gst_caps_unref(inputCaps);
        }
    }

    static GstFlowReturn onSample(GstAppSink* sink, gpointer userData) {
        auto& bridge = **static_cast<std::shared_ptr<Bridge>*>(userData);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) {
            return GST_FLOW_OK;
        }
        bridge.push(sample);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    void push(GstSample* sample) {
        std::lock_guard lock(mutex);
        if (!appsrc || !active) {
            return;
        }
        GstCaps* caps = gst_sample_get_caps(sample);
        if (caps && (capsDirty || !inputCaps || !gst_caps_is_equal(caps, inputCaps))) {
            gst_caps_replace(&inputCaps, caps);
            capsDirty = false;
            GstCaps* output = gst_caps_copy(caps);
            GstStructure* structure = gst_caps_get_structure(output, 0);
            int rateNum = 0;
            int rateDen = 1;
            gst_structure_get_fraction(structure, "framerate", &rateNum, &rateDen);
            const double sourceRate = rateDen ? double(rateNum) / rateDen : 0.0;
            sourceFramerate = sourceRate;
            if (maxFramerate > 0 && (sourceRate <= 0 || sourceRate > maxFramerate)) {
                gst_util_double_to_fraction(maxFramerate, &rateNum, &rateDen);
                gst_structure_set(structure, "framerate", GST_TYPE_FRACTION, rateNum, rateDen,
                                  nullptr);
            }
            int w = 0;
            int h = 0;
            gst_structure_get_int(structure, "width", &w);
            gst_structure_get_int(structure, "height", &h);
            gst_app_src_set_caps(GST_APP_SRC(appsrc), output);
            gst_caps_unref(output);
            if (w != width || h != height) {
                width = w;
                height = h;
                auto* target = sender;
                dispatcher->post([target, w, h] { target->onSourceSize(w, h); });
            }
        }
        const gint64 now = g_get_monotonic_time();
        // The capture holds its frames to its own rate already. A second cap at that rate
        // would hold now and then a change that the first let go (each lets a frame come up
        // to half an interval early, and the hop between them varies), so this one binds
        // only below it: a viewer's lower rate, or the rate control's.
        const bool capped =
            capFramerate > 0 && (sourceFramerate <= 0 || capFramerate < sourceFramerate);
        cap.setFramerate(capped ? capFramerate : 0);
        if (const gint64 early = cap.waitUs(now); early > 0) {
            // Above the frame-rate cap. The capture sends only changes, so this frame may be
            // the screen's last state for a long time: it goes out when the cap allows,
            // unless a newer one does first.
            if (held) {
                dropped.add(held);
            }
            gst_buffer_replace(&held, gst_sample_get_buffer(sample));
            if (!heldScheduled) {
                heldScheduled = true;
                const int delayMs = std::max(1, int((early + 999) / 1000));
                auto* target = sender;
                dispatcher->post([target, delayMs] { target->scheduleHeldFrame(delayMs); });
            }
            return;
        }
        pushLocked(gst_sample_get_buffer(sample), now);
    }

    void pushHeld() {
        std::lock_guard lock(mutex);
        heldScheduled = false;
        if (held && appsrc && active) {
            pushLocked(held, g_get_monotonic_time());
        }
    }

    void pushLocked(GstBuffer* frame, gint64 now) {
        cap.sent(now);
        // The capture's memory is shared, not copied: only the timestamps are new, and they
        // are this pipeline's to set.
        GstBuffer* buffer = gst_buffer_copy_region(
            frame, GstBufferCopyFlags(GST_BUFFER_COPY_MEMORY | GST_BUFFER_COPY_META), 0, -1);
        dropped.applyTo(buffer);
        // Only once the copy holds the memory: `frame` may be the held one, and that reference
        // may be its last (the branch's sink keeps only its newest sample, and the streaming
        // thread may have pulled a newer one that waits for this lock).
        gst_buffer_replace(&held, nullptr);
        const GstFlowReturn pushed = gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
        if (!firstFrameLogged) {
            firstFrameLogged = true;
            qCInfo(lcSender).noquote() << "[RtpSender] first frame from the capture:" << width
                                       << "x" << height << "push" << gst_flow_get_name(pushed);
        }
    }

    // Asks the capture for a whole picture now; a source that sends only changes would
    // otherwise leave a new or reset encoder without one on a still screen.
    void requestFrame() {
        GstElement* target = nullptr;
        {
            std::lock_guard lock(mutex);
            if (!sink || !appsrc) {
                return;
            }
            target = GST_ELEMENT(gst_object_ref(sink));
        }
        gst_element_send_event(
            target, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(target);
    }

    // The encoder was asked for a key frame (the receiver lost the picture): it makes one
    // of the next frame, which on a still screen has to be asked for.
    static GstPadProbeReturn onEncoderEvent(GstPad*, GstPadProbeInfo* info, gpointer userData) {
        if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) {
            if (auto bridge = static_cast<std::weak_ptr<Bridge>*>(userData)->lock()) {
                bridge->requestFrame();
            }
        }
        return GST_PAD_PROBE_OK;
    }

    // The chain runs: its first frame must not wait for the screen to change.
    static void onNeedData(GstAppSrc*, guint, gpointer userData) {
        auto bridge = static_cast<std::weak_ptr<Bridge>*>(userData)->lock();
        if (!bridge) {
            return;
        }
        bool first = false;
        {
            std::lock_guard lock(bridge->mutex);
            first = !std::exchange(bridge->started, true);
        }
        if (first) {
            bridge->requestFrame();
        }
    }

    // The first RTP packet the chain hands to webrtcbin: with the line above, a session
    // without video shows on which side of the encoder the frames stop.
    static GstPadProbeReturn onFirstRtp(GstPad*, GstPadProbeInfo*, gpointer) {
        qCInfo(lcSender).noquote() << "[RtpSender] first RTP packet to webrtcbin";
        return GST_PAD_PROBE_REMOVE;
    }
};

// Made at the picture's size when the capture already has one, so the first frame does not
// wait for the encoder's set-up.
GstElement* GstRtpSender::makeRegionEncoder() const {
    GstElement* encoder = makeElement("kivovp8enc");
    g_object_set(encoder, "target-bitrate", kDefaultBitrate, nullptr);
    GstPad* teeSink = gst_element_get_static_pad(m_track->tee(), "sink");
    if (GstCaps* caps = teeSink ? gst_pad_get_current_caps(teeSink) : nullptr) {
        int width = 0;
        int height = 0;
        const GstStructure* structure = gst_caps_get_structure(caps, 0);
        if (gst_structure_get_int(structure, "width", &width) &&
            gst_structure_get_int(structure, "height", &height)) {
            g_object_set(encoder, "width", width, "height", height, nullptr);
        }
        gst_caps_unref(caps);
    }
    if (teeSink) {
        gst_object_unref(teeSink);
    }
    return encoder;
}

GstRtpSender::GstRtpSender(PipelinePtr pipeline, GstElement* webrtcbin, GstVideoTrackPtr track)
    : m_pipeline(std::move(pipeline)), m_track(std::move(track)) {
    m_dispatcher = std::make_shared<Dispatcher>(this);
    m_bridge = std::make_shared<Bridge>();
    m_bridge->dispatcher = m_dispatcher;
    m_bridge->sender = this;
    const auto weakBridge = [bridge = std::weak_ptr<Bridge>(m_bridge)] {
        return static_cast<gpointer>(new std::weak_ptr<Bridge>(bridge));
    };
    const auto freeWeakBridge = [](gpointer data) {
        delete static_cast<std::weak_ptr<Bridge>*>(data);
    };

    m_appsrc = makeElement("appsrc");
    g_object_set(m_appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
                 "block", FALSE, "max-buffers", guint64(2), "leaky-type",
                 2 /* downstream: drop the oldest */, nullptr);
    m_regionRoad = regionRoad();
    // On the region road the converter lets the capture's BGRx through untouched (the
    // encoder converts what changed itself); other sources are made BGRx.
    GstElement* convert = makeFrameConverter();
    GstElement* scale = makeElement("videoscale");
    m_scaleFilter = makeElement("capsfilter");
    GstElement* queue = makeElement("queue");
    g_object_set(queue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time", guint64(0),
                 "leaky", 2 /* downstream */, nullptr);
    GstAppSrcCallbacks sourceCallbacks{};
    sourceCallbacks.need_data = &Bridge::onNeedData;
    gst_app_src_set_callbacks(GST_APP_SRC(m_appsrc), &sourceCallbacks, weakBridge(),
                              freeWeakBridge);
    m_encoder = m_regionRoad ? makeRegionEncoder() : makeElement("vp8enc");
    // One thread: libvpx's VP8 workers spin while they wait for each other, and on a machine
    // whose cores are busy a 1080p frame then takes ~300 ms instead of ~10 ms.
    // A key frame at most three frames' worth: uncapped, a 1080p one is up to ~1 MB, which
    // a slow link's queue drops whole, so the receiver asks for the next one, and so on.
    // Key frames only when a receiver asks for one (and at the start and on a new size,
    // where the encoder starts over): capped as it is, each key frame leaves the rest of the
    // picture to the frame after it, ~1 MB at 1080p, which stalls the stream for ~0.2 s. A
    // periodic one did that every few seconds with nobody needing it.
    if (!m_regionRoad) {
        g_object_set(m_encoder, "deadline", gint64(1), "cpu-used", 8, "end-usage", 1 /* cbr */,
                     "lag-in-frames", 0, "target-bitrate", kDefaultBitrate, "threads", 1,
                     "max-intra-bitrate", 300, nullptr);
        gst_util_set_object_arg(G_OBJECT(m_encoder), "keyframe-mode", "disabled");
        gst_util_set_object_arg(G_OBJECT(m_encoder), "error-resilient", "default");
    }
    GstPad* encoderSrc = gst_element_get_static_pad(m_encoder, "src");
    gst_pad_add_probe(encoderSrc, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &Bridge::onEncoderEvent,
                      weakBridge(), freeWeakBridge);
    gst_object_unref(encoderSrc);
    GstElement* pay = makeElement("rtpvp8pay");
    g_object_set(pay, "mtu", 1200u, nullptr);
    gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");
    m_pacer->setBitrate(kDefaultBitrate);
    GstElement* pacer = makePacerBin(m_pacer);
    GstElement* rtpFilter = makeElement("capsfilter");
    GstCaps* rtpCaps = gst_caps_from_string(
        "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000");
    g_object_set(rtpFilter, "caps", rtpCaps, nullptr);
    gst_caps_unref(rtpCaps);
    applyScale();

    GstElement* chain[] = {m_appsrc,  convert, scale, m_scaleFilter, queue,
                           m_encoder, pay,     pacer, rtpFilter};
    for (GstElement* element : chain) {
        gst_bin_add(m_pipeline->bin(), element);
    }
    for (size_t i = 0; i + 1 < std::size(chain); ++i) {
        gst_element_link(chain[i], chain[i + 1]);
    }
    GstPad* sinkPad = gst_element_request_pad_simple(webrtcbin, "sink_%u");
    GstPad* rtpPad = gst_element_get_static_pad(rtpFilter, "src");
    if (gst_pad_link(rtpPad, sinkPad) != GST_PAD_LINK_OK) {
        qCWarning(lcSender) << "[RtpSender] could not link to webrtcbin";
    }
    gst_pad_add_probe(rtpPad, GST_PAD_PROBE_TYPE_BUFFER, &Bridge::onFirstRtp, nullptr, nullptr);
    gst_object_unref(rtpPad);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                     "do-nack", TRUE, nullptr);
        gst_object_unref(transceiver);
    }
    gst_object_unref(sinkPad);
    for (GstElement* element : chain) {
        gst_element_sync_state_with_parent(element);
    }

    m_bridge->appsrc = GST_ELEMENT(gst_object_ref(m_appsrc));

    GstElement* branchQueue = makeElement("queue");
    g_object_set(branchQueue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time",
                 guint64(0), "leaky", 2, nullptr);
    GstElement* sink = makeElement("appsink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 1u, "drop", TRUE,
                 "emit-signals", FALSE, "enable-last-sample", FALSE, nullptr);
    m_bridge->sink = GST_ELEMENT(gst_object_ref(sink));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Bridge::onSample;
    gst_app_sink_set_callbacks(
        GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Bridge>(m_bridge),
        [](gpointer data) { delete static_cast<std::shared_ptr<Bridge>*>(data); });
    m_parameters.encodings.append(RtpEncodingParameters{});
    m_branch = m_track->attachBranch(makeBranchBin(nullptr, {branchQueue, sink}));

    // Frames sent before the transport is up are lost, and a still screen sends no other:
    // until the receiver reports on the stream, it is offered the picture now and then.
    m_feedbackWatch.setInterval(500);
    connect(&m_feedbackWatch, &QTimer::timeout, this, &GstRtpSender::checkFeedback);
    m_untilHeard.setInterval(250);
    connect(&m_untilHeard, &QTimer::timeout, this, [this] { m_bridge->requestFrame(); });
    m_untilHeard.start();
}

GstRtpSender::~GstRtpSender() {
    detach();
    m_dispatcher->detach();
}

void GstRtpSender::detach() {
    if (m_bridge) {
        std::lock_guard lock(m_bridge->mutex);
        if (m_bridge->appsrc) {
            gst_object_unref(m_bridge->appsrc);
            m_bridge->appsrc = nullptr;
        }
        if (m_bridge->sink) {
            gst_object_unref(m_bridge->sink);
            m_bridge->sink = nullptr;
        }
        gst_buffer_replace(&m_bridge->held, nullptr);
    }
    m_untilHeard.stop();
    m_feedbackWatch.stop();
    if (m_branch) {
        m_branch->detach();
        m_branch.reset();
    }
    if (m_track) {
        m_track.reset();
    }
}

QCoro::Task<> GstRtpSender::setParameters(RtpParameters parameters) {
    if (!m_track) {
        throw RtcError(QStringLiteral("Gonderici kaldirildi."));
    }
    if (parameters.encodings.size() != m_parameters.encodings.size()) {
        throw RtcError(QStringLiteral("Kodlama sayisi degistirilemez."));
    }
    const auto& encoding = parameters.encodings.first();
    if (encoding.scaleResolutionDownBy && *encoding.scaleResolutionDownBy < 1.0) {
        throw RtcError(QStringLiteral("scaleResolutionDownBy 1'den kucuk olamaz."));
    }
    if (encoding.maxFramerate && *encoding.maxFramerate <= 0) {
        throw RtcError(QStringLiteral("maxFramerate pozitif olmali."));
    }
    if (encoding.maxBitrate && *encoding.maxBitrate <= 0) {
        throw RtcError(QStringLiteral("maxBitrate pozitif olmali."));
    }
    m_parameters = std::move(parameters);
    const auto& applied = m_parameters.encodings.first();

    const qint64 maxBitrate = applied.maxBitrate.value_or(kDefaultBitrate);
    m_rate.configure(applied.minBitrate.value_or(std::min<qint64>(maxBitrate, 300'000)), maxBitrate,
                     m_parameters.degradationPreference.value_or(QString()));
    applyTarget();
    applyScale();
    qCDebug(lcSender) << "[RtpSender] parameters: bitrate" << maxBitrate << "fps"
                      << applied.maxFramerate.value_or(0) << "scale"
                      << applied.scaleResolutionDownBy.value_or(1.0);
    co_return;
}

void GstRtpSender::applyTarget() {
    const auto& encoding = m_parameters.encodings.first();
    const qint64 target = m_rateControlEnabled ? m_rate.target() : m_rate.maxBitrate();
    g_object_set(m_encoder, "target-bitrate", int(std::min<qint64>(target, G_MAXINT)), nullptr);
    m_pacer->setBitrate(target);
    const double factor = m_rateControlEnabled ? m_rate.frameRateFactor() : 1.0;
    bool resumed = false;
    {
        std::lock_guard lock(m_bridge->mutex);
        // The rate control lowers only the cap: new caps would make vp8enc start over with
        // a key frame, and it follows the frames' real timing anyway.
        const double framerate = encoding.maxFramerate.value_or(0.0);
        m_bridge->capFramerate = framerate * factor;
        if (framerate != m_bridge->maxFramerate || encoding.active != m_bridge->active) {
            resumed = encoding.active && !m_bridge->active;
            m_bridge->maxFramerate = framerate;
            m_bridge->active = encoding.active;
            m_bridge->capsDirty = true;
        }
    }
    if (resumed) {
        m_bridge->requestFrame();
    }
}

bool GstRtpSender::holdsFrame() const {
    std::lock_guard lock(m_bridge->mutex);
    return m_bridge->held != nullptr;
}

void GstRtpSender::scheduleHeldFrame(int delayMs) {
    QTimer::singleShot(delayMs, Qt::PreciseTimer, this,
                       [bridge = m_bridge] { bridge->pushHeld(); });
}

void GstRtpSender::onReceiverReport(double lossFraction, std::optional<double> rttSeconds,
                                    double seconds) {
    m_untilHeard.stop();
    const qint64 now = g_get_monotonic_time();
    const qint64 sentBytes = m_pacer->sentBytes();
    // The first window starts with the first packet: the time before it sent nothing on
    // purpose and would make the rate look lower than it was.
    const qint64 from = std::max(m_reportAtMicros, m_pacer->firstPacketMicros());
    std::optional<double> sentBitrate;
    if (m_pacer->firstPacketMicros() > 0 && now > from) {
        sentBitrate = double(sentBytes - m_sentBytesAtReport) * 8e6 / double(now - from);
    }
    m_sentBytesAtReport = sentBytes;
    m_reportAtMicros = now;
    m_pacer->resetUnanswered();
    if (!m_track || !m_rateControlEnabled || m_parameters.encodings.isEmpty()) {
        return;
    }
    if (!m_feedbackWatch.isActive()) {
        m_feedbackWatch.start();
    }
    if (!m_rate.onReport(lossFraction, rttSeconds, seconds, sentBitrate)) {
        return;
    }
    applyTarget();
    qCDebug(lcSender).noquote() << "[RtpSender] target bitrate" << m_rate.target() << "loss"
                                << QString::number(lossFraction * 100, 'f', 1) + u'%' << "rtt"
                                << (rttSeconds ? QString::number(*rttSeconds * 1000, 'f', 0) +
                                                     QStringLiteral(" ms")
                                               : QStringLiteral("-"))
                                << "sent" << qint64(sentBitrate.value_or(-1)) << "fps factor"
                                << m_rate.frameRateFactor();
}

void GstRtpSender::checkFeedback() {
    if (!m_track || !m_rateControlEnabled || m_parameters.encodings.isEmpty()) {
        return;
    }
    const qint64 now = g_get_monotonic_time();
    // Silent for the whole timeout since packets went out: measured from the last report
    // instead, the first change after a still spell (when the receiver has nothing to
    // report on) would count as reports lost.
    const qint64 since = m_pacer->unansweredSinceMicros();
    if (since == 0 || now - since < kFeedbackTimeoutMicros) {
        return;
    }
    // The next timeout counts from here: one step down per interval without a report.
    m_pacer->resetUnanswered(now);
    if (m_rate.onFeedbackTimeout()) {
        applyTarget();
        qCDebug(lcSender).noquote() << "[RtpSender] target bitrate" << m_rate.target()
                                    << "no receiver report while sending";
    }
}

void GstRtpSender::onSourceSize(int width, int height) {
    m_sourceWidth = width;
    m_sourceHeight = height;
    applyScale();
}

void GstRtpSender::applyScale() {
    GstCaps* caps = gst_caps_from_string(
        m_regionRoad ? "video/x-raw,format=BGRx" : "video/x-raw,format=I420,colorimetry=bt601");
    const double scale = m_parameters.encodings.isEmpty()
                             ? 1.0
                             : m_parameters.encodings.first().scaleResolutionDownBy.value_or(1.0);
    if (scale > 1.0 && m_sourceWidth > 0 && m_sourceHeight > 0) {
        // Even sizes: I420 halves both planes.
        const int width = std::max(2, int(std::lround(m_sourceWidth / scale)) & ~1);
        const int height = std::max(2, int(std::lround(m_sourceHeight / scale)) & ~1);
        gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                            nullptr);
    }
    g_object_set(m_scaleFilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

} // namespace kivo::rtc::gst
