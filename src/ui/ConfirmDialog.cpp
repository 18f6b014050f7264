/*
 * Builds and shows a confirmation card over the current page. ConfirmDialogCard lays out an icon
 * tile, title, message and two buttons that emit answered; its accent and button gradient switch
 * on `destructive`. showConfirmDialog grabs the navigator, blurs the grab for the card to paint
 * behind its translucent fill, opens the card in a dialog shell and awaits the route's result. It
 * yields nullopt without a navigator or with an empty result, else the answer.
 */
#include "ui/ConfirmDialog.h"

#include "core/Clock.h"
#include "ui/ClockAnimation.h"
#include "ui/Curves.h"
#include "ui/Navigator.h"
#include "ui/TextLines.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo {

namespace {

// The pixmap has 56*dpr physical pixels at ratio dpr, so it stays 56 logical pixels and sharp. The
// 28-pixel glyph sits at (14, 14) on a 15%-alpha accent square.
QPixmap iconTile(const QIcon& icon, const QColor& accent, qreal dpr) {
    constexpr int kTile = 56;
    QPixmap tile(QSize(kTile, kTile) * dpr);
    tile.setDevicePixelRatio(dpr);
    tile.fill(Qt::transparent);
    QPainter p(&tile);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = accent;
    fill.setAlphaF(0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0, 0, kTile, kTile), 16, 16);
    const QPixmap glyph = tintedIcon(icon, 28, accent, dpr);
    p.drawPixmap(QPointF((kTile - 28) / 2.0, (kTile - 28) / 2.0), glyph);
    return tile;
}

} // namespace

// --- ConfirmDialogCard ---

ConfirmDialogCard::ConfirmDialogCard(QString title, QString message, QString confirmLabel,
                                     QString cancelLabel, QIcon icon, bool destructive,
                                     QWidget* parent)
    : QWidget(parent), m_destructive(destructive), m_icon(std::move(icon)) {
    setFixedWidth(kWidth);
    // Lets the rounded corners drawn in paintEvent leave the area outside them see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 26, 24, 22);
    column->setSpacing(0);

    auto* tile = new QLabel(this);
    tile->setPixmap(iconTile(m_icon, accentColor(), devicePixelRatioF()));
    column->addWidget(tile, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("confirmTitle"));
    // Plain text keeps markup in a title from being rendered.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setWordWrap(true);
    titleLabel->setAlignment(Qt::AlignHCenter);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    titleLabel->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    column->addWidget(titleLabel);
    column->addSpacing(8);

    // A peer's file name may be one long word: the message wraps inside it too.
    auto* messageLabel = new WrappingLabel(message, this);
    messageLabel->setObjectName(QStringLiteral("confirmMessage"));
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    messageLabel->setAlignment(Qt::AlignHCenter);
    QFont messageFont = messageLabel->font();
    messageFont.setPixelSize(14);
    messageLabel->setFont(messageFont);
    messageLabel->setStyleSheet(QStringLiteral("color: #A1A9B8;"));
    column->addWidget(messageLabel);
    column->addSpacing(22);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // Cancel answers false and confirm answers true; only the confirm button gets the gradient.
    m_cancel = new DialogHoverButton(
        cancelLabel, [this] { Q_EMIT answered(false); }, true, std::nullopt, this);
    m_confirm = new DialogHoverButton(
        confirmLabel, [this] { Q_EMIT answered(true); }, false, buttonGradient(), this);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_confirm, 1);
    column->addLayout(buttons);
}

QColor ConfirmDialogCard::accentColor() const {
    return m_destructive ? colors::destructive : colors::accent;
}

ColorPair ConfirmDialogCard::buttonGradient() const {
    return m_destructive ? ColorPair{colors::destructive, colors::destructiveSecond}
                         : ColorPair{colors::accent, colors::accentSecond};
}

void ConfirmDialogCard::setBackdrop(QPixmap blurred, QPointer<QWidget> origin) {
    m_backdrop = std::move(blurred);
    m_backdropOrigin = std::move(origin);
    update();
}

void ConfirmDialogCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel puts the 1-pixel outline on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 20, 20);
    if (!m_backdrop.isNull() && m_backdropOrigin) {
        p.save();
        p.setClipPath(shape);
        // The card's offset from the backdrop's widget within their window locates the card in the
        // grab. A card at (200, 150) over a navigator at (0, 40) gives (200, 110), which becomes
        // (400, 220) in a pixmap at ratio 2.
        const QPoint at = mapTo(m_backdropOrigin->window(), QPoint(0, 0)) -
                          m_backdropOrigin->mapTo(m_backdropOrigin->window(), QPoint(0, 0));
        const qreal dpr = m_backdrop.devicePixelRatio();
        p.drawPixmap(QRectF(rect()), m_backdrop, QRectF(QPointF(at) * dpr, QSizeF(size()) * dpr));
        p.restore();
    }
    // The fill's alpha of 235 lets the blurred page show faintly through the card.
    p.setPen(QPen(QColor(255, 255, 255, 22), 1));
    p.setBrush(QColor(0x12, 0x18, 0x27, 235));
    p.drawPath(shape);
}

// --- the dialog ---

QPixmap blurredBackdrop(const QPixmap& source) {
    if (source.isNull()) {
        return source;
    }
    const qreal dpr = source.devicePixelRatio();
    const QSize full = source.size();
    // Shrinking to a twelfth and scaling back up smoothly gives a cheap blur: 1200x840 becomes
    // 100x70 and then 1200x840 again.
    QPixmap small = source.scaled(full / 12, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap blurred = small.scaled(full, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Keeps the source's ratio, so paintEvent's multiplication by devicePixelRatio maps logical to
    // physical pixels correctly.
    blurred.setDevicePixelRatio(dpr);
    return blurred;
}

QCoro::Task<std::optional<bool>> showConfirmDialog(QWidget* context, QString title, QString message,
                                                   QString confirmLabel, QIcon icon,
                                                   bool destructive, QString cancelLabel) {
    Navigator* navigator = Navigator::rootOf(context);
    if (!navigator) {
        co_return std::nullopt;
    }
    auto* card =
        new ConfirmDialogCard(std::move(title), std::move(message), std::move(confirmLabel),
                              std::move(cancelLabel), std::move(icon), destructive);
    // The grab is taken before the dialog shell opens, so the card is not part of its own
    // backdrop.
    card->setBackdrop(blurredBackdrop(navigator->grab()), navigator);
    Route* route = openDialogShell(navigator, card);
    // The card leaves the way it came, then the route ends with the answer.
    QObject::connect(card, &ConfirmDialogCard::answered, card,
                     [card](bool value) { closeDialogShell(card, value); });

    // A route that ends without a value yields nullopt, which is distinct from a false answer.
    const RouteResult result = co_await route->result();
    if (!result) {
        co_return std::nullopt;
    }
    co_return result->toBool();
}

} // namespace kivo
