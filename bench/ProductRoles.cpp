#include "ProductRoles.h"

#include "BenchDialogs.h"
#include "ChildProcess.h"
#include "FrameTrace.h"
#include "ProcStats.h"
#include "Stats.h"

#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Preferences.h"
#include "remote/ConnectionSettings.h"
#include "remote/HostSessionController.h"
#include "remote/RemoteSessionApi.h"
#include "remote/ViewerSessionController.h"
#include "rtc/gst/GstRtcEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <unistd.h>

namespace kivo::bench {

namespace {

void fail(const QString& what) {
    emitEvent(
        {{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("error"), what}});
}

// A preferences file of this run only, pointing the API client at the local server.
class BenchProfile {
public:
    explicit BenchProfile(const QString& apiUrl) {
        resetPreferenceCachesForTesting();
        setPreferencesFileForTesting(m_dir.path() + QStringLiteral("/preferences.ini"));
        ensurePreferencesCache();
        obtainPreferences().setString(QLatin1String(prefkeys::apiBaseUrl), apiUrl);
    }

private:
    QTemporaryDir m_dir;
};

// The product's engine with a hook on every element a peer connection adds (the VP8
// encoder of a sender, the decoder of a received track, ...), called right after the engine
// configured it and before it starts: experiments with codec settings and counters.
class HookedEngine final : public rtc::RtcEngine {
public:
    using Hook = std::function<void(GstElement*)>;
    HookedEngine(std::unique_ptr<rtc::RtcEngine> inner, Hook hook)
        : m_inner(std::move(inner)), m_hook(std::make_unique<Hook>(std::move(hook))) {}

    QCoro::Task<rtc::PeerConnectionPtr> createPeerConnection(rtc::RtcConfiguration c) override {
        rtc::PeerConnectionPtr connection = co_await m_inner->createPeerConnection(c);
        if (auto* gst = dynamic_cast<rtc::gst::GstPeerConnection*>(connection.get())) {
            if (GstObject* pipeline = gst_element_get_parent(gst->webrtcbin())) {
                // Direct children report "element-added", those inside a bin the other one.
                g_signal_connect(pipeline, "element-added", G_CALLBACK(&onChildAdded),
                                 m_hook.get());
                g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&onElementAdded),
                                 m_hook.get());
                gst_object_unref(pipeline);
            }
        }
        co_return connection;
    }
    rtc::DesktopCapturer& desktopCapturer() override { return m_inner->desktopCapturer(); }
    std::unique_ptr<rtc::VideoRenderer> createVideoRenderer() override {
        return m_inner->createVideoRenderer();
    }
    std::unique_ptr<rtc::MediaRecorder> createMediaRecorder() override {
        return m_inner->createMediaRecorder();
    }

private:
    static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
        once(element, data);
    }
    static void onChildAdded(GstBin*, GstElement* element, gpointer data) { once(element, data); }
    // A direct child of the pipeline reports both signals: the hook sees each element once.
    static void once(GstElement* element, gpointer data) {
        static const GQuark seen = g_quark_from_static_string("kivo-bench-hooked");
        if (g_object_get_qdata(G_OBJECT(element), seen)) {
            return;
        }
        g_object_set_qdata(G_OBJECT(element), seen, GINT_TO_POINTER(1));
        (*static_cast<Hook*>(data))(element);
    }

    std::unique_ptr<rtc::RtcEngine> m_inner;
    // Outlives every pipeline it is connected to: the engine is the last thing to go.
    std::unique_ptr<Hook> m_hook;
};

bool isFactory(GstElement* element, const char* name) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && g_strcmp0(GST_OBJECT_NAME(factory), name) == 0;
}

// Experiments without a rebuild: KIVO_BENCH_ELEMENT_OPTIONS="vp8enc.cpu-used=16,..." sets a
// property on every element of that kind the peer connections of both roles add.
void applyElementOptions(GstElement* element) {
    static const QStringList options =
        qEnvironmentVariable("KIVO_BENCH_ELEMENT_OPTIONS").split(u',', Qt::SkipEmptyParts);
    for (const QString& option : options) {
        const qsizetype dot = option.indexOf(u'.');
        const qsizetype equals = option.indexOf(u'=');
        if (dot > 0 && equals > dot && isFactory(element, option.left(dot).toUtf8().constData())) {
            gst_util_set_object_arg(G_OBJECT(element),
                                    option.mid(dot + 1, equals - dot - 1).toUtf8().constData(),
                                    option.mid(equals + 1).toUtf8().constData());
        }
    }
}

