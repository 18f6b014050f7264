#pragma once

#include "rtc/RtpSender.h"
#include "rtc/gst/GstMedia.h"
#include "rtc/gst/GstSupport.h"

namespace kivo::rtc::gst {

// The send chain of one video track inside a peer connection's pipeline:
// appsrc ! videoconvert ! videoscale ! capsfilter ! queue ! vp8enc ! rtpvp8pay ! webrtcbin.
// Frames come from a branch on the track's tee. Parameters map onto the running chain:
// maxBitrate to the encoder's target bitrate, maxFramerate to the frame rate in the caps
// (frames above it are dropped before the encoder), scaleResolutionDownBy to the scaler's
// caps; the other fields are kept and reported back.
class GstRtpSender final : public RtpSender {
    Q_OBJECT
public:
    // Builds the chain in `pipeline` and links it to a new sink pad of `webrtcbin`.
    GstRtpSender(PipelinePtr pipeline, GstElement* webrtcbin, GstVideoTrackPtr track);
    ~GstRtpSender() override;

    MediaStreamTrackPtr track() const override { return m_track; }
    RtpParameters getParameters() const override { return m_parameters; }
    QCoro::Task<> setParameters(RtpParameters parameters) override;

    // Stops feeding frames and forgets the track (removeTrack, connection teardown).
    void detach();

    // The running elements, for diagnostics and tests.
    GstElement* encoder() const { return m_encoder; }
    GstElement* source() const { return m_appsrc; }
    GstElement* scaleFilter() const { return m_scaleFilter; }

private:
    struct Bridge;
    void applyScale();
    void onSourceSize(int width, int height);

    PipelinePtr m_pipeline;
    GstVideoTrackPtr m_track;
    GstElement* m_appsrc = nullptr;
    GstElement* m_encoder = nullptr;
    GstElement* m_scaleFilter = nullptr;
    std::shared_ptr<Bridge> m_bridge;
    TeeBranchPtr m_branch;
    DispatcherPtr m_dispatcher;
    RtpParameters m_parameters;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
};

} // namespace kivo::rtc::gst
