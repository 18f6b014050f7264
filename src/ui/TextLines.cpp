#include "ui/TextLines.h"

#include <QFontMetricsF>
#include <QTextLayout>

namespace kivo {

QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetricsF metrics(font);
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            lines.append(metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

LineCappedLabel::LineCappedLabel(int maxLines, QWidget* parent)
    : QLabel(parent), m_maxLines(maxLines) {
    setTextFormat(Qt::PlainText);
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

void LineCappedLabel::relayout() {
    const QString shown =
        wrappedLines(m_fullText, font(), qMax(1, contentsRect().width()), m_maxLines).join('\n');
    if (shown != text()) {
        setText(shown);
    }
}

} // namespace kivo
