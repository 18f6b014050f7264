/*
 * Builds the shared dark frame of the account pages. makeDark gives a widget a full dark palette.
 * authFrame applies it to the page, stacks the back-arrow bar above a frameless scroll area, and
 * centres a fixed-width card in it. It returns the card's column for the page to fill.
 * makeMessageBox builds a hidden tinted box and hands back its label through a reference;
 * makeErrorBox is its red form.
 */
#include "pages/AuthFrame.h"

#include "pages/PageKit.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kivo {

namespace {
const QColor kPageDark(0x0A, 0x0A, 0x0A);
const QColor kFieldFill(0x1C, 0x1C, 0x1E);
const QColor kErrorRed(0xFF, 0x52, 0x52);
} // namespace

void makeDark(QWidget* widget) {
    // Every role from the dark theme, not only the page's own: in the light theme the
    // roles left unset would come from it, and Qt's scroll bars and buttons draw with them.
    QPalette p = themePalette(ThemeMode::Dark);
    p.setColor(QPalette::Window, kPageDark);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, kFieldFill);
    p.setColor(QPalette::Text, Qt::white);
    // White at alpha 140, about 55% opaque, so placeholders read dimmer than typed text.
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 140));
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

QWidget* makeMessageBox(LineIcon icon, const QColor& color, const QString& name, QLabel*& label,
                        QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_StyledBackground);
    // The colour as "r, g, b", filled into rgba() with alpha 0.12 for the ground and 0.4 for the
    // border; the error red gives rgba(255, 82, 82, 0.12).
    const QString rgb =
        QStringLiteral("%1, %2, %3").arg(color.red()).arg(color.green()).arg(color.blue());
    // The #name selector styles only the box and not the icon and text labels inside it;
    // WA_StyledBackground above lets a plain QWidget paint that stylesheet background.
    box->setStyleSheet(QStringLiteral("#%2 { background: rgba(%1, 0.12); border: 1px solid "
                                      "rgba(%1, 0.4); border-radius: 10px; }")
                           .arg(rgb, name));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    auto* iconLabel = new QLabel(box);
    // A 20-logical-pixel icon in the text colour, rendered at the box's pixel ratio so it stays
    // sharp on dense screens.
    iconLabel->setPixmap(lineIcon(icon, color, 20, box->devicePixelRatioF()));
    // Top-aligned so that a text wrapping over several lines leaves the icon beside its first
    // line.
    row->addWidget(iconLabel, 0, Qt::AlignTop);
    label =
        plainLabel(QString(), box, QStringLiteral("color: %1; font-size: 13px;").arg(color.name()));
    label->setWordWrap(true);
    row->addWidget(label, 1);
    box->hide();
    return box;
}

QWidget* makeErrorBox(QLabel*& label, QWidget* parent) {
    return makeMessageBox(LineIcon::error, kErrorRed, QStringLiteral("errorBox"), label, parent);
}

QVBoxLayout* authFrame(QWidget* page, int cardWidth) {
    makeDark(page);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(backArrowBar(page));
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Covers the scroll area and the content widget inside its viewport, so no lighter ground
    // shows around the card.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                         "{ background: #0A0A0A; }"));
    // Parentless until setWidget below moves it into the scroll area.
    auto* area = new QWidget;
    auto* centring = new QHBoxLayout(area);
    centring->setContentsMargins(16, 8, 16, 24);
    auto* card = new QWidget(area);
    card->setObjectName(QStringLiteral("authCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#authCard { background: #121212; border: 1px solid "
                                       "rgba(255,255,255,0.08); border-radius: 20px; }"));
    card->setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(14);
    // Equal stretches on both sides keep the fixed-width card centred horizontally, however wide
    // the window is.
    centring->addStretch(1);
    centring->addWidget(card, 0, Qt::AlignVCenter);
    centring->addStretch(1);
    scroll->setWidget(area);
    outer->addWidget(scroll, 1);
    return column;
}

} // namespace kivo
