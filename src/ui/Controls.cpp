/*
 * Provides the shared buttons and card of the UI and the helpers they draw with. WindowSizedButton
 * keeps its height at a fraction of its top-level widget's height. It does this by filtering that
 * widget's resize events and re-attaching the filter whenever the top-level may have changed.
 * GradientButton and OutlineActionButton paint their own shape and then call paintRipple, which
 * draws an expanding, fading circle from the last press point. FilledButton derives its
 * style-sheet radius from its height, and SectionCard reads the theme colours on every paint.
 * DialogHoverButton drives a ClockAnimation for its pressed scale and runs its callback only when
 * a left press and release both land inside it.
 */
#include "ui/Controls.h"

#include "core/Clock.h"
#include "ui/ClockAnimation.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// Corner radius shared by the gradient, outline and dialog buttons.
constexpr qreal kButtonRadius = 12;
constexpr int kLabelPx = 15;
constexpr int kDialogButtonHeight = 48;

// Starts from a default QFont, so the family follows the application font and only the pixel size
// and weight are set.
QFont pixelFont(int px, int weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// Each arm reaches 35 % of the box width on either side of the centre, so a 20 px box gives a 14
// px cross; save/restore keeps the round-capped pen from leaking into the caller's painter.
void drawPlus(QPainter& p, const QRectF& box, const QColor& color) {
    p.save();
    p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = box.center();
    const qreal r = box.width() * 0.35;
    p.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
    p.drawLine(c - QPointF(0, r), c + QPointF(0, r));
    p.restore();
}

} // namespace

// A null context gives 0, so sizes derived from it collapse to 0 instead of dereferencing null.
double screenWidthOf(const QWidget* context) {
    return context ? context->window()->width() : 0.0;
}

double screenHeightOf(const QWidget* context) {
    return context ? context->window()->height() : 0.0;
}

// SourceIn keeps the icon's alpha and replaces its colour, so transparent areas stay transparent.
// A null pixmap (an empty icon or one without that size) is returned untouched, because it cannot
// be painted on.
QPixmap tintedIcon(const QIcon& icon, int size, const QColor& color, qreal dpr) {
    QPixmap pixmap = icon.pixmap(QSize(size, size), dpr);
    if (pixmap.isNull()) {
        return pixmap;
    }
    QPainter p(&pixmap);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), color);
    return pixmap;
}

// --- WindowSizedButton ---

WindowSizedButton::WindowSizedButton(double width, QString label, std::function<void()> onPressed,
                                     QWidget* parent)
    : QAbstractButton(parent), m_width(width), m_onPressed(std::move(onPressed)),
      m_ripple(std::make_unique<QVariantAnimation>()) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // The button is enabled only when a callback was given; an infinite width makes it expand
    // horizontally, any other width keeps it fixed.
    setEnabled(static_cast<bool>(m_onPressed));
    setSizePolicy(std::isinf(m_width) ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                  QSizePolicy::Fixed);
    // The ripple runs from 0 to 1 over 350 ms, and every value change repaints so paintRipple sees
    // the new progress.
    m_ripple->setStartValue(0.0);
    m_ripple->setEndValue(1.0);
    m_ripple->setDuration(350);
    connect(m_ripple.get(), &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed) {
            m_onPressed();
        }
    });
    // Without a parent, window() is the button itself, so no filter is installed yet; event()
    // repeats this on ParentChange and Show.
    watchWindow();
}

// The QPointer is null if the window was destroyed first, so the filter is only removed from a
// window that still exists.
WindowSizedButton::~WindowSizedButton() {
    if (m_watchedWindow) {
        m_watchedWindow->removeEventFilter(this);
    }
}

// An own height above 0 wins. Otherwise the height is 5 % of the top-level widget, rounded: an 800
// px window gives 40 px.
int WindowSizedButton::buttonHeight() const {
    return m_ownHeight > 0 ? m_ownHeight : int(std::lround(0.05 * screenHeightOf(this)));
}

// Passing 0 or less returns the button to the window fraction.
void WindowSizedButton::setButtonHeight(int height) {
    m_ownHeight = height;
    setFixedHeight(buttonHeight());
    updateGeometry();
}

