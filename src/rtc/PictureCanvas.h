#pragma once

#include <QImage>
#include <QRegion>

#include <cstdint>
#include <vector>

namespace kivo::rtc {

// The picture a renderer shows, kept from one frame to the next. Each new frame is compared
// with the one before it per 16x16 block, and only the blocks that differ are converted into
// the picture: a small change on a still screen costs a small conversion, and the region it
// gives back is all a view has to repaint. Comparing is a fraction of converting, so the
// whole frame is compared every time.
class PictureCanvas {
public:
    static constexpr int kBlock = 16;

    // One planar 4:2:0 frame, read only: chroma planes are half the size, rounded up.
    struct I420Frame {
        QSize size;
        const std::uint8_t* y = nullptr;
        const std::uint8_t* u = nullptr;
        const std::uint8_t* v = nullptr;
        int yStride = 0;
        int uStride = 0;
        int vStride = 0;
    };
    // How a YUV frame's values map to RGB. VP8 carries no colour space and the system writes
    // BT.601 limited range (what a browser reads a VP8 stream as), so that is the default.
    struct YuvMatrix {
        bool bt709 = false;
        bool fullRange = false;
    };

    // Each gives the area of the picture (in its pixels) that changed: the whole picture at
    // the first frame, after a size change, a change of format or matrix, or clear(). A
    // frame that is not at least 1x1, or whose strides are shorter than its rows, is
    // ignored and gives an empty region.
    QRegion takeI420(const I420Frame& frame, YuvMatrix matrix);
    QRegion takeI420(const I420Frame& frame) { return takeI420(frame, YuvMatrix{}); }
    // 32-bit pixels in QImage::Format_RGB32's order (B, G, R, x in memory).
    QRegion takeRgb32(QSize size, const std::uint8_t* pixels, int stride);

    // The picture as it stands; null before the first frame.
    const QImage& picture() const { return m_picture; }
    void clear();

private:
    enum class Kind { none, i420, rgb32 };
    // Starts over at `size` for `kind`: every block counts as changed.
    bool restart(Kind kind, QSize size, YuvMatrix matrix);

    QImage m_picture;
    Kind m_kind = Kind::none;
    YuvMatrix m_matrix;
    // The last I420 frame's planes, to compare the next one with (RGB frames are compared
    // with the picture itself).
    std::vector<std::uint8_t> m_y, m_u, m_v;
    // Per block of the row being looked at: whether it changed.
    std::vector<char> m_changed;
};

} // namespace kivo::rtc
