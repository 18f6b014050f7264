#pragma once

#include "rtc/PacketPacer.h"
#include "rtc/RtpSender.h"
#include "rtc/SendRateControl.h"
#include "rtc/gst/GstMedia.h"
#include "rtc/gst/GstSupport.h"

#include <QTimer>

namespace kivo::rtc::gst {

// The send chain of one video track inside a peer connection's pipeline:
// appsrc ! videoconvert ! videoscale ! capsfilter ! queue ! kivovp8enc ! rtpvp8pay ! pacer !
// webrtcbin (the region road: BGRx passes the converter untouched, and only what changed is
// converted and coded), or with
// KIVO_VIDEO_ROAD=full appsrc ! videoconvert ! videoscale ! capsfilter ! queue ! vp8enc !
// rtpvp8pay ! pacer ! webrtcbin (every frame whole).
// Frames come from a branch on the track's tee. Parameters map onto the running chain:
// maxBitrate and minBitrate bound the encoder's target, which follows the receiver's reports
// (SendRateControl); maxFramerate is the frame rate in the caps (frames above it are dropped
// before the encoder; under "balanced" a low target lowers it further);
// scaleResolutionDownBy sets the scaler's caps; the other fields are kept and reported back.
// The pacer lets the packets go at a multiple of the encoder's target (PacketPacer), so a
// frame leaves spread over part of its interval rather than as one burst.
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

    // The receiver's latest report on this sender's stream (RTCP), `seconds` after the one
    // before: moves the encoder's target between minBitrate and maxBitrate.
    void onReceiverReport(double lossFraction, std::optional<double> rttSeconds, double seconds);
    // Off: the encoder keeps maxBitrate whatever the path carries (the benchmark compares).
    void setRateControlEnabled(bool enabled) { m_rateControlEnabled = enabled; }
    qint64 targetBitrate() const { return m_rate.target(); }
    // Until then the sender offers the capture's picture now and then.
    bool heardFromReceiver() const { return !m_untilHeard.isActive(); }

    // A frame waits for the frame-rate cap (diagnostics and tests).
    bool holdsFrame() const;

    // The running elements, for diagnostics and tests.
    GstElement* encoder() const { return m_encoder; }
    GstElement* source() const { return m_appsrc; }
    GstElement* scaleFilter() const { return m_scaleFilter; }

private:
    struct Bridge;
    GstElement* makeRegionEncoder() const;
    void applyScale();
    void applyTarget();
    void onSourceSize(int width, int height);
    void scheduleHeldFrame(int delayMs);
    void checkFeedback();

    PipelinePtr m_pipeline;
    GstVideoTrackPtr m_track;
    GstElement* m_appsrc = nullptr;
    GstElement* m_encoder = nullptr;
    GstElement* m_scaleFilter = nullptr;
    bool m_regionRoad = true;
    std::shared_ptr<Bridge> m_bridge;
    TeeBranchPtr m_branch;
    DispatcherPtr m_dispatcher;
    RtpParameters m_parameters;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    SendRateControl m_rate;
    std::shared_ptr<PacketPacer> m_pacer = std::make_shared<PacketPacer>();
    bool m_rateControlEnabled = true;
    QTimer m_untilHeard;
    // What the pacer had let go at the last report, and when (monotonic microseconds).
    qint64 m_sentBytesAtReport = 0;
    qint64 m_reportAtMicros = 0;
    QTimer m_feedbackWatch;
};

} // namespace kivo::rtc::gst
