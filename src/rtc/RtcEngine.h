#pragma once

#include "rtc/DesktopCapturer.h"
#include "rtc/MediaRecorder.h"
#include "rtc/PeerConnection.h"
#include "rtc/RtcTypes.h"
#include "rtc/VideoRenderer.h"

#include <QCoroTask>

#include <memory>

namespace kivo::rtc {

// What the session controllers take through their constructor: every WebRTC object they
// need is made here, so tests hand in a fake engine.
class RtcEngine {
public:
    virtual ~RtcEngine() = default;

    // Throws RtcError when the connection cannot be built.
    virtual QCoro::Task<PeerConnectionPtr> createPeerConnection(RtcConfiguration configuration) = 0;
    // One capturer for the process.
    virtual DesktopCapturer& desktopCapturer() = 0;
    virtual std::unique_ptr<VideoRenderer> createVideoRenderer() = 0;
    virtual std::unique_ptr<MediaRecorder> createMediaRecorder() = 0;
};

} // namespace kivo::rtc
