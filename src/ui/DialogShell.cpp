/*
 * Opens a dialog card as a modal route on a Navigator, with one of two entrances. The fade
 * entrance adds an opacity fade to the live card. The pop entrance wraps the card in a
 * DialogPopTransition. While its ClockAnimation runs, the transition paints a grabbed pixmap of
 * the card, scaled about its centre and faded, and it shows the live card only once the animation
 * has settled fully open. Closing goes through leave(), which runs the same animation in reverse
 * and ends the route when it finishes. All pop animations read one shared clock, which
 * setDialogClock can replace.
 */
#include "ui/DialogShell.h"

#include "core/Clock.h"
#include "ui/ClockAnimation.h"
#include "ui/Curves.h"

#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QPainter>
#include <QPropertyAnimation>

#include <algorithm>

namespace kivo {

namespace {

// Null makes dialogClock() fall back to Clock::system(); only setDialogClock writes it.
Clock* g_dialogClock = nullptr;

// The live card fades in; the effect goes once it is fully shown, so nothing is drawn
// through it afterwards.
void fadeIn(QWidget* card) {
    auto* fade = new QGraphicsOpacityEffect(card);
    fade->setOpacity(0.0);
    card->setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", card);
    // The fade always lasts kDialogTransition (300 ms); options.duration does not reach this path.
    animation->setDuration(int(kDialogTransition.count()));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // setGraphicsEffect(nullptr) deletes the current effect, so the card paints directly once it
    // is fully opaque; DeleteWhenStopped then frees the animation, which is parented to the card
    // until then.
    QObject::connect(animation, &QPropertyAnimation::finished, card,
                     [card] { card->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

// --- DialogPopTransition ---

DialogPopTransition::DialogPopTransition(ClockAnimation* animation, QWidget* child, QWidget* parent)
    : DialogPopTransition(animation, child, Style{}, parent) {}

// Takes the child over, sizes itself to exactly the child and hides it, so paintEvent draws a
// still of the child until the animation settles open.
DialogPopTransition::DialogPopTransition(ClockAnimation* animation, QWidget* child, Style style,
                                         QWidget* parent)
    : QWidget(parent), m_animation(animation), m_child(child), m_style(std::move(style)) {
    // The child is reparented before polishing and measuring, so its size hint is taken in the
    // context it will be shown in.
    m_child->setParent(this);
    m_child->ensurePolished();
    // Activating the layout makes sizeHint and heightForWidth reflect the child's current contents
    // rather than a stale layout.
    if (QLayout* layout = m_child->layout()) {
        layout->activate();
    }
    // A fixed-width child reports the width its text would take unwrapped; it is laid out,
    // and centred, at the width it really gets.
    const int width = m_child->sizeHint()
                          .expandedTo(m_child->minimumSize())
                          .boundedTo(m_child->maximumSize())
                          .width();
    // For a wrapping child the height follows the clamped width: for example a width of 320 gives
    // heightForWidth(320), not the unwrapped hint's height.
    const int height = m_child->hasHeightForWidth() ? m_child->heightForWidth(width)
                                                    : m_child->sizeHint().height();
    // The fixed size lets the modal centre this widget at the child's real size; the child fills
    // it from (0,0), so the still drawn at (0,0) lines up with the live child.
    setFixedSize(width, height);
    m_child->setGeometry(0, 0, width, height);
    // Stays hidden until onTick sees the animation stopped at 1 or more.
    m_child->hide();
    // Translucent, so the parts outside a scaled-down still show what lies behind the card.
    setAttribute(Qt::WA_TranslucentBackground);
    // Using this as the context drops the connection when the transition is destroyed.
    connect(m_animation, &ClockAnimation::ticked, this, [this] { onTick(); });
}

ClockAnimation* DialogPopTransition::animation() const {
    return m_animation;
}

// With no animation (the QPointer has gone null) the card counts as fully open. In reverse, t runs
// from 1 back to 0, so without a closing curve the opening curve is replayed backwards.
// easeOutBack overshoots past 1 midway, which is what makes the default pop grow slightly beyond
// full size.
double DialogPopTransition::progress() const {
    if (!m_animation) {
        return 1.0;
    }
    const double t = m_animation->value();
    if (m_animation->isReversing() && m_style.closing) {
        return m_style.closing->valueForProgress(t);
    }
    return m_style.opening ? m_style.opening->valueForProgress(t)
                           : curves::easeOutBack().valueForProgress(t);
}

double DialogPopTransition::opacity() const {
    if (!m_animation) {
        return 1.0;
    }
    // progress() can exceed 1 under easeOutBack, so the curved fade is clamped; otherwise opacity
    // is the raw linear animation value.
    return m_style.curvedFade ? std::clamp(progress(), 0.0, 1.0) : m_animation->value();
}

double DialogPopTransition::scale() const {
    // Interpolates from scaleFrom to 1: with scaleFrom 0.8 and progress 0.5 the scale is 0.8 + 0.2
    // × 0.5 = 0.9; with the default 0 the scale equals progress.
    return m_style.scaleFrom + (1.0 - m_style.scaleFrom) * progress();
}

void DialogPopTransition::leave(RouteResult result) {
    QPointer<Route> route(Route::of(this));
    // These guards keep repeated calls, such as a second Escape during the closing run, from
    // connecting another finished handler or reversing again.
    if (!m_animation || !route || route->isFinished() || m_animation->isReversing()) {
        return;
    }
    // The route is held through a QPointer because it may be destroyed while the reverse run
    // plays; the handler then does nothing. The animation is the context, so the handler dies with
    // it.
    connect(m_animation, &ClockAnimation::finished, m_animation, [route, result] {
        if (!route) {
            return;
        }
        if (result) {
            route->complete(*result);
        } else {
            route->dismiss();
        }
    });
    // reverse() runs from the current value back down, so leaving mid-entrance starts from where
    // the card has got to.
    m_animation->reverse();
}

DialogPopTransition* DialogPopTransition::of(const QWidget* widget) {
    // The walk starts at the widget itself and follows parents, so either the card or the
    // transition finds it. The const_cast is needed because parentWidget() hands back non-const
    // pointers.
    for (QWidget* w = const_cast<QWidget*>(widget); w; w = w->parentWidget()) {
        if (auto* pop = qobject_cast<DialogPopTransition*>(w)) {
            return pop;
        }
    }
    return nullptr;
}

void DialogPopTransition::takeStill() {
    // Lay the modal out first, so the still shows the card where it will stand.
    if (parentWidget() && parentWidget()->layout()) {
        parentWidget()->layout()->activate();
    }
    // Grabs the child's current rendering; paintEvent scales and fades this pixmap.
    m_still = m_child->grab();
}

void DialogPopTransition::onTick() {
    // Settled open means stopped at a value of 1 or more. Only then is the live child shown and
    // the still dropped.
    const bool settledOpen = !m_animation->isRunning() && m_animation->value() >= 1.0;
    if (settledOpen) {
        m_still = QPixmap();
        m_child->show();
    } else if (m_child->isVisible() || m_still.isNull()) {
        takeStill();
        m_child->hide();
    }
    // Repaints on every tick, even without a state change, because opacity and scale move with the
    // animation.
    update();
}

void DialogPopTransition::paintEvent(QPaintEvent*) {
    // While the live child is visible it paints itself, and this widget adds nothing.
    if (m_child->isVisible()) {
        return;
    }
    if (m_still.isNull()) {
        takeStill();
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(opacity());
    // Translate, scale, translate back scales about the centre: a 200×100 still at scale 0.5
    // covers x 50..150 and y 25..75.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale(), scale());
    p.translate(-width() / 2.0, -height() / 2.0);
    p.drawPixmap(0, 0, m_still);
}

// Uses the default Style: scale from 0, easeOutBack, and a linear fade.
QWidget* buildDialogPopTransition(ClockAnimation* animation, QWidget* child) {
    return new DialogPopTransition(animation, child);
}

// --- the shell ---

Route* openDialogShell(Navigator* navigator, QWidget* card, DialogShellOptions options) {
    // Deleting the card here means the caller must not use it after a null return.
    if (!navigator) {
        delete card;
        return nullptr;
    }
    ModalOptions modal;
    modal.barrierDismissible = options.barrierDismissible;
    modal.barrierColor = options.barrierColor;
    modal.barrierLabel = options.barrierLabel;
    if (options.entrance == DialogShellOptions::Entrance::fade) {
        // The fade starts only after openModal has placed the card; the card is live and takes
        // input throughout.
        Route* route = navigator->openModal(card, modal);
        fadeIn(card);
        return route;
    }
    auto* animation =
        new ClockAnimation(options.clock ? *options.clock : dialogClock(), options.duration);
    auto* pop = new DialogPopTransition(animation, card, options.style);
    // Parenting the animation to the transition frees it with the transition; m_animation is a
    // QPointer, so progress() then reports 1.
    animation->setParent(pop);
    if (options.animatedDismiss) {
        const QPointer<DialogPopTransition> leaving(pop);
        // A barrier tap or Escape leaves through the animation as a dismissal (nullopt); the
        // QPointer skips the call if the transition is already gone.
        modal.onDismissRequest = [leaving] {
            if (leaving) {
                leaving->leave(std::nullopt);
            }
        };
        const QPointer<ClockAnimation> watched(animation);
        const std::optional<QEasingCurve> curve = options.style.opening;
        // Only the opening curve shapes the barrier, in both directions, and the raw value is used
        // when there is none; once the animation is gone the barrier stays fully opaque.
        modal.barrierOpacity = [watched, curve] {
            if (!watched) {
                return 1.0;
            }
            return curve ? curve->valueForProgress(watched->value()) : watched->value();
        };
    }
    Route* route = navigator->openModal(pop, modal);
    if (options.animatedDismiss) {
        // After openModal has placed the transition, its parent is repainted on every tick, so the
        // barrierOpacity callback above is read again as the animation moves.
        if (QWidget* barrier = pop->parentWidget()) {
            QObject::connect(animation, &ClockAnimation::ticked, barrier,
                             [barrier] { barrier->update(); });
        }
    }
    // Started last, so the first ticks find the transition already in its modal.
    animation->forward();
    return route;
}

void closeDialogShell(QWidget* card, RouteResult result) {
    // A popped card leaves through its reverse animation, which ignores repeated closes; any other
    // card's route ends at once, and a card with no route is left alone.
    if (DialogPopTransition* pop = DialogPopTransition::of(card)) {
        pop->leave(std::move(result));
        return;
    }
    if (Route* route = Route::of(card)) {
        // An engaged result completes the route with its value; nullopt dismisses it.
        if (result) {
            route->complete(*result);
        } else {
            route->dismiss();
        }
    }
}

void setDialogClock(Clock* clock) {
    // Null restores the system clock.
    g_dialogClock = clock;
}

Clock& dialogClock() {
    return g_dialogClock ? *g_dialogClock : Clock::system();
}

} // namespace kivo
