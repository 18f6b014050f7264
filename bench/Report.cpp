#include "Report.h"

#include <QJsonArray>
#include <QStringList>

namespace kivo::bench {

namespace {

QString ms(const QJsonObject& summary, const char* key) {
    const QJsonValue v = summary.value(QLatin1String(key));
    return v.isDouble() ? QString::number(v.toDouble(), 'f', 1) : QStringLiteral("-");
}

QString row(const QStringList& cells) {
    static const int widths[] = {30, 12, 9, 9, 9, 9, 36};
    QString line;
    for (int i = 0; i < cells.size(); ++i) {
        line += cells[i].leftJustified(i < 7 ? widths[i] : 10);
    }
    return line.trimmed();
}

QString verdict(bool met) {
    return met ? QStringLiteral("met") : QStringLiteral("MISSED");
}

} // namespace

QString formatTable(const QList<QJsonObject>& runs) {
    QStringList lines;
    lines << row({QStringLiteral("figure"), QStringLiteral("resolution"), QStringLiteral("p50"),
                  QStringLiteral("p95"), QStringLiteral("p99"), QStringLiteral("fps"),
                  QStringLiteral("target")});
    for (const QJsonObject& run : runs) {
        const QString kind = run.value(QStringLiteral("run")).toString();
        const QString res = run.value(QStringLiteral("resolution")).toString();
        const bool is1080 = res == QLatin1String("1920x1080");
        if (run.contains(QStringLiteral("error"))) {
            lines << row(
                {kind, res,
                 QStringLiteral("FAILED: ") + run.value(QStringLiteral("error")).toString()});
            continue;
        }
        if (kind == QLatin1String("floor")) {
            const QJsonObject l = run.value(QStringLiteral("latency")).toObject();
            lines << row({QStringLiteral("floor glass-to-glass ms"), res, ms(l, "p50_ms"),
                          ms(l, "p95_ms"), ms(l, "p99_ms"), ms(run, "fps"), QString()});
        } else if (kind == QLatin1String("product")) {
            const QJsonObject l = run.value(QStringLiteral("latency")).toObject();
            const double fps = run.value(QStringLiteral("fps")).toDouble();
            lines << row({QStringLiteral("product glass-to-glass ms"), res, ms(l, "p50_ms"),
                          ms(l, "p95_ms"), ms(l, "p99_ms"), ms(run, "fps"),
                          is1080 ? QStringLiteral(">= 29 fps: ") + verdict(fps >= 29) : QString()});
            const QJsonObject h0 = run.value(QStringLiteral("latency_at_frame_ready")).toObject();
            if (!h0.isEmpty()) {
                lines << row({QStringLiteral("  of it, up to frameReady"), res, ms(h0, "p50_ms"),
                              ms(h0, "p95_ms"), ms(h0, "p99_ms"), QString(), QString()});
            }
            const double r50 = run.value(QStringLiteral("ratio_p50")).toDouble();
            const double r95 = run.value(QStringLiteral("ratio_p95")).toDouble();
            lines << row({QStringLiteral("  ratio product / floor"), res,
                          QString::number(r50, 'f', 2), QString::number(r95, 'f', 2), QString(),
                          QString(),
                          is1080 ? QStringLiteral("p50 <= 1.15: %1, p95 <= 1.3: %2")
                                       .arg(verdict(r50 <= 1.15), verdict(r95 <= 1.3))
                                 : QString()});
            if (run.contains(QStringLiteral("key_frames"))) {
                const double p50 = l.value(QStringLiteral("p50_ms")).toDouble();
                const double p99 = l.value(QStringLiteral("p99_ms")).toDouble();
                const bool motion =
                    run.value(QStringLiteral("content")).toString() == QLatin1String("full");
                lines << row(
                    {QStringLiteral("  key frames, drops, freeze ms"), res,
                     QString::number(run.value(QStringLiteral("key_frames")).toInt()),
                     QString::number(run.value(QStringLiteral("udp_rcvbuf_errors")).toDouble(), 'f',
                                     0),
                     ms(run, "longest_freeze_ms"), QString(),
                     motion && is1080 ? QStringLiteral("p99 <= 1.5 x p50: %1, fps >= 55: %2")
                                            .arg(verdict(p99 <= 1.5 * p50), verdict(fps >= 55))
                                      : QString()});
            }
            if (const QString limit = run.value(QStringLiteral("path_limit")).toString();
                !limit.isEmpty()) {
                const QJsonArray kbps = run.value(QStringLiteral("received_kbps")).toArray();
                QStringList series;
                for (const auto& v : kbps) {
                    series << QString::number(v.toDouble(), 'f', 0);
                }
                lines << row({QStringLiteral("  received kbit/s each second"), res,
                              run.value(QStringLiteral("rate_control")).toBool()
                                  ? QStringLiteral("rate control on, path %1").arg(limit)
                                  : QStringLiteral("rate control OFF, path %1").arg(limit),
                              series.join(u' ')});
            }
            const QJsonObject c = run.value(QStringLiteral("connect")).toObject();
            const double median = c.value(QStringLiteral("median_ms")).toDouble();
            lines << row({QStringLiteral("connect ms (median of %1)")
                              .arg(c.value(QStringLiteral("samples_ms")).toArray().size()),
                          res, QString::number(median, 'f', 0), QString(), QString(), QString(),
                          QStringLiteral("< 1200 ms: ") + verdict(median < 1200)});
            const QJsonObject h = run.value(QStringLiteral("host")).toObject();
            const QJsonObject v = run.value(QStringLiteral("viewer")).toObject();
            const double hostCpu = h.value(QStringLiteral("cpu_per_s")).toDouble();
            lines << row(
                {QStringLiteral("host CPU s/s, peak RSS MiB"), res,
                 QString::number(hostCpu, 'f', 2),
                 QString::number(h.value(QStringLiteral("peak_rss_kb")).toDouble() / 1024, 'f', 0),
                 QString(), QString(),
                 is1080 ? QStringLiteral("< 1.5 cores: ") + verdict(hostCpu < 1.5) : QString()});
            lines << row(
                {QStringLiteral("viewer CPU s/s, peak RSS MiB"), res,
                 QString::number(v.value(QStringLiteral("cpu_per_s")).toDouble(), 'f', 2),
                 QString::number(v.value(QStringLiteral("peak_rss_kb")).toDouble() / 1024, 'f', 0),
                 QString(), QString(), QString()});
        } else if (kind == QLatin1String("input")) {
            for (const char* lane : {"moves", "keys", "clicks"}) {
                const QJsonObject l = run.value(QLatin1String(lane)).toObject();
                const double p50 = l.value(QStringLiteral("p50_ms")).toDouble();
                const double p99 = l.value(QStringLiteral("p99_ms")).toDouble();
                const bool targeted = qstrcmp(lane, "clicks") != 0;
                lines << row({QStringLiteral("input %1 ms").arg(QLatin1String(lane)), res,
                              ms(l, "p50_ms"), ms(l, "p95_ms"), ms(l, "p99_ms"), QString(),
                              targeted ? QStringLiteral("p50 < 3: %1, p99 < 15: %2")
                                             .arg(verdict(p50 < 3), verdict(p99 < 15))
                                       : QString()});
            }
        }
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace kivo::bench