// Key frames reaching the viewer's decoder (a freeze on loss shows as a run of them).
std::atomic<int> g_keyFramesDecoded{0};

void countKeyFrames(GstElement* decoder) {
    GstPad* sink = gst_element_get_static_pad(decoder, "sink");
    if (!sink) {
        return;
    }
    gst_pad_add_probe(
        sink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer) {
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (buffer && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
                ++g_keyFramesDecoded;
            }
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(sink);
}

// Datagrams the kernel dropped for a full receive buffer, in this network namespace.
qint64 udpReceiveBufferErrors() {
    QFile file(QStringLiteral("/proc/net/snmp"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    QStringList names;
    while (!file.atEnd()) {
        const QStringList fields = QString::fromLatin1(file.readLine()).simplified().split(u' ');
        if (fields.value(0) != QLatin1String("Udp:")) {
            continue;
        }
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        const qsizetype at = names.indexOf(QStringLiteral("RcvbufErrors"));
        return at > 0 ? fields.value(at).toLongLong() : -1;
    }
    return -1;
}

std::unique_ptr<rtc::gst::GstRtcEngine> makeEngine() {
    // The environment's switches (the rate control's among them) hold here as in the
    // application; only the ICE address is the bench's own.
    auto options = rtc::gst::GstRtcOptions::fromEnvironment();
    options.iceAddresses = {QStringLiteral("127.0.0.1")};
    auto created = rtc::gst::GstRtcEngine::create(options);
    if (!created.engine) {
        fail(QStringLiteral("engine: ") + created.error);
    }
    return std::move(created.engine);
}

// A user's join starts after the engine of the process has its DTLS key (the workspace
// page starts it, then the code is typed; a host is open long before anyone joins).
void waitForDtlsCertificate() {
    QEventLoop ready;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &ready, [&] {
        if (rtc::gst::GstRtcEngine::dtlsCertificateReady()) {
            ready.quit();
        }
    });
    poll.start(5);
    ready.exec();
}

class StderrNotifier final : public HostNotifier {
public:
    void toast(Kind, const QString& message) override {
        std::fprintf(stderr, "host toast: %s\n", qPrintable(message));
    }
};

// Paints the remote picture the way the viewer view does: a widget that, on every
// frameReady, schedules a paint of the part of the latest frame that changed (only the
// frame: it covers the window, 1:1).
// The time code is read from the frame that was painted, once the paint has been flushed to
// the window system.
class PictureWindow final : public QWidget {
public:
    PictureWindow() { setAttribute(Qt::WA_OpaquePaintEvent); }

    std::function<void(const QImage&, std::int64_t)> onPainted;
    rtc::VideoRenderer* renderer = nullptr;

    void paintNow(const QRegion& changed) {
        repaint(changed);
        deliverPainted();
    }

protected:
    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::UpdateRequest) {
            deliverPainted(); // the backing store was painted and flushed in there
        }
        return handled;
    }
    void paintEvent(QPaintEvent*) override {
        if (!renderer) {
            return;
        }
        const QImage frame = renderer->currentFrame();
        if (frame.isNull()) {
            return;
        }
        QPainter painter(this);
        painter.drawImage(QRect(QPoint(0, 0), size()), frame);
        painter.end();
        m_painted = frame;
    }

private:
    void deliverPainted() {
        if (m_painted.isNull()) {
            return;
        }
        const QImage frame = std::exchange(m_painted, QImage());
        if (onPainted) {
            onPainted(frame, monotonicMicros());
        }
    }

    QImage m_painted;
};

} // namespace

