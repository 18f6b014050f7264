/*
 * Keeps a pass counter per 16x16 block. markCoded and markAllCoded set counters to kTopOffPasses
 * and count newly waiting blocks in m_waiting. takeTopOff hands out blocks in raster order from
 * m_cursor, one pass each, and blocksOf and blockAligned turn rectangles into a block mask or an
 * aligned rectangle.
 */
#include "rtc/RegionMap.h"

#include <algorithm>

namespace kivo::rtc {

// An invalid size becomes empty, giving no blocks; 33x20 pixels give 3 columns and 2 rows.
RegionMap::RegionMap(QSize picture)
    : m_picture(picture.isValid() ? picture : QSize()),
      m_columns((m_picture.width() + kBlock - 1) / kBlock),
      m_rows((m_picture.height() + kBlock - 1) / kBlock),
      m_passesLeft(size_t(m_columns) * size_t(m_rows), 0) {}

QRect RegionMap::clipped(const QRect& rect, QSize picture) {
    if (!rect.isValid() || picture.isEmpty()) {
        return {};
    }
    return rect.intersected(QRect(QPoint(0, 0), picture));
}

QRect RegionMap::blockAligned(const QRect& rect) const {
    const QRect inside = clipped(rect, m_picture);
    if (inside.isEmpty()) {
        return {};
    }
    // right() and bottom() are inclusive: a rectangle over x 10 to 20 becomes 0 to 32, cut to the
    // picture's width.
    const int left = inside.left() / kBlock * kBlock;
    const int top = inside.top() / kBlock * kBlock;
    const int right = std::min(m_picture.width(), (inside.right() / kBlock + 1) * kBlock);
    const int bottom = std::min(m_picture.height(), (inside.bottom() / kBlock + 1) * kBlock);
    return QRect(left, top, right - left, bottom - top);
}

std::vector<uint8_t> RegionMap::blocksOf(const std::vector<QRect>& rects) const {
    std::vector<uint8_t> blocks(m_passesLeft.size(), 0);
    for (const QRect& rect : rects) {
        const QRect inside = clipped(rect, m_picture);
        if (inside.isEmpty()) {
            continue;
        }
        // Marks every block row from the top edge's row to the bottom edge's row inclusive, each
        // from the left edge's column to the right edge's.
        for (int row = inside.top() / kBlock; row <= inside.bottom() / kBlock; ++row) {
            std::fill_n(blocks.begin() + row * m_columns + inside.left() / kBlock,
                        inside.right() / kBlock - inside.left() / kBlock + 1, uint8_t(1));
        }
    }
    return blocks;
}

void RegionMap::markCoded(const std::vector<uint8_t>& blocks) {
    const size_t count = std::min(blocks.size(), m_passesLeft.size());
    for (size_t i = 0; i < count; ++i) {
        if (blocks[i]) {
            // Only a block with no passes left adds to m_waiting, so marking a block that already
            // waits does not count it twice.
            m_waiting += m_passesLeft[i] == 0;
            m_passesLeft[i] = kTopOffPasses;
        }
    }
}

void RegionMap::markAllCoded() {
    std::fill(m_passesLeft.begin(), m_passesLeft.end(), uint8_t(kTopOffPasses));
    m_waiting = blockCount();
}

std::vector<uint8_t> RegionMap::takeTopOff(const std::vector<uint8_t>& exclude, int limit) {
    std::vector<uint8_t> share(m_passesLeft.size(), 0);
    const int total = blockCount();
    if (m_waiting == 0 || total == 0) {
        return share;
    }
    const auto excluded = [&](int i) { return size_t(i) < exclude.size() && exclude[size_t(i)]; };
    // A share of a third of what waits, at least one macroblock row: a small change
    // refines in one frame per pass, the whole picture in three.
    int quota = std::max((m_waiting + kTopOffShares - 1) / kTopOffShares, m_columns);
    if (limit > 0) {
        quota = std::min(quota, limit);
    }
    const int start = m_cursor;
    // Each block is visited at most once, wrapping from the cursor around to just before it.
    for (int step = 0; step < total && quota > 0; ++step) {
        const int i = (start + step) % total;
        if (m_passesLeft[size_t(i)] == 0 || excluded(i)) {
            continue;
        }
        share[size_t(i)] = 1;
        if (--m_passesLeft[size_t(i)] == 0) {
            --m_waiting;
        }
        --quota;
        // The next share starts just after the last block taken, so repeated calls sweep the whole
        // picture.
        m_cursor = (i + 1) % total;
    }
    return share;
}

} // namespace kivo::rtc
