/*
 * Keeps one visible child and cross-fades to a replacement. setChild parents the new child, shows
 * it on top and starts a 0 to 1 animation. applyProgress turns each value into opacity effects on
 * both children through their curves. finishSwitch drops the incoming effect and hides and deletes
 * the outgoing child. fadeInWidget applies the same opacity effect to a single widget.
 */
#include "ui/CrossFadeSwitcher.h"

#include "ui/Curves.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

namespace kivo {

namespace {
// Reuses the widget's opacity effect or installs one the widget owns, replacing any other effect.
// A null widget is ignored.
void setOpacity(QWidget* widget, double opacity) {
    if (!widget) {
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}
} // namespace

CrossFadeSwitcher::CrossFadeSwitcher(QWidget* parent)
    : CrossFadeSwitcher(curves::easeOutCubic(), curves::easeInCubic(), kDurationMs, parent) {}

CrossFadeSwitcher::CrossFadeSwitcher(QEasingCurve inCurve, QEasingCurve outCurve, int durationMs,
                                     QWidget* parent)
    : QWidget(parent), m_inCurve(std::move(inCurve)), m_outCurve(std::move(outCurve)),
      m_animation(new QVariantAnimation(this)) {
    m_animation->setDuration(durationMs);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyProgress(value.toDouble()); });
    connect(m_animation, &QVariantAnimation::finished, this, [this] { finishSwitch(); });
}

// stop() does not emit finished, so finishSwitch is called by hand to delete the earlier outgoing
// child before m_outgoing is overwritten.
void CrossFadeSwitcher::setChild(QWidget* child) {
    if (child == m_current) {
        return;
    }
    if (m_animation->state() == QAbstractAnimation::Running) {
        m_animation->stop();
        finishSwitch();
    }
    m_outgoing = m_current;
    m_current = child;
    if (child) {
        child->setParent(this);
        child->setGeometry(rect());
        child->show();
        child->raise();
    }
    // With nothing outgoing, the child shows at full opacity without animation. A null child with
    // an old one present fades the old one out alone.
    if (!m_outgoing) {
        return;
    }
    // Setting progress 0 first keeps the new child from showing at full opacity on the first
    // frame.
    applyProgress(0.0);
    m_animation->start();
}

bool CrossFadeSwitcher::isSwitching() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

int CrossFadeSwitcher::duration() const {
    return m_animation->duration();
}

void CrossFadeSwitcher::resizeEvent(QResizeEvent*) {
    for (QWidget* w : {m_current.data(), m_outgoing.data()}) {
        if (w) {
            w->setGeometry(rect());
        }
    }
}

// At t = 0 the current child is at 0 and the outgoing one at outCurve(1) = 1; at t = 1 they are
// swapped.
void CrossFadeSwitcher::applyProgress(double t) {
    setOpacity(m_current, m_inCurve.valueForProgress(t));
    // The outgoing child runs its fade backwards, so its curve is read from the end.
    setOpacity(m_outgoing, m_outCurve.valueForProgress(1.0 - t));
}

void CrossFadeSwitcher::finishSwitch() {
    if (m_current) {
        // Graphics effects cost a render pass each frame; drop it once fully shown.
        m_current->setGraphicsEffect(nullptr);
    }
    if (m_outgoing) {
        m_outgoing->hide();
        // Clearing m_outgoing at once means a later setChild no longer sees a child that is only
        // queued for deletion.
        m_outgoing->deleteLater();
        m_outgoing = nullptr;
    }
}

void fadeInWidget(QWidget* widget, int durationMs) {
    // The animation is a child of the widget, so it dies with it, and DeleteWhenStopped frees it
    // after it ends; its finished signal then drops the effect.
    auto* animation = new QVariantAnimation(widget);
    animation->setDuration(durationMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(
        animation, &QVariantAnimation::valueChanged, widget, [widget](const QVariant& value) {
            setOpacity(widget, curves::easeOutCubic().valueForProgress(value.toDouble()));
        });
    QObject::connect(animation, &QVariantAnimation::finished, widget,
                     [widget] { widget->setGraphicsEffect(nullptr); });
    setOpacity(widget, 0.0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace kivo
