#include "rtc/PacketPacer.h"

#include <algorithm>

namespace kivo::rtc {

qint64 PacketPacer::sendTime(qint64 nowMicros, qint64 bytes, qint64 queuedBytes) {
    // Behind the schedule after a quiet spell: no credit, the schedule restarts now. Behind
    // it while packets were waiting (the thread woke late, which on a busy machine can be
    // by milliseconds): the schedule stands and the packets it is behind on leave at once,
    // or every late wake-up would lower the rate for good.
    if (!m_backlogged && m_next < nowMicros) {
        m_next = nowMicros;
    }
    const qint64 start = m_next;
    m_sentBytes.fetch_add(std::max<qint64>(bytes, 0));
    if (m_firstPacket.load() == 0) {
        m_firstPacket.store(std::max<qint64>(nowMicros, 1));
    }
    qint64 answered = 0;
    m_unansweredSince.compare_exchange_strong(answered, std::max<qint64>(nowMicros, 1));
    queuedBytes = std::max<qint64>(queuedBytes, 0);
    // A backlog drains at the rate chosen when it was largest: choosing again from what is
    // left would push its deadline on with every packet.
    const double drain = double(bytes + queuedBytes) * 8e6 / double(kMaxQueueMicros);
    m_drainRate = std::max(m_drainRate, drain);
    const double rate = std::max(kPacingFactor * double(m_bitrate.load()), m_drainRate);
    m_next = rate > 0 ? start + qint64(double(bytes) * 8e6 / rate) : start;
    m_backlogged = queuedBytes > 0;
    if (!m_backlogged) {
        m_drainRate = 0;
    }
    return start;
}

} // namespace kivo::rtc
