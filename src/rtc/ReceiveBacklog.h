#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

namespace kivo::rtc {

// What a connection's data channels received and the Qt thread has not handled yet. The
// engine hands every message on at once, and SCTP gives its receive window back as soon as
// a message has left it: a Qt thread that falls behind (busy painting the picture, or held
// up) would keep a backlog that grows with a file's size. Once more than `kHighBytes` wait,
// the thread that feeds SCTP its packets is held until the backlog is down to `kLowBytes`,
// so SCTP's window closes and the sender slows. That thread also reads the media and answers
// ICE's connectivity checks: a packet is held `kMaxHoldMs` at most, and once the window is
// shut few SCTP packets come, so the rest of the stream flows between them.
class ReceiveBacklog {
public:
    static constexpr qint64 kHighBytes = 8 << 20;
    static constexpr qint64 kLowBytes = 4 << 20;
    static constexpr int kMaxHoldMs = 50;

    // A message of `bytes` was passed on to the Qt thread (any thread).
    void queued(qint64 bytes);
    // The Qt thread took one.
    void handled(qint64 bytes);
    // On the thread that feeds SCTP, before each packet: returns once there is room, after
    // `kMaxHoldMs` at the latest, and at once when released.
    void waitForRoom();
    // For good (the connection's teardown): nothing is held any more.
    void release();

    qint64 pendingBytes() const;
    // The most that waited at any time (diagnostics and tests).
    qint64 peakBytes() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    qint64 m_pending = 0;
    qint64 m_peak = 0;
    bool m_holding = false;
    bool m_released = false;
};

} // namespace kivo::rtc