// An unbounded button asks for its 15 px label's advance plus 48 px of padding, so a 100 px label
// gives 148 px. A bounded one asks for its width, rounded.
QSize WindowSizedButton::sizeHint() const {
    const int h = buttonHeight();
    if (std::isinf(m_width)) {
        const int textWidth = QFontMetrics(pixelFont(kLabelPx)).horizontalAdvance(text());
        return QSize(textWidth + 48, h);
    }
    return QSize(int(std::lround(m_width)), h);
}

// An unbounded button lets the layout squeeze it to zero width; a bounded one cannot shrink below
// its own width.
QSize WindowSizedButton::minimumSizeHint() const {
    return std::isinf(m_width) ? QSize(0, buttonHeight()) : sizeHint();
}

// Moves the resize filter from the previous top-level to the current one, then re-applies the
// height for the new window. It never filters itself when it is its own window.
void WindowSizedButton::watchWindow() {
    QWidget* top = window();
    if (top == m_watchedWindow) {
        return;
    }
    if (m_watchedWindow) {
        m_watchedWindow->removeEventFilter(this);
    }
    m_watchedWindow = top;
    if (top != this) {
        top->installEventFilter(this);
    }
    setFixedHeight(buttonHeight());
    updateGeometry();
}

// Reparenting can change the top-level widget, and at Show the hierarchy is in place, so both
// re-check which window to follow.
bool WindowSizedButton::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        watchWindow();
    }
    return QAbstractButton::event(event);
}

// Returns the base result, so the window's resize is never consumed here.
bool WindowSizedButton::eventFilter(QObject* watched, QEvent* event) {
    // The height is a fraction of the window content: follow its resizes.
    if (watched == m_watchedWindow && event->type() == QEvent::Resize) {
        setFixedHeight(buttonHeight());
        updateGeometry();
    }
    return QAbstractButton::eventFilter(watched, event);
}

// Stopping first restarts the ripple from 0 at the new point even while a previous one is running;
// the base call keeps the click handling intact.
void WindowSizedButton::mousePressEvent(QMouseEvent* event) {
    m_rippleCentre = event->position();
    m_ripple->stop();
    m_ripple->start();
    QAbstractButton::mousePressEvent(event);
}

// Draws only while the animation runs. At progress t the alpha is 60·(1−t) and the radius is t
// times the diagonal: at t = 0.5 that is alpha 30 and half the diagonal. The clip keeps the circle
// inside the button's shape.
void WindowSizedButton::paintRipple(QPainter& painter, const QPainterPath& clip) {
    if (m_ripple->state() != QAbstractAnimation::Running) {
        return;
    }
    const double t = m_ripple->currentValue().toDouble();
    painter.save();
    painter.setClipPath(clip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, int(60 * (1 - t))));
    const qreal radius = t * std::hypot(width(), height());
    painter.drawEllipse(m_rippleCentre, radius, radius);
    painter.restore();
}

// --- GradientButton ---

GradientButton::GradientButton(double width, QString label, bool showAddIcon,
                               std::optional<QIcon> icon, std::function<void()> onPressed,
                               QWidget* parent)
    : WindowSizedButton(width, std::move(label), std::move(onPressed), parent),
      m_showAddIcon(showAddIcon), m_icon(std::move(icon)) {
    // A bounded width is fixed so the layout cannot stretch it; an unbounded one keeps the
    // Expanding policy set by the base.
    if (!std::isinf(width)) {
        setFixedWidth(int(std::lround(width)));
    }
}

void GradientButton::setLeadingIcon(std::optional<QIcon> icon) {
    m_icon = std::move(icon);
    update();
}

// No callback gives the grey pair, matching the disabled state set in the base constructor.
ColorPair GradientButton::fillColors() const {
    return m_onPressed ? ColorPair{colors::accent, colors::accentSecond}
                       : ColorPair{colors::disabled, colors::disabledSecond};
}

