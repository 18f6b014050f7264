/*
 * Wraps and caps plain text with QTextLayout. singleLine and wrappedLines produce the lines a
 * LineCappedLabel shows. WrappingLabel lays its text out through the same layOut helper in
 * heightForWidth and paintEvent, so measured and painted heights agree.
 */
#include "ui/TextLines.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// The text as a layout takes it: a line break is a line separator there.
QString layoutText(QString text) {
    return text.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
}

// Lays `text` out in lines of `width`; returns the height it takes.
double layOut(QTextLayout& layout, double width, Qt::Alignment alignment) {
    QTextOption option(alignment);
    // Wrapping anywhere as a fallback splits a long unbroken word instead of letting it overflow.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const double leading = QFontMetricsF(layout.font()).leading();
    double height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

} // namespace

QString singleLine(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            c = QLatin1Char(' ');
        }
    }
    return line;
}

QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetricsF metrics(font);
    // A maxLines of zero or less yields an empty list.
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // The last allowed line takes all remaining text and elides it to the width. With two
        // lines, the second holds the rest, cut with an ellipsis when it does not fit.
        if (lines.size() == maxLines - 1) {
            lines.append(metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        // Earlier lines are trimmed so spaces at wrap points do not show.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

LineCappedLabel::LineCappedLabel(int maxLines, QWidget* parent)
    : QLabel(parent), m_maxLines(maxLines) {
    setTextFormat(Qt::PlainText);
    // The ignored horizontal policy keeps a long text from widening the layout. The minimum height
    // keeps room for one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumHeight(fontMetrics().lineSpacing());
}

void LineCappedLabel::setFullText(const QString& text) {
    m_fullText = text;
    relayout();
}

void LineCappedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void LineCappedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A style sheet's font arrives after the text: elide again with the font really drawn.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        relayout();
    }
}

void LineCappedLabel::relayout() {
    // Only a one-line label flattens breaks; with more lines the text keeps them.
    const QString source = m_maxLines == 1 ? singleLine(m_fullText) : m_fullText;
    const QString shown =
        wrappedLines(source, font(), qMax(1, contentsRect().width()), m_maxLines).join('\n');
    // Comparing first skips setText when a resize leaves the lines unchanged.
    if (shown != text()) {
        setText(shown);
    }
}

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    QTextLayout layout(layoutText(text()), font());
    const double height =
        layOut(layout, std::max(1, width - margins.left() - margins.right()), alignment());
    // Rounded up so a fractional height never clips the last line.
    return int(std::ceil(height)) + margins.top() + margins.bottom();
}

QSize WrappingLabel::sizeHint() const {
    // As wide as the longest line unbroken, at most a reading width; as tall as that takes.
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& line : text().split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    // Capped at 60 average characters: with a 7 px average, text wider than 420 px asks for 420
    // plus margins.
    const int width =
        std::min(widest, metrics.averageCharWidth() * 60) + margins.left() + margins.right() + 1;
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // One widest glyph is the narrowest width at which wrapping anywhere still fits every
    // character.
    const int width = fontMetrics().maxWidth() + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
    const QRect box = contentsRect();
    QTextLayout layout(layoutText(text()), font());
    const double height = layOut(layout, box.width(), alignment());
    double top = box.top();
    // The layout starts at y = 0, so vertical alignment is done here. A 40 px block centred in a
    // 100 px box starts 30 px down.
    if (alignment() & Qt::AlignVCenter) {
        top += (box.height() - height) / 2;
    } else if (alignment() & Qt::AlignBottom) {
        top += box.height() - height;
    }
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    layout.draw(&painter, QPointF(box.left(), top));
}

} // namespace kivo
