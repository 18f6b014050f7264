#include "rtc/RegionMap.h"

#include <QTest>

using namespace kivo::rtc;

namespace {

// Blocks as "x,y" of the blocks set, row by row.
QStringList setBlocks(const RegionMap& map, const std::vector<uint8_t>& blocks) {
    QStringList set;
    for (int row = 0; row < map.rows(); ++row) {
        for (int column = 0; column < map.columns(); ++column) {
            if (blocks[size_t(row * map.columns() + column)]) {
                set << QStringLiteral("%1,%2").arg(column).arg(row);
            }
        }
    }
    return set;
}

} // namespace

class TstRegionMap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changedRectangles_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QList<QRect>>("rects");
        QTest::addColumn<QRect>("aligned"); // of the first rectangle
        QTest::addColumn<QStringList>("blocks");
        // A 50x40 picture: 4x3 blocks, the last column and row partly outside.
        const QSize picture(50, 40);
        QTest::newRow("inside one block")
            << picture << QList<QRect>{{3, 3, 4, 4}} << QRect(0, 0, 16, 16) << QStringList{"0,0"};
        QTest::newRow("across block edges")
            << picture << QList<QRect>{{15, 15, 2, 2}} << QRect(0, 0, 32, 32)
            << QStringList{"0,0", "1,0", "0,1", "1,1"};
        QTest::newRow("at the partial edge")
            << picture << QList<QRect>{{49, 39, 1, 1}} << QRect(48, 32, 2, 8) << QStringList{"3,2"};
        QTest::newRow("larger than the picture")
            << picture << QList<QRect>{{-100, -100, 1000, 1000}} << QRect(0, 0, 50, 40)
            << QStringList{"0,0", "1,0", "2,0", "3,0", "0,1", "1,1",
                           "2,1", "3,1", "0,2", "1,2", "2,2", "3,2"};
        QTest::newRow("outside") << picture << QList<QRect>{{50, 0, 10, 10}, {-20, -20, 20, 20}}
                                 << QRect() << QStringList{};
        QTest::newRow("empty and negative")
            << picture << QList<QRect>{{10, 10, 0, 0}, {10, 10, -5, -5}} << QRect()
            << QStringList{};
        QTest::newRow("two apart, one hanging out")
            << picture << QList<QRect>{{0, 0, 1, 1}, {40, 20, 100, 100}} << QRect(0, 0, 16, 16)
            << QStringList{"0,0", "2,1", "3,1", "2,2", "3,2"};
        QTest::newRow("no picture")
            << QSize(0, 0) << QList<QRect>{{0, 0, 10, 10}} << QRect() << QStringList{};
    }
    void changedRectangles() {
        QFETCH(QSize, picture);
        QFETCH(QList<QRect>, rects);
        QFETCH(QRect, aligned);
        QFETCH(QStringList, blocks);
        const RegionMap map(picture);
        QCOMPARE(map.blockAligned(rects.first()), aligned);
        const std::vector<QRect> list(rects.begin(), rects.end());
        QCOMPARE(setBlocks(map, map.blocksOf(list)), blocks);
    }

    // The top-off: changed blocks come back in raster order from where the last share
    // ended, in shares of a third of what waits (at least a row), each block twice; blocks
    // a frame codes anyway are skipped; then nothing is left.
    void topOffOrder_data() {
        QTest::addColumn<QStringList>("changed"); // blocks marked coded first
        QTest::addColumn<QStringList>("exclude"); // coded anyway by the first top-off frame
        QTest::addColumn<QList<QStringList>>("shares");
        QTest::newRow("one block")
            << QStringList{"1,1"} << QStringList{} << QList<QStringList>{{"1,1"}, {"1,1"}};
        QTest::newRow("less than a row: one share per pass")
            << QStringList{"0,0", "3,2"} << QStringList{}
            << QList<QStringList>{{"0,0", "3,2"}, {"0,0", "3,2"}};
        QTest::newRow("the whole picture: rows in order, twice")
            << QStringList{"*"} << QStringList{}
            << QList<QStringList>{{"0,0", "1,0", "2,0", "3,0"}, {"0,1", "1,1", "2,1", "3,1"},
                                  {"0,2", "1,2", "2,2", "3,2"}, {"0,0", "1,0", "2,0", "3,0"},
                                  {"0,1", "1,1", "2,1", "3,1"}, {"0,2", "1,2", "2,2", "3,2"}};
        QTest::newRow("a block coded anyway is not taken")
            << QStringList{"0,0", "1,0"} << QStringList{"0,0"}
            << QList<QStringList>{{"1,0"}, {"0,0", "1,0"}, {"0,0"}};
    }
    void topOffOrder() {
        QFETCH(QStringList, changed);
        QFETCH(QStringList, exclude);
        QFETCH(QList<QStringList>, shares);
        RegionMap map(QSize(50, 40));
        const auto blocksOf = [&](const QStringList& names) {
            std::vector<uint8_t> blocks(size_t(map.blockCount()), 0);
            for (const QString& name : names) {
                const auto parts = name.split(u',');
                blocks[size_t(parts[1].toInt() * map.columns() + parts[0].toInt())] = 1;
            }
            return blocks;
        };
        if (changed == QStringList{"*"}) {
            map.markAllCoded();
        } else {
            map.markCoded(blocksOf(changed));
        }
        QList<QStringList> taken;
        for (int frame = 0; map.topOffPending() && frame < 20; ++frame) {
            taken << setBlocks(
                map, map.takeTopOff(frame == 0 ? blocksOf(exclude) : std::vector<uint8_t>{}));
        }
        QCOMPARE(taken, shares);
        QVERIFY(!map.topOffPending());
        QCOMPARE(setBlocks(map, map.takeTopOff()), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TstRegionMap)
#include "tst_regionmap.moc"
