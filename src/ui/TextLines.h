#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>

namespace kivo {

// `text` wrapped to `width` at word boundaries, or anywhere inside a word too long for a
// line, in at most `maxLines` lines; the last one is cut with an ellipsis when text is left.
QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines);

// A plain-text label that shows its text in at most `maxLines` lines of its current width,
// cut with an ellipsis. However long the text, it never asks for more width than it gets.
class LineCappedLabel : public QLabel {
public:
    LineCappedLabel(int maxLines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    int m_maxLines;
    QString m_fullText;
};

} // namespace kivo
