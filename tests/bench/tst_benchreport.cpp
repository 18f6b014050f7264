/*
 * Checks kivo::bench::formatTargets, which turns benchmark runs into a text table of targets, each
 * row ending in a verdict. runsOf parses a fixed set of JSON-lines runs, and each data row then
 * names a target and a resolution. rowOf finds the first table line that starts with that target
 * and has the resolution as a separate word. The test requires that line to contain the expected
 * figure and to end with met, MISSED or not measured.
 */
#include "Report.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// kRuns starts and ends with a newline, so split yields empty lines; they are not JSON objects and
// are skipped, as is any line that fails to parse.
QList<QJsonObject> runsOf(const char* jsonLines) {
    QList<QJsonObject> runs;
    for (const QByteArray& line : QByteArray(jsonLines).split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject()) {
            runs.append(doc.object());
        }
    }
    return runs;
}

// The line of the targets' table that starts with `target` at `resolution`.
QString rowOf(const QString& table, const QString& target, const QString& resolution) {
    // The resolution must stand between spaces; the first matching line wins, and no match gives
    // an empty string.
    for (const QString& line : table.split(QLatin1Char('\n'))) {
        if (line.startsWith(target) &&
            line.contains(QLatin1Char(' ') + resolution + QLatin1Char(' '))) {
            return line;
        }
    }
    return QString();
}

// Three passes at 1080p: the first pass (with the connect time and the still screen), two
// more, their ratios, and a share through a limited path that failed.
const char* kRuns = R"(
{"run":"stages","resolution":"1920x1080","content":"code","capture_ms":2,"convert_ms":6,"encode_ms":12,"decode_ms":4,"convert_back_ms":3,"paint_ms":3,"sum_ms":30}
{"run":"product","resolution":"1920x1080","content":"code","target_fps":30,"path_limit":"","repeat":1,"of":3,"latency":{"p50_ms":30,"p95_ms":40,"p99_ms":50},"connect":{"median_ms":550,"samples_ms":[500,550,700]},"connect_cold":{"median_ms":800,"samples_ms":[800]},"host":{"cpu_per_s":0.6,"idle_cpu_per_s":0.05},"idle_frames_per_s":0.4,"latency_at_frame_ready":{"p50_ms":27}}
{"run":"product","resolution":"1920x1080","content":"code","target_fps":30,"path_limit":"","repeat":2,"of":3,"latency":{"p50_ms":10,"p95_ms":40,"p99_ms":50},"host":{"cpu_per_s":0.6}}
{"run":"product","resolution":"1920x1080","content":"code","target_fps":30,"path_limit":"","repeat":3,"of":3,"latency":{"p50_ms":11,"p95_ms":40,"p99_ms":50},"host":{"cpu_per_s":0.6}}
{"run":"glass","resolution":"1920x1080","content":"code","ratios_p50":[1.1,1.3,1.12],"ratios_p95":[1.2,1.5,1.4],"median_ratio_p50":1.12,"median_ratio_p95":1.4,"spread_p50":0.2,"spread_p95":0.3,"floor_p50_ms":48,"stage_sum_ms":30,"floor_over_stages":1.6}
{"run":"product","resolution":"1920x1080","content":"full","target_fps":30,"path_limit":"3mbit","rate_control":true,"error":"viewer join 1: no readable frame within 30 s"}
)";

} // namespace

class TstBenchReport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void targetsStand_data();
    void targetsStand();
};

void TstBenchReport::targetsStand_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("figure"); // a part of the row's figure
    QTest::addColumn<QString>("stands");
    // The median of the passes is judged, not the first or the best one.
    QTest::newRow("ratio p50") << "product / floor p50"
                               << "1920x1080"
                               << "1.12 of [1.10 1.30 1.12]"
                               << "met";
    // The same median rule on the p95 ratios 1.2, 1.5 and 1.4 gives 1.4; the row shows spread 0.30
    // (the gap from 1.2 to 1.5) and ends MISSED.
    QTest::newRow("ratio p95") << "product / floor p95"
                               << "1920x1080"
                               << "spread 0.30"
                               << "MISSED";
    // floor_over_stages is 48 ms / 30 ms = 1.60, above the 1.5 bound.
    QTest::newRow("floor against stages") << "floor p50 <= 1.5"
                                          << "1920x1080"
                                          << "= 1.60"
                                          << "MISSED";
    // The p50 latencies of the three passes are 30, 10 and 11 ms, with a median of 11.0 ms; the
    // first pass alone would give 30.
    QTest::newRow("small updates") << "small updates: change"
                                   << "1920x1080"
                                   << "11.0 ms (median of 3"
                                   << "met";
    // The idle CPU figure 0.05 appears only in the first pass.
    QTest::newRow("still screen") << "small updates: host CPU"
                                  << "1920x1080"
                                  << "0.05 core"
                                  << "met";
    // The figure comes from connect_cold (800 ms), not from the 550 ms median of the warm
    // connects.
    QTest::newRow("connect") << "connect:"
                             << "1920x1080"
                             << "at process start 800 ms"
                             << "met";
    // No run targets 60 fps; the empty figure matches any row, so only the verdict is checked.
    QTest::newRow("no run measures it") << "full motion 1080p60: fps"
                                        << "1920x1080"
                                        << ""
                                        << "not measured";
    // Every run is at 1920x1080, so no 720p target has data.
    QTest::newRow("nothing at 720p") << "product / floor p50"
                                     << "1280x720"
                                     << ""
                                     << "not measured";
    // The last run carries an error instead of figures; its path_limit of 3mbit and rate_control
    // true name the row, and the error text shows up in it.
    QTest::newRow("failed limited share") << "path 3mbit, rate control on: frames keep coming"
                                          << "1920x1080"
                                          << "no readable frame"
                                          << "MISSED";
}

// Each data row rebuilds the table from the same runs.
void TstBenchReport::targetsStand() {
    QFETCH(QString, target);
    QFETCH(QString, resolution);
    QFETCH(QString, figure);
    QFETCH(QString, stands);
    const QString table = kivo::bench::formatTargets(runsOf(kRuns));
    const QString row = rowOf(table, target, resolution);
    // On failure the whole table is printed, so a target whose wording changed can be spotted.
    QVERIFY2(!row.isEmpty(), qPrintable(table));
    QVERIFY2(row.contains(figure), qPrintable(row));
    QVERIFY2(row.endsWith(stands), qPrintable(row));
}

QTEST_GUILESS_MAIN(TstBenchReport)
#include "tst_benchreport.moc"
