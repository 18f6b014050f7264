#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <optional>

class QPainter;

namespace kivo::bench {

// Microseconds on CLOCK_MONOTONIC: one time base for every process on this machine, so a
// host and a viewer in two processes can subtract each other's stamps.
std::int64_t monotonicMicros();

// What one painted frame carries: its number and the moment it was painted.
struct TimeCode {
    std::uint32_t frame = 0;
    // Monotonic microseconds, kept modulo 2^40 (about 12 days) on the picture.
    std::uint64_t micros = 0;

    bool operator==(const TimeCode&) const = default;
};

inline constexpr std::uint64_t kTimeCodeMicrosMask = (std::uint64_t(1) << 40) - 1;

// Microseconds from a time code's stamp to `nowMicros`, across the 2^40 wrap.
std::int64_t elapsedSince(const TimeCode& code, std::int64_t nowMicros);

// A row-major grid of square black/white blocks at a fixed place on the host's screen: a
// white and a black reference block, 32 bits of frame number, 40 bits of time and an 8-bit
// CRC. Blocks this large survive a real-time VP8 encode and a downscale by two; the reader
// samples only block centres and thresholds halfway between the two references.
struct TimeCodeLayout {
    static constexpr int kBits = 2 + 32 + 40 + 8;

    QPoint origin{16, 16};
    int block = 24;
    int columns = 41;

    int rows() const { return (kBits + columns - 1) / columns; }
    // The painted area, including a white margin of half a block all round.
    QRect area() const;
};

// Paints the code (with its margin) in screen coordinates of `layout`.
void paintTimeCode(QPainter& painter, const TimeCodeLayout& layout, const TimeCode& code);

// Reads the code from a frame of the screen that `layout` refers to. `screenSize` is that
// screen's size in pixels; the frame may be scaled from it. nullopt when the references
// have no contrast or the CRC does not match (a torn or smeared frame).
std::optional<TimeCode> readTimeCode(const QImage& frame, const TimeCodeLayout& layout,
                                     QSize screenSize);

// The same on a raw 32-bit BGRx/RGBx frame as a decoder hands it out (no copy).
std::optional<TimeCode> readTimeCode(const uchar* pixels, int width, int height, int stride,
                                     const TimeCodeLayout& layout, QSize screenSize);

// The same on the luma plane of a planar YUV frame (the encoder's input, the decoder's
// output).
std::optional<TimeCode> readTimeCodeLuma(const uchar* luma, int width, int height, int stride,
                                         const TimeCodeLayout& layout, QSize screenSize);

} // namespace kivo::bench
