#pragma once

#include "ui/Controls.h"

#include <QEasingCurve>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace kivo {

class Clock;
class ClockAnimation;
class DialogHoverButton;

// The pop-in of a dialog: the child fades in linearly with the animation and grows from
// 0 to 1 about its centre along ease-out-back (overshooting a little); closing runs the
// same curves back. While the animation runs, a still of the child is drawn scaled; the
// live child is shown once it has settled.
class DialogPopTransition : public QWidget {
    Q_OBJECT
public:
    // Another entrance on the same machinery: the scale runs from `scaleFrom` to 1, and
    // both fade and scale follow `opening` (forward) and `closing` (reverse).
    struct Style {
        double scaleFrom = 0.0;
        bool curvedFade = false;
        std::optional<QEasingCurve> opening;
        std::optional<QEasingCurve> closing;
    };

    DialogPopTransition(ClockAnimation* animation, QWidget* child, QWidget* parent = nullptr);
    DialogPopTransition(ClockAnimation* animation, QWidget* child, Style style,
                        QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    double opacity() const;
    double scale() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onTick();
    void takeStill();

    double progress() const;

    QPointer<ClockAnimation> m_animation;
    QWidget* m_child;
    Style m_style;
    QPixmap m_still;
};

// Wraps `child` in the dialog pop-in driven by `animation` (which the caller runs forward
// to open and in reverse to close).
QWidget* buildDialogPopTransition(ClockAnimation* animation, QWidget* child);

// The card of a confirm dialog: 380 wide, dark and nearly opaque over a blur of what lies
// behind, an icon tile in the accent colour, the title and message (plain text) and the
// cancel and confirm buttons side by side.
class ConfirmDialogCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;

    ConfirmDialogCard(QString title, QString message, QString confirmLabel, QString cancelLabel,
                      QIcon icon, bool destructive, QWidget* parent = nullptr);

    QColor accentColor() const;
    ColorPair buttonGradient() const;
    bool isDestructive() const { return m_destructive; }
    DialogHoverButton* cancelButton() const { return m_cancel; }
    DialogHoverButton* confirmButton() const { return m_confirm; }

    // What lies behind the card, already blurred, in the coordinates of `origin`.
    void setBackdrop(QPixmap blurred, QPointer<QWidget> origin);

Q_SIGNALS:
    void answered(bool confirmed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_destructive;
    QIcon m_icon;
    DialogHoverButton* m_cancel;
    DialogHoverButton* m_confirm;
    QPixmap m_backdrop;
    QPointer<QWidget> m_backdropOrigin;
};

inline constexpr char kDefaultCancelLabel[] = "Vazgec";
inline constexpr std::chrono::milliseconds kDialogTransition{300};

// Opens the yes/no confirmation as a modal on the application's root navigator: true for
// the confirm button, false for the cancel button, none for a tap outside the card.
QCoro::Task<std::optional<bool>>
showConfirmDialog(QWidget* context, QString title, QString message, QString confirmLabel,
                  QIcon icon, bool destructive,
                  QString cancelLabel = QString::fromLatin1(kDefaultCancelLabel));

// A cheap blur (scaled down and up again) for the backdrop of dialog cards.
QPixmap blurredBackdrop(const QPixmap& source);

// Tests: the clock the dialog transitions run on (null: the system clock).
void setDialogClock(Clock* clock);
Clock& dialogClock();

} // namespace kivo
