/*
 * Draws the host-side prompt asking whether an incoming viewer may connect, as a dark rounded card
 * with two custom-painted buttons. The reject button ends the enclosing route with false and the
 * accept button with true. Either way the dialog only completes the route it finds through
 * Route::of and does nothing when there is none. decisionOf turns the route's optional QVariant
 * result back into a ConnectionRequestDecision, and a missing or invalid result yields no
 * decision.
 */
#include "remote/views/ConnectionRequestDialog.h"

#include "ui/LineIcons.h"
#include "ui/Navigator.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kivo {

namespace {
const QColor kAccent(0xF9, 0x44, 0x3A);
const QColor kAccentEnd(0xFA, 0x5F, 0x31);
} // namespace

// An empty gradient list falls back to the two accent colours, so the primary button always has at
// least one stop to paint and to take its shadow colour from.
RequestDialogButton::RequestDialogButton(const QString& label, bool secondary, QWidget* parent,
                                         QList<QColor> gradient)
    : QAbstractButton(parent), m_secondary(secondary),
      m_gradient(gradient.isEmpty() ? QList<QColor>{kAccent, kAccentEnd} : std::move(gradient)) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(48);
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    setFont(f);
    // Only the primary button gets a drop shadow, tinted with its first gradient colour at 25%
    // alpha; the outlined secondary stays flat.
    if (!m_secondary) {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        QColor c = m_gradient.first();
        c.setAlphaF(0.25);
        shadow->setColor(c);
        shadow->setOffset(0, 4);
        shadow->setBlurRadius(12);
        setGraphicsEffect(shadow);
    }
}

QSize RequestDialogButton::sizeHint() const {
    // The hint is the label's pixel width plus 40 pixels of padding (20 per side), at the fixed
    // 48-pixel height.
    return {fontMetrics().horizontalAdvance(text()) + 40, 48};
}

void RequestDialogButton::changeEvent(QEvent* event) {
    // paintEvent dims the whole button to 0.55 opacity when disabled, so an enable change needs an
    // explicit repaint.
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

void RequestDialogButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.55);
    // The half-pixel inset puts the 1-pixel outline on pixel centres so it renders crisp rather
    // than blurred across two rows.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 14, 14);
    QColor label;
    if (m_secondary) {
        QColor border(0x42, 0x42, 0x42);
        border.setAlphaF(0.6);
        p.setPen(QPen(border, 1));
        p.setBrush(isDown() ? QColor(255, 255, 255, 18) : QColor(Qt::transparent));
        p.drawPath(shape);
        label = QColor(0xBD, 0xBD, 0xBD);
    } else {
        QLinearGradient gradient(r.topLeft(), r.topRight());
        // Stops are spread evenly across the width: three colours land at 0, 0.5 and 1. A single
        // colour is placed at 0 to avoid dividing by zero.
        for (qsizetype i = 0; i < m_gradient.size(); ++i) {
            gradient.setColorAt(m_gradient.size() == 1 ? 0.0
                                                       : double(i) / double(m_gradient.size() - 1),
                                m_gradient[i]);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawPath(shape);
        // While pressed, a translucent black layer is drawn over the gradient to darken it.
        if (isDown()) {
            p.setBrush(QColor(0, 0, 0, 40));
            p.drawPath(shape);
        }
        label = Qt::white;
    }
    p.setPen(label);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

ConnectionRequestDialog::ConnectionRequestDialog(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("connectionRequestDialog"));
    // The translucent background lets the rounded corners drawn in paintEvent show whatever lies
    // behind the widget instead of a square fill.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(380);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 24);
    column->setSpacing(0);

    auto* iconTile = new QLabel(this);
    iconTile->setFixedSize(56, 56);
    iconTile->setAlignment(Qt::AlignCenter);
    iconTile->setPixmap(lineIcon(LineIcon::personAddArc, kAccent, 28, devicePixelRatioF()));
    iconTile->setStyleSheet(
        QStringLiteral("background: rgba(249,68,58,0.16); border-radius: 16px;"));
    column->addWidget(iconTile, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* title = new QLabel(QStringLiteral("Baglanti Istegi"), this);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 700;"));
    column->addWidget(title);
    column->addSpacing(10);

    auto* message = new QLabel(
        QStringLiteral(
            "Bir kullanici size baglanmak istiyor. Kabul ederseniz ekran secim penceresi acilir."),
        this);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    message->setStyleSheet(QStringLiteral("color: #B0B0B0; font-size: 14px;"));
    column->addWidget(message);
    column->addSpacing(24);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_reject = new RequestDialogButton(QStringLiteral("Hayir"), true, this);
    m_accept = new RequestDialogButton(QStringLiteral("Evet, Kabul Et"), false, this);
    // Both buttons take stretch 1, so they split the row's width equally regardless of label
    // length.
    row->addWidget(m_reject, 1);
    row->addWidget(m_accept, 1);
    column->addLayout(row);

    QObject::connect(m_reject, &QAbstractButton::clicked, this,
                     [this] { rejectConnectionRequest(); });
    QObject::connect(m_accept, &QAbstractButton::clicked, this,
                     [this] { acceptConnectionRequest(); });
}

std::optional<ConnectionRequestDecision>
ConnectionRequestDialog::decisionOf(const std::optional<QVariant>& result) {
    // No result, or a result holding an invalid QVariant, gives no decision rather than a refusal;
    // the caller treats that case itself.
    if (!result || !result->isValid()) {
        return std::nullopt;
    }
    return result->toBool() ? ConnectionRequestDecision::accept()
                            : ConnectionRequestDecision::refuse();
}

void ConnectionRequestDialog::rejectConnectionRequest() {
    if (Route* route = Route::of(this)) {
        // false here is what decisionOf maps to a refusal.
        route->complete(false);
    }
}

void ConnectionRequestDialog::acceptConnectionRequest() {
    // The route may be gone already (the page closed): then nothing happens.
    if (Route* route = Route::of(this)) {
        route->complete(true);
    }
}

void ConnectionRequestDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 20), 1));
    p.setBrush(QColor(0x16, 0x16, 0x16, 242));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
}

} // namespace kivo
