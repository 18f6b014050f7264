#pragma once

#include <QPixmap>
#include <QPointF>
#include <QWidget>

class QVariantAnimation;

namespace kivo {

// The splash's nine animated values at one point of its run (0 = start, 1 = end).
struct SplashValues {
    double logoScale;
    double logoOpacity;
    double logoTilt; // radians
    double logoLift; // pixels, downwards positive
    double glow;
    double titleOpacity;
    QPointF titleOffset; // fraction of the title's own size
    double subtitleOpacity;
    QPointF subtitleOffset;
};
SplashValues splashValuesAt(double t);

// The main window's first view: logo, title and subtitle coming in over 1450 ms. Runs once;
// the root view decides when it goes.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 1450;

    explicit SplashScreen(QWidget* parent = nullptr);

    double progress() const { return m_progress; }
    // Holds the animation at `t` (screenshots and tests).
    void setProgress(double t);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* m_controller;
    QPixmap m_logo;
    double m_progress = 0.0;
};

} // namespace kivo
