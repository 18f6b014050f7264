#pragma once

#include "core/Clock.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace kivo {

class ClockAnimation;
namespace platform {
class DesktopNotifier;
}

enum class ToastType { success, error, warning, info };
enum class ToastPlacement { topRight, bottomRight };

QString toastLabel(ToastType type);        // "Basarili", "Hata", "Uyari", "Bilgi"
QColor toastColor(ToastType type);         // #1DB954, #EF4444, #F59E0B, #3B82F6
QString toastDesktopTitle(ToastType type); // "Kivo - Basarili" ...

// Raises a toast in the corner of the nearest overlay above `context` (its navigator, else
// its window) and returns at once. While the window is minimised the message also goes
// out as a desktop notification.
void showToast(QWidget* context, const QString& message, ToastType type);

// The corner every toast built from now on uses: read once from "kivo_ui_toast_placement"
// (exactly "bottomRight" means bottom right; anything else, or a failure, top right).
QCoro::Task<> ensureToastPlacementLoaded();
QCoro::Task<> loadToastPlacement();
QCoro::Task<ToastPlacement> getToastPlacement();
// Takes effect for the next toast at once, then stores; a failed store throws
// PreferencesError.
QCoro::Task<> setToastPlacement(ToastPlacement placement);
ToastPlacement currentToastPlacement();

QCoro::Task<> notifyDesktopIfMinimized(QPointer<QWidget> window, QString message, QString title);
// Sets the notifier up on first use; a failed set-up is not retried in this process.
bool ensureDesktopNotifier();
bool isWindowMinimized(const QWidget* window);

// The card of one toast: enters over 400 ms (fade, slide from beside its corner, scale),
// lives 3 s from the start of its entrance, leaves the same way back, then calls
// onDismiss once. A tap anywhere on it, or on its close button, starts the exit.
class ToastOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kEntrance{400};
    static constexpr std::chrono::milliseconds kLife{3000};
    static constexpr int kEdgeSpacing = 14;
    static constexpr int kMinWidth = 280;
    static constexpr int kMaxWidth = 440;
    static constexpr int kMaxMessageLines = 6;

    // `overlay` holds the toast; the card rests in its corner.
    ToastOverlay(QWidget* overlay, QString message, ToastType type, ToastPlacement placement,
                 Clock& clock, std::function<void()> onDismiss);
    ~ToastOverlay() override;

    void dismissToast();

    QString message() const { return m_message; }
    ToastType type() const { return m_type; }
    ToastPlacement placement() const { return m_placement; }
    bool isDismissing() const { return m_dismissing; }
    // Where the card rests once it has entered, in the overlay's coordinates.
    QRect restingRect() const;
    // Lines the message is drawn in and whether it was cut with an ellipsis.
    int messageLineCount() const { return int(m_lines.size()); }
    bool messageElided() const { return m_elided; }
    double progress() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void layoutMessage(int width);
    void applyFrame();
    QSize cardSize() const { return m_cardSize; }
    QRectF closeButtonRect() const;

    QString m_message;
    ToastType m_type;
    ToastPlacement m_placement;
    std::function<void()> m_onDismiss;
    std::unique_ptr<ClockAnimation> m_animation;
    std::unique_ptr<Timer> m_lifeTimer;
    QPointer<QWidget> m_overlay;
    QSize m_cardSize;
    QList<QString> m_lines;
    bool m_elided = false;
    bool m_dismissing = false;
    bool m_removed = false;
    double m_scale = 1.0;
};

// Tests: the clock toasts run on, the notifier they use, and a fresh process state.
void setToastClock(Clock* clock);
void setDesktopNotifierForTesting(std::unique_ptr<platform::DesktopNotifier> notifier);
void resetToastStateForTesting();

} // namespace kivo