int runHostRole(const QString& apiUrl, int encoderThreads) {
    BenchProfile profile(apiUrl);
    std::unique_ptr<rtc::RtcEngine> engine = makeEngine();
    if (!engine) {
        return 1;
    }
    waitForDtlsCertificate();
    FrameTrace trace(TimeCodeLayout{}, QGuiApplication::primaryScreen()->size());
    // The newest share's encoder: its target each second shows the rate control at work.
    std::mutex encoderMutex;
    GstElement* encoder = nullptr; // owned
    QJsonArray targetKbps;
    const auto forgetEncoder = [&] {
        std::lock_guard lock(encoderMutex);
        if (encoder) {
            gst_object_unref(encoder);
            encoder = nullptr;
        }
    };
    engine = std::make_unique<HookedEngine>(
        std::move(engine), [&trace, &encoderMutex, &encoder, encoderThreads](GstElement* e) {
            if (isFactory(e, "vp8enc")) {
                if (encoderThreads > 0) {
                    g_object_set(e, "threads", encoderThreads, nullptr);
                }
                std::lock_guard lock(encoderMutex);
                if (!encoder) {
                    encoder = GST_ELEMENT(gst_object_ref(e));
                }
            }
            trace.watchHostElement(e);
            applyElementOptions(e);
        });
    QTimer targetSampler;
    targetSampler.setInterval(1000);
    QObject::connect(&targetSampler, &QTimer::timeout, &targetSampler, [&] {
        std::lock_guard lock(encoderMutex);
        if (encoder) {
            int bitrate = 0;
            g_object_get(encoder, "target-bitrate", &bitrate, nullptr);
            targetKbps.append(std::round(bitrate / 1000.0));
        }
    });
    targetSampler.start();
    auto client = createApiClient();
    RemoteSessionApi api(*client);
    HostSessionController::Services services;
    services.api = &api;
    services.engine = engine.get();
    services.preferences = &obtainPreferences();
    services.clock = &Clock::system();
    services.dialogs = std::make_shared<InstantDialogs>(engine->desktopCapturer());
    services.notifier = std::make_shared<StderrNotifier>();
    services.reportDiagnostic = [](WireJson, QString, QString, std::optional<QString>) {};
    auto controller = HostSessionController::create(std::move(services));
    controller->init();

    // "ready" goes out once per viewer: at the first session, then each time a share has
    // run and the page waits again (between the approval and the share start it passes
    // through states that look idle).
    bool announced = false;
    bool shared = false;
    bool opening = false;
    const auto check = [&] {
        if (controller->sharing()) {
            shared = true;
            return;
        }
        if (shared) {
            // The share ended: the next one's encoder starts a new series.
            forgetEncoder();
            targetKbps = QJsonArray();
        }
        if (controller->approvalDialogOpen()) {
            return;
        }
        if (controller->sessionId() && controller->code() && (!announced || shared)) {
            announced = true;
            shared = false;
            emitEvent({{QStringLiteral("event"), QStringLiteral("ready")},
                       {QStringLiteral("code"), *controller->code()},
                       {QStringLiteral("password"), controller->password().value_or(QString())}});
        }
        if (!controller->active() && !controller->creatingSession() && !opening) {
            // The viewer left and the page went back to idle: open the next session.
            opening = true;
            startTask([&, c = controller]() -> QCoro::Task<> {
                co_await c->openSession();
                opening = false;
            });
        }
    };
    QObject::connect(controller.get(), &HostSessionController::changed, controller.get(), check);
    check();

    // The driver closes our stdin to end the run; before that it may ask, one JSON line at a
    // time, to start counting where a frame's time goes ("trace-reset") and for the figures
    // ("trace").
    QSocketNotifier stdinWatch(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&stdinWatch, &QSocketNotifier::activated, &stdinWatch, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            stdinWatch.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, qsizetype(n));
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QJsonObject command = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            const QString name = command.value(QStringLiteral("command")).toString();
            if (name == QLatin1String("trace-reset")) {
                trace.reset();
            } else if (name == QLatin1String("trace")) {
                emitEvent({{QStringLiteral("event"), QStringLiteral("trace")},
                           {QStringLiteral("stages"), trace.toJson()},
                           {QStringLiteral("target_kbps"), targetKbps}});
            }
        }
    });
    const int rc = QCoreApplication::exec();
    targetSampler.stop();
    forgetEncoder();
    controller->dispose();
    // Let the teardown close the pipelines before the engine goes.
    QEventLoop drain;
    QTimer::singleShot(500, &drain, &QEventLoop::quit);
    drain.exec();
    return rc;
}