// The content row is an optional 18 px icon plus an 8 px gap, the label, and then an optional gap
// of 0.5 % of the window width plus a 20 px plus sign, all centred. With a 200 px button, an icon
// and a 60 px label, x starts at (200 − 86) / 2 = 57.
void GradientButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kButtonRadius, kButtonRadius);
    // From the bottom-right corner to the top-left one.
    QLinearGradient gradient(QPointF(rect().bottomRight()) + QPointF(1, 1), QPointF(0, 0));
    const auto [first, second] = fillColors();
    gradient.setColorAt(0, first);
    gradient.setColorAt(1, second);
    // The fill is painted first and the ripple over it, then the text, so the label stays on top
    // of the ripple.
    p.fillPath(shape, gradient);
    paintRipple(p, shape);

    const QFont font = pixelFont(kLabelPx, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const qreal iconWidth = m_icon ? 18 + 8 : 0;
    const qreal addGap = m_showAddIcon ? 0.005 * screenWidthOf(this) : 0;
    const qreal addWidth = m_showAddIcon ? 20 : 0;
    const qreal labelWidth = metrics.horizontalAdvance(text());
    qreal x = (width() - (iconWidth + labelWidth + addGap + addWidth)) / 2;
    const qreal cy = height() / 2.0;
    if (m_icon) {
        // The icon is tinted white and centred vertically by offsetting half its 18 px height.
        p.drawPixmap(QPointF(x, cy - 9), tintedIcon(*m_icon, 18, Qt::white, devicePixelRatioF()));
        x += iconWidth;
    }
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(x, 0, labelWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    x += labelWidth + addGap;
    if (m_showAddIcon) {
        drawPlus(p, QRectF(x, cy - 10, 20, 20), Qt::white);
    }
}

// --- FilledButton ---

FilledButton::FilledButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCursor(Qt::PointingHandCursor);
    restyle();
}

// Each resize recomputes the radius from the new height.
void FilledButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    restyle();
}

void FilledButton::restyle() {
    // The radius is the smaller of 18 and half the height: a 30 px button gets 15, a 48 px one
    // gets 18. m_radius starts at −1, so the first call always applies the sheet, and an unchanged
    // radius skips resetting it.
    const int radius = std::min(18, height() / 2);
    if (radius == m_radius) {
        return;
    }
    m_radius = radius;
    setStyleSheet(QStringLiteral("QPushButton { background: #F9443A; color: white; border: none;"
                                 " border-radius: %1px; padding: 8px 22px; font-weight: 600; }"
                                 " QPushButton:disabled { background: rgba(249,68,58,0.45);"
                                 " color: rgba(255,255,255,0.8); }")
                      .arg(radius));
}

// --- OutlineActionButton ---

OutlineActionButton::OutlineActionButton(double width, QString label,
                                         std::function<void()> onPressed, QWidget* parent)
    : WindowSizedButton(width, std::move(label), std::move(onPressed), parent) {
    if (!std::isinf(width)) {
        setFixedWidth(int(std::lround(width)));
    }
}

void OutlineActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1 px inset keeps the 2 px pen, which is centred on the path, from being clipped at the
    // widget edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(box, kButtonRadius, kButtonRadius);
    // Without a dimmed look a disabled outline button reads as one that ignores the press.
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    // The ripple is painted under the border, and the reduced opacity also dims the ripple, the
    // border and the text.
    paintRipple(p, shape);
    p.setPen(QPen(colors::outline, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    // The pen still holds the outline colour here, so the label is drawn in it.
    p.setFont(pixelFont(kLabelPx, QFont::DemiBold));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// --- SectionCard ---

SectionCard::SectionCard(QString title, QIcon icon, QWidget* child, QWidget* parent)
    : QWidget(parent), m_icon(std::move(icon)), m_iconLabel(new QLabel(this)),
      m_titleLabel(new QLabel(title, this)), m_child(child) {
    // The background comes only from paintEvent, not from a style sheet.
    setAttribute(Qt::WA_StyledBackground, false);
    // A card hugs its content; the page decides where spare room goes.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 18);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    // The title is never interpreted as rich text.
    m_titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = m_titleLabel->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(16);
    m_titleLabel->setFont(titleFont);
    header->addWidget(m_iconLabel);
    // Stretch 1 gives the title the spare width, so the icon keeps its size.
    header->addWidget(m_titleLabel, 1);
    column->addLayout(header);
    // A null child is allowed; the card then shows only its header.
    if (m_child) {
        column->addWidget(m_child);
    }
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    refreshIcon();
}

QString SectionCard::title() const {
    return m_titleLabel->text();
}

void SectionCard::setTitle(const QString& title) {
    m_titleLabel->setText(title);
}

void SectionCard::refreshIcon() {
    // The icon is tinted in the accent colour at 20 px for the current device pixel ratio.
    m_iconLabel->setPixmap(tintedIcon(m_icon, 20, colors::accent, devicePixelRatioF()));
}

// Repainting on a palette change makes paintEvent read the theme colours again.
void SectionCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}

void SectionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeColors theme = ThemeState::instance().colors();
    p.setPen(QPen(theme.line, 1));
    p.setBrush(theme.card);
    // The half-pixel inset puts the 1 px border on the pixel grid inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

// --- DialogHoverButton ---

DialogHoverButton::DialogHoverButton(QString label, std::function<void()> onTap, bool secondary,
                                     std::optional<ColorPair> gradient, QWidget* parent)
    : QWidget(parent), m_label(std::move(label)), m_onTap(std::move(onTap)), m_secondary(secondary),
      m_gradient(std::move(gradient)), m_pressAnimation(std::make_unique<ClockAnimation>(
                                           Clock::system(), std::chrono::milliseconds(100))) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kDialogButtonHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(m_label);
    // The press animation lasts 100 ms on the system clock, and each tick repaints so the scale
    // follows it.
    connect(m_pressAnimation.get(), &ClockAnimation::ticked, this, [this] { update(); });
}

