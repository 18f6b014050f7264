/*
 * Turns a list of benchmark run records, which are JSON objects whose "run" key names their kind,
 * into two fixed-width text reports. formatTable writes one or more rows per run, in input order,
 * and puts a verdict beside each figure it judges. formatTargets scans the runs once per
 * resolution to pick the run or runs behind each target. It then adds rows for runs over a limited
 * path, and appends the region/full road comparison built by roadRows. Every target row is
 * rendered through targetLine. Absent keys read as 0 or as an empty string, except where a figure
 * goes through ms(), which prints "-".
 */
#include "Report.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace kivo::bench {

namespace {

// Gives one decimal, so 12.345 becomes "12.3". Any non-number, including an absent key, gives "-",
// so a missing figure is not read as zero.
QString ms(const QJsonObject& summary, const char* key) {
    const QJsonValue v = summary.value(QLatin1String(key));
    return v.isDouble() ? QString::number(v.toDouble(), 'f', 1) : QStringLiteral("-");
}

QString row(const QStringList& cells) {
    // These widths are for the figure, resolution, p50, p95, p99, fps and target columns.
    static const int widths[] = {32, 12, 9, 9, 9, 9, 36};
    QString line;
    for (int i = 0; i < cells.size(); ++i) {
        // Cells past the seventh are padded to 10 characters. A cell longer than its width is not
        // cut, so it pushes the following cells to the right.
        line += cells[i].leftJustified(i < 7 ? widths[i] : 10);
    }
    // Trimming removes the padding that would otherwise trail the last cell.
    return line.trimmed();
}

QString verdict(bool met) {
    return met ? QStringLiteral("met") : QStringLiteral("MISSED");
}

// A tc rate ("3mbit", "500kbit") in kbit/s.
std::optional<double> kbitPerSecond(const QString& rate) {
    // The input is trimmed and lowercased before matching, so "3Mbit" matches. The pattern takes
    // digits and dots, an optional k, m or g prefix, and then "bit".
    static const QRegularExpression form(QStringLiteral("^([0-9.]+)(k|m|g)?bit$"));
    const QRegularExpressionMatch match = form.match(rate.trimmed().toLower());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Scales to kbit/s: "3mbit" gives 3 × 1e3 = 3000, "500kbit" gives 500, and a plain "8000bit"
    // gives 8000 × 1e-3 = 8.
    const double scale = match.captured(2) == QLatin1String("g")   ? 1e6
                         : match.captured(2) == QLatin1String("m") ? 1e3
                         : match.captured(2) == QLatin1String("k") ? 1.0
                                                                   : 1e-3;
    return match.captured(1).toDouble() * scale;
}

// A key frame every 10 s is the encoder's own rhythm (fewer at a lower frame rate); more is
// a loop.
bool noKeyFrameLoop(int keyFrames, double seconds) {
    // The allowance is truncated to whole tens of seconds. A 25 s run allows 1 + 2 = 3 key frames,
    // and a 9.9 s run allows only 1.
    return keyFrames <= 1 + int(seconds / 10);
}

QString num(double v, int decimals = 1) {
    return QString::number(v, 'f', decimals);
}

// The median latency of one run. It is 0 when the run has no latency object.
double p50Of(const QJsonObject& run) {
    return run.value(QStringLiteral("latency"))
        .toObject()
        .value(QStringLiteral("p50_ms"))
        .toDouble();
}

// Takes the list by value, so sorting does not reorder the caller's list. An empty list gives 0,
// which cannot be told apart from a real 0.
double medianOf(QList<double> v) {
    if (v.isEmpty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    // An odd count takes the middle value: {5, 1, 3} gives 3. An even count averages the two
    // middle values: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Prints each value with two decimals, separated by spaces: [412.5, 398] becomes "412.50 398.00".
QString listOf(const QJsonArray& values) {
    QStringList parts;
    for (const auto& v : values) {
        parts << num(v.toDouble(), 2);
    }
    return parts.join(QStringLiteral(" "));
}

// One line of the targets report: what is wanted, at which resolution, the figure measured for it
// and whether the figure meets it.
struct TargetRow {
    QString target;
    QString resolution;
    QString figure;
    // A row can carry a figure with met left empty. That is a figure shown but not judged.
    std::optional<bool> met; // none: no run in the file measures it
};

QString targetLine(const TargetRow& r) {
    static const int widths[] = {52, 11, 52};
    // The state column reads "met" or "MISSED" when judged, "not measured" when there is neither
    // verdict nor figure, and "-" when there is a figure without a verdict, such as the full
    // road's motion rows or a run with rate control off.
    const QString state = r.met                ? verdict(*r.met)
                          : r.figure.isEmpty() ? QStringLiteral("not measured")
                                               : QStringLiteral("-");
    return (r.target.leftJustified(widths[0]) + r.resolution.leftJustified(widths[1]) +
            r.figure.leftJustified(widths[2]) + state)
        .trimmed();
}

// Reads one key of a run's latency object; a missing key gives 0.
double latencyOf(const QJsonObject& run, const char* key) {
    return run.value(QStringLiteral("latency")).toObject().value(QLatin1String(key)).toDouble();
}

// The region road's targets at 1080p60, against the full-frame road of the same run
// (scripts/bench shares the small update and full motion once on each road); medians of
// the passes.
QList<TargetRow> roadRows(const QList<QJsonObject>& runs) {
    // Only 1080p runs at 60 fps are compared, so the passes of both roads share one setting.
    const QString res = QStringLiteral("1920x1080");
    // Groups the passes by road and content. A region-road run of the time code lands under
    // "region/code".
    QHash<QString, QList<QJsonObject>> byRoad; // "<road>/<content>"
    for (const QJsonObject& r : runs) {
        // Failed runs and runs over a limited path are left out. A run without a road or latency
        // object cannot be placed or measured, so it is skipped.
        if (r.value(QStringLiteral("run")).toString() == QLatin1String("product") &&
            !r.contains(QStringLiteral("error")) &&
            r.value(QStringLiteral("path_limit")).toString().isEmpty() &&
            r.value(QStringLiteral("resolution")).toString() == res &&
            r.value(QStringLiteral("target_fps")).toInt() == 60 &&
            r.contains(QStringLiteral("road")) && r.contains(QStringLiteral("latency"))) {
            byRoad[r.value(QStringLiteral("road")).toString() + u'/' +
                   r.value(QStringLiteral("content")).toString()]
                .append(r);
        }
    }
    // Applies the extractor to each pass and takes the median. An empty list would give 0, but add
    // never calls a figure function for an empty list.
    const auto median = [](const QList<QJsonObject>& list, auto value) {
        QList<double> values;
        for (const QJsonObject& r : list) {
            values << value(r);
        }
        return medianOf(values);
    };
    // Builds an extractor for one latency key, so that p("p95_ms") reads each pass's
    // latency.p95_ms.
    const auto p = [](const char* key) {
        return [key](const QJsonObject& r) { return latencyOf(r, key); };
    };
    // "code" content is the small update, a time code on a still screen, and "full" content is the
    // whole screen moving. Each list is paired with the same content on the full-frame road.
    const QList<QJsonObject> small = byRoad.value(QStringLiteral("region/code"));
    const QList<QJsonObject> fullSmall = byRoad.value(QStringLiteral("full/code"));
    const QList<QJsonObject> motion = byRoad.value(QStringLiteral("region/full"));
    const QList<QJsonObject> fullMotion = byRoad.value(QStringLiteral("full/full"));
    QList<TargetRow> rows;
    // The figure function runs only when `from` has passes. Otherwise the row keeps an empty
    // figure and no verdict, and reads "not measured".
    const auto add = [&](const QString& target, const QList<QJsonObject>& from, auto figure) {
        TargetRow row{target, res, QString(), std::nullopt};
        if (!from.isEmpty()) {
            figure(row);
        }
        rows << row;
    };
    add(QStringLiteral("region road, small update: p50 <= 8 ms, p95 <= 14"), small,
        [&](TargetRow& row) {
            const double p50 = median(small, p("p50_ms"));
            const double p95 = median(small, p("p95_ms"));
            row.figure = QStringLiteral("p50 %1, p95 %2 ms (%3 passes)")
                             .arg(num(p50), num(p95))
                             .arg(small.size());
            // Both the median p50 and the median p95 must hold.
            row.met = p50 <= 8 && p95 <= 14;
        });
    add(QStringLiteral("region road, small update: p50 <= 0.4 x full road's"), small,
        [&](TargetRow& row) {
            const double p50 = median(small, p("p50_ms"));
            // Without a full-road reference the p50 is still shown, but the row is not judged, so
            // it reads "-".
            if (fullSmall.isEmpty()) {
                row.figure = QStringLiteral("%1 ms (no full-road run here)").arg(num(p50));
                return;
            }
            const double full = median(fullSmall, p("p50_ms"));
            row.figure = QStringLiteral("%1 / %2 ms = %3")
                             .arg(num(p50), num(full), num(full > 0 ? p50 / full : 0, 2));
            row.met = full > 0 && p50 <= 0.4 * full;
        });
    // Sums host and viewer CPU seconds per second. A side with no figure counts as 0.
    const auto cpu = [](const QJsonObject& r) {
        return r.value(QStringLiteral("host"))
                   .toObject()
                   .value(QStringLiteral("cpu_per_s"))
                   .toDouble() +
               r.value(QStringLiteral("viewer"))
                   .toObject()
                   .value(QStringLiteral("cpu_per_s"))
                   .toDouble();
    };
    add(QStringLiteral("region road, small update: host + viewer <= 0.3 core"), small,
        [&](TargetRow& row) {
            const double both = median(small, cpu);
            row.figure =
                QStringLiteral("%1 core (full road %2)")
                    .arg(num(both, 2), fullSmall.isEmpty() ? QStringLiteral("-")
                                                           : num(median(fullSmall, cpu), 2));
            row.met = both <= 0.3;
        });
    // The still-screen figures come from the first small-update pass whose host reports idle CPU,
    // not from a median over the passes.
    std::optional<QJsonObject> idle;
    for (const QJsonObject& r : small) {
        if (r.value(QStringLiteral("host")).toObject().contains(QStringLiteral("idle_cpu_per_s"))) {
            idle = r;
            break;
        }
    }
    add(QStringLiteral("region road, still screen: host <= 0.05 core, nothing sent"),
        idle ? QList<QJsonObject>{*idle} : QList<QJsonObject>{}, [&](TargetRow& row) {
            const double host = idle->value(QStringLiteral("host"))
                                    .toObject()
                                    .value(QStringLiteral("idle_cpu_per_s"))
                                    .toDouble();
            const double frames = idle->value(QStringLiteral("idle_frames_per_s")).toDouble();
            row.figure =
                QStringLiteral("%1 core, %2 frames/s arrive").arg(num(host, 3), num(frames));
            // Both must hold. Fewer than one frame a second arriving counts as nothing sent.
            row.met = host <= 0.05 && frames < 1;
        });
    // Writes the same two motion rows for a road. With `judged` false, the figures are shown but
    // met stays empty, so the full road serves only as a reference.
    const auto motionRow = [&](const QString& road, const QList<QJsonObject>& list, bool judged) {
        add(road + QStringLiteral(" road, full motion: >= 55 fps, p99 <= 1.5 x p50"), list,
            [&](TargetRow& row) {
                const double fps = median(list, [](const QJsonObject& r) {
                    return r.value(QStringLiteral("fps")).toDouble();
                });
                const double p50 = median(list, p("p50_ms"));
                const double p99 = median(list, p("p99_ms"));
                row.figure =
                    QStringLiteral("%1 fps, p50 %2, p99 %3 ms").arg(num(fps), num(p50), num(p99));
                if (judged) {
                    // For example, p50 20 ms allows a p99 up to 30 ms.
                    row.met = fps >= 55 && p99 <= 1.5 * p50;
                }
            });
        add(road + QStringLiteral(" road, full motion: no freeze over 100 ms"), list,
            [&](TargetRow& row) {
                double longest = 0;
                // The freeze figure is the worst over all passes, not their median. One long
                // freeze in any pass fails the row.
                for (const QJsonObject& r : list) {
                    longest =
                        std::max(longest, r.value(QStringLiteral("longest_freeze_ms")).toDouble());
                }
                row.figure = QStringLiteral("longest %1 ms").arg(num(longest, 0));
                if (judged) {
                    row.met = longest <= 100;
                }
            });
    };
    motionRow(QStringLiteral("region"), motion, true);
    motionRow(QStringLiteral("full"), fullMotion, false);
    // The join time comes from the first run carrying connect figures, looking through the
    // small-update passes first and then the motion passes.
    std::optional<QJsonObject> joined;
    for (const QJsonObject& r : small + motion) {
        if (r.contains(QStringLiteral("connect"))) {
            joined = r;
            break;
        }
    }
    add(QStringLiteral("region road, join: request -> first painted <= 600 ms"),
        joined ? QList<QJsonObject>{*joined} : QList<QJsonObject>{}, [&](TargetRow& row) {
            const double ms = joined->value(QStringLiteral("connect"))
                                  .toObject()
                                  .value(QStringLiteral("median_ms"))
                                  .toDouble();
            row.figure = QStringLiteral("median %1 ms").arg(num(ms, 0));
            row.met = ms <= 600;
        });
    return rows;
}

} // namespace

// The first row is the header; each run then adds its own rows in the order the runs are given.
QString formatTable(const QList<QJsonObject>& runs) {
    QStringList lines;
    lines << row({QStringLiteral("figure"), QStringLiteral("resolution"), QStringLiteral("p50"),
                  QStringLiteral("p95"), QStringLiteral("p99"), QStringLiteral("fps"),
                  QStringLiteral("target")});
    for (const QJsonObject& run : runs) {
        const QString kind = run.value(QStringLiteral("run")).toString();
        const QString res = run.value(QStringLiteral("resolution")).toString();
        // The resolution-specific verdicts in this table are judged only at 1080p. Other
        // resolutions show their figures with the target column empty.
        const bool is1080 = res == QLatin1String("1920x1080");
        // A failed run gets one row: its kind, its resolution and the error text, which runs on
        // past the p50 column.
        if (run.contains(QStringLiteral("error"))) {
            lines << row(
                {kind, res,
                 QStringLiteral("FAILED: ") + run.value(QStringLiteral("error")).toString()});
            continue;
        }
        // Repeated passes are labelled, for example " 2/5" for the second of five.
        const QString pass = run.contains(QStringLiteral("repeat"))
                                 ? QStringLiteral(" %1/%2")
                                       .arg(run.value(QStringLiteral("repeat")).toInt())
                                       .arg(run.value(QStringLiteral("of")).toInt())
                                 : QString();
        // A stages run writes two descriptive rows whose third cell holds a whole sentence, which
        // pushes past the narrow columns.
        if (kind == QLatin1String("stages")) {
            lines << row(
                {QStringLiteral("stages ms"), res,
                 QStringLiteral("capture %1, convert %2, encode %3, decode %4, "
                                "convert back %5, paint %6: sum %7")
                     .arg(ms(run, "capture_ms"), ms(run, "convert_ms"), ms(run, "encode_ms"),
                          ms(run, "decode_ms"), ms(run, "convert_back_ms"), ms(run, "paint_ms"),
                          ms(run, "sum_ms"))});
            lines << row({QStringLiteral("viewer ms"), res,
                          QStringLiteral(
                              "a frame changing every block into the picture %1; a 256x32 change: "
                              "compare and convert %2, paint %3")
                              .arg(ms(run, "viewer_whole_ms"), ms(run, "viewer_small_ms"),
                                   ms(run, "viewer_small_paint_ms"))});
        } else if (kind == QLatin1String("floor")) {
            // The floor's figures are shown without a target.
            const QJsonObject l = run.value(QStringLiteral("latency")).toObject();
            lines << row({QStringLiteral("floor glass-to-glass ms") + pass, res, ms(l, "p50_ms"),
                          ms(l, "p95_ms"), ms(l, "p99_ms"), ms(run, "fps"), QString()});
        } else if (kind == QLatin1String("product")) {
            const QJsonObject l = run.value(QStringLiteral("latency")).toObject();
            const double fps = run.value(QStringLiteral("fps")).toDouble();
            // At 1080p the frame rate is judged against 29 fps.
            lines << row({QStringLiteral("product glass-to-glass ms") + pass, res, ms(l, "p50_ms"),
                          ms(l, "p95_ms"), ms(l, "p99_ms"), ms(run, "fps"),
                          is1080 ? QStringLiteral(">= 29 fps: ") + verdict(fps >= 29) : QString()});
            // The latency up to frameReady is optional. When present, it shows how much of the
            // glass-to-glass time passes before the frame is painted.
            const QJsonObject h0 = run.value(QStringLiteral("latency_at_frame_ready")).toObject();
            if (!h0.isEmpty()) {
                lines << row({QStringLiteral("  of it, up to frameReady"), res, ms(h0, "p50_ms"),
                              ms(h0, "p95_ms"), ms(h0, "p99_ms"), QString(), QString()});
            }
            // The change's age at each point of the road, p50: the steps between two
            // points are where its time goes.
            const QJsonObject stages = run.value(QStringLiteral("stages")).toObject();
            if (!stages.isEmpty()) {
                QStringList ages;
                // The points are listed in road order, from host capture to viewer paint. A point
                // the run did not report is left out, not printed as "-".
                for (const char* point :
                     {"host_sender_in", "host_converted", "host_encoded", "host_first_packet_out",
                      "viewer_first_packet_in", "viewer_depayloaded", "viewer_decoded",
                      "viewer_frame_ready", "viewer_painted"}) {
                    const QJsonObject a = stages.value(QLatin1String(point)).toObject();
                    if (!a.isEmpty()) {
                        ages << QStringLiteral("%1 %2").arg(QLatin1String(point), ms(a, "p50_ms"));
                    }
                }
                lines << row({QStringLiteral("  age at each point, p50 ms"), res,
                              ages.join(QStringLiteral(", "))});
            }
            // An absent ratio reads as 0 and prints 0.00.
            const double r50 = run.value(QStringLiteral("ratio_p50")).toDouble();
            const double r95 = run.value(QStringLiteral("ratio_p95")).toDouble();
            lines << row({QStringLiteral("  ratio product / floor"), res,
                          QString::number(r50, 'f', 2), QString::number(r95, 'f', 2), QString(),
                          QString(),
                          is1080 ? QStringLiteral("p50 <= 1.15: %1, p95 <= 1.3: %2")
                                       .arg(verdict(r50 <= 1.15), verdict(r95 <= 1.3))
                                 : QString()});
            // In this row the p95 column carries the UDP receive-buffer error count, shown as
            // drops, and the p99 column carries the longest freeze. The verdict is given only for
            // full-motion content at 1080p.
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
            // Only runs over a limited path report per-second rates. Each value is printed as a
            // whole number of kbit/s.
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
                // The host's target rates, one per second counted from the start of the share, can
                // be read against the received rates in the row above.
                QStringList targets;
                for (const auto& v : run.value(QStringLiteral("target_kbps")).toArray()) {
                    targets << QString::number(v.toDouble(), 'f', 0);
                }
                lines << row({QStringLiteral("  host's target kbit/s each second"), res,
                              QStringLiteral("from the share's start"), targets.join(u' ')});
            }
            // The label counts the samples from the length of the samples_ms list; the median
            // comes from the run's own median_ms.
            if (run.contains(QStringLiteral("connect"))) {
                const QJsonObject c = run.value(QStringLiteral("connect")).toObject();
                lines << row({QStringLiteral("connect ms (median of %1)")
                                  .arg(c.value(QStringLiteral("samples_ms")).toArray().size()),
                              res, ms(c, "median_ms"), QString(), QString(), QString(),
                              listOf(c.value(QStringLiteral("samples_ms")).toArray())});
            }
            // Joins timed from process start, engine start-up included, are reported in the same
            // form.
            if (run.contains(QStringLiteral("connect_cold"))) {
                const QJsonObject c = run.value(QStringLiteral("connect_cold")).toObject();
                lines << row({QStringLiteral("  at process start (median of %1)")
                                  .arg(c.value(QStringLiteral("samples_ms")).toArray().size()),
                              res, ms(c, "median_ms"), QString(), QString(), QString(),
                              listOf(c.value(QStringLiteral("samples_ms")).toArray())});
            }
            // Peak RSS is reported in KiB and shown in MiB: 204800 KiB gives 200.
            const QJsonObject h = run.value(QStringLiteral("host")).toObject();
            const QJsonObject v = run.value(QStringLiteral("viewer")).toObject();
            const double hostCpu = h.value(QStringLiteral("cpu_per_s")).toDouble();
            // The host CPU limit is strict and is judged only at 1080p.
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
            // Each of the three input lanes gets a row. Moves and keys are judged against p50 < 3
            // ms and p99 < 15 ms; clicks are shown without a target.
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
        } else if (kind == QLatin1String("transfer")) {
            // The first entry of sizes_mib is taken as the smallest file and the last entry as the
            // largest. Both are printed with no decimals, because they also serve as keys below.
            const QJsonArray sizes = run.value(QStringLiteral("sizes_mib")).toArray();
            const QString largest = QString::number(sizes.last().toDouble(), 'f', 0);
            const QString smallest = QString::number(sizes.first().toDouble(), 'f', 0);
            // A second header names this block's own columns.
            lines << row({QStringLiteral("transfer MiB/s"), QStringLiteral("file"),
                          QStringLiteral("product"), QStringLiteral("floor"),
                          QStringLiteral("raw bin"), QStringLiteral("ratio")});
            for (const auto& [way, label] : {std::pair{"host_to_viewer", "  host to viewer"},
                                             std::pair{"viewer_to_host", "  viewer to host"}}) {
                const QJsonObject w = run.value(QLatin1String(way)).toObject();
                const double ratio = w.value(QStringLiteral("ratio")).toDouble();
                // The product's throughput key is built from the largest size. With 512 MiB, it
                // reads "product_mib_s_512".
                lines << row(
                    {QLatin1String(label), largest + QStringLiteral(" MiB"),
                     ms(w, qPrintable(QStringLiteral("product_mib_s_") + largest)),
                     ms(w, "floor_mib_s"), ms(w, "raw_binary_mib_s"),
                     QString::number(ratio, 'f', 2),
                     QStringLiteral("product/floor >= 0.8: %1, SHA-256: %2")
                         .arg(verdict(ratio >= 0.8), w.value(QStringLiteral("sha256_ok")).toBool()
                                                         ? QStringLiteral("same")
                                                         : QStringLiteral("DIFFERENT"))});
                // Streaming: the larger file may not need more memory than the smaller.
                const QJsonObject rss = w.value(QStringLiteral("rss_rise")).toObject();
                // The RSS rises are keyed by the same whole-number strings, such as "64". A run
                // whose keys are written in another form reads as 0.
                const QJsonObject small = rss.value(smallest).toObject();
                const QJsonObject large = rss.value(largest).toObject();
                QStringList cells = {QStringLiteral("  RSS rise MiB send, recv"),
                                     smallest + QStringLiteral(" -> ") + largest};
                bool flat = true;
                for (const char* end : {"sender_kb", "receiver_kb"}) {
                    const double a = small.value(QLatin1String(end)).toDouble() / 1024;
                    const double b = large.value(QLatin1String(end)).toDouble() / 1024;
                    cells << QStringLiteral("%1->%2").arg(a, 0, 'f', 0).arg(b, 0, 'f', 0);
                    // The larger file may raise memory by at most 8 MiB more than the smaller
                    // file. A rise from 40 to 47 MiB passes; a rise from 40 to 49 MiB fails.
                    flat = flat && b <= a + 8;
                }
                // Two empty cells move the verdict into the target column.
                cells << QString() << QString()
                      << QStringLiteral("no more for the larger (8 MiB slack): ") + verdict(flat);
                lines << row(cells);
            }
        }
    }
    // The report ends with a newline.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString formatTargets(const QList<QJsonObject>& runs) {
    const auto kind = [](const QJsonObject& r) {
        return r.value(QStringLiteral("run")).toString();
    };
    const auto str = [](const QJsonObject& r, const char* key) {
        return r.value(QLatin1String(key)).toString();
    };
    const auto good = [&](const QJsonObject& r) { return !r.contains(QStringLiteral("error")); };
    // An empty path_limit marks a run over an unlimited path.
    const auto unlimited = [&](const QJsonObject& r) { return str(r, "path_limit").isEmpty(); };
    QList<TargetRow> rows;
    // The two resolutions are handled in this order, so the 720p rows come before the 1080p rows.
    // The targets that only apply at 1080p are added inside this loop when is1080 is set.
    for (const QString& res : {QStringLiteral("1280x720"), QStringLiteral("1920x1080")}) {
        const bool is1080 = res == QLatin1String("1920x1080");
        std::optional<QJsonObject> glass;
        QList<QJsonObject> smallUpdates; // the time code on a still screen
        QList<QJsonObject> motion;       // the whole screen moving
        // Only runs at this resolution, without error and over an unlimited path, on the product's
        // own road are kept here. Full-road runs are left to roadRows.
        for (const QJsonObject& r : runs) {
            // The product's own road; the full-frame road's runs are compared below.
            if (str(r, "resolution") != res || !good(r) || !unlimited(r) ||
                str(r, "road") == QLatin1String("full")) {
                continue;
            }
            if (kind(r) == QLatin1String("glass") && str(r, "content") == QLatin1String("code")) {
                // The floor comparison reads a single glass run. If several runs match, the last
                // one in the list is used.
                glass = r;
            } else if (kind(r) == QLatin1String("product")) {
                (str(r, "content") == QLatin1String("full") ? motion : smallUpdates).append(r);
            }
        }
        // Builds one ratio row from the glass run's ratios_<which>, median_ratio_<which> and
        // spread_<which> keys. The row is judged only when the list of per-pass ratios is not
        // empty.
        const auto ratioRow = [&](const char* which, double limit) {
            TargetRow row{QStringLiteral("product / floor %1 <= %2 (median of passes)")
                              .arg(QLatin1String(which))
                              .arg(limit),
                          res, QString(), std::nullopt};
            if (glass) {
                const QJsonArray all =
                    glass->value(QStringLiteral("ratios_%1").arg(QLatin1String(which))).toArray();
                const double m =
                    glass->value(QStringLiteral("median_ratio_%1").arg(QLatin1String(which)))
                        .toDouble();
                row.figure =
                    QStringLiteral("%1 of [%2], spread %3")
                        .arg(num(m, 2), listOf(all),
                             num(glass->value(QStringLiteral("spread_%1").arg(QLatin1String(which)))
                                     .toDouble(),
                                 2));
                if (!all.isEmpty()) {
                    row.met = m <= limit;
                }
            }
            return row;
        };
        rows << ratioRow("p50", 1.15) << ratioRow("p95", 1.3);
        TargetRow floorRow{QStringLiteral("floor p50 <= 1.5 x the sum of its stages"), res,
                           QString(), std::nullopt};
        // The floor is judged only when the glass run reports floor_over_stages. For example, 30
        // ms / 24 ms = 1.25 meets the 1.5 limit.
        if (glass && glass->contains(QStringLiteral("floor_over_stages"))) {
            floorRow.figure =
                QStringLiteral("%1 ms / %2 ms = %3")
                    .arg(num(glass->value(QStringLiteral("floor_p50_ms")).toDouble()),
                         num(glass->value(QStringLiteral("stage_sum_ms")).toDouble()),
                         num(glass->value(QStringLiteral("floor_over_stages")).toDouble(), 2));
            floorRow.met = glass->value(QStringLiteral("floor_over_stages")).toDouble() <= 1.5;
        }
        rows << floorRow;
        if (is1080) {
            QList<double> p50s;
            std::optional<QJsonObject> firstSmall;
            // All small-update passes feed the p50 median. The first pass that carries connect
            // figures also supplies the idle, connect and host-CPU rows below.
            for (const QJsonObject& r : smallUpdates) {
                p50s << p50Of(r);
                if (!firstSmall && r.contains(QStringLiteral("connect"))) {
                    firstSmall = r;
                }
            }
            TargetRow change{QStringLiteral("small updates: change -> painted p50 <= 12 ms"), res,
                             QString(), std::nullopt};
            if (!p50s.isEmpty()) {
                const double m = medianOf(p50s);
                // The capture rate shown is the first small-update pass's target_fps, whether or
                // not that pass carries connect figures.
                change.figure =
                    QStringLiteral("%1 ms (median of %2, %3 fps capture)")
                        .arg(num(m))
                        .arg(p50s.size())
                        .arg(smallUpdates.first().value(QStringLiteral("target_fps")).toInt());
                change.met = m <= 12;
            }
            rows << change;
            TargetRow idleCpu{QStringLiteral("small updates: host CPU, still screen <= 0.1 core"),
                              res, QString(), std::nullopt};
            TargetRow idleFrames{QStringLiteral("small updates: nothing sent for a still screen"),
                                 res, QString(), std::nullopt};
            TargetRow connect{QStringLiteral("connect: join -> first painted frame <= 600 ms"), res,
                              QString(), std::nullopt};
            TargetRow hostCpu{QStringLiteral("host CPU at 1080p30 <= 1 core"), res, QString(),
                              std::nullopt};
            // Without a small-update pass carrying connect figures, the four rows declared above
            // keep no figure and read "not measured".
            if (firstSmall) {
                const QJsonObject host = firstSmall->value(QStringLiteral("host")).toObject();
                if (host.contains(QStringLiteral("idle_cpu_per_s"))) {
                    const double cpu = host.value(QStringLiteral("idle_cpu_per_s")).toDouble();
                    idleCpu.figure = QStringLiteral("%1 core").arg(num(cpu, 2));
                    idleCpu.met = cpu <= 0.1;
                    const double frames =
                        firstSmall->value(QStringLiteral("idle_frames_per_s")).toDouble();
                    idleFrames.figure = QStringLiteral("%1 frames/s arrive").arg(num(frames));
                    idleFrames.met = frames < 1;
                }
                const double median = firstSmall->value(QStringLiteral("connect"))
                                          .toObject()
                                          .value(QStringLiteral("median_ms"))
                                          .toDouble();
                // A run without a cold-start figure prints 0 ms for it.
                const double cold = firstSmall->value(QStringLiteral("connect_cold"))
                                        .toObject()
                                        .value(QStringLiteral("median_ms"))
                                        .toDouble();
                connect.figure = QStringLiteral("median %1 ms (at process start %2 ms)")
                                     .arg(num(median, 0), num(cold, 0));
                connect.met = median <= 600;
                // The one-core limit applies to 30 fps capture, so a pass at another rate leaves
                // the host-CPU row unmeasured.
                if (firstSmall->value(QStringLiteral("target_fps")).toInt() == 30) {
                    const double cpu = host.value(QStringLiteral("cpu_per_s")).toDouble();
                    hostCpu.figure = QStringLiteral("%1 core").arg(num(cpu, 2));
                    hostCpu.met = cpu <= 1.0;
                }
            }
            rows << idleCpu << idleFrames;
            TargetRow loop{QStringLiteral("full motion 1080p60: no key-frame loop"), res, QString(),
                           std::nullopt};
            TargetRow tail{QStringLiteral("full motion 1080p60: p99 <= 1.5 x p50"), res, QString(),
                           std::nullopt};
            TargetRow rate{QStringLiteral("full motion 1080p60: fps >= 55"), res, QString(),
                           std::nullopt};
            // Only the first 60 fps motion run fills the three motion rows. Later 60 fps runs are
            // ignored because of the break.
            for (const QJsonObject& r : motion) {
                if (r.value(QStringLiteral("target_fps")).toInt() != 60) {
                    continue;
                }
                const QJsonObject l = r.value(QStringLiteral("latency")).toObject();
                const int keys = r.value(QStringLiteral("key_frames")).toInt();
                const double seconds = r.value(QStringLiteral("seconds")).toDouble();
                loop.figure =
                    QStringLiteral("%1 key frames in %2 s, longest freeze %3 ms")
                        .arg(keys)
                        .arg(num(seconds))
                        .arg(num(r.value(QStringLiteral("longest_freeze_ms")).toDouble(), 0));
                loop.met = noKeyFrameLoop(keys, seconds);
                const double p50 = l.value(QStringLiteral("p50_ms")).toDouble();
                const double p99 = l.value(QStringLiteral("p99_ms")).toDouble();
                tail.figure = QStringLiteral("p99 %1 / p50 %2 ms").arg(num(p99), num(p50));
                tail.met = p99 <= 1.5 * p50;
                const double fps = r.value(QStringLiteral("fps")).toDouble();
                rate.figure = QStringLiteral("%1 fps").arg(num(fps));
                rate.met = fps >= 55;
                break;
            }
            rows << loop << tail << rate;
            TargetRow paint{QStringLiteral("viewer paint, frameReady -> flushed (p50)"), res,
                            QString(), std::nullopt};
            if (firstSmall) {
                // The paint time is the same run's change-to-painted p50 minus its
                // change-to-frameReady p50. For example, 10.2 − 6.0 gives 4.2 ms. The row is never
                // judged, so it reads "-".
                const double before = firstSmall->value(QStringLiteral("latency_at_frame_ready"))
                                          .toObject()
                                          .value(QStringLiteral("p50_ms"))
                                          .toDouble();
                paint.figure = QStringLiteral("%1 ms (no target; was 4.0-4.4 ms)")
                                   .arg(num(p50Of(*firstSmall) - before));
            }
            // The 1080p rows end with paint, connect and host CPU, in that order.
            rows << paint << connect << hostCpu;
        }
    }
    // A share through a limited path: one row per run, against the unlimited motion figure.
    std::optional<double> unlimitedP95;
    // The reference is the unlimited full-motion 1080p product run. The loop does not stop early,
    // so the last match in the list wins.
    for (const QJsonObject& r : runs) {
        if (kind(r) == QLatin1String("product") && good(r) && unlimited(r) &&
            str(r, "content") == QLatin1String("full") &&
            str(r, "resolution") == QLatin1String("1920x1080")) {
            unlimitedP95 = r.value(QStringLiteral("latency"))
                               .toObject()
                               .value(QStringLiteral("p95_ms"))
                               .toDouble();
        }
    }
    // Each product run over a limited path gets its own rows, and a failed run gets a single row.
    for (const QJsonObject& r : runs) {
        const QString limit = str(r, "path_limit");
        if (kind(r) != QLatin1String("product") || limit.isEmpty()) {
            continue;
        }
        const bool control = r.value(QStringLiteral("rate_control")).toBool();
        const QString label =
            QStringLiteral("path %1, rate control %2")
                .arg(limit, control ? QStringLiteral("on") : QStringLiteral("OFF"));
        // A failed run gets one row holding its error text, cut to the figure column's width of 52
        // characters. It counts as missed only when rate control was on. With rate control off,
        // the error is shown without a verdict.
        if (!good(r)) {
            rows << TargetRow{label + QStringLiteral(": frames keep coming"), str(r, "resolution"),
                              str(r, "error").left(52),
                              control ? std::optional<bool>(false) : std::nullopt};
            continue;
        }
        const double fps = r.value(QStringLiteral("fps")).toDouble();
        const double freeze = r.value(QStringLiteral("longest_freeze_ms")).toDouble();
        TargetRow coming{
            label + QStringLiteral(": frames keep coming"), str(r, "resolution"),
            QStringLiteral("%1 fps, longest freeze %2 ms").arg(num(fps), num(freeze, 0)),
            std::nullopt};
        if (control) {
            // Frames must still arrive, and no single freeze may reach 1000 ms.
            coming.met = fps > 0 && freeze < 1000;
        }
        rows << coming;
        const int keys = r.value(QStringLiteral("key_frames")).toInt();
        const double seconds = r.value(QStringLiteral("seconds")).toDouble();
        TargetRow loop{label + QStringLiteral(": no key-frame loop"), str(r, "resolution"),
                       QStringLiteral("%1 key frames in %2 s").arg(keys).arg(num(seconds)),
                       std::nullopt};
        if (control) {
            loop.met = noKeyFrameLoop(keys, seconds);
        }
        rows << loop;
        // The settling row is written only when the path's rate parses as a tc rate.
        if (const std::optional<double> pathKbps = kbitPerSecond(limit)) {
            const QJsonArray targets = r.value(QStringLiteral("target_kbps")).toArray();
            // The second from which the target stays under the path's rate for good.
            qsizetype settled = targets.size();
            // Scans back from the end while the target stays under the path's rate. With a 3000
            // kbit/s path and targets [4000, 3500, 2800, 2900], the scan stops at index 2, which
            // is "second 2 of 4".
            while (settled > 0 && targets.at(settled - 1).toDouble() < *pathKbps) {
                --settled;
            }
            TargetRow settles{label + QStringLiteral(": target under the path within 10 s"),
                              str(r, "resolution"), QString(), std::nullopt};
            if (targets.isEmpty()) {
                settles.figure = QStringLiteral("no target reported");
            } else if (settled >= targets.size()) {
                settles.figure = QStringLiteral("above the path at the end (%1 kbit/s)")
                                     .arg(num(targets.last().toDouble(), 0));
            } else {
                settles.figure = QStringLiteral("under it from second %1 of %2")
                                     .arg(settled)
                                     .arg(targets.size());
            }
            if (control) {
                // Judged only with rate control on: the target must be under the path by second 10
                // and stay there to the end.
                settles.met = !targets.isEmpty() && settled < targets.size() && settled <= 10;
            }
            rows << settles;
        }
        const double p95 = r.value(QStringLiteral("latency"))
                               .toObject()
                               .value(QStringLiteral("p95_ms"))
                               .toDouble();
        TargetRow within{label + QStringLiteral(": p95 <= 2 x unlimited"), str(r, "resolution"),
                         QString(), std::nullopt};
        // Without a positive unlimited p95 there is nothing to compare against, so only the run's
        // own p95 is shown, unjudged.
        if (unlimitedP95 && *unlimitedP95 > 0) {
            within.figure = QStringLiteral("%1 ms against %2 ms").arg(num(p95), num(*unlimitedP95));
            if (control) {
                within.met = p95 <= 2 * *unlimitedP95;
            }
        } else {
            within.figure = QStringLiteral("%1 ms (no unlimited motion run here)").arg(num(p95));
        }
        rows << within;
    }
    // The road comparison rows come last, after every resolution and limited-path row.
    rows << roadRows(runs);
    // The header's last column names what the rows show there.
    QString header = targetLine({QStringLiteral("target"), QStringLiteral("resolution"),
                                 QStringLiteral("figure"), std::nullopt});
    // The header's figure cell is not empty and it has no verdict, so its state reads "-".
    // Chopping that one character keeps the padding, so "stands" lands in the state column.
    header.chop(1);
    QStringList lines{header + QStringLiteral("stands")};
    for (const TargetRow& row : rows) {
        lines << targetLine(row);
    }
    // Like the table, the report ends with a newline.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace kivo::bench
