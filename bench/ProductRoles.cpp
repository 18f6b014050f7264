#include "ProductRoles.h"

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
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace kivo::bench {

namespace {

void emitEvent(const QJsonObject& o) {
    std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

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

// The product's engine with one experiment on top: every element of `factory` a peer
// connection adds (the VP8 encoder of a sender, the decoder of a received track) gets
// `threads` set right after the engine configured it and before it starts, so a change to
// the codec settings can be measured before it is made in the engine.
class CodecThreadsEngine final : public rtc::RtcEngine {
public:
    CodecThreadsEngine(std::unique_ptr<rtc::RtcEngine> inner, const char* factory, int threads)
        : m_inner(std::move(inner)), m_override(std::make_unique<Override>(factory, threads)) {}

    QCoro::Task<rtc::PeerConnectionPtr> createPeerConnection(rtc::RtcConfiguration c) override {
        rtc::PeerConnectionPtr connection = co_await m_inner->createPeerConnection(c);
        if (auto* gst = dynamic_cast<rtc::gst::GstPeerConnection*>(connection.get())) {
            if (GstObject* pipeline = gst_element_get_parent(gst->webrtcbin())) {
                g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&onElementAdded),
                                 m_override.get());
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
    struct Override {
        Override(const char* f, int t) : factory(f), threads(t) {}
        const char* factory;
        int threads;
    };
    static void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data) {
        const auto* o = static_cast<const Override*>(data);
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), o->factory) == 0) {
            // vp8enc takes a signed thread count, vp8dec an unsigned one.
            if (g_strcmp0(o->factory, "vp8dec") == 0) {
                g_object_set(element, "threads", guint(o->threads), nullptr);
            } else {
                g_object_set(element, "threads", o->threads, nullptr);
            }
        }
    }

    std::unique_ptr<rtc::RtcEngine> m_inner;
    // Outlives every pipeline it is connected to: the engine is the last thing to go.
    std::unique_ptr<Override> m_override;
};

std::unique_ptr<rtc::gst::GstRtcEngine> makeEngine() {
    rtc::gst::GstRtcOptions options;
    options.iceAddresses = {QStringLiteral("127.0.0.1")};
    auto created = rtc::gst::GstRtcEngine::create(options);
    if (!created.engine) {
        fail(QStringLiteral("engine: ") + created.error);
    }
    return std::move(created.engine);
}

class InstantDialogs final : public HostDialogs {
public:
    explicit InstantDialogs(rtc::DesktopCapturer& capturer) : m_capturer(capturer) {}
    QCoro::Task<bool> confirmStopSharing() override { co_return true; }
    QCoro::Task<std::optional<ConnectionRequestDecision>> askConnectionRequest() override {
        co_return ConnectionRequestDecision::accept();
    }
    QCoro::Task<rtc::CaptureSourcePtr> pickShareSource() override {
        const QList<rtc::CaptureSourceKind> kinds{rtc::CaptureSourceKind::Screen};
        const QList<rtc::CaptureSourcePtr> sources = co_await m_capturer.getSources(kinds);
        if (sources.isEmpty()) {
            co_return rtc::CaptureSourcePtr();
        }
        co_return sources.first();
    }
    void dismissShareDialogs() override {}
    void dismissAll() override {}
    // Files are accepted at once into the default folder; nothing is picked or recorded.
    QCoro::Task<std::optional<QString>> pickFile() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> confirmFileOffer(QString, qint64) override { co_return true; }
    QCoro::Task<bool> confirmRecording() override { co_return false; }

private:
    rtc::DesktopCapturer& m_capturer;
};

class StderrNotifier final : public HostNotifier {
public:
    void toast(Kind, const QString& message) override {
        std::fprintf(stderr, "host toast: %s\n", qPrintable(message));
    }
};

// Paints the remote picture the way the viewer view does: a widget that, on every
// frameReady, schedules a paint of the latest frame. The time code is read from the frame
// that was painted.
class PictureWindow final : public QWidget {
public:
    std::function<void(const QImage&)> onPainted;
    rtc::VideoRenderer* renderer = nullptr;

protected:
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
        if (onPainted) {
            onPainted(frame);
        }
    }
};

} // namespace

