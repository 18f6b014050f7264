#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>

namespace kivo {

// `text` on one line: line and paragraph breaks, tabs and other control characters each
// become a space, so a pasted name keeps its words but never its breaks.
QString singleLine(const QString& text);

// `text` wrapped to `width` at word boundaries, or anywhere inside a word too long for a
// line, in at most `maxLines` lines; the last one is cut with an ellipsis when text is left.
QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines);

// A plain-text label that shows its text in at most `maxLines` lines of its current width,
// cut with an ellipsis. However long the text, it never asks for more width than it gets.
// With one line, breaks in the text show as spaces.
class LineCappedLabel : public QLabel {
public:
    LineCappedLabel(int maxLines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();

    int m_maxLines;
    QString m_fullText;
};

// A plain-text label that wraps its whole text to its width: at word boundaries, and anywhere
// inside a word too long for a line (a file name without spaces), so it never asks for more
// width than it gets and never cuts. Its text stays exactly the text it was given.
class WrappingLabel : public QLabel {
public:
    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kivo
