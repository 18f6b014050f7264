/*
 * Builds the full-window error view shown after a failed start-up: a painted icon, a bold title
 * and the error text, stacked in one column and kept in the vertical middle by two equal
 * stretches. The view sets its own dark palette and fills its background, so its look does not
 * depend on any application style. The icon is drawn at run time for the widget's pixel ratio.
 */
#include "app/BootstrapErrorApp.h"

#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

namespace kivo {

namespace {

// Paints a 64-point icon on a pixmap that is devicePixelRatio times larger (128x128 pixels at
// ratio 2), so it stays sharp. It draws a ring inset by 4 with a 4-wide pen, then a filled rounded
// bar and a dot on the vertical centre line.
QPixmap errorIcon(qreal devicePixelRatio) {
    const int size = 64;
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor lightRed(0xFF, 0x8A, 0x80);
    painter.setPen(QPen(lightRed, 4));
    painter.drawEllipse(QRectF(4, 4, size - 8, size - 8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(lightRed);
    painter.drawRoundedRect(QRectF(size / 2.0 - 3, 16, 6, 22), 3, 3);
    painter.drawEllipse(QPointF(size / 2.0, 46), 3.5, 3.5);
    return pixmap;
}

} // namespace

BootstrapErrorApp::BootstrapErrorApp(QString errorText, QWidget* parent)
    : QWidget(parent), m_errorText(std::move(errorText)) {
    setObjectName(QStringLiteral("bootstrapError"));
    // Stand-alone: the toolkit's default look, with the toolkit's own texts in US English.
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x0E, 0x0E, 0x12));
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(errorIcon(devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);

    auto* title = new QLabel(QStringLiteral("Kivo baslatilamadi"), this);
    title->setObjectName(QStringLiteral("bootstrapErrorTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);

    auto* details = new QLabel(m_errorText, this);
    details->setObjectName(QStringLiteral("bootstrapErrorText"));
    // Plain text, so an error message that contains angle brackets or tags shows exactly as
    // written.
    details->setTextFormat(Qt::PlainText);
    details->setAlignment(Qt::AlignCenter);
    details->setWordWrap(true);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The error text is white at alpha 150 of 255, about 59% opacity. It is set on this label's
    // own palette, so the title stays fully white.
    QPalette dimmed = details->palette();
    dimmed.setColor(QPalette::WindowText, QColor(255, 255, 255, 150));
    details->setPalette(dimmed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    layout->addStretch(1);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    // Full width: a word-wrapped label given an alignment in the layout keeps one line.
    layout->addWidget(details);
    layout->addStretch(1);
}

} // namespace kivo
