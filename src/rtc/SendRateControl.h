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
// through, and a round-trip time well above the lowest seen counts as overuse: the target
// then falls to 85 % of what got through.
class SendRateControl {
public:
    static constexpr double kHighLoss = 0.10;
    static constexpr double kLowLoss = 0.02;
    static constexpr double kGrowthPerSecond = 1.08;

    // A new range. The target starts at the maximum the first time, and moves to the new
    // maximum when it was at the old one or falls outside the range.
    void configure(qint64 minBitrate, qint64 maxBitrate, const QString& degradationPreference);

    // Resumes from a known target, clamped into the range (no report history kept).
    void setTarget(qint64 target);

    // One receiver report covering `seconds`, with the round-trip time when the report
    // gave one; returns true when the target changed.
    bool onReport(double lossFraction, std::optional<double> rttSeconds, double seconds);

    qint64 target() const { return m_target; }
    qint64 minBitrate() const { return m_min; }
    qint64 maxBitrate() const { return m_max; }

    // Under "balanced" the frame rate gives way before the picture gets coarse: from a
    // target below half the maximum the frame-rate cap falls with it, to half at a quarter of
    // the maximum. Other preferences keep the frame rate (1.0).
    double frameRateFactor() const;

private:
    qint64 m_min = 0;
    qint64 m_max = 0;
    qint64 m_target = 0;
    bool m_balanced = false;
    std::optional<double> m_minRtt;
    bool m_lastLossy = false;
};

} // namespace kivo::rtc
