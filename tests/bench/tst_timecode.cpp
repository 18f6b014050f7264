/*
 * Checks that a frame time code survives the trip from painter to reader: screenWith paints a code
 * onto a plain screen, roundTrip then degrades it by scaling, blurring and a low-quality JPEG pass
 * as its data row asks, and readTimeCode must return the exact frame and micros. Other cases
 * expect nothing back from a flat or null image, never a mixed code from a torn frame, correct
 * elapsedSince results across the counter wrap, and fixed percentiles and counts from Summary::of.
 */
#include "Stats.h"
#include "TimeCode.h"

#include <QBuffer>
#include <QPainter>
#include <QTest>

using kivo::bench::TimeCode;
using kivo::bench::TimeCodeLayout;

namespace {

// The solid fill leaves the painted code as the only pattern in the frame.
QImage screenWith(const TimeCode& code, const TimeCodeLayout& layout, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x3a, 0x5f, 0x8a));
    QPainter painter(&image);
    kivo::bench::paintTimeCode(painter, layout, code);
    return image;
}

// A lossy round trip at a low quality, the closest a unit test gets to a real-time encode.
QImage jpegRoundTrip(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // If the save fails, the buffer stays empty and fromData gives a null image, which
    // frameWithoutCodeIsRejected shows is read as no code.
    image.save(&buffer, "JPEG", quality);
    return QImage::fromData(bytes, "JPEG");
}

} // namespace

class TestTimeCode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("jpegQuality"); // 0: no degradation
        QTest::addColumn<bool>("blur");
        // In rows where frame differs from screen the image is shrunk after painting, e.g.
        // 1920x1080 to 960x540 halves every block the reader has to find.
        QTest::newRow("720p exact") << QSize(1280, 720) << QSize(1280, 720) << 0 << false;
        QTest::newRow("1080p jpeg 20") << QSize(1920, 1080) << QSize(1920, 1080) << 20 << false;
        QTest::newRow("1080p jpeg 5 + blur") << QSize(1920, 1080) << QSize(1920, 1080) << 5 << true;
        QTest::newRow("1080p scaled to half")
            << QSize(1920, 1080) << QSize(960, 540) << 15 << false;
        QTest::newRow("720p scaled to 0.75") << QSize(1280, 720) << QSize(960, 540) << 10 << true;
    }
    void roundTrip() {
        QFETCH(QSize, screen);
        QFETCH(QSize, frame);
        QFETCH(int, jpegQuality);
        QFETCH(bool, blur);
        const TimeCodeLayout layout;
        // The zero and largest values put every bit of both fields in both states; the rest mix
        // bits within each field.
        const TimeCode codes[] = {{0, 0},
                                  {1, 1},
                                  {0xffffffffU, kivo::bench::kTimeCodeMicrosMask},
                                  {123456, 987654321012ULL},
                                  {0xa5a5a5a5U, 0x5a5a5a5a5aULL}};
        for (const TimeCode& code : codes) {
            QImage image = screenWith(code, layout, screen);
            if (frame != screen) {
                // The steps run in a fixed order: resize first, then blur, then the lossy encode,
                // so every degradation applies to the frame at its final size.
                image = image.scaled(frame, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            if (blur) {
                // Smear block edges the way a decoder's loop filter does.
                image = image.scaled(frame / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .scaled(frame, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            if (jpegQuality > 0) {
                image = jpegRoundTrip(image, jpegQuality);
            }
            // The reader gets the size the code was painted at, not the frame's size, so it can
            // place the layout on a scaled frame.
            const auto read = kivo::bench::readTimeCode(image, layout, screen);
            // The failure message names the frame number of the code that was lost.
            QVERIFY2(read.has_value(), qPrintable(QString::number(code.frame)));
            QCOMPARE(read->frame, code.frame);
            QCOMPARE(read->micros, code.micros);
        }
    }

    void frameWithoutCodeIsRejected() {
        const TimeCodeLayout layout;
        QImage flat(1280, 720, QImage::Format_RGB32);
        flat.fill(Qt::gray);
        QVERIFY(!kivo::bench::readTimeCode(flat, layout, flat.size()).has_value());
        QVERIFY(!kivo::bench::readTimeCode(QImage(), layout, flat.size()).has_value());
    }

    void tornFrameFailsTheCrc() {
        // The top row from one frame and the bottom row from the next, as a capture that
        // races the painter would see it.
        const TimeCodeLayout layout;
        const QSize screen(1280, 720);
        const QImage a = screenWith({1000, 5000000}, layout, screen);
        const QImage b = screenWith({1001, 5004000}, layout, screen);
        QImage torn = a.copy();
        QPainter painter(&torn);
        // Everything from one block below the code's top edge downward comes from the next frame.
        const int split = layout.origin.y() + layout.block;
        // The source rectangle runs past the bottom of b and is clipped, so the whole lower part
        // of the screen is replaced.
        painter.drawImage(QPoint(0, split), b, QRect(0, split, screen.width(), screen.height()));
        painter.end();
        const auto read = kivo::bench::readTimeCode(torn, layout, screen);
        const TimeCode first{1000, 5000000};
        const TimeCode second{1001, 5004000};
        // Reading nothing or either whole code passes; only a code mixed from the two frames
        // fails.
        QVERIFY(!read.has_value() || *read == first || *read == second);
    }

    void elapsedAcrossTheWrap() {
        using kivo::bench::elapsedSince;
        const auto mask = kivo::bench::kTimeCodeMicrosMask;
        // The plain case is 3500 - 1000 = 2500; in the wrap case the stamp is 100 µs before the
        // wrap and the reading 400 µs after it, so 500.
        QCOMPARE(elapsedSince(TimeCode{0, 1000}, 3500), 2500);
        // The stamp was taken just before the 40-bit counter wrapped, the reading just after.
        QCOMPARE(elapsedSince(TimeCode{0, mask - 99}, std::int64_t(mask + 1) + 400), 500);
        // A stamp slightly ahead of the reading is a small negative, not twelve days.
        QCOMPARE(elapsedSince(TimeCode{0, 2000}, 1900), -100);
    }

    void percentiles_data() {
        QTest::addColumn<QList<double>>("samples");
        QTest::addColumn<double>("p50");
        QTest::addColumn<double>("p95");
        QTest::addColumn<double>("p99");
        QList<double> hundred;
        // The samples are added from 100 down to 1, so the percentiles cannot come out right
        // without sorting.
        for (int i = 100; i >= 1; --i) {
            hundred.append(i);
        }
        // For the values 1..100 each expected percentile equals its own rank: p50 is 50, p95 is
        // 95, p99 is 99.
        QTest::newRow("1..100 unsorted") << hundred << 50.0 << 95.0 << 99.0;
        QTest::newRow("one sample") << QList<double>{7} << 7.0 << 7.0 << 7.0;
        // An empty sample list gives zero for every percentile and a count of zero.
        QTest::newRow("none") << QList<double>{} << 0.0 << 0.0 << 0.0;
    }
    void percentiles() {
        QFETCH(QList<double>, samples);
        const auto s =
            kivo::bench::Summary::of(std::vector<double>(samples.begin(), samples.end()));
        QTEST(s.p50, "p50");
        QTEST(s.p95, "p95");
        QTEST(s.p99, "p99");
        QCOMPARE(s.count, samples.size());
    }
};

QTEST_GUILESS_MAIN(TestTimeCode)
#include "tst_timecode.moc"
