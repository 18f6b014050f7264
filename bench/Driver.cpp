#include "Driver.h"

#include "ProcStats.h"
#include "TimeCode.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <memory>

namespace kivo::bench {

namespace {

// One child process of the run and the JSON events it wrote on stdout.
class Child {
public:
    Child(const QString& program, const QStringList& args, const QString& platform,
          const QString& name, const QString& display = QString()) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!display.isEmpty()) {
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        // Their log lines interleave with ours: name the process on each.
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
                   name + QStringLiteral(" %{time process} %{category}: %{message}"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // KIVO_BENCH_WRAP_HOST="gdb -batch -ex run -ex bt --args" and the like, to look
        // into a child that fails.
        const QString wrapper = name == QLatin1String("[host]")
                                    ? qEnvironmentVariable("KIVO_BENCH_WRAP_HOST")
                                    : qEnvironmentVariable("KIVO_BENCH_WRAP_VIEWER");
        QStringList command = QProcess::splitCommand(wrapper);
        if (command.isEmpty()) {
            m_process.start(program, args);
        } else {
            command << program << args;
            m_process.start(command.takeFirst(), command);
        }
    }
    ~Child() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }

    // The next event, waiting without blocking the event loop (the time-code window keeps
    // painting meanwhile); nullopt on timeout or when the process ended.
    std::optional<QJsonObject> next(int timeoutMs) {
        drain();
        if (m_events.empty() && running()) {
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, [&] {
                drain();
                if (!m_events.empty()) {
                    loop.quit();
                }
            });
            QObject::connect(&m_process, &QProcess::finished, &loop, [&] {
                drain();
                loop.quit();
            });
            timer.start(timeoutMs);
            loop.exec();
        }
        if (m_events.empty()) {
            return std::nullopt;
        }
        QJsonObject event = m_events.front();
        m_events.pop_front();
        return event;
    }

    // Closes stdin (the host's cue to end) and waits for the exit.
    void finish(int timeoutMs) {
        m_process.closeWriteChannel();
        if (running()) {
            QEventLoop loop;
            QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

private:
    void drain() {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (doc.isObject()) {
                m_events.push_back(doc.object());
            } else if (!line.isEmpty()) {
                // Not ours (a debugger, a library): keep it visible.
                std::fprintf(stderr, "%s\n", line.constData());
            }
        }
    }

    QProcess m_process;
    std::deque<QJsonObject> m_events;
};

QString eventOf(const QJsonObject& o) {
    return o.value(QStringLiteral("event")).toString();
}

// Waits for an event of one kind, skipping others; an "error" event ends the wait.
std::optional<QJsonObject> awaitEvent(Child& child, const QString& kind, int timeoutMs,
                                      std::optional<QString>& error) {
    const std::int64_t deadline = monotonicMicros() + timeoutMs * 1000LL;
    while (true) {
        const int left = static_cast<int>((deadline - monotonicMicros()) / 1000);
        if (left <= 0) {
            return std::nullopt;
        }
        auto event = child.next(left);
        if (!event) {
            return std::nullopt;
        }
        if (eventOf(*event) == QLatin1String("error")) {
            error = event->value(QStringLiteral("error")).toString();
            return std::nullopt;
        }
        if (eventOf(*event) == kind) {
            return event;
        }
    }
}

} // namespace

ProductResult runProduct(const ProductOptions& options) {
    ProductResult result;
    Child host(options.program,
               {QStringLiteral("--role"), QStringLiteral("host"), QStringLiteral("--api"),
                options.apiUrl, QStringLiteral("--enc-threads"),
                QString::number(options.encoderThreads)},
               QStringLiteral("xcb"), QStringLiteral("[host]"));
    auto ready = awaitEvent(host, QStringLiteral("ready"), 20000, result.error);
    if (!ready) {
        result.error = QStringLiteral("host: ") +
                       result.error.value_or(QStringLiteral("no session within 20 s"));
        return result;
    }
    const int joins = options.coldJoins + options.joins;
    for (int join = 0; join < joins; ++join) {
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
            args.append(QStringLiteral("--cold-join"));
        }
        // On an X server of its own the viewer's paint includes the flush to the screen; it
        // must not be the host's, which would capture the viewer's picture of itself.
        const QString viewerDisplay = qEnvironmentVariable("KIVO_BENCH_VIEWER_DISPLAY");
        Child viewer(options.program, args,
                     viewerDisplay.isEmpty() ? QStringLiteral("offscreen") : QStringLiteral("xcb"),
                     QStringLiteral("[viewer %1]").arg(join + 1), viewerDisplay);
        std::optional<QString> error;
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
            const int streamTimeout =
                static_cast<int>((options.warmupSeconds + options.streamSeconds) * 1000) + 20000;
            if (!awaitEvent(viewer, QStringLiteral("streaming"), streamTimeout, error)) {
                result.error = QStringLiteral("viewer: ") +
                               error.value_or(QStringLiteral("the stream did not start"));
                return result;
            }
            const double cpu0 = cpuSeconds(host.pid());
            const std::int64_t t0 = monotonicMicros();
            auto stream = awaitEvent(viewer, QStringLiteral("result"), streamTimeout, error);
            const double cpu1 = cpuSeconds(host.pid());
            const double seconds = (monotonicMicros() - t0) / 1e6;
            result.hostPeakRssKb = peakRssKb(host.pid());
            if (!stream) {
                result.error = QStringLiteral("viewer: ") +
                               error.value_or(QStringLiteral("no result from the stream"));
                return result;
            }
            result.stream = *stream;
            result.hostCpuPerSecond = (cpu1 - cpu0) / seconds;
            if (options.idleSeconds > 0) {
                options.setPainting(false);
                const int idleTimeout = static_cast<int>(options.idleSeconds * 1000) + 20000;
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
                options.setPainting(true);
            }
        }
        viewer.finish(10000);
        if (!last) {
            ready = awaitEvent(host, QStringLiteral("ready"), 20000, result.error);
            if (!ready) {
                result.error = QStringLiteral("host did not take a new viewer after join %1: %2")
                                   .arg(join + 1)
                                   .arg(result.error.value_or(QStringLiteral("timeout")));
                return result;
            }
        }
    }
    host.finish(10000);
    return result;
}

} // namespace kivo::bench
