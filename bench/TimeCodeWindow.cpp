/*
 * Runs a frameless window that repaints a time code on a jittered timer through its own backing
 * store. startPainting sets the period and calls scheduleNext, which arms a single-shot timer; the
 * timeout paints one frame and rearms it, so painting goes on until stopPainting. paintFrame
 * counts each painted frame, redraws either the whole window or just the code's area plus the
 * moving square's old and new places, and stamps the code with the monotonic clock at paint time.
 * Pointer and key handlers stamp each event with the same clock and pass it on through the
 * signals.
 */
#include "TimeCodeWindow.h"

#include <QExposeEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QResizeEvent>

#include <cmath>

namespace kivo::bench {

TimeCodeWindow::TimeCodeWindow(TimeCodeLayout layout)
    : m_layout(layout), m_store(std::make_unique<QBackingStore>(this)) {
    setFlags(Qt::Window | Qt::FramelessWindowHint);
    setTitle(QStringLiteral("Kivo time code"));
    m_timer.setTimerType(Qt::PreciseTimer);
    // Single-shot, so each interval can be drawn afresh in scheduleNext rather than repeating one
    // fixed gap.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        paintFrame(false);
        scheduleNext();
    });
}

TimeCodeWindow::~TimeCodeWindow() = default;

void TimeCodeWindow::startPainting(double periodMs) {
    // Kept in microseconds and floored at zero: 16.7 ms becomes 16700.
    m_periodUs = std::max(0, static_cast<int>(std::lround(periodMs * 1000)));
    m_debtUs = 0;
    scheduleNext();
}

void TimeCodeWindow::scheduleNext() {
    // A quarter of the period: 16700 gives 4175, so each gap falls between 12525 and 20875 µs.
    const int spread = m_periodUs / 4;
    const int gapUs = spread > 0
                          ? m_periodUs + QRandomGenerator::global()->bounded(-spread, spread + 1)
                          : m_periodUs;
    // The timer counts whole milliseconds: what a gap loses to rounding goes to the next, so
    // the mean stays the period (a 16.7 ms period must not become 60.0 Hz plus 4 %).
    const int ms = (gapUs + m_debtUs) / 1000;
    // A gap of 16700 with no debt starts 16 ms and carries 700 µs; the next 16700 plus 700 gives
    // 17 ms and carries 400.
    m_debtUs = gapUs + m_debtUs - ms * 1000;
    m_timer.start(ms);
}

void TimeCodeWindow::stopPainting() {
    m_timer.stop();
}

void TimeCodeWindow::exposeEvent(QExposeEvent*) {
    if (isExposed()) {
        // An expose redraws the whole window, not just the code and the square.
        paintFrame(true);
    }
}

void TimeCodeWindow::resizeEvent(QResizeEvent* event) {
    // The backing store follows the window's size.
    m_store->resize(event->size());
}

QRect TimeCodeWindow::moverRect(std::uint32_t frame) const {
    // A square sweeping the lower part of the screen keeps the encoder working on real motion.
    const int side = 96;
    // At least 1, so the modulo below never divides by zero on a window narrower than the square.
    const int travel = std::max(1, width() - side);
    // Eight pixels per frame, wrapping: on a 1920-wide window travel is 1824, and frame 300 gives
    // 2400 mod 1824 = 576.
    const int x = static_cast<int>((frame * 8) % static_cast<std::uint32_t>(travel));
    // 32 pixels above the bottom edge, clamped to the top on a very short window.
    return {x, std::max(0, height() - side - 32), side, side};
}

void TimeCodeWindow::paintFrame(bool full) {
    // Nothing is painted while hidden, and the frame number does not advance then.
    if (!isExposed()) {
        return;
    }
    // The store is matched to the window before painting, whether or not a resize event came
    // first.
    if (m_store->size() != size()) {
        m_store->resize(size());
    }
    // Frame numbers start at 1, since the counter is raised before the first paint.
    ++m_frame;
    full = full || m_fullMotion;
    const QRect mover = moverRect(m_frame);
    // The partial region includes the square's last place so its repaint with the background
    // reaches the screen.
    const QRegion region = full ? QRegion(QRect(QPoint(0, 0), size()))
                                : QRegion(m_layout.area()) + mover + m_lastMover;
    m_store->beginPaint(region);
    QPaintDevice* device = m_store->paintDevice();
    {
        QPainter painter(device);
        if (m_fullMotion) {
            // Bands of colour and lines of text, all moving by a few pixels each frame.
            const int shift = int(m_frame * 6);
            // Starting at band -1 and running one band past the bottom keeps the shifted bands
            // covering the whole height.
            for (int band = -1; band * 64 < height() + 64; ++band) {
                const int y = band * 64 + shift % 64;
                painter.fillRect(QRect(0, y, width(), 64),
                                 QColor::fromHsv(int((band * 37 + m_frame) % 360), 120, 150));
            }
            painter.setPen(QColor(0xf4, 0xf4, 0xf4));
            for (int y = 20 - shift % 24; y < height(); y += 24) {
                painter.drawText(20 + (y * 7 + shift) % 200, y,
                                 QStringLiteral("Kivo bench moving line %1 — %2 %3")
                                     .arg((y + shift) / 24)
                                     .arg(m_frame)
                                     .arg(QString(40, QChar(u'a' + (y / 24) % 26))));
            }
        } else if (full) {
            // A still, mildly detailed desktop, so the picture is not trivially flat.
            painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0x3a, 0x5f, 0x8a));
            painter.setPen(QColor(0xd0, 0xd8, 0xe0));
            for (int y = 120; y < height(); y += 48) {
                painter.drawText(40, y,
                                 QStringLiteral("Kivo latency bench %1 x %2 — line %3")
                                     .arg(width())
                                     .arg(height())
                                     .arg(y / 48));
            }
        } else if (!m_lastMover.isNull()) {
            // Erases the square's old place with the desktop colour before the new one is drawn.
            painter.fillRect(m_lastMover, QColor(0x3a, 0x5f, 0x8a));
        }
        painter.fillRect(mover, QColor(0xf0, 0xa0, 0x30));
        m_lastMover = mover;
        // The code goes on last, above the background and the square, with a stamp read just
        // before the flush.
        paintTimeCode(painter, m_layout,
                      TimeCode{m_frame, static_cast<std::uint64_t>(monotonicMicros())});
    }
    m_store->endPaint();
    // Only the painted region is flushed, the whole window when full.
    m_store->flush(region);
}

void TimeCodeWindow::mouseMoveEvent(QMouseEvent* event) {
    // The stamp uses the same monotonic clock as the painted code, so another process can subtract
    // the two.
    Q_EMIT pointerMoved(event->globalPosition().toPoint(), monotonicMicros());
}

void TimeCodeWindow::mousePressEvent(QMouseEvent* event) {
    Q_EMIT buttonPressed(event->globalPosition().toPoint(), monotonicMicros());
}

void TimeCodeWindow::keyPressEvent(QKeyEvent* event) {
    Q_EMIT keyPressed(event->key(), event->text(), monotonicMicros());
}

} // namespace kivo::bench
