// The renderer's picture: what a frame changed, per 16x16 block, and the colours it reads.

#include "rtc/PictureCanvas.h"

#include <QTest>

#include <vector>

using kivo::rtc::PictureCanvas;

namespace {

// An I420 frame the test owns: mid grey, with `patch` given other luma and chroma.
struct I420 {
    // Chroma planes are half the luma size, rounded up, so a 61x47 frame gets 31x24 chroma
    // samples; the default empty QRect has bottom below top, so the patch loops never run and the
    // frame stays uniform grey.
    I420(QSize size, QRect patch = {}, bool chromaOnly = false)
        : size(size), chromaWidth((size.width() + 1) / 2),
          y(size_t(size.width()) * size_t(size.height()), 128),
          u(size_t(chromaWidth) * size_t((size.height() + 1) / 2), 128), v(u.size(), 128) {
        for (int row = patch.top(); row <= patch.bottom(); ++row) {
            for (int column = patch.left(); column <= patch.right(); ++column) {
                if (!chromaOnly) {
                    y[size_t(row * size.width() + column)] = 200;
                }
                // Each chroma sample covers a 2x2 block of luma, hence the halved row and column;
                // a patch starting on an odd pixel still recolours the sample it shares with its
                // neighbour.
                u[size_t(row / 2 * chromaWidth + column / 2)] = 60;
                v[size_t(row / 2 * chromaWidth + column / 2)] = 180;
            }
        }
    }
    // The frame points into this object's vectors, so it is valid only while the I420 lives;
    // strides equal the plane widths, with no padding.
    PictureCanvas::I420Frame frame() const {
        return {size, y.data(), u.data(), v.data(), size.width(), chromaWidth, chromaWidth};
    }

    QSize size;
    int chromaWidth;
    // Members are built in declaration order, and the constructor sizes u from chromaWidth, so
    // chromaWidth must stay declared before the planes.
    std::vector<std::uint8_t> y, u, v;
};

} // namespace

class TestPictureCanvas : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changedBlocks_data();
    void changedBlocks();
    void coloursFollowTheMatrix_data();
    void coloursFollowTheMatrix();
    void badFramesAreIgnored();
};

// The expected region is the union of 16x16 blocks the patch touches, clipped to the frame: pixel
// (60, 46) of 61x47 falls in the block at (48, 32), which is only 13 wide and 15 high.
void TestPictureCanvas::changedBlocks_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("patch");
    QTest::addColumn<bool>("chromaOnly");
    QTest::addColumn<bool>("rgb");
    QTest::addColumn<QRegion>("changed");
    QTest::newRow("inside one block")
        << QSize(64, 48) << QRect(20, 20, 3, 3) << false << false << QRegion(16, 16, 16, 16);
    // Columns 30 to 33 straddle the edge at 32, so blocks 1 and 2 of the top row change: x 16,
    // width 32.
    QTest::newRow("across a block edge")
        << QSize(64, 48) << QRect(30, 10, 4, 4) << false << false << QRegion(16, 0, 32, 16);
    QTest::newRow("two rows of blocks")
        << QSize(64, 48) << QRect(40, 14, 2, 4) << false << false << QRegion(32, 0, 16, 32);
    QTest::newRow("last pixel of an odd size")
        << QSize(61, 47) << QRect(60, 46, 1, 1) << false << false << QRegion(48, 32, 13, 15);
    // Only chroma differs here: luma is untouched, yet the block at (0, 32) must still be
    // reported.
    QTest::newRow("colour alone") << QSize(64, 48) << QRect(10, 40, 2, 2) << true << false
                                  << QRegion(0, 32, 16, 16);
    // No patch, so the second frame equals the first and nothing changes.
    QTest::newRow("nothing") << QSize(64, 48) << QRect() << false << false << QRegion();
    QTest::newRow("rgb, inside one block")
        << QSize(64, 48) << QRect(50, 3, 2, 2) << false << true << QRegion(48, 0, 16, 16);
    QTest::newRow("rgb, odd size")
        << QSize(61, 47) << QRect(0, 46, 61, 1) << false << true << QRegion(0, 32, 61, 15);
}

