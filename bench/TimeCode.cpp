/*
 * Paints a frame number and a monotonic stamp as a grid of black and white blocks, and reads them
 * back from captured, encoded or decoded pixels. encode lays out a white and a black reference
 * bit, then the frame and time bits most significant first, then a CRC over those data bits.
 * paintTimeCode whitens the whole area and blacks out each false block. readCode samples the
 * middle of each block, thresholds it halfway between the two references, checks the CRC and
 * rebuilds both fields; the public readers only choose 4 bytes or 1 byte per pixel. elapsedSince
 * subtracts stamps modulo 2^40, the same width the picture carries.
 */
#include "TimeCode.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <ctime>

namespace kivo::bench {

namespace {

constexpr int kFrameBits = 32;
constexpr int kTimeBits = 40;
constexpr int kCrcBits = 8;
// 72 data bits; with the 2 references and 8 CRC bits they fill kBits, 82 blocks.
constexpr int kDataBits = kFrameBits + kTimeBits;

using Bits = std::array<bool, TimeCodeLayout::kBits>;

// A shift register fed one bit per step: the bit leaving the top is compared with the input bit,
// and a mismatch XORs in 0x07.
std::uint8_t crc8(const bool* bits, int count) {
    // CRC-8/ATM (polynomial x^8 + x^2 + x + 1), bit by bit.
    std::uint8_t crc = 0;
    for (int i = 0; i < count; ++i) {
        const bool top = (crc & 0x80) != 0;
        crc = static_cast<std::uint8_t>(crc << 1);
        if (top != bits[i]) {
            crc ^= 0x07;
        }
    }
    return crc;
}

Bits encode(const TimeCode& code) {
    Bits bits{};
    bits[0] = true;  // white reference
    bits[1] = false; // black reference
    bool* data = bits.data() + 2;
    for (int i = 0; i < kFrameBits; ++i) {
        // Most significant bit first: frame 5 sets data[29] and data[31].
        data[i] = ((code.frame >> (kFrameBits - 1 - i)) & 1U) != 0;
    }
    // Only the low 40 bits are painted, the same modulus elapsedSince works in.
    const std::uint64_t micros = code.micros & kTimeCodeMicrosMask;
    for (int i = 0; i < kTimeBits; ++i) {
        data[kFrameBits + i] = ((micros >> (kTimeBits - 1 - i)) & 1U) != 0;
    }
    // The CRC covers the frame and time bits but not the references, and readCode recomputes it
    // over the same 72-bit span.
    const std::uint8_t crc = crc8(data, kDataBits);
    for (int i = 0; i < kCrcBits; ++i) {
        data[kDataBits + i] = ((crc >> (kCrcBits - 1 - i)) & 1U) != 0;
    }
    return bits;
}

QRect blockRect(const TimeCodeLayout& layout, int index) {
    // With 41 columns, index 41 is row 1, column 0, and the 82 bits fill exactly two rows.
    const int row = index / layout.columns;
    const int column = index % layout.columns;
    return {layout.origin.x() + column * layout.block, layout.origin.y() + row * layout.block,
            layout.block, layout.block};
}

// Mean luma over the middle third of one block, in frame pixels.
// `bytesPerPixel` 4: a 32-bit BGRx/RGBx picture, whose first three channels are averaged;
// 1: one luma plane.
int sampleBlock(const uchar* pixels, int width, int height, int stride, int bytesPerPixel,
                const QRect& screenBlock, double scaleX, double scaleY) {
    // The block's centre in frame pixels; the scale maps screen coordinates onto a scaled frame,
    // so at 0.5 a 24-pixel block is 12 frame pixels wide.
    const double cx = (screenBlock.x() + screenBlock.width() / 2.0) * scaleX;
    const double cy = (screenBlock.y() + screenBlock.height() / 2.0) * scaleY;
    // A sixth of the scaled width on each side spans the middle third: 12 frame pixels give half
    // 2, a 5 by 5 square.
    const int half = std::max(0, static_cast<int>(screenBlock.width() * scaleX / 6.0));
    // Clamping keeps a block near the frame's edge inside the picture.
    const int x0 = std::clamp(static_cast<int>(cx) - half, 0, width - 1);
    const int x1 = std::clamp(static_cast<int>(cx) + half, 0, width - 1);
    const int y0 = std::clamp(static_cast<int>(cy) - half, 0, height - 1);
    const int y1 = std::clamp(static_cast<int>(cy) + half, 0, height - 1);
    long sum = 0;
    long count = 0;
    for (int y = y0; y <= y1; ++y) {
        const uchar* line = pixels + static_cast<qsizetype>(y) * stride;
        for (int x = x0; x <= x1; ++x) {
            const uchar* p = line + x * bytesPerPixel;
            if (bytesPerPixel == 1) {
                sum += p[0];
                ++count;
                continue;
            }
            // Channel order does not matter for a black/white picture: take the mean.
            sum += p[0] + p[1] + p[2];
            count += 3;
        }
    }
    return count > 0 ? static_cast<int>(sum / count) : 0;
}

} // namespace

std::int64_t monotonicMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t elapsedSince(const TimeCode& code, std::int64_t nowMicros) {
    // Both values are cut to 40 bits; the unsigned subtraction, masked again, gives the forward
    // distance even when `now` has wrapped past zero.
    const std::uint64_t now = static_cast<std::uint64_t>(nowMicros) & kTimeCodeMicrosMask;
    std::uint64_t delta = (now - code.micros) & kTimeCodeMicrosMask;
    // A stamp slightly ahead of `now` (clock read later than the frame) reads as negative.
    if (delta > (kTimeCodeMicrosMask >> 1)) {
        // For a stamp of 100 and a now of 90, delta is 2^40 - 10 and this returns -10.
        return -static_cast<std::int64_t>((kTimeCodeMicrosMask + 1) - delta);
    }
    return static_cast<std::int64_t>(delta);
}

QRect TimeCodeLayout::area() const {
    // With the default 24-pixel block the area grows by 12 pixels on every side.
    const int margin = block / 2;
    return QRect(origin, QSize(columns * block, rows() * block))
        .adjusted(-margin, -margin, margin, margin);
}

void paintTimeCode(QPainter& painter, const TimeCodeLayout& layout, const TimeCode& code) {
    // Clearing the whole area to white first means only false bits need painting, and it also
    // covers the code painted before.
    painter.fillRect(layout.area(), Qt::white);
    const Bits bits = encode(code);
    for (int i = 0; i < TimeCodeLayout::kBits; ++i) {
        if (!bits[i]) {
            painter.fillRect(blockRect(layout, i), Qt::black);
        }
    }
}

namespace {

std::optional<TimeCode> readCode(const uchar* pixels, int width, int height, int stride,
                                 int bytesPerPixel, const TimeCodeLayout& layout,
                                 QSize screenSize) {
    // Without a screen size there is nothing to scale by, so the division below never sees a zero.
    if (pixels == nullptr || width <= 0 || height <= 0 || screenSize.isEmpty()) {
        return std::nullopt;
    }
    const double scaleX = static_cast<double>(width) / screenSize.width();
    const double scaleY = static_cast<double>(height) / screenSize.height();
    std::array<int, TimeCodeLayout::kBits> luma{};
    for (int i = 0; i < TimeCodeLayout::kBits; ++i) {
        luma[i] = sampleBlock(pixels, width, height, stride, bytesPerPixel, blockRect(layout, i),
                              scaleX, scaleY);
    }
    const int white = luma[0];
    const int black = luma[1];
    // At least 64 levels between the references, or the frame is taken to carry no readable code.
    if (white - black < 64) {
        return std::nullopt;
    }
    // White 230 and black 20 give a threshold of 125; a block reads true only above it.
    const int threshold = (white + black) / 2;
    Bits bits{};
    for (int i = 0; i < TimeCodeLayout::kBits; ++i) {
        bits[i] = luma[i] > threshold;
    }
    const bool* data = bits.data() + 2;
    std::uint8_t crc = 0;
    // The stored CRC is reassembled most significant bit first, the order encode wrote it in.
    for (int i = 0; i < kCrcBits; ++i) {
        crc = static_cast<std::uint8_t>((crc << 1) | (data[kDataBits + i] ? 1 : 0));
    }
    if (crc != crc8(data, kDataBits)) {
        return std::nullopt;
    }
    TimeCode code;
    // Both fields are rebuilt in the order encode wrote them, frame before time.
    for (int i = 0; i < kFrameBits; ++i) {
        code.frame = (code.frame << 1) | (data[i] ? 1U : 0U);
    }
    for (int i = 0; i < kTimeBits; ++i) {
        code.micros = (code.micros << 1) | (data[kFrameBits + i] ? 1U : 0U);
    }
    return code;
}

} // namespace

std::optional<TimeCode> readTimeCode(const uchar* pixels, int width, int height, int stride,
                                     const TimeCodeLayout& layout, QSize screenSize) {
    return readCode(pixels, width, height, stride, 4, layout, screenSize);
}

std::optional<TimeCode> readTimeCodeLuma(const uchar* luma, int width, int height, int stride,
                                         const TimeCodeLayout& layout, QSize screenSize) {
    return readCode(luma, width, height, stride, 1, layout, screenSize);
}

std::optional<TimeCode> readTimeCode(const QImage& frame, const TimeCodeLayout& layout,
                                     QSize screenSize) {
    if (frame.isNull()) {
        return std::nullopt;
    }
    // Other depths are converted to RGB32 so sampleBlock can read 4 bytes per pixel; the converted
    // copy lives until the read returns.
    if (frame.depth() != 32) {
        const QImage converted = frame.convertToFormat(QImage::Format_RGB32);
        return readTimeCode(converted.constBits(), converted.width(), converted.height(),
                            static_cast<int>(converted.bytesPerLine()), layout, screenSize);
    }
    return readTimeCode(frame.constBits(), frame.width(), frame.height(),
                        static_cast<int>(frame.bytesPerLine()), layout, screenSize);
}

} // namespace kivo::bench
