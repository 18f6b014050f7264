#pragma once

#include "ui/LineIcons.h"

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QToolButton;

namespace kivo {

class Clock;
class ClockAnimation;
class Navigator;

// The clock the shell's and the account pages' animations run on; tests set a manual one.
Clock& pagesClock();
void setPagesClockForTesting(Clock* clock);

// Whether the theme `widget` is shown in is the dark one: the theme switched to, also
// while the switch still animates, so colours baked now are the ones it ends in.
bool isDarkPalette(const QWidget* widget);
// The grey of secondary texts (hints, small labels) in the widget's theme.
QColor mutedText(const QWidget* widget);

// A label that never guesses rich text: server messages, translations and names are shown
// as they are.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& style = {});

QToolButton* iconToolButton(LineIcon icon, const QString& tooltip, const QColor& color,
                            int iconSize, QWidget* parent);

// A transparent bar with the back arrow of a pushed page: it ends the page's route with none.
QWidget* backArrowBar(QWidget* page, const QColor& color = Qt::white);

// The fade-and-slide of a page: opacity 0 to 1 and a slide from (0.04, 0.02) of its size
// to its place, on the ease-out-cubic curve.
void fadeSlideIn(QWidget* page, std::chrono::milliseconds duration);
// The same backwards on a still of a page that is leaving, drawn over `host`.
void fadeSlideOutStill(QWidget* page, QWidget* host, std::chrono::milliseconds duration);

// A widget that asks for its whole maximum width, so a layout that centres it gives it
// that much, or all there is when there is less.
class FillingColumn : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {maximumWidth(), QWidget::sizeHint().height()}; }
};

} // namespace kivo
