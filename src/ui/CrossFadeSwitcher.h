#pragma once

#include <QEasingCurve>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace kivo {

// Shows one child; a new child fades in on `inCurve` while the old one fades out on
// `outCurve` (read from its end) over `durationMs`, then the old one is deleted. The
// defaults are the root view's ease-out-cubic / ease-in-cubic over 320 ms.
class CrossFadeSwitcher : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 320;

    explicit CrossFadeSwitcher(QWidget* parent = nullptr);
    CrossFadeSwitcher(QEasingCurve inCurve, QEasingCurve outCurve, int durationMs = kDurationMs,
                      QWidget* parent = nullptr);

    // Takes ownership. The first child shows at once.
    void setChild(QWidget* child);
    QWidget* child() const { return m_current; }
    QWidget* outgoing() const { return m_outgoing; }
    bool isSwitching() const;
    int duration() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyProgress(double t);
    void finishSwitch();

    QEasingCurve m_inCurve;
    QEasingCurve m_outCurve;
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_outgoing;
    QVariantAnimation* m_animation;
};

// Fades `widget` in over `durationMs` with ease-out-cubic: the transition of pages pushed on
// the navigator.
void fadeInWidget(QWidget* widget, int durationMs);

} // namespace kivo