int runHostRole(const QString& apiUrl, int encoderThreads) {
    BenchProfile profile(apiUrl);
    std::unique_ptr<rtc::RtcEngine> engine = makeEngine();
    if (!engine) {
        return 1;
    }
    if (encoderThreads > 0) {
        engine = std::make_unique<CodecThreadsEngine>(std::move(engine), "vp8enc", encoderThreads);
    }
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

    // The driver closes our stdin to end the run.
    QSocketNotifier stdinWatch(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinWatch, &QSocketNotifier::activated, &stdinWatch, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            stdinWatch.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    const int rc = QCoreApplication::exec();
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
    if (options.decoderThreads > 0) {
        engine = std::make_unique<CodecThreadsEngine>(std::move(engine), "vp8dec",
                                                      options.decoderThreads);
    }
    auto client = createApiClient();
    RemoteSessionApi api(*client);

    PictureWindow window;
    window.resize(options.hostScreen);
    window.show();

    ViewerSessionParams params;
    params.id = QStringLiteral("bench");
    params.code = options.code;
    params.password = options.password;
    params.settings = defaultConnectionSettings().copyWith(
        [&](ConnectionSettings& s) { s.targetFps = options.targetFps; });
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
    int painted = 0;
    std::int64_t streamStart = 0;
    double cpuStart = 0;
    const std::int64_t joinStart = monotonicMicros();
    int rc = 0;

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&] {
        fail(QStringLiteral("no readable frame within 30 s (status: %1)")
                 .arg(controller->statusText()));
        rc = 1;
        QCoreApplication::quit();
    });
    deadline.start(30000);

    const auto finishStreaming = [&] {
        phase = Phase::done;
        const double seconds = (monotonicMicros() - streamStart) / 1e6;
        const double cpu = cpuSeconds(getpid()) - cpuStart;
        QJsonObject o{{QStringLiteral("event"), QStringLiteral("result")},
                      {QStringLiteral("latency"), Summary::of(latencies).toJson()},
                      {QStringLiteral("at_frame_ready"), Summary::of(handoff).toJson()},
                      {QStringLiteral("fps"), std::round(latencies.size() / seconds * 10) / 10},
                      {QStringLiteral("painted"), painted},
                      {QStringLiteral("unreadable"), unreadable},
                      {QStringLiteral("seconds"), std::round(seconds * 10) / 10},
                      {QStringLiteral("cpu_per_s"), std::round(cpu / seconds * 1000) / 1000},
                      {QStringLiteral("peak_rss_kb"), double(peakRssKb(getpid()))}};
        emitEvent(o);
        QCoreApplication::quit();
    };

    window.onPainted = [&](const QImage& frame) {
        const std::int64_t now = monotonicMicros();
        const auto code = readTimeCode(frame, options.layout, options.hostScreen);
        if (phase == Phase::joining) {
            if (!code) {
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
                cpuStart = cpuSeconds(getpid());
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
        }
        if (code) {
            lastFrame = code->frame;
        }
    };

    QMetaObject::Connection frames;
    const auto attach = [&] {
        if (!frames && controller->renderer()) {
            window.renderer = controller->renderer();
            frames = QObject::connect(
                controller->renderer(), &rtc::VideoRenderer::frameReady, &window, [&] {
                    if (phase == Phase::streaming) {
                        const std::int64_t now = monotonicMicros();
                        const auto code = readTimeCode(window.renderer->currentFrame(),
                                                       options.layout, options.hostScreen);
                        if (code && code->frame != lastHandoffFrame) {
                            lastHandoffFrame = code->frame;
                            handoff.push_back(elapsedSince(*code, now) / 1000.0);
                        }
                    }
                    // The view schedules a paint; painting at once is the experiment.
                    if (options.paintAtOnce) {
                        window.repaint();
                    } else {
                        window.update();
                    }
                });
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
