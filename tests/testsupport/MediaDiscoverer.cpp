/*
 * Runs gst-discoverer-1.0 verbosely on a file and parses its text report for container, codec,
 * size, duration and seekability.
 */
#include "MediaDiscoverer.h"

#include <QProcess>
#include <QRegularExpression>

namespace kivo::test {

DiscoveredMedia discoverMedia(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("gst-discoverer-1.0"), {QStringLiteral("-v"), path});
    DiscoveredMedia result;
    // If the tool does not finish within 30 s, or does not start at all, the result keeps its
    // defaults, with ok set to false.
    if (!process.waitForFinished(30000)) {
        return result;
    }
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.ok = process.exitCode() == 0 && result.output.contains(QLatin1String("video/webm")) &&
                result.output.contains(QLatin1String("video/x-vp8"));
    const auto width = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(result.output);
    const auto height = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(result.output);
    const auto duration = QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):([\\d.]+)"))
                              .match(result.output);
    // A missing field gives an empty capture, which toInt turns into 0.
    result.width = width.captured(1).toInt();
    result.height = height.captured(1).toInt();
    if (duration.hasMatch()) {
        // The duration is read as H:MM:SS.fraction, so "0:00:02.500000000" gives 0*3600 + 0*60 +
        // 2.5 = 2.5 seconds.
        result.seconds = duration.captured(1).toInt() * 3600 + duration.captured(2).toInt() * 60 +
                         duration.captured(3).toDouble();
    }
    result.seekable = result.output.contains(QLatin1String("Seekable: yes"));
    return result;
}

} // namespace kivo::test
