#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace kivo {

// Shows one child; a new child fades in (ease-out-cubic) while the old one fades out
// (ease-in-cubic) over 320 ms, then the old one is deleted.
class CrossFadeSwitcher : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 320;

    explicit CrossFadeSwitcher(QWidget* parent = nullptr);

    // Takes ownership. The first child shows at once.
    void setChild(QWidget* child);
    QWidget* child() const { return m_current; }
    bool isSwitching() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyProgress(double t);
    void finishSwitch();

    QPointer<QWidget> m_current;
    QPointer<QWidget> m_outgoing;
    QVariantAnimation* m_animation;
};

// Fades `widget` in over `durationMs` with ease-out-cubic: the transition of pages pushed on
// the navigator.
void fadeInWidget(QWidget* widget, int durationMs);

} // namespace kivo
