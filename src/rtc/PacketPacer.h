#pragma once

#include <QtGlobal>

#include <atomic>

namespace kivo::rtc {

// When each of a video sender's packets may leave. An encoder hands over a whole frame at
// once, and a 1080p frame is tens of packets (a key frame hundreds): sent as one burst it
// overflows a slow link's router queue even when the average rate fits. Packets leave at a
// multiple of the encoder's target instead, so a frame of average size spreads over part
// of its frame interval; a backlog that would wait longer than `kMaxQueueMicros` at that
// rate drains within that time instead, rather than delaying the picture further. A quiet
// spell earns no credit: the first packet after it is paced from its own arrival.
class PacketPacer {
public:
    static constexpr double kPacingFactor = 2.5;
    static constexpr qint64 kMaxQueueMicros = 100'000;

    void setBitrate(qint64 bitsPerSecond) { m_bitrate.store(bitsPerSecond); }
    qint64 bitrate() const { return m_bitrate.load(); }

    // The moment (on the clock of `nowMicros`) at which a packet of `bytes` may leave, with
    // `queuedBytes` waiting behind it; a moment already past means at once. Called for
    // every packet, in order, from one thread.
    qint64 sendTime(qint64 nowMicros, qint64 bytes, qint64 queuedBytes);

    // Every byte handed to `sendTime` so far: what the sender really sent, which the rate
    // control compares with what it asked of the encoder.
    qint64 sentBytes() const { return m_sentBytes.load(); }
    // When the first packet came (the clock of `sendTime`), 0 before it.
    qint64 firstPacketMicros() const { return m_firstPacket.load(); }

    // A receiver reports only on what it got, and a sender that was quiet for long has
    // nothing to hear about: the wait for a report counts from the first packet after the
    // last one. 0: nothing went out since (the clock of `sendTime`).
    qint64 unansweredSinceMicros() const { return m_unansweredSince.load(); }
    // A report came (0), or the wait for one starts over at `sinceMicros`.
    void resetUnanswered(qint64 sinceMicros = 0) { m_unansweredSince.store(sinceMicros); }

private:
    std::atomic<qint64> m_sentBytes{0};
    std::atomic<qint64> m_firstPacket{0};
    std::atomic<qint64> m_bitrate{0};
    std::atomic<qint64> m_unansweredSince{0};
    qint64 m_next = 0;
    double m_drainRate = 0;    // bit/s, while a backlog lasts
    bool m_backlogged = false; // packets were waiting behind the last one
};

} // namespace kivo::rtc
