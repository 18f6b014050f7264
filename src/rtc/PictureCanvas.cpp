/*
 * Keeps the shown picture in step with incoming frames, one 16-pixel row of blocks at a time. Each
 * take method checks the frame and calls restart, which says whether every block counts as
 * changed. It then marks the differing block columns with markRow and, for each run of
 * neighbouring changed columns, stores the new pixels and writes them into the picture. For I420,
 * m_y, m_u and m_v keep the previous frame and libyuv converts only the changed runs; for RGB32
 * the picture itself is the previous frame. m_changed is scratch space reused for each row of
 * blocks, and the returned region is the union of the rectangles written.
 */
#include "rtc/PictureCanvas.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cstring>

namespace kivo::rtc {

namespace {

constexpr int kBlock = PictureCanvas::kBlock;

// Halves and rounds up, as I420's chroma planes do: a 5-pixel-wide luma plane has (5 + 1) / 2 = 3
// chroma columns.
int half(int n) {
    return (n + 1) / 2;
}

// Marks the blocks of one row of `bytes` bytes whose pixels differ between `a` and `b`,
// `blockBytes` bytes a block. A row that matches whole, the common case on a still screen,
// costs one comparison.
void markRow(const std::uint8_t* a, const std::uint8_t* b, int bytes, int blockBytes,
             std::vector<char>& changed) {
    // An identical row sets no flag, so the per-block loop below runs only for rows with some
    // difference.
    if (std::memcmp(a, b, size_t(bytes)) == 0) {
        return;
    }
    const int blocks = int(changed.size());
    for (int i = 0; i < blocks; ++i) {
        const int start = i * blockBytes;
        // Skips blocks already marked by an earlier row or plane in the same row of blocks, since
        // they cannot be unmarked, and blocks that start past the end of this row.
        if (changed[i] || start >= bytes) {
            continue;
        }
        // The last block may be partial: a 20-byte row with 16-byte blocks compares only 4 bytes
        // for block 1.
        const int length = std::min(blockBytes, bytes - start);
        if (std::memcmp(a + start, b + start, size_t(length)) != 0) {
            changed[i] = 1;
        }
    }
}

void copyRows(const std::uint8_t* from, int fromStride, std::uint8_t* to, int toStride, int bytes,
              int rows) {
    for (int row = 0; row < rows; ++row) {
        // Offsets are computed in qsizetype so that row times stride cannot overflow int on large
        // pictures.
        std::memcpy(to + qsizetype(row) * toStride, from + qsizetype(row) * fromStride,
                    size_t(bytes));
    }
}

// Picks libyuv's full-range or limited-range constants for BT.709 or BT.601 from the two flags.
const libyuv::YuvConstants* constantsFor(PictureCanvas::YuvMatrix matrix) {
    if (matrix.bt709) {
        return matrix.fullRange ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    }
    return matrix.fullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
}

// The columns of blocks that changed in the row of blocks at `top`, as runs of neighbours:
// `onRun(left, right)` in pixels, right exclusive and clipped to `width`.
template <typename OnRun>
void forEachRun(const std::vector<char>& changed, int width, OnRun&& onRun) {
    const int columns = int(changed.size());
    for (int i = 0; i < columns;) {
        if (!changed[i]) {
            ++i;
            continue;
        }
        int j = i;
        while (j < columns && changed[j]) {
            ++j;
        }
        // A run of columns 2 and 3 in a 40-pixel-wide picture gives left 32 and right min(64, 40)
        // = 40.
        onRun(i * kBlock, std::min(j * kBlock, width));
        i = j;
    }
}

} // namespace

bool PictureCanvas::restart(Kind kind, QSize size, YuvMatrix matrix) {
    // The matrix matters only for I420, so an RGB32 frame never restarts because of a different
    // matrix.
    if (kind == m_kind && size == m_picture.size() &&
        (kind != Kind::i420 ||
         (matrix.bt709 == m_matrix.bt709 && matrix.fullRange == m_matrix.fullRange))) {
        return false;
    }
    // Clearing first leaves m_kind at none if the allocation below fails, so the next frame tries
    // again instead of matching the stale kind.
    clear();
    m_picture = QImage(size, QImage::Format_RGB32);
    if (m_picture.isNull()) {
        return true; // out of memory: the caller sees a null picture and gives up
    }
    m_kind = kind;
    m_matrix = matrix;
    if (kind == Kind::i420) {
        const auto width = size_t(size.width());
        const auto height = size_t(size.height());
        m_y.resize(width * height);
        // A 5x3 luma plane gets 3x2 chroma planes.
        m_u.resize(size_t(half(size.width())) * size_t(half(size.height())));
        m_v.resize(m_u.size());
    }
    // True tells the caller that every block counts as changed.
    return true;
}

void PictureCanvas::clear() {
    m_picture = QImage();
    // With the kind back at none, the next take of either format restarts and reports the whole
    // picture.
    m_kind = Kind::none;
    m_matrix = {};
    m_y = {};
    m_u = {};
    m_v = {};
}

QRegion PictureCanvas::takeI420(const I420Frame& frame, YuvMatrix matrix) {
    const int width = frame.size.width();
    const int height = frame.size.height();
    // Each stride must cover its row: at least width bytes for luma and half(width) for each
    // chroma plane.
    if (width < 1 || height < 1 || !frame.y || !frame.u || !frame.v || frame.yStride < width ||
        frame.uStride < half(width) || frame.vStride < half(width)) {
        return {};
    }
    const bool fresh = restart(Kind::i420, frame.size, matrix);
    // A failed allocation in restart leaves the picture null; nothing can be drawn then.
    if (m_picture.isNull()) {
        return {};
    }
    const int chromaWidth = half(width);
    const libyuv::YuvConstants* constants = constantsFor(matrix);
    // One flag per 16-pixel column of blocks: a width of 33 gives 3. On a fresh picture the flags
    // stay 1, because the comparison below is skipped, so every row of blocks converts whole.
    m_changed.assign(size_t((width + kBlock - 1) / kBlock), fresh ? 1 : 0);
    std::uint8_t* out = nullptr; // taken at the first change: bits() copies a shared picture
    QRegion changed;
    for (int top = 0; top < height; top += kBlock) {
        const int bottom = std::min(top + kBlock, height);
        // top is a multiple of 16, so the chroma top is exact. half(bottom) includes the extra
        // chroma row of an odd height: a bottom of 35 gives 18.
        const int chromaTop = top / 2;
        const int chromaBottom = half(bottom);
        if (!fresh) {
            // Flags are per row of blocks, so they start clear for each one.
            std::fill(m_changed.begin(), m_changed.end(), 0);
            for (int y = top; y < bottom; ++y) {
                markRow(frame.y + qsizetype(y) * frame.yStride, m_y.data() + qsizetype(y) * width,
                        width, kBlock, m_changed);
            }
            // Chroma is compared in 8-byte blocks, so each chroma block lines up with the 16-pixel
            // luma column that shares its flag.
            for (int y = chromaTop; y < chromaBottom; ++y) {
                markRow(frame.u + qsizetype(y) * frame.uStride,
                        m_u.data() + qsizetype(y) * chromaWidth, chromaWidth, kBlock / 2,
                        m_changed);
                markRow(frame.v + qsizetype(y) * frame.vStride,
                        m_v.data() + qsizetype(y) * chromaWidth, chromaWidth, kBlock / 2,
                        m_changed);
            }
        }
        forEachRun(m_changed, width, [&](int left, int right) {
            if (!out) {
                out = m_picture.bits();
            }
            // left is a multiple of 16, so left / 2 is exact, while half(right) keeps the last
            // chroma column of an odd width.
            const int chromaLeft = left / 2;
            const int chromaRight = half(right);
            const std::uint8_t* y = frame.y + qsizetype(top) * frame.yStride + left;
            const std::uint8_t* u = frame.u + qsizetype(chromaTop) * frame.uStride + chromaLeft;
            const std::uint8_t* v = frame.v + qsizetype(chromaTop) * frame.vStride + chromaLeft;
            // The kept planes take the new samples so that the next frame is compared with this
            // one.
            copyRows(y, frame.yStride, m_y.data() + qsizetype(top) * width + left, width,
                     right - left, bottom - top);
            copyRows(u, frame.uStride, m_u.data() + qsizetype(chromaTop) * chromaWidth + chromaLeft,
                     chromaWidth, chromaRight - chromaLeft, chromaBottom - chromaTop);
            copyRows(v, frame.vStride, m_v.data() + qsizetype(chromaTop) * chromaWidth + chromaLeft,
                     chromaWidth, chromaRight - chromaLeft, chromaBottom - chromaTop);
            const int bytesPerLine = int(m_picture.bytesPerLine());
            // Converts straight from the frame's planes into the picture, 4 bytes per pixel from
            // column left.
            libyuv::I420ToARGBMatrix(y, frame.yStride, u, frame.uStride, v, frame.vStride,
                                     out + qsizetype(top) * bytesPerLine + qsizetype(left) * 4,
                                     bytesPerLine, constants, right - left, bottom - top);
            // The region grows by exactly the rectangles written.
            changed += QRect(left, top, right - left, bottom - top);
        });
    }
    return changed;
}

QRegion PictureCanvas::takeRgb32(QSize size, const std::uint8_t* pixels, int stride) {
    const int width = size.width();
    const int height = size.height();
    // The stride must hold width pixels of 4 bytes each.
    if (width < 1 || height < 1 || !pixels || stride / 4 < width) {
        return {};
    }
    // RGB32 ignores the matrix, so a default one is passed.
    const bool fresh = restart(Kind::rgb32, size, {});
    if (m_picture.isNull()) {
        return {};
    }
    m_changed.assign(size_t((width + kBlock - 1) / kBlock), fresh ? 1 : 0);
    const int bytesPerLine = int(m_picture.bytesPerLine());
    std::uint8_t* out = nullptr;
    QRegion changed;
    for (int top = 0; top < height; top += kBlock) {
        const int bottom = std::min(top + kBlock, height);
        if (!fresh) {
            std::fill(m_changed.begin(), m_changed.end(), 0);
            // The last frame is the picture itself; constBits reads it without taking a writable
            // pointer.
            const std::uint8_t* shown = m_picture.constBits();
            for (int y = top; y < bottom; ++y) {
                // A 16-pixel block is 64 bytes here.
                markRow(pixels + qsizetype(y) * stride, shown + qsizetype(y) * bytesPerLine,
                        width * 4, kBlock * 4, m_changed);
            }
        }
        forEachRun(m_changed, width, [&](int left, int right) {
            if (!out) {
                out = m_picture.bits();
            }
            // RGB32 needs no conversion: the changed run is copied row by row into the picture.
            copyRows(pixels + qsizetype(top) * stride + qsizetype(left) * 4, stride,
                     out + qsizetype(top) * bytesPerLine + qsizetype(left) * 4, bytesPerLine,
                     (right - left) * 4, bottom - top);
            changed += QRect(left, top, right - left, bottom - top);
        });
    }
    return changed;
}

} // namespace kivo::rtc
