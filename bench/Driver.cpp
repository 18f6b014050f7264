/*
 * Runs one product measurement: a host child is started and must report "ready" with a session
 * code and password, then viewer children join that session one at a time. Each viewer's connect
 * time comes from its "first-frame" event and lands in the cold or warm list; only the last viewer
 * streams and idles, and around its stream the host's CPU time, peak memory and trace are read.
 * Between viewers the host must report "ready" again. Any missing event ends the run with an
 * error, and the result keeps whatever was measured before it.
 */
#include "Driver.h"

#include "ChildProcess.h"
#include "ProcStats.h"
#include "TimeCode.h"

#include <QJsonDocument>

#include <cstdio>
#include <memory>

namespace kivo::bench {

ProductResult runProduct(const ProductOptions& options) {
    ProductResult result;
    Child host(options.program,
               {QStringLiteral("--role"), QStringLiteral("host"), QStringLiteral("--api"),
                options.apiUrl, QStringLiteral("--enc-threads"),
                QString::number(options.encoderThreads)},
               QStringLiteral("xcb"), QStringLiteral("[host]"));
    // The host gets 20 s to open a session; an "error" event from it fills result.error first.
    auto ready = awaitEvent(host, QStringLiteral("ready"), 20000, result.error);
    if (!ready) {
        result.error = QStringLiteral("host: ") +
                       result.error.value_or(QStringLiteral("no session within 20 s"));
        return result;
    }
    // Cold joins come first: coldJoins 2 and joins 5 give 7 viewers, indices 0 and 1 cold, index 6
    // the last.
    const int joins = options.coldJoins + options.joins;
    for (int join = 0; join < joins; ++join) {
        // Only the last viewer is given non-zero --seconds and --idle-seconds; the others are
        // passed 0 for both.
        const bool last = join + 1 == joins;
        const bool cold = join < options.coldJoins;
        QStringList args{
            QStringLiteral("--role"),
            QStringLiteral("viewer"),
            QStringLiteral("--api"),
            options.apiUrl,
            QStringLiteral("--code"),
            ready->value(QStringLiteral("code")).toString(),
            QStringLiteral("--password"),
            ready->value(QStringLiteral("password")).toString(),
            QStringLiteral("--screen"),
            QStringLiteral("%1x%2").arg(options.screen.width()).arg(options.screen.height()),
            QStringLiteral("--fps"),
            QString::number(options.targetFps),
            QStringLiteral("--quality"),
            options.quality,
            QStringLiteral("--warmup"),
            QString::number(options.warmupSeconds),
            QStringLiteral("--seconds"),
            QString::number(last ? options.streamSeconds : 0),
            QStringLiteral("--dec-threads"),
            QString::number(options.decoderThreads),
            QStringLiteral("--idle-seconds"),
            QString::number(last ? options.idleSeconds : 0)};
        if (options.paintAtOnce) {
            args.append(QStringLiteral("--paint-at-once"));
        }
        if (cold) {
            // Counted from here: what the process pays before it can join is part of it.
            args << QStringLiteral("--cold-join") << QStringLiteral("--launched-at")
                 << QString::number(monotonicMicros());
        }
        // On an X server of its own the viewer's paint includes the flush to the screen; it
        // must not be the host's, which would capture the viewer's picture of itself.
        const QString viewerDisplay = qEnvironmentVariable("KIVO_BENCH_VIEWER_DISPLAY");
        Child viewer(options.program, args,
                     viewerDisplay.isEmpty() ? QStringLiteral("offscreen") : QStringLiteral("xcb"),
                     QStringLiteral("[viewer %1]").arg(join + 1), viewerDisplay);
        std::optional<QString> error;
        // 40 s for the viewer's first decoded picture.
        auto first = awaitEvent(viewer, QStringLiteral("first-frame"), 40000, error);
        if (!first) {
            result.error = QStringLiteral("viewer join %1: %2")
                               .arg(join + 1)
                               .arg(error.value_or(QStringLiteral("no picture")));
            return result;
        }
        (cold ? result.coldConnectMs : result.connectMs)
            .push_back(first->value(QStringLiteral("connect_ms")).toDouble());
        if (last) {
            // Warmup plus stream plus 20 s of slack: warmup 2 and stream 20 give 42000 ms, used
            // for both the "streaming" and the "result" waits.
            const int streamTimeout =
                static_cast<int>((options.warmupSeconds + options.streamSeconds) * 1000) + 20000;
            if (!awaitEvent(viewer, QStringLiteral("streaming"), streamTimeout, error)) {
                result.error = QStringLiteral("viewer: ") +
                               error.value_or(QStringLiteral("the stream did not start"));
                return result;
            }
            // The host's trace is reset as the CPU window opens, so the trace read after "result"
            // spans the same window.
            host.send({{QStringLiteral("command"), QStringLiteral("trace-reset")}});
            // CPU seconds read around the wait for "result": 9 s of CPU over 20 s of wall time
            // gives 0.45.
            const double cpu0 = cpuSeconds(host.pid());
            const std::int64_t t0 = monotonicMicros();
            auto stream = awaitEvent(viewer, QStringLiteral("result"), streamTimeout, error);
            const double cpu1 = cpuSeconds(host.pid());
            const double seconds = (monotonicMicros() - t0) / 1e6;
            // Read while the host still runs, and before checking whether the stream succeeded.
            result.hostPeakRssKb = peakRssKb(host.pid());
            if (!stream) {
                result.error = QStringLiteral("viewer: ") +
                               error.value_or(QStringLiteral("no result from the stream"));
                return result;
            }
            result.stream = *stream;
            host.send({{QStringLiteral("command"), QStringLiteral("trace")}});
            // The trace is optional: with no reply in 5 s the stages and targets stay empty and
            // the run goes on.
            if (auto trace = awaitEvent(host, QStringLiteral("trace"), 5000, error)) {
                result.hostStages = trace->value(QStringLiteral("stages")).toObject();
                result.hostTargetKbps = trace->value(QStringLiteral("target_kbps")).toArray();
            }
            // Uses the CPU and time read before the trace request, so the 5 s trace wait is not
            // counted.
            result.hostCpuPerSecond = (cpu1 - cpu0) / seconds;
            if (options.idleSeconds > 0) {
                // The time-code window stops painting so the host's screen stands still;
                // setPainting must be set whenever idleSeconds > 0.
                options.setPainting(false);
                const int idleTimeout = static_cast<int>(options.idleSeconds * 1000) + 20000;
                // Measured from "idle-start" to "idle"; a missing event is not fatal, and the idle
                // fields keep their -1.
                if (awaitEvent(viewer, QStringLiteral("idle-start"), idleTimeout, error)) {
                    const double idleCpu0 = cpuSeconds(host.pid());
                    const std::int64_t idle0 = monotonicMicros();
                    if (auto idle =
                            awaitEvent(viewer, QStringLiteral("idle"), idleTimeout, error)) {
                        result.hostIdleCpuPerSecond = (cpuSeconds(host.pid()) - idleCpu0) /
                                                      ((monotonicMicros() - idle0) / 1e6);
                        result.idleFramesPerSecond =
                            idle->value(QStringLiteral("frames_per_s")).toDouble();
                    }
                }
                // Painting resumes whether or not the idle events came.
                options.setPainting(true);
            }
        }
        // The viewer's stdin is closed and its exit awaited up to 10 s; the Child destructor kills
        // it if it still runs.
        viewer.finish(10000);
        if (!last) {
            // The host must offer a session again before the next join; its error goes straight
            // into result.error.
            ready = awaitEvent(host, QStringLiteral("ready"), 20000, result.error);
            if (!ready) {
                result.error = QStringLiteral("host did not take a new viewer after join %1: %2")
                                   .arg(join + 1)
                                   .arg(result.error.value_or(QStringLiteral("timeout")));
                return result;
            }
        }
    }
    // Closing the host's stdin is its cue to end.
    host.finish(10000);
    return result;
}

} // namespace kivo::bench
