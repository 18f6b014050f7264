/*
 * Lays items out left to right at their size hints, wrapping to a new row when the next item would
 * pass the right edge. A single arrange pass serves both purposes: measuring a height for a given
 * width without moving anything, and placing items in setGeometry. The layout owns its items and
 * deletes them on destruction.
 */
#pragma once

#include <QLayout>
#include <QList>

#include <algorithm>

namespace kivo {

// Lays its items out in rows, wrapping to the next row when the width runs out.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
        : QLayout(parent), m_hSpacing(hSpacing), m_vSpacing(vSpacing) {
        // Margins are zeroed; arrange works on the given rect as it is.
        setContentsMargins(0, 0, 0, 0);
    }
    ~FlowLayout() override {
        // takeAt returns null once the list is empty, which ends the loop.
        while (QLayoutItem* item = takeAt(0)) {
            delete item;
        }
    }

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    // The largest single item's minimum in each dimension, enough for one item per row; sizeHint
    // returns the same value rather than a one-row width.
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem* item : m_items) {
            size = size.expandedTo(item->minimumSize());
        }
        return size;
    }

private:
    int arrange(const QRect& rect, bool apply) const {
        int x = rect.x();
        int y = rect.y();
        int rowHeight = 0;
        for (QLayoutItem* item : m_items) {
            const QSize hint = item->sizeHint();
            // Wraps only when the row already holds an item, so an item wider than the rect gets a
            // row of its own instead of leaving an empty row. Width 100, 60-wide items, spacing 8:
            // the second item would start at 68 and end at 128, so it moves to the next row.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += rowHeight + m_vSpacing;
                rowHeight = 0;
            }
            if (apply) {
                item->setGeometry(QRect(QPoint(x, y), hint));
            }
            x += hint.width() + m_hSpacing;
            rowHeight = std::max(rowHeight, hint.height());
        }
        // Height from the top of the rect to the bottom of the last row; 0 with no items.
        return y + rowHeight - rect.y();
    }

    QList<QLayoutItem*> m_items;
    int m_hSpacing;
    int m_vSpacing;
};

} // namespace kivo
