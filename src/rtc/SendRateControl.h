#pragma once

#include <QString>

#include <optional>

namespace kivo::rtc {

// Loss-based rate control of one video sender: the encoder's target moves between the
// sender's minimum and maximum bitrate from the loss the receiver reports in its RTCP
// receiver reports, so that a path that cannot carry the maximum does not build a growing
// queue. The loss rule is the usual one for real-time video: above 10 % loss the target
// drops by half the loss fraction, below 2 % it grows by 8 % a second, in between it holds.
// Loss alone lets a target sit just above a bottleneck for good (a few percent lost, a full
// queue), so two reports in a row with 2 % or more lost bring the target under what got
// through, and a round-trip time well above the lowest seen in two reports in a row counts
// as overuse: the target then falls to 85 % of what got through.
//
// The path is unknown at first, so the target starts at the minimum and grows by half each
// second until the first sign of congestion (a maximum that the path cannot carry would
// otherwise be lost for seconds before the first report could say so). What "got through"
// is what the sender really sent, less the loss: an encoder often sends less than its
// target (a still or simple picture), and a cut from the target would then leave it above
// the path.
//
// Only loss measures the path: a cut on delay alone (on a busy machine a loopback's round
// trip jumps by tens of milliseconds now and then) or one seen while the sender used less
// than half its target (a light picture, which such a cut takes to the minimum, the frame
// rate with it) is not taken as the path's rate, and once the path shows neither loss nor a
// queue the target grows back at the start's pace to where it stood before the cut,
// whatever the picture sends. Beyond what the path carried before, a target the encoder
// does not use grows no further (it proves nothing about the path); one that it uses goes
// on feeling its way up.
//
// An encoder cannot always meet its target: at its coarsest, a picture that moves all over
// still costs more than a low target allows per frame. Under "balanced" the frame rate then
// gives way by the measure of the excess while the path shows loss or a queue, and comes
// back step by step while the encoder stays within its target or the path stays clear (a
// frame rate held low for good would make every frame large, and a large frame takes long
// to cross a narrow path; and one large frame on a clear path, a key frame's successor,
// costs no frame rate).
class SendRateControl {
public:
    static constexpr double kHighLoss = 0.10;
    static constexpr double kLowLoss = 0.02;
    static constexpr double kGrowthPerSecond = 1.08;
    static constexpr double kStartGrowthPerSecond = 1.5;
    static constexpr double kNearPath = 0.9;
    static constexpr double kNearPathGrowthPerSecond = 0.02;
    static constexpr double kOveruseDelay = 0.025;
    static constexpr double kQueueDelay = 0.008;
    static constexpr double kOvershoot = 1.1;
    static constexpr double kMinFrameRateFactor = 0.25;
    static constexpr double kAppLimited = 0.5;

    // A new range. The target starts at the minimum the first time. Later it keeps what it
    // learnt of the path, clamped into the range; one that sat at the old maximum had met
    // no congestion and follows a new one, and one that has not grown yet starts at the new
    // minimum.
    void configure(qint64 minBitrate, qint64 maxBitrate, const QString& degradationPreference);

    // Resumes from a known target, clamped into the range (no report history kept).
    void setTarget(qint64 target);

    // One receiver report covering `seconds`, with the round-trip time when the report
    // gave one and the bitrate the sender really sent over that time when it is known;
    // returns true when the target or the frame-rate factor changed.
    bool onReport(double lossFraction, std::optional<double> rttSeconds, double seconds,
                  std::optional<double> sentBitrate = std::nullopt);

    // The receiver's reports stopped coming while the sender sends: on a path that full,
    // they are lost or stuck in its queue. The target falls by a fifth.
    bool onFeedbackTimeout();

    qint64 target() const { return m_target; }
    qint64 minBitrate() const { return m_min; }
    qint64 maxBitrate() const { return m_max; }
    // Still growing from the start, no congestion seen yet.
    bool probing() const { return !m_congested; }

    // Under "balanced" the frame rate gives way before the picture gets coarse: from a
    // target below half the maximum the frame-rate cap falls with it, to half at a quarter of
    // the maximum (not for a target that is low only because it has not grown yet), and
    // further while the encoder sends more than its target. Other preferences keep the
    // frame rate (1.0).
    double frameRateFactor() const;

private:
    qint64 m_min = 0;
    qint64 m_max = 0;
    qint64 m_target = 0;
    bool m_balanced = false;
    bool m_congested = false;
    bool m_grown = false;
    double m_overshootFactor = 1.0;
    std::optional<double> m_minRtt;
    // What got through at the congestions seen, smoothed.
    std::optional<double> m_pathEstimate;
    // The target before cuts that did not measure the path (a light picture's).
    std::optional<double> m_recoverTo;
    bool m_lastLossy = false;
    bool m_lastQueueing = false;
};

} // namespace kivo::rtc
