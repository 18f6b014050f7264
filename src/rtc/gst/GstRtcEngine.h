#pragma once

#include "rtc/RtcEngine.h"
#include "rtc/gst/GstPeerConnection.h"

#include <memory>

namespace kivo::rtc::gst {

class GstDesktopCapturer;

// The product's engine: peer connections on webrtcbin, capture on X damage, VP8.
class GstRtcEngine final : public RtcEngine {
public:
    struct Created {
        std::unique_ptr<GstRtcEngine> engine;
        QString error; // names the missing GStreamer element when engine is null
    };
    // Initialises GStreamer and checks the required plugins (once per process). Call it on
    // the Qt thread once the application object exists.
    static Created create(GstRtcOptions options = GstRtcOptions::fromEnvironment());
    // Starts making the process's DTLS certificate in the background (once). Callable before
    // create(), from the Qt thread at process start: GStreamer is initialised on the worker.
    static void prepareDtlsCertificate();
    // True once the process's DTLS certificate exists (made after create()); an offer or
    // answer before that waits for it.
    static bool dtlsCertificateReady();
    ~GstRtcEngine() override;

    QCoro::Task<PeerConnectionPtr> createPeerConnection(RtcConfiguration configuration) override;
    DesktopCapturer& desktopCapturer() override;
    std::unique_ptr<VideoRenderer> createVideoRenderer() override;
    std::unique_ptr<MediaRecorder> createMediaRecorder() override;

    // A live test pattern (a videotestsrc pattern name such as "smpte" or "ball").
    QCoro::Task<MediaStreamPtr> createTestPatternStream(int width, int height, int frameRate,
                                                        QString pattern);

    const GstRtcOptions& options() const { return m_options; }

private:
    explicit GstRtcEngine(GstRtcOptions options);

    GstRtcOptions m_options;
    std::unique_ptr<GstDesktopCapturer> m_capturer;
};

} // namespace kivo::rtc::gst
