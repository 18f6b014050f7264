#pragma once

#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

namespace kivo::rtc {

// The encoder's view of a picture as 16x16 macroblocks: which blocks a list of changed
// rectangles touches, and which blocks still wait for a refinement after they changed.
//
// A block that changed was coded at whatever quality the rate left for that frame; once
// the picture holds still, each such block is coded `kTopOffPasses` more times, a share of
// them per frame in raster order from where the last share ended, so a still picture
// reaches full quality in a few frames and then nothing more is sent.
class RegionMap {
public:
    static constexpr int kBlock = 16;
    static constexpr int kTopOffPasses = 2;
    // The top-off spreads over this many frames at most (per pass over the waiting blocks).
    static constexpr int kTopOffShares = 3;

    explicit RegionMap(QSize picture = {});

    QSize picture() const { return m_picture; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    int blockCount() const { return m_columns * m_rows; }

    // A rectangle cut to the picture; empty when nothing of it lies inside.
    static QRect clipped(const QRect& rect, QSize picture);
    // The rectangle grown to whole macroblocks, cut to the picture: what a conversion of
    // the blocks it touches covers (even offsets, as I420's halved planes need).
    QRect blockAligned(const QRect& rect) const;
    // One byte per block, row by row: 1 where any of the rectangles (clipped) touches it.
    std::vector<uint8_t> blocksOf(const std::vector<QRect>& rects) const;

    // Blocks coded at the running quality: each waits for its refinement passes again.
    void markCoded(const std::vector<uint8_t>& blocks);
    // Every block (a key frame, a new encoder).
    void markAllCoded();
    // The next share of waiting blocks, each one pass nearer to done; `exclude` (may be
    // empty) holds blocks this frame codes anyway, which neither count nor are taken; at
    // most `limit` blocks (0: the share).
    std::vector<uint8_t> takeTopOff(const std::vector<uint8_t>& exclude = {}, int limit = 0);
    bool topOffPending() const { return m_waiting > 0; }

private:
    QSize m_picture;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<uint8_t> m_passesLeft;
    int m_waiting = 0; // blocks with passes left
    int m_cursor = 0;  // where the next share starts
};

} // namespace kivo::rtc
