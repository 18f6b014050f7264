#include "rtc/SendRateControl.h"

#include <QTest>

#include <algorithm>

using namespace kivo::rtc;

namespace {

// Range 1–10 Mbit/s, past the start: one congestion seen, then the target set by hand.
SendRateControl afterCongestion(qint64 target, const QString& preference = QString()) {
    SendRateControl control;
    control.configure(1'000'000, 10'000'000, preference);
    control.onFeedbackTimeout();
    control.setTarget(target);
    return control;
}

// A bottleneck as a token bucket: what does not fit queues (up to 50 ms, adding to the round
// trip) and then is lost.
struct SimulatedPath {
    double capacity;
    double baseRtt;
    double queuedBits = 0;

    struct Report {
        double loss;
        double rtt;
    };
    Report carry(double sent, double seconds) {
        queuedBits = std::max(0.0, queuedBits + (sent - capacity) * seconds);
        const double queueLimit = 0.050 * capacity;
        const double lost = std::max(0.0, queuedBits - queueLimit);
        queuedBits = std::min(queuedBits, queueLimit);
        return {sent > 0 ? lost / (sent * seconds) : 0.0, baseRtt + 2 * queuedBits / capacity};
    }
};

} // namespace

class TstSendRateControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneReport_data() {
        QTest::addColumn<bool>("started");
        QTest::addColumn<double>("loss");
        QTest::addColumn<double>("rtt");  // 0: none in the report; the first gives the lowest
        QTest::addColumn<double>("sent"); // 0: not known
        QTest::addColumn<qint64>("before");
        QTest::addColumn<qint64>("after");
        QTest::newRow("heavy loss cuts by half the loss")
            << true << 0.40 << 0.0 << 0.0 << qint64(8'000'000) << qint64(6'400'000);
        QTest::newRow("a cut starts from what was really sent")
            << true << 0.40 << 0.0 << 4'000'000.0 << qint64(8'000'000) << qint64(3'200'000);
        QTest::newRow("just over 10 % cuts")
            << true << 0.11 << 0.0 << 0.0 << qint64(8'000'000) << qint64(7'560'000);
        QTest::newRow("between 2 and 10 % holds")
            << true << 0.05 << 0.0 << 0.0 << qint64(8'000'000) << qint64(8'000'000);
        QTest::newRow("clean path grows 8 %")
            << true << 0.0 << 0.0 << 0.0 << qint64(5'000'000) << qint64(5'400'000);
        QTest::newRow("from the start it grows by half")
            << false << 0.0 << 0.0 << 0.0 << qint64(1'000'000) << qint64(1'500'000);
        QTest::newRow("from the start whatever was sent")
            << false << 0.0 << 0.0 << 100'000.0 << qint64(1'000'000) << qint64(1'500'000);
        QTest::newRow("once congested whatever was sent")
            << true << 0.0 << 0.0 << 100'000.0 << qint64(5'000'000) << qint64(5'400'000);
        QTest::newRow("growth stops at the maximum")
            << true << 0.0 << 0.0 << 0.0 << qint64(9'900'000) << qint64(10'000'000);
        QTest::newRow("cut stops at the minimum")
            << true << 1.0 << 0.0 << 0.0 << qint64(1'500'000) << qint64(1'000'000);
        QTest::newRow("a nonsense fraction counts as total loss")
            << true << 7.0 << 0.0 << 0.0 << qint64(4'000'000) << qint64(2'000'000);
    }
    void oneReport() {
        QFETCH(bool, started);
        QFETCH(double, loss);
        QFETCH(double, rtt);
        QFETCH(double, sent);
        QFETCH(qint64, before);
        QFETCH(qint64, after);
        SendRateControl control;
        if (started) {
            control = afterCongestion(before, QStringLiteral("balanced"));
        } else {
            control.configure(before, 10'000'000, QStringLiteral("balanced"));
        }
        QCOMPARE(control.target(), before);
        control.onReport(loss, rtt > 0 ? std::optional(rtt) : std::nullopt, 1.0,
                         sent > 0 ? std::optional(sent) : std::nullopt);
        QCOMPARE(control.target(), after);
    }

    void rangeChanges() {
        SendRateControl control;
        control.configure(1'000'000, 10'000'000, QString());
        QCOMPARE(control.target(), qint64(1'000'000));       // the path is not known yet
        control.configure(2'000'000, 20'000'000, QString()); // not grown: the new minimum
        QCOMPARE(control.target(), qint64(2'000'000));
        while (control.target() < 20'000'000) {
            control.onReport(0.0, std::nullopt, 1.0);
        }
        control.configure(1'000'000, 30'000'000, QString()); // at the ceiling: follows it
        QCOMPARE(control.target(), qint64(30'000'000));
        control.onReport(0.5, std::nullopt, 1.0);            // congestion: 22.5 Mbit/s
        control.configure(1'000'000, 40'000'000, QString()); // keeps what the path allowed
        QCOMPARE(control.target(), qint64(22'500'000));
        control.configure(1'000'000, 4'000'000, QString()); // a lower ceiling caps it
        QCOMPARE(control.target(), qint64(4'000'000));
    }

    void delay() {
        SendRateControl control = afterCongestion(8'000'000);
        control.onReport(0.0, 0.020, 1.0); // lowest round trip so far
        QCOMPARE(control.target(), qint64(8'640'000));
        control.onReport(0.0, 0.030, 1.0); // a queue builds: holds
        QCOMPARE(control.target(), qint64(8'640'000));
        control.onReport(0.04, 0.080, 1.0, 6'000'000.0); // overuse: 85 % of what got through
        QCOMPARE(control.target(), qint64(std::llround(0.85 * 6'000'000 * 0.96)));
        // One round trip over the mark between clean ones (a large frame crossing a narrow
        // path) holds the target; the same in two reports in a row cuts it.
        control.onReport(0.0, 0.020, 0.25);
        const qint64 before = control.target();
        control.onReport(0.0, 0.080, 0.25);
        QCOMPARE(control.target(), before);
        control.onReport(0.0, 0.080, 0.25, 4'000'000.0);
        QCOMPARE(control.target(), qint64(3'400'000));
        // Delay alone proves no rate (a busy machine's round trips jump now and then): once
        // the path is clear, the target is back where it stood at the start's pace.
        control.onReport(0.0, 0.020, 1.0);
        QCOMPARE(control.target(), before);

        // A queue that starts to build ends the fast growth of the start.
        SendRateControl starting;
        starting.configure(1'000'000, 10'000'000, QString());
        starting.onReport(0.0, 0.010, 1.0);
        QVERIFY(starting.probing());
        starting.onReport(0.0, 0.025, 1.0);
        QVERIFY(!starting.probing());
        QCOMPARE(starting.target(), qint64(1'500'000));
        starting.onReport(0.0, 0.010, 1.0);
        QCOMPARE(starting.target(), qint64(1'620'000));
    }

    void nearThePathItFeelsItsWayUp() {
        SendRateControl control = afterCongestion(5'000'000);
        control.onReport(0.5, std::nullopt, 1.0, 4'000'000.0); // 2 Mbit/s got through
        QCOMPARE(control.target(), qint64(3'000'000));
        control.setTarget(1'700'000);
        control.onReport(0.0, std::nullopt, 1.0); // well under it: 8 %
        QCOMPARE(control.target(), qint64(1'836'000));
        control.onReport(0.0, std::nullopt, 1.0); // near it: 2 %
        QCOMPARE(control.target(), qint64(1'872'720));
    }

    void silentReceiverLowersTheTarget() {
        SendRateControl control;
        control.configure(1'000'000, 10'000'000, QString());
        control.setTarget(5'000'000);
        QVERIFY(control.probing());
        QVERIFY(control.onFeedbackTimeout());
        QCOMPARE(control.target(), qint64(4'000'000));
        QVERIFY(!control.probing());
        control.setTarget(1'100'000);
        QVERIFY(control.onFeedbackTimeout());
        QCOMPARE(control.target(), qint64(1'000'000));
        QVERIFY(!control.onFeedbackTimeout());
    }

    // A bottleneck of 3 Mbit/s under a 10 Mbit/s maximum. The content costs 4 Mbit/s at the
    // full frame rate whatever the target (a picture that moves all over is that large at
    // the encoder's coarsest), less at a lower frame rate; reports come every quarter of a
    // second.
    void settlesUnderALimitedPath_data() {
        QTest::addColumn<QString>("preference");
        QTest::addColumn<double>("contentBitrate");
        QTest::newRow("an encoder that meets its target") << QStringLiteral("balanced") << 0.0;
        QTest::newRow("content costlier than the path") << QStringLiteral("balanced") << 4e6;
    }
    void settlesUnderALimitedPath() {
        QFETCH(QString, preference);
        QFETCH(double, contentBitrate);
        SendRateControl control;
        control.configure(1'666'666, 10'000'000, preference);
        SimulatedPath path{3'000'000, 0.020};
        const double step = 0.25;
        double lossyAfter10s = 0;
        double sentAfter10s = 0;
        qint64 highestAfter10s = 0;
        for (int i = 0; i < int(40 / step); ++i) {
            const double seconds = i * step;
            const double wanted = double(control.target());
            const double sent = std::max(wanted, contentBitrate * control.frameRateFactor());
            const auto report = path.carry(sent, step);
            control.onReport(report.loss, report.rtt, step, sent);
            if (seconds >= 10) {
                lossyAfter10s += report.loss > 0 ? step : 0;
                sentAfter10s += sent * step;
                highestAfter10s = std::max(highestAfter10s, control.target());
            }
        }
        // It feels its way upwards and is pushed back: never far over the limit, on average
        // under it and not far below, and lossy only now and then.
        QVERIFY2(highestAfter10s < 1.05 * path.capacity,
                 qPrintable(QString::number(highestAfter10s)));
        const double meanSent = sentAfter10s / 30;
        QVERIFY2(meanSent <= path.capacity && meanSent >= 0.6 * path.capacity,
                 qPrintable(QString::number(meanSent)));
        QVERIFY2(lossyAfter10s <= 3, qPrintable(QString::number(lossyAfter10s)));
    }

    // "High" on a 12 Mbit/s path with a 2 ms round trip, reports every quarter of a second.
    // A light picture (40 kbit/s) meets a delay spike of a busy machine, which cuts its
    // target to the minimum; then the picture gets heavy, with an encoder that meets its
    // target. The target must not stay where the light picture left it.
    void recoversAfterADelaySpike_data() {
        QTest::addColumn<double>("lightSeconds");
        QTest::newRow("heavy content right after the spike") << 0.5;
        QTest::newRow("a light picture for long after it") << 20.0;
    }
    void recoversAfterADelaySpike() {
        QFETCH(double, lightSeconds);
        SendRateControl control;
        control.configure(3'333'333, 20'000'000, QStringLiteral("balanced"));
        SimulatedPath path{12'000'000, 0.002};
        const double step = 0.25;
        const double light = 40'000;
        auto report = [&](double sent, double extraRtt) {
            const auto carried = path.carry(sent, step);
            control.onReport(carried.loss, carried.rtt + extraRtt, step, sent);
        };
        for (int i = 0; i < int(5 / step); ++i) {
            report(light, 0);
        }
        report(light, 0.040);
        report(light, 0.040);
        QCOMPARE(control.target(), control.minBitrate());
        QVERIFY(control.frameRateFactor() < 1.0);
        for (int i = 0; i < int(lightSeconds / step); ++i) {
            report(light, 0);
        }
        if (lightSeconds >= 10) {
            // The frame rate came back with the target, before anything heavy was sent.
            QCOMPARE(control.frameRateFactor(), 1.0);
        }
        double reachedAfter = -1;
        for (int i = 1; i <= int(10 / step) && reachedAfter < 0; ++i) {
            const double sent = double(control.target());
            report(sent, 0);
            if (std::min(sent, path.capacity) >= 0.9 * path.capacity &&
                control.frameRateFactor() == 1.0) {
                reachedAfter = i * step;
            }
        }
        QVERIFY2(reachedAfter > 0, qPrintable(QString::number(control.target())));
    }

    void frameRateGivesWayOnlyWhenBalanced() {
        SendRateControl balanced = afterCongestion(8'000'000, QStringLiteral("balanced"));
        QCOMPARE(balanced.frameRateFactor(), 1.0);
        while (balanced.target() > 2'000'000) {
            balanced.onReport(0.5, std::nullopt, 1.0);
        }
        QVERIFY(balanced.frameRateFactor() < 1.0);
        QVERIFY(balanced.frameRateFactor() >= 0.5);

        SendRateControl resolution =
            afterCongestion(8'000'000, QStringLiteral("maintain-resolution"));
        while (resolution.target() > 2'000'000) {
            resolution.onReport(0.5, std::nullopt, 1.0);
        }
        QCOMPARE(resolution.frameRateFactor(), 1.0);
        resolution.onReport(0.0, std::nullopt, 1.0, 6'000'000.0);
        QCOMPARE(resolution.frameRateFactor(), 1.0);
    }

    void anEncoderOverItsTargetLowersTheFrameRateOnABusyPath() {
        SendRateControl control;
        control.configure(2'000'000, 10'000'000, QStringLiteral("balanced"));
        // A low target alone lowers nothing at the start: the path is not known yet.
        QCOMPARE(control.frameRateFactor(), 1.0);
        // One large frame on a clear path (the one after a key frame) costs no frame rate.
        control.onReport(0.0, 0.002, 0.25, 4.0 * double(control.target()));
        QCOMPARE(control.frameRateFactor(), 1.0);
        // While a queue builds, the frame rate gives way by the excess.
        QVERIFY(control.onReport(0.0, 0.020, 0.25, 2.0 * double(control.target())));
        QCOMPARE(control.frameRateFactor(), 0.5);
        control.onReport(0.0, 0.020, 0.25, 16.0 * double(control.target()));
        QCOMPARE(control.frameRateFactor(), SendRateControl::kMinFrameRateFactor);
        // Back under the target, the frame rate comes back step by step.
        double last = control.frameRateFactor();
        for (int i = 0; i < 30; ++i) {
            control.onReport(0.0, 0.002, 1.0, 0.5 * double(control.target()));
            QVERIFY(control.frameRateFactor() >= last);
            last = control.frameRateFactor();
        }
        QCOMPARE(control.frameRateFactor(), 1.0);
    }
};

QTEST_GUILESS_MAIN(TstSendRateControl)
#include "tst_sendratecontrol.moc"
