/*
 * Tracks a byte count under one mutex with hysteresis: queued and handled move m_pending,
 * waitForRoom holds the feeding thread from kHighBytes and keeps m_holding set until the count
 * falls to kLowBytes, and handled or release wake it.
 */
#include "rtc/ReceiveBacklog.h"

#include <algorithm>
#include <chrono>

namespace kivo::rtc {

void ReceiveBacklog::queued(qint64 bytes) {
    std::lock_guard lock(m_mutex);
    // Negative sizes count as zero; m_peak keeps the highest backlog seen.
    m_pending += std::max<qint64>(bytes, 0);
    m_peak = std::max(m_peak, m_pending);
}

void ReceiveBacklog::handled(qint64 bytes) {
    bool room = false;
    {
        std::lock_guard lock(m_mutex);
        // The count is floored at zero, so handling more than was queued never makes it negative.
        m_pending = std::max<qint64>(0, m_pending - std::max<qint64>(bytes, 0));
        room = m_holding && m_pending <= kLowBytes;
    }
    if (room) {
        // Only a waiting feeder can be woken, and only once the low mark is reached.
        m_room.notify_all();
    }
}

void ReceiveBacklog::waitForRoom() {
    std::unique_lock lock(m_mutex);
    if (m_released || (!m_holding && m_pending < kHighBytes)) {
        return;
    }
    // Held until the backlog is well down, not just under the mark: otherwise every packet
    // would wait a little.
    m_holding = true;
    m_room.wait_for(lock, std::chrono::milliseconds(kMaxHoldMs),
                    [this] { return m_released || m_pending <= kLowBytes; });
    // After a timeout with the backlog still above kLowBytes, m_holding stays set, so the next
    // packet waits again even below kHighBytes.
    if (m_released || m_pending <= kLowBytes) {
        m_holding = false;
    }
}

void ReceiveBacklog::release() {
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_holding = false;
    }
    m_room.notify_all();
}

qint64 ReceiveBacklog::pendingBytes() const {
    std::lock_guard lock(m_mutex);
    return m_pending;
}

qint64 ReceiveBacklog::peakBytes() const {
    std::lock_guard lock(m_mutex);
    return m_peak;
}

} // namespace kivo::rtc
