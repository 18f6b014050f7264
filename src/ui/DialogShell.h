#pragma once

#include "ui/Navigator.h"

#include <QColor>
#include <QEasingCurve>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

namespace kivo {

class Clock;
class ClockAnimation;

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
    ClockAnimation* animation() const;
    double opacity() const;
    double scale() const;

    // Runs the entrance backwards, then ends the dialog's route with `result`; does nothing
    // while it already leaves or once the route has ended.
    void leave(RouteResult result);

    // The transition that holds `widget`; null when none.
    static DialogPopTransition* of(const QWidget* widget);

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

inline constexpr std::chrono::milliseconds kDialogTransition{300};

// How a dialog card comes and goes.
struct DialogShellOptions {
    enum class Entrance {
        // The pop transition above, with `style`, run by `clock` (null: `dialogClock`).
        pop,
        // A plain 300 ms fade of the live card, which takes input from the start.
        fade,
    };
    Entrance entrance = Entrance::pop;
    DialogPopTransition::Style style;
    std::chrono::milliseconds duration = kDialogTransition;
    Clock* clock = nullptr;
    bool barrierDismissible = true;
    QColor barrierColor = QColor(0, 0, 0, 153); // black at 60 %
    QString barrierLabel = QStringLiteral("dismiss");
    // A tap outside and Escape leave through the closing animation too, the barrier fading
    // with the card; without it they end the dialog at once.
    bool animatedDismiss = false;
};

// Opens `card` as a modal dialog on `navigator`, centred over a barrier, with its entrance.
// Without a navigator the card is deleted and null returned.
Route* openDialogShell(Navigator* navigator, QWidget* card, DialogShellOptions options = {});

// Ends the dialog that holds `card` with `result`: a popped card first leaves the way it
// came.
void closeDialogShell(QWidget* card, RouteResult result);

// Tests: the clock the dialog transitions run on (null: the system clock).
void setDialogClock(Clock* clock);
Clock& dialogClock();

} // namespace kivo
