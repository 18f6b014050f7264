#pragma once

#include "ui/LineIcons.h"

#include <QColor>
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace kivo {

// The account pages are dark whatever the shell's theme.
void makeDark(QWidget* widget);

// A framed message box: an icon and a wrapping plain text in `color` on a faint ground of
// the same colour, named `name`. Hidden until the page shows a text in it; `label` receives
// the text label.
QWidget* makeMessageBox(LineIcon icon, const QColor& color, const QString& name, QLabel*& label,
                        QWidget* parent);
// The red box of an error text.
QWidget* makeErrorBox(QLabel*& label, QWidget* parent);

// The frame of the account pages: back arrow, then a centred dark card `cardWidth` wide with
// 40 of inner margin, scrolling when the window is short. Returns the card's column.
QVBoxLayout* authFrame(QWidget* page, int cardWidth = 420);

} // namespace kivo
