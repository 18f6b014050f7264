/*
 * Shows short-lived toast cards in a corner of an overlay widget, and sends each message as a
 * desktop notification too while its window is minimised. One function-local static holds the
 * process-wide state (the stored corner, the notifier and whether it is set up, the test clock),
 * and showToast, the placement functions and the notifier functions all share it. showToast builds
 * a ToastOverlay with the corner known so far and starts tasks that load the stored corner and
 * notify the desktop. Each card plays one ClockAnimation forward to enter and backward to leave,
 * and applyFrame works out its geometry again at every tick. The life timer or a tap calls
 * dismissToast, and the animation's finished signal then calls onDismiss once.
 */
#include "ui/Toast.h"

#include "core/Async.h"
#include "core/Preferences.h"
#include "platform/DesktopNotifier.h"
#include "ui/ClockAnimation.h"
#include "ui/Curves.h"
#include "ui/Navigator.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QUuid>

#include <algorithm>
#include <cmath>

// Used only for the debug line logged when desktop notifications cannot be set up.
Q_LOGGING_CATEGORY(lcToast, "kivo.ui.toast")

namespace kivo {

namespace {

// placementLoaded stays false until a read or a set; notifierSetupDone latches after the first
// attempt whatever its result; a null clock means the system clock.
struct ToastState {
    ToastPlacement currentPlacement = ToastPlacement::topRight;
    bool placementLoaded = false;
    bool notifierSetupDone = false;
    bool notifierReady = false;
    std::unique_ptr<platform::DesktopNotifier> notifier;
    Clock* clock = nullptr;
};

ToastState& state() {
    static ToastState s;
    return s;
}

// Read when each toast is built, so setToastClock affects only toasts built after the call.
Clock& toastClock() {
    return state().clock ? *state().clock : Clock::system();
}

// Card metrics.
constexpr qreal kPadding = 14;
// At the minimum width of 280 the message gets 280 - 2*14 - 36 - 2*12 - 28 = 164 px.
constexpr qreal kIconBox = 36;
constexpr qreal kGap = 12;
constexpr qreal kCloseBox = 28;
constexpr qreal kRadius = 14;
constexpr int kLabelPx = 13;
constexpr int kMessagePx = 13;

QFont pixelFont(int px, bool bold = false) {
    QFont font;
    font.setPixelSize(px);
    font.setBold(bold);
    return font;
}

// The glyph is sized from the box: r is 0.42 of its width, so the 20 px box that paintEvent passes
// gives r = 8.4, and every stroke is a fraction of r.
void drawTypeIcon(QPainter& p, ToastType type, const QRectF& box, const QColor& color) {
    p.save();
    const QPointF c = box.center();
    const qreal r = box.width() * 0.42;
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (type) {
    case ToastType::success: {
        p.drawEllipse(c, r, r);
        QPainterPath check;
        check.moveTo(c + QPointF(-r * 0.45, 0));
        check.lineTo(c + QPointF(-r * 0.1, r * 0.35));
        check.lineTo(c + QPointF(r * 0.5, -r * 0.35));
        p.drawPath(check);
        break;
    }
    case ToastType::error:
        p.drawEllipse(c, r, r);
        p.drawLine(c + QPointF(0, -r * 0.5), c + QPointF(0, r * 0.1));
        p.drawPoint(c + QPointF(0, r * 0.45));
        break;
    case ToastType::warning: {
        QPainterPath triangle;
        triangle.moveTo(c + QPointF(0, -r));
        triangle.lineTo(c + QPointF(r, r * 0.8));
        triangle.lineTo(c + QPointF(-r, r * 0.8));
        triangle.closeSubpath();
        p.drawPath(triangle);
        p.drawLine(c + QPointF(0, -r * 0.35), c + QPointF(0, r * 0.2));
        p.drawPoint(c + QPointF(0, r * 0.5));
        break;
    }
    case ToastType::info:
        p.drawEllipse(c, r, r);
        p.drawLine(c + QPointF(0, -r * 0.05), c + QPointF(0, r * 0.5));
        p.drawPoint(c + QPointF(0, -r * 0.42));
        break;
    }
    p.restore();
}

} // namespace

// info falls out of the switch to the shared return after it.
QString toastLabel(ToastType type) {
    switch (type) {
    case ToastType::success:
        return QStringLiteral("Basarili");
    case ToastType::error:
        return QStringLiteral("Hata");
    case ToastType::warning:
        return QStringLiteral("Uyari");
    case ToastType::info:
        break;
    }
    return QStringLiteral("Bilgi");
}

QColor toastColor(ToastType type) {
    switch (type) {
    case ToastType::success:
        return QColor(0x1D, 0xB9, 0x54);
    case ToastType::error:
        return QColor(0xEF, 0x44, 0x44);
    case ToastType::warning:
        return QColor(0xF5, 0x9E, 0x0B);
    case ToastType::info:
        break;
    }
    return QColor(0x3B, 0x82, 0xF6);
}

QString toastDesktopTitle(ToastType type) {
    return QStringLiteral("Kivo - ") + toastLabel(type);
}

// --- placement ---

QCoro::Task<> loadToastPlacement() {
    // Only the exact stored string "bottomRight" selects bottom right; any other value, or an
    // exception from the store, gives top right.
    auto& s = state();
    try {
        const auto stored =
            obtainPreferences().getString(QString::fromLatin1(prefkeys::toastPlacement));
        s.currentPlacement = stored == QStringLiteral("bottomRight") ? ToastPlacement::bottomRight
                                                                     : ToastPlacement::topRight;
    } catch (...) {
        s.currentPlacement = ToastPlacement::topRight;
    }
    // Set on both paths, so a failed read is not tried again.
    s.placementLoaded = true;
    co_return;
}

QCoro::Task<> ensureToastPlacementLoaded() {
    // The store answers synchronously, so the first load ends before anyone could share it.
    if (!state().placementLoaded) {
        co_await loadToastPlacement();
    }
}

QCoro::Task<ToastPlacement> getToastPlacement() {
    co_await ensureToastPlacementLoaded();
    co_return state().currentPlacement;
}

// The in-memory corner is set before the store is written, so if setString throws, the new corner
// still applies to the next toast and the stored read is not repeated.
QCoro::Task<> setToastPlacement(ToastPlacement placement) {
    state().currentPlacement = placement;
    state().placementLoaded = true;
    obtainPreferences().setString(QString::fromLatin1(prefkeys::toastPlacement),
                                  placement == ToastPlacement::bottomRight
                                      ? QStringLiteral("bottomRight")
                                      : QStringLiteral("topRight"));
    co_return;
}

// Synchronous and starts no load: it stays top right until a load or a set has run.
ToastPlacement currentToastPlacement() {
    return state().currentPlacement;
}

// --- desktop notifications ---

bool isWindowMinimized(const QWidget* window) {
    // A null widget counts as not minimised; otherwise the top-level window of the widget is
    // checked.
    return window && window->window()->isMinimized();
}

// Only the first call tries set-up; later calls return the cached result. A notifier injected for
// tests is kept, and one is created only if none is present.
bool ensureDesktopNotifier() {
    auto& s = state();
    if (s.notifierSetupDone) {
        return s.notifierReady;
    }
    s.notifierSetupDone = true;
    try {
        if (!s.notifier) {
            s.notifier = platform::createDesktopNotifier();
        }
        // A false return from setup and a thrown exception both leave notifications off for the
        // rest of the process.
        s.notifierReady = s.notifier->setup(QStringLiteral("Kivo Desktop"));
    } catch (...) {
        s.notifierReady = false;
    }
    if (!s.notifierReady) {
        qCDebug(lcToast) << "desktop notifications unavailable in this session";
    }
    return s.notifierReady;
}

QCoro::Task<> notifyDesktopIfMinimized(QPointer<QWidget> window, QString message, QString title) {
    // The window is checked first, so the notifier is never set up while the window is visible.
    if (!isWindowMinimized(window) || !ensureDesktopNotifier()) {
        co_return;
    }
    try {
        platform::DesktopNotification notification;
        // Each notification gets a freshly generated id.
        notification.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        notification.title = title;
        notification.body = message;
        notification.silent = false;
        state().notifier->show(notification);
    } catch (...) {
        // Notifications are a courtesy; the toast in the window is shown in any case.
    }
}

void showToast(QWidget* context, const QString& message, ToastType type) {
    // A null context shows nothing and starts no task.
    if (!context) {
        return;
    }
    // The toast does not wait for the stored corner: the one that starts the read is built
    // before it, with the corner known until then (top right in a fresh process).
    const ToastPlacement placement = state().currentPlacement;
    // Fire-and-forget: a stored bottom-right corner takes effect only for toasts built after this
    // read finishes.
    startTask([]() -> QCoro::Task<> { co_await ensureToastPlacementLoaded(); });
    // The nearest navigator is the overlay: inside the frame, so a toast never covers the
    // title bar or the footer. A window without one takes the toast itself.
    QWidget* overlay = Navigator::of(context);
    if (!overlay) {
        overlay = context->window();
    }
    // An empty onDismiss makes the card hide and delete itself; as a child of the overlay it also
    // goes when the overlay does.
    auto* toast =
        new ToastOverlay(overlay, message, type, placement, toastClock(), std::function<void()>());
    toast->show();
    toast->raise();
    // The window is held by QPointer: if it is destroyed before the task runs, the check sees null
    // and no notification is sent.
    startTask([window = QPointer<QWidget>(context->window()), message, type]() -> QCoro::Task<> {
        co_await notifyDesktopIfMinimized(window, message, toastDesktopTitle(type));
    });
}

// --- the card ---

ToastOverlay::ToastOverlay(QWidget* overlay, QString message, ToastType type,
                           ToastPlacement placement, Clock& clock, std::function<void()> onDismiss)
    : QWidget(overlay), m_message(std::move(message)), m_type(type), m_placement(placement),
      m_onDismiss(std::move(onDismiss)),
      m_animation(std::make_unique<ClockAnimation>(clock, kEntrance)),
      m_lifeTimer(clock.createTimer()), m_overlay(overlay) {
    // The QPointer guard makes a call after the widget is gone do nothing.
    if (!m_onDismiss) {
        m_onDismiss = [self = QPointer<ToastOverlay>(this)] {
            if (self) {
                self->hide();
                self->deleteLater();
            }
        };
    }
    // Without a system background the area outside the rounded card stays transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::PointingHandCursor);
    // The card is painted: a screen reader learns its message only from its name.
    setAccessibleName(m_message);
    if (m_overlay) {
        // Overlay resizes re-run relayout so the card keeps its corner; the filter is removed in
        // the destructor.
        m_overlay->installEventFilter(this);
    }
    // Runs before the animation starts, so the card's first geometry is the frame at progress 0.
    relayout();
    connect(m_animation.get(), &ClockAnimation::ticked, this, [this] { applyFrame(); });
    // finished fires at the end of both the entrance and the exit; only an exit after dismissToast
    // counts, and m_removed makes onDismiss run once.
    connect(m_animation.get(), &ClockAnimation::finished, this, [this] {
        if (!m_dismissing || m_removed) {
            return;
        }
        m_removed = true;
        try {
            m_onDismiss();
        } catch (...) {
            // A removal that fails leaves nothing to do.
        }
    });
    m_animation->forward();
    // Started together with the entrance, so the 3 s lifetime counts from the start of the
    // entrance.
    m_lifeTimer->start(kLife, true, [this] { dismissToast(); });
}

ToastOverlay::~ToastOverlay() {
    if (m_overlay) {
        m_overlay->removeEventFilter(this);
    }
}

double ToastOverlay::progress() const {
    return m_animation->value();
}

void ToastOverlay::dismissToast() {
    // A second dismissal (the timer, a tap and the close button may all ask) changes nothing:
    // the exit already runs and the entry is removed once.
    if (m_dismissing || m_removed) {
        return;
    }
    m_dismissing = true;
    m_lifeTimer->stop();
    // At progress 0 there is nothing to play back, so the card is removed at once. Otherwise the
    // exit reverses from wherever the entrance stands.
    if (m_animation->value() <= 0.0) {
        m_removed = true;
        m_onDismiss();
        return;
    }
    m_animation->reverse();
}

void ToastOverlay::layoutMessage(int width) {
    m_lines.clear();
    m_elided = false;
    const QFont font = pixelFont(kMessagePx);
    const QFontMetricsF metrics(font);
    QString text = m_message;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QList<QPair<int, int>> ranges;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        ranges.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    for (int i = 0; i < ranges.size() && i < kMaxMessageLines; ++i) {
        if (i == kMaxMessageLines - 1 && ranges.size() > kMaxMessageLines) {
            QString rest = text.mid(ranges[i].first);
            // Separators in the remainder become spaces so the elided line reads as running text.
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            m_lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            m_elided = true;
        } else {
            QString line = text.mid(ranges[i].first, ranges[i].second);
            // Trimming drops the spaces left at wrap points.
            line.remove(QChar::LineSeparator);
            m_lines.append(line.trimmed());
        }
    }
}

void ToastOverlay::relayout() {
    // An overlay 400 wide gives 372; one 200 wide gives 172, clamped up to 280, so the card can be
    // wider than its overlay.
    const int available = m_overlay ? m_overlay->width() - 2 * kEdgeSpacing : kMaxWidth;
    const int width = std::clamp(available, kMinWidth, kMaxWidth);
    const qreal textWidth = width - 2 * kPadding - kIconBox - 2 * kGap - kCloseBox;
    layoutMessage(int(textWidth));
    const qreal labelHeight = QFontMetricsF(pixelFont(kLabelPx, true)).height();
    const qreal lineHeight = QFontMetricsF(pixelFont(kMessagePx)).lineSpacing();
    // The same column formula as in paintEvent. When the column is shorter than the 36 px icon
    // box, the icon decides the height: 2*14 + 36 = 64.
    const qreal column = labelHeight + 2 + lineHeight * m_lines.size();
    m_cardSize = QSize(width, int(std::ceil(2 * kPadding + std::max(kIconBox, column))));
    applyFrame();
}

QRect ToastOverlay::restingRect() const {
    // Without an overlay the card rests inside an assumed area of kMaxWidth by 200.
    const QSize area = m_overlay ? m_overlay->size() : QSize(kMaxWidth, 200);
    const int x = area.width() - kEdgeSpacing - m_cardSize.width();
    const int y = m_placement == ToastPlacement::topRight
                      ? kEdgeSpacing
                      : area.height() - kEdgeSpacing - m_cardSize.height();
    return QRect(QPoint(x, y), m_cardSize);
}

void ToastOverlay::applyFrame() {
    // t runs from 0 (hidden) to 1 (at rest), forward on entry and backward on exit.
    const double t = m_animation->value();
    const double slide = curves::easeOutCubic().valueForProgress(t);
    m_scale = 0.85 + 0.15 * curves::easeOutBack().valueForProgress(t);
    const QRectF rest = restingRect();
    // The entrance starts beside the corner: to the right and above it (top right) or
    // below it (bottom right), in fractions of the card's own size.
    const qreal dy = m_placement == ToastPlacement::topRight ? -0.22 : 0.22;
    // For a 300 x 64 card in the top-right corner at t = 0, the offset is (60, -14.08); at t = 1
    // it is (0, 0).
    const QPointF offset((1 - slide) * 0.2 * rest.width(), (1 - slide) * dy * rest.height());
    const QPointF centre = rest.center() + offset;
    const QSizeF scaled = rest.size() * m_scale;
    const QRectF frame(centre - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
    // A 1 px margin on each side keeps the antialiased border inside the widget after rounding to
    // whole pixels.
    setGeometry(frame.toAlignedRect().adjusted(-1, -1, 1, 1));
    update();
}

// In card coordinates: centred vertically, with its right edge kPadding from the card's right
// edge.
QRectF ToastOverlay::closeButtonRect() const {
    return QRectF(m_cardSize.width() - kPadding - kCloseBox, (m_cardSize.height() - kCloseBox) / 2,
                  kCloseBox, kCloseBox);
}

// The painter is scaled about the widget's centre and then moved to the card's origin, so the card
// is drawn at its full size in card coordinates. The card, text and close colours are fixed here
// and not taken from ThemeState.
void ToastOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setOpacity(curves::easeOut().valueForProgress(m_animation->value()));
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(m_scale, m_scale);
    p.translate(-m_cardSize.width() / 2.0, -m_cardSize.height() / 2.0);

    const QColor color = toastColor(m_type);
    // The half-pixel inset puts the 1 px border on pixel centres.
    const QRectF card(0.5, 0.5, m_cardSize.width() - 1.0, m_cardSize.height() - 1.0);
    QColor border = color;
    border.setAlphaF(0.7);
    p.setPen(QPen(border, 1.0));
    p.setBrush(QColor(0x12, 0x18, 0x27, 245));
    p.drawRoundedRect(card, kRadius, kRadius);

    const QRectF iconBox(kPadding, (m_cardSize.height() - kIconBox) / 2, kIconBox, kIconBox);
    QColor tile = color;
    tile.setAlphaF(0.16);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(iconBox, 10, 10);
    drawTypeIcon(p, m_type, iconBox.adjusted(8, 8, -8, -8), color);

    const qreal textX = kPadding + kIconBox + kGap;
    const qreal textWidth = m_cardSize.width() - textX - kGap - kCloseBox - kPadding;
    const QFont labelFont = pixelFont(kLabelPx, true);
    const QFont messageFont = pixelFont(kMessagePx);
    const qreal labelHeight = QFontMetricsF(labelFont).height();
    const qreal lineHeight = QFontMetricsF(messageFont).lineSpacing();
    const qreal column = labelHeight + 2 + lineHeight * m_lines.size();
    // The label and message lines are centred as one block in the card's height.
    qreal y = (m_cardSize.height() - column) / 2;
    p.setFont(labelFont);
    p.setPen(color);
    p.drawText(QRectF(textX, y, textWidth, labelHeight), Qt::AlignLeft | Qt::AlignVCenter,
               toastLabel(m_type));
    y += labelHeight + 2;
    p.setFont(messageFont);
    p.setPen(QColor(0xE5, 0xE7, 0xEB));
    for (const QString& line : std::as_const(m_lines)) {
        // Drawn as plain text: a message is never read as markup.
        p.drawText(QRectF(textX, y, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }

    const QRectF close = closeButtonRect();
    p.setPen(QPen(QColor(0x9C, 0xA3, 0xAF), 1.6, Qt::SolidLine, Qt::RoundCap));
    const QRectF cross = close.adjusted(9, 9, -9, -9);
    p.drawLine(cross.topLeft(), cross.bottomRight());
    p.drawLine(cross.topRight(), cross.bottomLeft());
}

void ToastOverlay::mousePressEvent(QMouseEvent* event) {
    // Accepting the press makes the release come to this widget and keeps the press from reaching
    // widgets beneath it.
    event->accept();
}

void ToastOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // The close button and the rest of the card do the same: dismiss.
    if (rect().contains(event->position().toPoint())) {
        dismissToast();
    }
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_overlay && event->type() == QEvent::Resize) {
        relayout();
    }
    // Never consumes the event: the overlay still gets its resize.
    return QWidget::eventFilter(watched, event);
}

void setToastClock(Clock* clock) {
    // Not owned; null returns later toasts to the system clock.
    state().clock = clock;
}

void setDesktopNotifierForTesting(std::unique_ptr<platform::DesktopNotifier> notifier) {
    state().notifier = std::move(notifier);
    // Clearing the latch makes the next ensureDesktopNotifier call setup on the injected notifier.
    state().notifierSetupDone = false;
    state().notifierReady = false;
}

// The test clock is not cleared here; it keeps what setToastClock last set.
void resetToastStateForTesting() {
    auto& s = state();
    s.currentPlacement = ToastPlacement::topRight;
    s.placementLoaded = false;
    s.notifierSetupDone = false;
    s.notifierReady = false;
    s.notifier.reset();
}

} // namespace kivo
