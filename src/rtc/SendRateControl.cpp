#include "rtc/SendRateControl.h"

#include <algorithm>
#include <cmath>

namespace kivo::rtc {

void SendRateControl::configure(qint64 minBitrate, qint64 maxBitrate,
                                const QString& degradationPreference) {
    const qint64 previousMax = m_max;
    m_max = std::max<qint64>(1, maxBitrate);
    m_min = std::clamp<qint64>(minBitrate, 1, m_max);
    if (!m_grown) {
        m_target = m_min;
    } else if (m_target == previousMax && !m_congested) {
        m_target = m_max;
    } else {
        m_target = std::clamp(m_target, m_min, m_max);
    }
    m_balanced = degradationPreference == QLatin1String("balanced");
}

void SendRateControl::setTarget(qint64 target) {
    m_target = std::clamp<qint64>(target, m_min, m_max);
    m_grown = true;
    m_lastLossy = false;
}

bool SendRateControl::onReport(double lossFraction, std::optional<double> rttSeconds,
                               double seconds, std::optional<double> sentBitrate) {
    if (m_max <= 0 || !std::isfinite(lossFraction) || !std::isfinite(seconds) || seconds <= 0) {
        return false;
    }
    if (sentBitrate && (!std::isfinite(*sentBitrate) || *sentBitrate < 0)) {
        sentBitrate.reset();
    }
    const double loss = std::clamp(lossFraction, 0.0, 1.0);
    bool overuse = false;
    bool queueing = false;
    if (rttSeconds && std::isfinite(*rttSeconds) && *rttSeconds >= 0) {
        m_minRtt = m_minRtt ? std::min(*m_minRtt, *rttSeconds) : *rttSeconds;
        // A single round trip over the mark may be the sender's own last frame crossing a
        // narrow path; a queue that grows stays over it from one report to the next.
        overuse =
            *rttSeconds > *m_minRtt + std::max(kOveruseDelay, 0.5 * *m_minRtt) && m_lastQueueing;
        queueing = *rttSeconds > *m_minRtt + std::max(kQueueDelay, 0.15 * *m_minRtt);
    }
    m_lastQueueing = queueing;
    const bool lossy = loss >= kLowLoss;
    const bool clear = !lossy && !queueing;
    const double current = double(m_target);
    const double factorBefore = frameRateFactor();
    if (sentBitrate && current > 0) {
        const double ratio = *sentBitrate / current;
        if (ratio > kOvershoot && !clear) {
            m_overshootFactor = std::max(kMinFrameRateFactor, factorBefore / ratio);
        } else if (ratio <= 1.0 || clear) {
            m_overshootFactor = std::min(1.0, m_overshootFactor * 1.1);
        }
    }
    const bool appLimited = sentBitrate && *sentBitrate < kAppLimited * current;
    // A cut starts from what the encoder really produced when that was less than asked.
    const double sent = sentBitrate ? std::min(current, *sentBitrate) : current;
    const double delivered = sent * (1.0 - loss);
    double next = current;
    bool congested = true;
    if (loss > kHighLoss) {
        next = sent * (1.0 - 0.5 * loss);
    } else if (overuse) {
        next = 0.85 * delivered;
    } else if (lossy && m_lastLossy) {
        next = 0.95 * delivered;
    } else {
        congested = false;
        // A queue that starts to build is no congestion yet, but no reason to ask for more,
        // and the end of growing fast.
        if (queueing) {
            m_congested = true;
        } else if (!lossy) {
            const double span = std::min(seconds, 5.0);
            if (!m_congested) {
                next = current * std::pow(kStartGrowthPerSecond, span);
            } else if (m_recoverTo && current < *m_recoverTo) {
                next = std::min(*m_recoverTo, current * std::pow(kStartGrowthPerSecond, span));
            } else if (m_pathEstimate && current >= kNearPath * *m_pathEstimate) {
                // Near what the path carried when it last congested: feel the way up.
                next = current * (1.0 + kNearPathGrowthPerSecond * span);
            } else {
                next = current * std::pow(kGrowthPerSecond, span);
            }
            const double known = std::max(m_pathEstimate.value_or(0.0), m_recoverTo.value_or(0.0));
            if (m_congested && appLimited && known > 0) {
                next = std::min(next, std::max(current, known));
            }
        }
    }
    if (congested) {
        m_congested = true;
        next = std::min(next, current);
        // Loss shows a full queue, and what got through then is what the path carries. A
        // cut on delay alone (on a busy machine a loopback's round trip jumps by tens of
        // milliseconds now and then) or on a light picture proves no rate: the target comes
        // back to where it stood once the path is clear.
        if (lossy && !appLimited) {
            m_recoverTo.reset();
            m_pathEstimate =
                m_pathEstimate ? 0.5 * (*m_pathEstimate + delivered) : std::optional(delivered);
        } else {
            m_recoverTo = std::max(m_recoverTo.value_or(0.0), current);
        }
    }
    m_lastLossy = lossy;
    const qint64 clamped = std::clamp<qint64>(qint64(std::llround(next)), m_min, m_max);
    if (clamped != m_target) {
        m_grown = true;
        m_target = clamped;
        return true;
    }
    return frameRateFactor() != factorBefore;
}

bool SendRateControl::onFeedbackTimeout() {
    if (m_max <= 0) {
        return false;
    }
    m_congested = true;
    m_lastLossy = false;
    const qint64 next =
        std::clamp<qint64>(qint64(std::llround(0.8 * double(m_target))), m_min, m_max);
    if (next == m_target) {
        return false;
    }
    m_grown = true;
    m_target = next;
    return true;
}

double SendRateControl::frameRateFactor() const {
    if (!m_balanced || m_max <= 0) {
        return 1.0;
    }
    const double byTarget =
        m_congested ? std::clamp(double(m_target) / (0.5 * double(m_max)), 0.5, 1.0) : 1.0;
    return std::min(byTarget, m_overshootFactor);
}

} // namespace kivo::rtc
