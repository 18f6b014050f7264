#include "ProcStats.h"

#include <QTest>

#include <unistd.h>

// The cost figures read /proc: a parse that returns nothing would print 0 MiB and 0 cores.
class TestProcStats : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsThisProcess() {
        // Burn a little CPU so the counter has moved past zero.
        volatile double sink = 0;
        const double before = kivo::bench::cpuSeconds(getpid());
        for (long i = 0; i < 60'000'000; ++i) {
            sink = sink + static_cast<double>(i) * 0.5;
        }
        const double after = kivo::bench::cpuSeconds(getpid());
        QVERIFY(before >= 0);
        QVERIFY2(after > before, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
        // A test process holds at least a few MiB.
        QVERIFY(kivo::bench::peakRssKb(getpid()) > 1024);
    }

    void missingProcessReadsAsUnknown() {
        // Beyond pid_max on every Linux configuration.
        QCOMPARE(kivo::bench::cpuSeconds(0x7ffffff0), -1.0);
        QCOMPARE(kivo::bench::peakRssKb(0x7ffffff0), 0L);
    }
};

QTEST_GUILESS_MAIN(TestProcStats)
#include "tst_procstats.moc"
