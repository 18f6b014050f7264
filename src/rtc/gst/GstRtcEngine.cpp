#include "rtc/gst/GstRtcEngine.h"

#include "rtc/gst/GstDesktopCapturer.h"
#include "rtc/gst/GstMediaRecorder.h"
#include "rtc/gst/GstVideoRenderer.h"
#include "rtc/x11/X11Desktop.h"

#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcEngine, "kivo.rtc.engine")

namespace kivo::rtc::gst {

GstRtcEngine::Created GstRtcEngine::create(GstRtcOptions options) {
    if (const auto missing = initializeGStreamer()) {
        qCCritical(lcEngine).noquote() << "[RtcEngine]" << *missing;
        return {nullptr, *missing};
    }
    mainContext(); // created here, on the Qt thread
    x11::installErrorHandler();
    return {std::unique_ptr<GstRtcEngine>(new GstRtcEngine(std::move(options))), {}};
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