void TestPictureCanvas::changedBlocks() {
    QFETCH(QSize, size);
    QFETCH(QRect, patch);
    QFETCH(bool, chromaOnly);
    QFETCH(bool, rgb);
    QFETCH(QRegion, changed);
    PictureCanvas canvas;
    PictureCanvas fresh;
    QRegion first;
    QRegion second;
    QImage expected;
    if (rgb) {
        QImage before(size, QImage::Format_RGB32);
        before.fill(QColor(30, 60, 90));
        QImage after = before;
        after.fill(QColor(30, 60, 90));
        for (int row = patch.top(); row <= patch.bottom(); ++row) {
            for (int column = patch.left(); column <= patch.right(); ++column) {
                after.setPixelColor(column, row, QColor(250, 10, 10));
            }
        }
        first = canvas.takeRgb32(size, before.constBits(), int(before.bytesPerLine()));
        second = canvas.takeRgb32(size, after.constBits(), int(after.bytesPerLine()));
        expected = after;
    } else {
        const I420 before(size);
        const I420 after(size, patch, chromaOnly);
        first = canvas.takeI420(before.frame());
        second = canvas.takeI420(after.frame());
        // A separate canvas converts the whole changed frame at once, giving the reference picture
        // the incremental canvas must match.
        fresh.takeI420(after.frame());
        expected = fresh.picture();
    }
    // The first frame on an empty canvas counts as changed everywhere.
    QCOMPARE(first, QRegion(0, 0, size.width(), size.height()));
    QCOMPARE(second, changed);
    // Converting only what changed leaves the same picture as converting the whole frame.
    QCOMPARE(canvas.picture(), expected);
}

void TestPictureCanvas::coloursFollowTheMatrix_data() {
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::addColumn<bool>("bt709");
    QTest::addColumn<bool>("fullRange");
    QTest::addColumn<QColor>("colour");
    // (40, 200, 220) as the sender writes it, BT.601 limited range.
    QTest::newRow("bt601 limited") << 148 << 160 << 56 << false << false << QColor(40, 200, 220);
    QTest::newRow("bt601 limited, black") << 16 << 128 << 128 << false << false << QColor(0, 0, 0);
    QTest::newRow("bt601 limited, white")
        << 235 << 128 << 128 << false << false << QColor(255, 255, 255);
    // The same colour gives different Y, U and V under BT.709 and under full range, so each row
    // checks that the chosen matrix is applied.
    QTest::newRow("bt709 limited") << 160 << 153 << 57 << true << false << QColor(40, 200, 220);
    QTest::newRow("bt601 full") << 154 << 165 << 46 << false << true << QColor(40, 200, 220);
}

void TestPictureCanvas::coloursFollowTheMatrix() {
    QFETCH(int, y);
    QFETCH(int, u);
    QFETCH(int, v);
    QFETCH(bool, bt709);
    QFETCH(bool, fullRange);
    QFETCH(QColor, colour);
    // Every pixel carries the same sample values, so reading pixel (1, 1) stands for the whole
    // picture; a tolerance of 2 per channel allows for rounding.
    I420 frame(QSize(4, 4));
    std::fill(frame.y.begin(), frame.y.end(), std::uint8_t(y));
    std::fill(frame.u.begin(), frame.u.end(), std::uint8_t(u));
    std::fill(frame.v.begin(), frame.v.end(), std::uint8_t(v));
    PictureCanvas canvas;
    canvas.takeI420(frame.frame(), {bt709, fullRange});
    const QColor seen = canvas.picture().pixelColor(1, 1);
    QVERIFY2(std::abs(seen.red() - colour.red()) <= 2 &&
                 std::abs(seen.green() - colour.green()) <= 2 &&
                 std::abs(seen.blue() - colour.blue()) <= 2,
             qPrintable(seen.name()));
}

void TestPictureCanvas::badFramesAreIgnored() {
    PictureCanvas canvas;
    I420 frame(QSize(32, 32));
    PictureCanvas::I420Frame shortRows = frame.frame();
    // A 32-wide frame needs chroma rows of 16 bytes; a stride of 15 is too short and the frame
    // must be refused.
    shortRows.uStride = 15;
    QVERIFY(canvas.takeI420(shortRows).isEmpty());
    PictureCanvas::I420Frame empty = frame.frame();
    empty.size = QSize(0, 32);
    QVERIFY(canvas.takeI420(empty).isEmpty());
    std::vector<std::uint8_t> pixels(32 * 4 * 32);
    // 32 RGB32 pixels take 128 bytes a row, so a stride of 124 is refused as well.
    QVERIFY(canvas.takeRgb32(QSize(32, 32), pixels.data(), 32 * 4 - 4).isEmpty());
    // None of the three frames was taken, so the canvas still has no picture.
    QVERIFY(canvas.picture().isNull());
    // A new size starts over: all of it counts as changed.
    QCOMPARE(canvas.takeI420(frame.frame()), QRegion(0, 0, 32, 32));
    const I420 larger(QSize(48, 32));
    // The content is the same grey, but the size changed from 32x32 to 48x32, so the whole frame
    // counts as changed.
    QCOMPARE(canvas.takeI420(larger.frame()), QRegion(0, 0, 48, 32));
}

QTEST_GUILESS_MAIN(TestPictureCanvas)
#include "tst_picturecanvas.moc"
