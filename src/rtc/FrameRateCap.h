#pragma once

#include <QtGlobal>

namespace kivo::rtc {

// Holds a stream of frames to a frame-rate cap by their mean rate, not by the gap to the
// previous frame: each frame may come up to half an interval early. An application that
// repaints at the cap's rate wanders around it (a paint comes 12 ms after the last, the
// next 20 ms), and a strict minimum gap held nearly every such change for up to a whole
// interval; here those go at once, while a faster source still gets no more than the cap
// (plus one frame after a pause). Times are microseconds of one monotonic clock.
class FrameRateCap {
public:
    // 0 or less: no cap.
    void setFramerate(double framesPerSecond) {
        m_intervalUs = framesPerSecond > 0 ? qint64(1e6 / framesPerSecond) : 0;
    }
    // Forgets the frames sent so far (a new stream).
    void reset() { m_dueUs = 0; }

    // 0 when a frame may go at `nowUs`, else the microseconds until it may.
    qint64 waitUs(qint64 nowUs) const {
        if (m_intervalUs <= 0 || m_dueUs == 0) {
            return 0;
        }
        const qint64 allowed = m_dueUs - m_intervalUs / 2;
        return nowUs >= allowed ? 0 : allowed - nowUs;
    }
    // A frame went at `nowUs`.
    void sent(qint64 nowUs) { m_dueUs = qMax(m_dueUs, nowUs) + m_intervalUs; }

private:
    qint64 m_intervalUs = 0;
    qint64 m_dueUs = 0; // when the next frame is due at the mean rate; 0: none sent yet
};

} // namespace kivo::rtc
