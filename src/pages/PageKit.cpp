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
Clock* g_pagesClock = nullptr;

// Paints a still of a leaving page, fading and sliding it away, then deletes itself.
class LeavingStill : public QWidget {
public:
    LeavingStill(QPixmap still, QWidget* host, const QPoint& at, std::chrono::milliseconds duration)
        : QWidget(host), m_still(std::move(still)) {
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

Navigator* rootNavigatorOf(const QWidget* context) {
    Navigator* navigator = Navigator::of(context);
    while (navigator && navigator->parentWidget()) {
        Navigator* outer = Navigator::of(navigator->parentWidget());
        if (!outer) {
            break;
        }
        navigator = outer;
    }
    return navigator;
}

QToolButton* iconToolButton(ShellIcon icon, const QString& tooltip, const QColor& color,
                            int iconSize, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(shellIcon(icon, color, iconSize));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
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
    QToolButton* back = iconToolButton(ShellIcon::back, QStringLiteral("Geri"), color, 24, bar);
    back->setObjectName(QStringLiteral("backArrow"));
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
    if (!host || page->size().isEmpty()) {
        return;
    }
    new LeavingStill(page->grab(), host, page->mapTo(host, QPoint(0, 0)), duration);
}

ScaleFadeIn::ScaleFadeIn(QWidget* child, std::chrono::milliseconds duration, double fromScale,
                         QWidget* parent)
    : QWidget(parent), m_child(child), m_fromScale(fromScale) {
    setAttribute(Qt::WA_TranslucentBackground);
    m_child->setParent(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_child);
    m_animation = new ClockAnimation(pagesClock(), duration, this);
    connect(m_animation, &ClockAnimation::ticked, this, [this] {
        if (m_animation->isRunning()) {
            if (m_still.isNull() && m_child->isVisible() && !m_child->size().isEmpty()) {
                m_still = m_child->grab();
            }
            m_child->setVisible(m_still.isNull());
        } else {
            m_still = QPixmap();
            m_child->show();
        }
        update();
    });
    m_animation->forward();
}

ScaleFadeIn::~ScaleFadeIn() = default;

double ScaleFadeIn::progress() const {
    return m_animation->value();
}

void ScaleFadeIn::paintEvent(QPaintEvent*) {
    if (m_still.isNull()) {
        return;
    }
    const double v = curves::easeOutCubic().valueForProgress(m_animation->value());
    const double scale = m_fromScale + (1 - m_fromScale) * v;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(v);
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);
    p.translate(-width() / 2.0, -height() / 2.0);
    p.drawPixmap(m_child->pos(), m_still);
}

} // namespace kivo
