#pragma once

#include "TimeCode.h"

#include <QBackingStore>
#include <QTimer>
#include <QWindow>

#include <cstdint>
#include <memory>

namespace kivo::bench {

// A frameless window of our own on the host's screen. It paints a fresh time code about once
// a period, flushing only the code and a small moving square; it also stamps the moment every
// pointer and key event reaches it, which is the arrival side of the input figures.
class TimeCodeWindow : public QWindow {
    Q_OBJECT
public:
    explicit TimeCodeWindow(TimeCodeLayout layout = {});
    ~TimeCodeWindow() override;

    const TimeCodeLayout& layout() const { return m_layout; }
    // Starts painting about every `periodMs` milliseconds, on average (0 paints as often as
    // the loop allows). Each gap is drawn from periodMs ± a quarter, as an application's repaints
    // wander against the capture's clock: a change then lands anywhere in a capture interval
    // and waits for the next capture as it would for a user, instead of keeping one phase.
    void startPainting(double periodMs);
    void stopPainting();
    // Every paint changes the whole screen (scrolling text over bands of colour), as a video
    // or a scrolled page does; otherwise only the code and a small square change.
    void setFullMotion(bool on) { m_fullMotion = on; }
    std::uint32_t framesPainted() const { return m_frame; }

Q_SIGNALS:
    void pointerMoved(QPoint position, std::int64_t atMicros);
    void buttonPressed(QPoint position, std::int64_t atMicros);
    void keyPressed(int key, QString text, std::int64_t atMicros);

protected:
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void paintFrame(bool full);
    void scheduleNext();
    QRect moverRect(std::uint32_t frame) const;

    TimeCodeLayout m_layout;
    std::unique_ptr<QBackingStore> m_store;
    QTimer m_timer;
    int m_periodUs = 0;
    int m_debtUs = 0;
    std::uint32_t m_frame = 0;
    QRect m_lastMover;
    bool m_fullMotion = false;
};

} // namespace kivo::bench
