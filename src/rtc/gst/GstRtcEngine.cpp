#include "rtc/gst/GstRtcEngine.h"

#include "rtc/gst/GstDesktopCapturer.h"
#include "rtc/gst/GstMediaRecorder.h"
#include "rtc/gst/GstVideoRenderer.h"
#include "rtc/x11/X11Desktop.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QtConcurrent>

#include <QRegularExpression>
#include <atomic>
#include <mutex>

Q_LOGGING_CATEGORY(lcEngine, "kivo.rtc.engine")

namespace kivo::rtc::gst {

GstRtcEngine::Created GstRtcEngine::create(GstRtcOptions options) {
    if (const auto missing = initializeGStreamer()) {
        qCCritical(lcEngine).noquote() << "[RtcEngine]" << *missing;
        return {nullptr, *missing};
    }
    mainContext(); // created here, on the Qt thread
    x11::installErrorHandler();
    prepareDtlsCertificate();
    return {std::unique_ptr<GstRtcEngine>(new GstRtcEngine(std::move(options))), {}};
}

// The DTLS elements make the process's certificate (an RSA key) when the first of them is
// created, which took 0.3–1.8 s inside the first offer or answer of the process: a join
// waited for it. Making one element on a worker thread ahead has the certificate ready by
// the time a session needs it; an element created meanwhile waits for the same one. The
// worker initialises GStreamer itself, so the application can start it with the process,
// before anything creates the engine (a detached window joins right after its start).
namespace {
std::atomic<bool> g_certificateReady{false};
} // namespace

bool GstRtcEngine::dtlsCertificateReady() {
    return g_certificateReady;
}

void GstRtcEngine::prepareDtlsCertificate() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)QtConcurrent::run([] {
            const QElapsedTimer timer = [] {
                QElapsedTimer t;
                t.start();
                return t;
            }();
            if (initializeGStreamer()) {
                return; // create() reports it
            }
            if (GstElement* element = gst_element_factory_make("dtlsdec", nullptr)) {
                gst_object_unref(element);
            }
            g_certificateReady = true;
            qCDebug(lcEngine) << "[RtcEngine] DTLS certificate ready in" << timer.elapsed() << "ms";
        });
    });
}

GstRtcEngine::GstRtcEngine(GstRtcOptions options)
    : m_options(std::move(options)), m_capturer(std::make_unique<GstDesktopCapturer>()) {}

GstRtcEngine::~GstRtcEngine() = default;

QCoro::Task<PeerConnectionPtr> GstRtcEngine::createPeerConnection(RtcConfiguration configuration) {
    return GstPeerConnection::create(std::move(configuration), m_options);
}

DesktopCapturer& GstRtcEngine::desktopCapturer() {
    return *m_capturer;
}

std::unique_ptr<VideoRenderer> GstRtcEngine::createVideoRenderer() {
    return std::make_unique<GstVideoRenderer>();
}

std::unique_ptr<MediaRecorder> GstRtcEngine::createMediaRecorder() {
    return std::make_unique<GstMediaRecorder>();
}

QCoro::Task<MediaStreamPtr> GstRtcEngine::createTestPatternStream(int width, int height,
                                                                  int frameRate, QString pattern) {
    static const QRegularExpression namePattern(QStringLiteral("^[a-z0-9-]+$"));
    if (!namePattern.match(pattern).hasMatch() || width <= 0 || height <= 0 || frameRate <= 0) {
        throw RtcError(QStringLiteral("Gecersiz test deseni."));
    }
    const QString description = QStringLiteral("videotestsrc is-live=true pattern=%1 ! "
                                               "video/x-raw,width=%2,height=%3,framerate=%4/1 ! "
                                               "tee name=tee allow-not-linked=true")
                                    .arg(pattern)
                                    .arg(width)
                                    .arg(height)
                                    .arg(frameRate);
    auto stream = co_await startLocalVideo(description, QStringLiteral("test-pattern"));
    co_return stream;
}

} // namespace kivo::rtc::gst
