#include "rtc/FrameRateCap.h"

#include <QTest>

using namespace kivo::rtc;

namespace {

// Offers a frame at each time (µs) and sends it when the cap lets it go at once; returns
// how many went.
int sentAtOnce(FrameRateCap& cap, const QList<qint64>& times) {
    int sent = 0;
    for (qint64 t : times) {
        if (cap.waitUs(t) == 0) {
            cap.sent(t);
            ++sent;
        }
    }
    return sent;
}

} // namespace

class TstFrameRateCap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void repaintsWanderingAroundTheCapGoAtOnce() {
        // 60 Hz repaints whose gaps wander between 12 and 21.3 ms: a minimum gap of one
        // interval would hold every short one.
        FrameRateCap cap;
        cap.setFramerate(60);
        QList<qint64> times;
        qint64 t = 1'000'000;
        for (int i = 0; i < 120; ++i) {
            times << t;
            t += i % 2 ? 21'334 : 12'000;
        }
        QCOMPARE(sentAtOnce(cap, times), 120);
    }

    void aFasterSourceGetsNoMoreThanTheCap() {
        FrameRateCap cap;
        cap.setFramerate(60);
        QList<qint64> times;
        for (qint64 t = 0; t < 1'000'000; t += 1000) {
            times << t;
        }
        const int sent = sentAtOnce(cap, times);
        QVERIFY2(sent >= 59 && sent <= 61, qPrintable(QString::number(sent)));
    }

    void afterAPauseOnlyOneFrameComesEarly() {
        FrameRateCap cap;
        cap.setFramerate(50); // 20 ms
        cap.sent(0);
        QCOMPARE(cap.waitUs(5'000), qint64(5'000)); // half an interval early at most
        QCOMPARE(cap.waitUs(10'000), qint64(0));
        cap.sent(500'000); // after a pause, due again 20 ms on
        QCOMPARE(cap.waitUs(510'000), qint64(0));
        cap.sent(510'000); // early: the next is due 40 ms after the pause's frame
        QCOMPARE(cap.waitUs(511'000), qint64(19'000));
    }

    void noCapOrAFreshStreamNeverWaits() {
        FrameRateCap cap;
        cap.sent(10);
        QCOMPARE(cap.waitUs(11), qint64(0));
        cap.setFramerate(10);
        cap.sent(1'000);
        QVERIFY(cap.waitUs(2'000) > 0);
        cap.reset();
        QCOMPARE(cap.waitUs(2'000), qint64(0));
    }
};

QTEST_APPLESS_MAIN(TstFrameRateCap)
#include "tst_frameratecap.moc"
