/*
 * Supplies shared pieces of the shell and account pages: a clock that tests can replace, theme
 * colours, plain-text labels, round icon buttons, a back bar, and a fade-and-slide that brings a
 * page in or takes a still of it away. Both motions run a ClockAnimation on pagesClock(), so a
 * test that installs a manual clock can drive them frame by frame. fadeSlideIn animates the live
 * page through an opacity effect. fadeSlideOutStill grabs a pixmap of the page and hands it to an
 * overlay on the host that deletes itself.
 */
#include "pages/PageKit.h"

#include "core/Clock.h"
#include "ui/ClockAnimation.h"
#include "ui/Curves.h"
#include "ui/Navigator.h"
#include "ui/Theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace kivo {

namespace {
// Null means the system clock. Only setPagesClockForTesting changes it, and the clock it points to
// is not owned here.
Clock* g_pagesClock = nullptr;

// Paints a still of a leaving page, fading and sliding it away, then deletes itself.
class LeavingStill : public QWidget {
public:
    LeavingStill(QPixmap still, QWidget* host, const QPoint& at, std::chrono::milliseconds duration)
        : QWidget(host), m_still(std::move(still)) {
        // The still lets mouse clicks pass through to the host below. It deletes itself when its
        // animation finishes, so the caller keeps no pointer to it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(QRect(at, m_still.deviceIndependentSize().toSize()));
        m_animation = new ClockAnimation(pagesClock(), duration, this);
        connect(m_animation, &ClockAnimation::ticked, this, [this] { update(); });
        connect(m_animation, &ClockAnimation::finished, this, [this] { deleteLater(); });
        show();
        raise();
        m_animation->forward();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The route's animation runs back from 1 through the same ease-out-cubic.
        const double v = curves::easeOutCubic().valueForProgress(1.0 - m_animation->value());
        QPainter p(this);
        p.setOpacity(v);
        p.drawPixmap(QPointF((1 - v) * 0.04 * width(), (1 - v) * 0.02 * height()), m_still);
    }

private:
    QPixmap m_still;
    ClockAnimation* m_animation;
};
} // namespace

Clock& pagesClock() {
    return g_pagesClock ? *g_pagesClock : Clock::system();
}

void setPagesClockForTesting(Clock* clock) {
    g_pagesClock = clock;
}

// The widget argument is ignored; the answer comes from the global theme state.
bool isDarkPalette(const QWidget*) {
    return ThemeState::instance().isDark();
}

QColor mutedText(const QWidget* widget) {
    return isDarkPalette(widget) ? QColor(0xA0, 0xA0, 0xA8) : QColor(0x5F, 0x63, 0x68);
}

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& style) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!style.isEmpty()) {
        label->setStyleSheet(style);
    }
    return label;
}

QToolButton* iconToolButton(LineIcon icon, const QString& tooltip, const QColor& color,
                            int iconSize, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(lineQIcon(icon, color, iconSize));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // The button is a circle: a 24 px icon gives a 44 × 44 button with a radius of 22.
    button->setFixedSize(iconSize + 20, iconSize + 20);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                       "QToolButton:hover { background: rgba(249, 68, 58, 0.12); }"
                       "QToolButton::menu-indicator { image: none; width: 0; }")
            .arg((iconSize + 20) / 2));
    return button;
}

QWidget* backArrowBar(QWidget* page, const QColor& color) {
    auto* bar = new QWidget(page);
    bar->setObjectName(QStringLiteral("backArrowBar"));
    bar->setFixedHeight(56);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    QToolButton* back = iconToolButton(LineIcon::back, QStringLiteral("Geri"), color, 24, bar);
    back->setObjectName(QStringLiteral("backArrow"));
    // When the page has no route, the click does nothing.
    QObject::connect(back, &QToolButton::clicked, page, [page] {
        if (Route* route = Route::of(page)) {
            route->dismiss();
        }
    });
    row->addWidget(back);
    row->addStretch(1);
    return bar;
}

void fadeSlideIn(QWidget* page, std::chrono::milliseconds duration) {
    auto* effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0.0);
    page->setGraphicsEffect(effect);
    auto* animation = new ClockAnimation(pagesClock(), duration, page);
    QPointer<QWidget> target(page);
    // The page's place is read once, when the animation starts, and each tick offsets from it. The
    // end puts the page back there exactly and removes the effect, so the page then paints without
    // it.
    const QPoint home = page->pos();
    QObject::connect(animation, &ClockAnimation::ticked, page, [target, effect, home](double t) {
        const double v = curves::easeOutCubic().valueForProgress(t);
        effect->setOpacity(v);
        target->move(home + QPoint(int((1 - v) * 0.04 * target->width()),
                                   int((1 - v) * 0.02 * target->height())));
    });
    QObject::connect(animation, &ClockAnimation::finished, page, [target, animation, home] {
        target->move(home);
        target->setGraphicsEffect(nullptr);
        animation->deleteLater();
    });
    animation->forward();
}

void fadeSlideOutStill(QWidget* page, QWidget* host, std::chrono::milliseconds duration) {
    // Nothing is shown without a host or for a page of empty size. Otherwise the overlay is placed
    // at the page's position in host coordinates.
    if (!host || page->size().isEmpty()) {
        return;
    }
    new LeavingStill(page->grab(), host, page->mapTo(host, QPoint(0, 0)), duration);
}

} // namespace kivo
