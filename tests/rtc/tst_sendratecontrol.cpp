#include "rtc/SendRateControl.h"

#include <QTest>

using namespace kivo::rtc;

class TstSendRateControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneReport_data() {
        QTest::addColumn<double>("loss");
        QTest::addColumn<qint64>("before");
        QTest::addColumn<qint64>("after");
        // Range 1–10 Mbit/s.
        QTest::newRow("heavy loss cuts by half the loss")
            << 0.40 << qint64(8'000'000) << qint64(6'400'000);
        QTest::newRow("just over 10 % cuts") << 0.11 << qint64(8'000'000) << qint64(7'560'000);
        QTest::newRow("between 2 and 10 % holds") << 0.05 << qint64(8'000'000) << qint64(8'000'000);
        QTest::newRow("clean path grows 8 %") << 0.0 << qint64(5'000'000) << qint64(5'400'000);
        QTest::newRow("growth stops at the maximum")
            << 0.0 << qint64(9'900'000) << qint64(10'000'000);
        QTest::newRow("cut stops at the minimum") << 1.0 << qint64(1'500'000) << qint64(1'000'000);
        QTest::newRow("a nonsense fraction counts as total loss")
            << 7.0 << qint64(4'000'000) << qint64(2'000'000);
    }
    void oneReport() {
        QFETCH(double, loss);
        QFETCH(qint64, before);
        QFETCH(qint64, after);
        SendRateControl control;
        control.configure(1'000'000, 10'000'000, QStringLiteral("balanced"));
        control.setTarget(before);
        QCOMPARE(control.target(), before);
        control.onReport(loss, std::nullopt, 1.0);
        QCOMPARE(control.target(), after);
    }

    void rangeChanges() {
        SendRateControl control;
        control.configure(1'000'000, 10'000'000, QString());
        QCOMPARE(control.target(), qint64(10'000'000));
        control.configure(1'000'000, 20'000'000, QString()); // at the ceiling: follows it
        QCOMPARE(control.target(), qint64(20'000'000));
        control.onReport(0.5, std::nullopt, 1.0);            // congestion: 15 Mbit/s
        control.configure(1'000'000, 30'000'000, QString()); // keeps what the path allowed
        QCOMPARE(control.target(), qint64(15'000'000));
        control.configure(1'000'000, 4'000'000, QString()); // a lower ceiling caps it
        QCOMPARE(control.target(), qint64(4'000'000));
    }

    void overuseByDelay() {
        SendRateControl control;
        control.configure(1'000'000, 10'000'000, QStringLiteral("balanced"));
        control.onReport(0.0, 0.020, 1.0); // lowest round trip so far; at the maximum
        QCOMPARE(control.target(), qint64(10'000'000));
        control.onReport(0.04, 0.030, 1.0); // within the margin: holds
        QCOMPARE(control.target(), qint64(10'000'000));
        control.onReport(0.04, 0.080, 1.0); // a queue: 85 % of what got through
        QCOMPARE(control.target(), qint64(8'160'000));
    }

    // A bottleneck of 3 Mbit/s under a 20 Mbit/s maximum, as a token bucket: what does not
    // fit queues (up to 50 ms, adding to the round trip) and then is lost.
    void settlesUnderALimitedPath() {
        SendRateControl control;
        control.configure(512'000, 20'000'000, QStringLiteral("balanced"));
        const double capacity = 3'000'000;
        const double baseRtt = 0.020;
        double queuedBits = 0;
        int firstUnder = -1;
        double sumLate = 0;
        for (int second = 0; second < 40; ++second) {
            const double sent = double(control.target());
            queuedBits = std::max(0.0, queuedBits + sent - capacity);
            const double queueLimit = 0.050 * capacity;
            const double lost = std::max(0.0, queuedBits - queueLimit);
            queuedBits = std::min(queuedBits, queueLimit);
            control.onReport(lost / sent, baseRtt + queuedBits / capacity, 1.0);
            if (firstUnder < 0 && control.target() <= capacity) {
                firstUnder = second + 1;
            }
            if (second >= 20) {
                sumLate += double(control.target());
            }
        }
        QVERIFY2(firstUnder > 0 && firstUnder <= 10, qPrintable(QString::number(firstUnder)));
        // It probes upwards and is pushed back: on average under the limit, not far below.
        const double meanLate = sumLate / 20;
        QVERIFY2(meanLate <= capacity && meanLate >= 0.6 * capacity,
                 qPrintable(QString::number(meanLate)));
    }

    void frameRateGivesWayOnlyWhenBalanced() {
        SendRateControl balanced;
        balanced.configure(100'000, 8'000'000, QStringLiteral("balanced"));
        QCOMPARE(balanced.frameRateFactor(), 1.0);
        while (balanced.target() > 2'000'000) {
            balanced.onReport(0.5, std::nullopt, 1.0);
        }
        QVERIFY(balanced.frameRateFactor() < 1.0);
        QVERIFY(balanced.frameRateFactor() >= 0.5);

        SendRateControl resolution;
        resolution.configure(100'000, 8'000'000, QStringLiteral("maintain-resolution"));
        while (resolution.target() > 2'000'000) {
            resolution.onReport(0.5, std::nullopt, 1.0);
        }
        QCOMPARE(resolution.frameRateFactor(), 1.0);
    }
};

QTEST_GUILESS_MAIN(TstSendRateControl)
#include "tst_sendratecontrol.moc"