DialogHoverButton::~DialogHoverButton() = default;

ColorPair DialogHoverButton::gradient() const {
    // Without a given pair, the button uses the accent gradient.
    return m_gradient.value_or(ColorPair{colors::accent, colors::accentSecond});
}

double DialogHoverButton::currentScale() const {
    // Interpolates linearly from 1 to 0.96 by the animation value, so 0.5 gives 0.98.
    return 1.0 - (1.0 - kPressedScale) * m_pressAnimation->value();
}

QSize DialogHoverButton::sizeHint() const {
    return QSize(QFontMetrics(pixelFont(kLabelPx)).horizontalAdvance(m_label) + 40,
                 kDialogButtonHeight);
}

void DialogHoverButton::setPressed(bool pressed) {
    // Repeated calls with the same state do not restart the animation.
    if (m_pressed == pressed) {
        return;
    }
    m_pressed = pressed;
    if (pressed) {
        m_pressAnimation->forward();
    } else {
        m_pressAnimation->reverse();
    }
}

void DialogHoverButton::mousePressEvent(QMouseEvent* event) {
    // Other buttons are ignored so they reach the parent.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    setPressed(true);
}

void DialogHoverButton::mouseMoveEvent(QMouseEvent* event) {
    // Moves are always accepted. Moving off only cancels, and coming back does not re-press.
    event->accept();
    // Dragging off the button cancels the tap.
    if (m_pressed && !rect().contains(event->position().toPoint())) {
        setPressed(false);
    }
}

void DialogHoverButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // Computed before setPressed(false) clears the flag. The callback runs after the press state
    // is reset.
    const bool tapped = m_pressed && rect().contains(event->position().toPoint());
    setPressed(false);
    if (tapped && m_onTap) {
        m_onTap();
    }
}

void DialogHoverButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double scale = currentScale();
    // Scales about the centre: a 200×48 button at 0.96 draws 192×46.08, centred.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);
    p.translate(-width() / 2.0, -height() / 2.0);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A secondary button gets a grey 1 px outline and a light grey label with no fill. A primary
    // one gets a left-to-right gradient and a white label.
    if (m_secondary) {
        p.setPen(QPen(QColor(0x6B, 0x72, 0x80), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, kButtonRadius, kButtonRadius);
        p.setPen(QColor(0xD1, 0xD5, 0xDB));
    } else {
        QLinearGradient fill(box.topLeft(), box.topRight());
        const auto [first, second] = gradient();
        fill.setColorAt(0, first);
        fill.setColorAt(1, second);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, kButtonRadius, kButtonRadius);
        p.setPen(Qt::white);
    }
    p.setFont(pixelFont(kLabelPx, QFont::DemiBold));
    // The painter is still scaled, so the label shrinks with the shape.
    p.drawText(rect(), Qt::AlignCenter, m_label);
}

} // namespace kivo