int runViewerRole(const ViewerRoleOptions& options) {
    BenchProfile profile(options.apiUrl);
    std::unique_ptr<rtc::RtcEngine> engine = makeEngine();
    if (!engine) {
        return 1;
    }
    const guint decoderThreads = guint(std::max(0, options.decoderThreads));
    FrameTrace trace(options.layout, options.hostScreen);
    engine =
        std::make_unique<HookedEngine>(std::move(engine), [&trace, decoderThreads](GstElement* e) {
            trace.watchViewerElement(e);
            applyElementOptions(e);
            if (!isFactory(e, "vp8dec")) {
                return;
            }
            if (decoderThreads > 0) {
                g_object_set(e, "threads", decoderThreads, nullptr);
            }
            countKeyFrames(e);
        });
    auto client = createApiClient();
    RemoteSessionApi api(*client);
    if (!options.coldJoin) {
        waitForDtlsCertificate();
    }

    PictureWindow window;
    window.resize(options.hostScreen);
    window.show();

    ViewerSessionParams params;
    params.id = QStringLiteral("bench");
    params.code = options.code;
    params.password = options.password;
    params.settings = defaultConnectionSettings().copyWith([&](ConnectionSettings& s) {
        s.targetFps = options.targetFps;
        s.audioQuality =
            audioQualityProfileFromName(options.quality).value_or(AudioQualityProfile::high);
    });
    ViewerSessionServices services;
    services.api = &api;
    services.engine = engine.get();
    auto* controller = new ViewerSessionController(params, std::move(services));

    enum class Phase { joining, warmup, streaming, done };
    Phase phase = Phase::joining;
    std::vector<double> latencies;
    // The same code's age when the frame reached the Qt thread (frameReady), before painting.
    std::vector<double> handoff;
    std::uint32_t lastHandoffFrame = 0;
    std::uint32_t lastFrame = 0;
    int unreadable = 0;
    int unreadableInJoin = 0;
    int painted = 0;
    std::int64_t streamStart = 0;
    double cpuStart = 0;
    // Between two new time codes on the screen: the longest is the worst freeze.
    std::int64_t lastNewCodeAt = 0;
    double longestFreezeMs = 0;
    int keyFramesAtStart = 0;
    qint64 dropsAtStart = 0;
    // Video received each second of the stream, from the connection's statistics.
    QJsonArray receivedKbps;
    quint64 lastBytes = 0;
    QTimer rateSampler;
    rateSampler.setInterval(1000);
    const std::int64_t joinStart = options.coldJoin && options.launchedAtMicros > 0
                                       ? options.launchedAtMicros
                                       : monotonicMicros();
    int rc = 0;

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&] {
        // What did arrive tells a path that lets no whole key frame through (frames 0) from
        // a picture too coarse to read (frames painted, none readable).
        fail(QStringLiteral("no readable frame within 30 s (status: %1; %2 frames decoded, %3 "
                            "painted without a readable code, %4 key frames reached the decoder)")
                 .arg(controller->statusText())
                 .arg(window.renderer ? window.renderer->framesReceived() : 0)
                 .arg(unreadableInJoin)
                 .arg(g_keyFramesDecoded.load()));
        rc = 1;
        QCoreApplication::quit();
    });
    deadline.start(30000);

    const auto sampleRate = [&]() -> QCoro::Task<> {
        auto* gst = dynamic_cast<rtc::gst::GstPeerConnection*>(controller->peerConnection());
        if (!gst) {
            co_return;
        }
        const rtc::gst::GstStatsReport report = co_await gst->getStats();
        quint64 bytes = 0;
        for (const auto& entry : report) {
            if (entry.type == QLatin1String("inbound-rtp")) {
                bytes = std::max<quint64>(
                    bytes, entry.values.value(QStringLiteral("bytes-received")).toULongLong());
            }
        }
        if (lastBytes > 0 && bytes >= lastBytes) {
            receivedKbps.append(std::round(double(bytes - lastBytes) * 8 / 1000));
        }
        lastBytes = bytes;
    };
    QObject::connect(&rateSampler, &QTimer::timeout, &window,
                     [&] { startTask([&]() -> QCoro::Task<> { co_await sampleRate(); }); });

    const auto finishStreaming = [&] {
        rateSampler.stop();
        phase = Phase::done;
        const double seconds = (monotonicMicros() - streamStart) / 1e6;
        const double cpu = cpuSeconds(getpid()) - cpuStart;
        QJsonObject o{
            {QStringLiteral("event"), QStringLiteral("result")},
            {QStringLiteral("latency"), Summary::of(latencies).toJson()},
            {QStringLiteral("at_frame_ready"), Summary::of(handoff).toJson()},
            {QStringLiteral("fps"), std::round(latencies.size() / seconds * 10) / 10},
            {QStringLiteral("painted"), painted},
            {QStringLiteral("unreadable"), unreadable},
            {QStringLiteral("seconds"), std::round(seconds * 10) / 10},
            {QStringLiteral("cpu_per_s"), std::round(cpu / seconds * 1000) / 1000},
            {QStringLiteral("peak_rss_kb"), double(peakRssKb(getpid()))},
            {QStringLiteral("longest_freeze_ms"), std::round(longestFreezeMs)},
            {QStringLiteral("key_frames"), g_keyFramesDecoded - keyFramesAtStart},
            {QStringLiteral("key_frames_in_join"), keyFramesAtStart},
            {QStringLiteral("udp_rcvbuf_errors"), double(udpReceiveBufferErrors() - dropsAtStart)},
            {QStringLiteral("received_kbps"), receivedKbps},
            {QStringLiteral("stages"), trace.toJson()}};
        emitEvent(o);
        if (options.idleSeconds <= 0) {
            QCoreApplication::quit();
            return;
        }
        // The driver stops changing the host's screen now; after a second for the last
        // changes to arrive, count what still comes for a still screen.
        QTimer::singleShot(1000, &window, [&] {
            const quint64 framesAtStart = window.renderer ? window.renderer->framesReceived() : 0;
            const std::int64_t idleStart = monotonicMicros();
            emitEvent({{QStringLiteral("event"), QStringLiteral("idle-start")}});
            QTimer::singleShot(
                static_cast<int>(options.idleSeconds * 1000), &window,
                [&, framesAtStart, idleStart] {
                    const quint64 frames = window.renderer ? window.renderer->framesReceived() : 0;
                    const double seconds = (monotonicMicros() - idleStart) / 1e6;
                    emitEvent({{QStringLiteral("event"), QStringLiteral("idle")},
                               {QStringLiteral("frames_per_s"),
                                std::round((frames - framesAtStart) / seconds * 10) / 10}});
                    QCoreApplication::quit();
                });
        });
    };

    window.onPainted = [&](const QImage& frame, std::int64_t now) {
        const auto code = readTimeCode(frame, options.layout, options.hostScreen);
        if (phase == Phase::joining) {
            if (!code) {
                ++unreadableInJoin;
                return;
            }
            deadline.stop();
            emitEvent({{QStringLiteral("event"), QStringLiteral("first-frame")},
                       {QStringLiteral("connect_ms"), (now - joinStart) / 1000.0}});
            if (options.streamSeconds <= 0) {
                phase = Phase::done;
                QCoreApplication::quit();
                return;
            }
            phase = Phase::warmup;
            QTimer::singleShot(static_cast<int>(options.warmupSeconds * 1000), &window, [&] {
                phase = Phase::streaming;
                streamStart = monotonicMicros();
                lastNewCodeAt = streamStart;
                cpuStart = cpuSeconds(getpid());
                keyFramesAtStart = g_keyFramesDecoded;
                dropsAtStart = udpReceiveBufferErrors();
                trace.reset();
                rateSampler.start();
                emitEvent({{QStringLiteral("event"), QStringLiteral("streaming")}});
                QTimer::singleShot(static_cast<int>(options.streamSeconds * 1000), &window,
                                   finishStreaming);
            });
            return;
        }
        if (phase != Phase::streaming) {
            return;
        }
        ++painted;
        if (!code) {
            ++unreadable;
        } else if (code->frame != lastFrame) {
            latencies.push_back(elapsedSince(*code, now) / 1000.0);
            longestFreezeMs = std::max(longestFreezeMs, (now - lastNewCodeAt) / 1000.0);
            lastNewCodeAt = now;
        }
        if (code) {
            lastFrame = code->frame;
        }
    };

    QMetaObject::Connection frames;
    const auto attach = [&] {
        if (!frames && controller->renderer()) {
            window.renderer = controller->renderer();
            const auto onFrame = [&](const QRegion& changed) {
                if (phase == Phase::streaming) {
                    const std::int64_t now = monotonicMicros();
                    const auto code = readTimeCode(window.renderer->currentFrame(), options.layout,
                                                   options.hostScreen);
                    if (code && code->frame != lastHandoffFrame) {
                        lastHandoffFrame = code->frame;
                        handoff.push_back(elapsedSince(*code, now) / 1000.0);
                    }
                }
                // The view schedules a paint of what changed; painting at once is the
                // experiment.
                if (options.paintAtOnce) {
                    window.paintNow(changed);
                } else {
                    window.update(changed);
                }
            };
            frames = QObject::connect(controller->renderer(), &rtc::VideoRenderer::frameReady,
                                      &window, onFrame);
        }
    };
    QObject::connect(controller, &ViewerSessionController::changed, &window, attach);
    controller->start();
    attach();

    QCoreApplication::exec();
    window.renderer = nullptr;
    QObject::disconnect(frames);
    controller->dispose();
    // The teardown tells the host we left; give it a moment before the process ends.
    QEventLoop drain;
    QTimer::singleShot(800, &drain, &QEventLoop::quit);
    drain.exec();
    delete controller;
    return rc;
}

} // namespace kivo::bench
