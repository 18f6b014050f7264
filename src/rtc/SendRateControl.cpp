#include "rtc/SendRateControl.h"

#include <algorithm>
#include <cmath>

namespace kivo::rtc {

void SendRateControl::configure(qint64 minBitrate, qint64 maxBitrate,
                                const QString& degradationPreference) {
    const qint64 previousMax = m_max;
    m_max = std::max<qint64>(1, maxBitrate);
    m_min = std::clamp<qint64>(minBitrate, 1, m_max);
    // A target that sat at the old ceiling had met no congestion: it follows a new one.
    if (m_target <= 0 || m_target == previousMax || m_target > m_max || m_target < m_min) {
        m_target = m_max;
    }
    m_balanced = degradationPreference == QLatin1String("balanced");
}

void SendRateControl::setTarget(qint64 target) {
    m_target = std::clamp<qint64>(target, m_min, m_max);
    m_lastLossy = false;
}

bool SendRateControl::onReport(double lossFraction, std::optional<double> rttSeconds,
                               double seconds) {
    if (m_max <= 0 || !std::isfinite(lossFraction) || !std::isfinite(seconds) || seconds <= 0) {
        return false;
    }
    const double loss = std::clamp(lossFraction, 0.0, 1.0);
    bool overuse = false;
    if (rttSeconds && std::isfinite(*rttSeconds) && *rttSeconds >= 0) {
        m_minRtt = m_minRtt ? std::min(*m_minRtt, *rttSeconds) : *rttSeconds;
        overuse = *rttSeconds > *m_minRtt + std::max(0.025, 0.5 * *m_minRtt);
    }
    const bool lossy = loss >= kLowLoss;
    const double delivered = double(m_target) * (1.0 - loss);
    double next = double(m_target);
    if (loss > kHighLoss) {
        next *= 1.0 - 0.5 * loss;
    } else if (overuse) {
        next = 0.85 * delivered;
    } else if (lossy && m_lastLossy) {
        next = std::min(next, 0.95 * delivered);
    } else if (!lossy) {
        next *= std::pow(kGrowthPerSecond, std::min(seconds, 5.0));
    }
    m_lastLossy = lossy;
    const qint64 clamped = std::clamp<qint64>(qint64(std::llround(next)), m_min, m_max);
    if (clamped == m_target) {
        return false;
    }
    m_target = clamped;
    return true;
}

double SendRateControl::frameRateFactor() const {
    if (!m_balanced || m_max <= 0) {
        return 1.0;
    }
    return std::clamp(double(m_target) / (0.5 * double(m_max)), 0.5, 1.0);
}

} // namespace kivo::rtc
