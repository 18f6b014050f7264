/*
 * Draws the start-up splash from one progress value between 0 and 1. A QVariantAnimation moves
 * that value over the run, splashValuesAt turns it into the logo, glow and text values, and
 * paintEvent lays out and paints them. setProgress stops the animation and pins the value, so the
 * two never compete for m_progress.
 */
#include "app/SplashScreen.h"

#include "app/AppResources.h"
#include "app/CubicBezier.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <algorithm>
#include <numbers>

namespace kivo {

namespace {

// A value that moves from `from` to `to` while the run is between `begin` and `end`.
double interval(double t, double begin, double end, const CubicBezier& curve, double from,
                double to) {
    // Maps the run onto this value's own window: with begin 0.2 and end 0.68, t = 0.44 gives local
    // 0.5. Any t outside the window clamps to 0 or 1, so the value waits at `from` before the
    // window and holds `to` after it.
    const double local = std::clamp((t - begin) / (end - begin), 0.0, 1.0);
    return from + (to - from) * curve.transform(local);
}

constexpr int kLogoBox = 140;
constexpr double kLogoRadius = 32.0;
const QString kTitle = QStringLiteral("Kivo Desktop");
const QString kSubtitle = QStringLiteral("Hos geldin! Guvenli baglanti hazirlaniyor...");

} // namespace

SplashValues splashValuesAt(double t) {
    using namespace curves;
    SplashValues v{};
    v.logoScale = interval(t, 0.0, 0.55, easeOutBack, 0.82, 1.0);
    v.logoOpacity = interval(t, 0.0, 0.38, easeOut, 0.0, 1.0);
    v.logoTilt = interval(t, 0.0, 0.62, easeOutBack, -0.07, 0.0);
    // Two pieces weighted 55 and 45: settle from 8 px down to rest, then rise 4 px.
    constexpr double firstPiece = 55.0 / 100.0;
    // Both pieces give 0 at t = 0.55, so the switch from one to the other does not jump.
    v.logoLift = t < firstPiece ? interval(t, 0.0, firstPiece, easeOutCubic, 8.0, 0.0)
                                : interval(t, firstPiece, 1.0, easeOut, 0.0, -4.0);
    v.glow = interval(t, 0.2, 0.78, easeOut, 0.0, 1.0);
    v.titleOpacity = interval(t, 0.2, 0.68, easeOut, 0.0, 1.0);
    v.titleOffset = QPointF(0.0, interval(t, 0.22, 0.72, easeOutCubic, 0.14, 0.0));
    v.subtitleOpacity = interval(t, 0.45, 1.0, easeOut, 0.0, 1.0);
    v.subtitleOffset = QPointF(0.0, interval(t, 0.45, 1.0, easeOutCubic, 0.2, 0.0));
    return v;
}

SplashScreen::SplashScreen(QWidget* parent)
    : QWidget(parent), m_controller(new QVariantAnimation(this)) {
    initAppResources();
    m_logo = QPixmap(QStringLiteral(":/assets/images/logo.png"));
    setObjectName(QStringLiteral("windows_splash"));
    setAccessibleName(kSubtitle);
    // paintEvent fills the whole rectangle with the background gradient first, so Qt does not need
    // to clear the widget beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_controller->setDuration(kDurationMs);
    m_controller->setStartValue(0.0);
    m_controller->setEndValue(1.0);
    // Each animation step only stores the value and schedules a repaint; the drawn values are
    // worked out in paintEvent.
    connect(m_controller, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
    m_controller->start();
}

void SplashScreen::setProgress(double t) {
    // Stopped first so that a later animation tick cannot overwrite the held value.
    m_controller->stop();
    m_progress = std::clamp(t, 0.0, 1.0);
    update();
}

void SplashScreen::paintEvent(QPaintEvent*) {
    const SplashValues v = splashValuesAt(m_progress);
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);

    QLinearGradient background(rect().topLeft(), rect().bottomRight());
    background.setColorAt(0.0, QColor(0x0B, 0x10, 0x20));
    background.setColorAt(0.55, QColor(0x0A, 0x0D, 0x18));
    background.setColorAt(1.0, QColor(0x05, 0x06, 0x0A));
    painter.fillRect(rect(), background);

    QFont titleFont = font();
    titleFont.setPixelSize(34);
    titleFont.setBold(true);
    QFont subtitleFont = font();
    subtitleFont.setPixelSize(15);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    const int titleHeight = titleMetrics.height();
    const int subtitleHeight = subtitleMetrics.height();
    constexpr int gapAfterLogo = 28;
    constexpr int gapAfterTitle = 10;
    // The logo, title and subtitle form one column centred vertically; y walks down that column as
    // each part is drawn.
    const int columnHeight = kLogoBox + gapAfterLogo + titleHeight + gapAfterTitle + subtitleHeight;
    const double centreX = width() / 2.0;
    double y = (height() - columnHeight) / 2.0;

    // The logo box: the glow belongs to the box, the transforms to its content.
    const QRectF box(centreX - kLogoBox / 2.0, y, kLogoBox, kLogoBox);
    if (v.glow > 0.0) {
        // The glow grows with its value: 70 + 18 = 88 px just after it starts, up to 130 px when
        // glow reaches 1.
        const double radius = kLogoBox / 2.0 + 18.0 + 42.0 * v.glow;
        QRadialGradient glow(box.center(), radius);
        glow.setColorAt(0.0, QColor(0x3D, 0x7B, 0xFF, int(150 * v.glow)));
        glow.setColorAt(0.55, QColor(0x3D, 0x7B, 0xFF, int(70 * v.glow)));
        glow.setColorAt(1.0, QColor(0x3D, 0x7B, 0xFF, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(box.center(), radius, radius);
    }
    painter.save();
    painter.translate(box.center());
    painter.translate(0.0, v.logoLift);
    // logoTilt is in radians and QPainter::rotate takes degrees, so the starting -0.07 becomes
    // about -4 degrees.
    painter.rotate(v.logoTilt * 180.0 / std::numbers::pi);
    painter.scale(v.logoScale, v.logoScale);
    // interval clamps only the time, not the curve's output, so each opacity is clamped again
    // before it reaches the painter.
    painter.setOpacity(std::clamp(v.logoOpacity, 0.0, 1.0));
    const QRectF logoRect(-kLogoBox / 2.0, -kLogoBox / 2.0, kLogoBox, kLogoBox);
    QPainterPath clip;
    clip.addRoundedRect(logoRect, kLogoRadius, kLogoRadius);
    painter.setClipPath(clip);
    painter.drawPixmap(logoRect, m_logo, QRectF(m_logo.rect()));
    QLinearGradient shine(logoRect.topLeft(), logoRect.bottomRight());
    shine.setColorAt(0.0, QColor(255, 255, 255, 110));
    shine.setColorAt(0.45, QColor(255, 255, 255, 20));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    // The white shine fades in with both the logo and the glow, so it stays hidden until the glow
    // begins at t = 0.2.
    painter.setOpacity(std::clamp(v.logoOpacity, 0.0, 1.0) * std::clamp(v.glow, 0.0, 1.0));
    painter.fillRect(logoRect, shine);
    painter.restore();
    y += kLogoBox + gapAfterLogo;

    painter.setPen(Qt::white);
    painter.setFont(titleFont);
    painter.setOpacity(std::clamp(v.titleOpacity, 0.0, 1.0));
    // The offset is a fraction of the text's own height: 0.14 on a 40 px line starts the title 5.6
    // px lower than its resting place.
    const QRectF titleRect(0, y + v.titleOffset.y() * titleHeight, width(), titleHeight);
    painter.drawText(titleRect, Qt::AlignHCenter | Qt::AlignTop, kTitle);
    y += titleHeight + gapAfterTitle;

    painter.setPen(QColor(255, 255, 255, 180));
    painter.setFont(subtitleFont);
    painter.setOpacity(std::clamp(v.subtitleOpacity, 0.0, 1.0));
    const QRectF subtitleRect(0, y + v.subtitleOffset.y() * subtitleHeight, width(),
                              subtitleHeight);
    painter.drawText(subtitleRect, Qt::AlignHCenter | Qt::AlignTop, kSubtitle);
}

} // namespace kivo
