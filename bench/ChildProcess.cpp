/*
 * Starts the run's child processes with a chosen Qt platform, tags their log lines, and turns each
 * JSON object line a child writes on stdout into a queued event for the driver. Child::next drains
 * complete lines into m_events and, if none is queued, runs a local event loop until an event
 * arrives, the child or its partner finishes, or the timer runs out. awaitEvent builds on next
 * with one overall deadline, skipping other kinds and stopping on an "error" event. emitEvent is
 * the child's side of the same line protocol.
 */
#include "ChildProcess.h"

#include "TimeCode.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>

namespace kivo::bench {

Child::Child(const QString& program, const QStringList& args, const QString& platform,
             const QString& name, const QString& display)
    : m_name(name) {
    // Starts from the driver's own environment; only the platform, the display and the message
    // pattern are overridden.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display.isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    // Their log lines interleave with ours: name the process on each.
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
               name + QStringLiteral(" %{time process} %{category}: %{message}"));
    m_process.setProcessEnvironment(env);
    // Only stdout is captured, so it carries nothing but event lines and stray output; stderr goes
    // straight to ours.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A child that dies says so in the run's log: what it printed last is the only trace.
    QObject::connect(
        &m_process, &QProcess::finished, &m_process, [this](int code, QProcess::ExitStatus status) {
            // A normal exit with code 0 prints nothing.
            if (status == QProcess::CrashExit || code != 0) {
                std::fprintf(stderr, "%s ended: %s %d\n", qPrintable(m_name),
                             status == QProcess::CrashExit ? "crashed, signal" : "exit code", code);
            }
        });
    // KIVO_BENCH_WRAP_HOST="gdb -batch -ex run -ex bt --args" and the like, to look
    // into a child that fails.
    const QString wrapper = name == QLatin1String("[host]")
                                ? qEnvironmentVariable("KIVO_BENCH_WRAP_HOST")
                                : qEnvironmentVariable("KIVO_BENCH_WRAP_VIEWER");
    // An unset or empty wrapper gives an empty list and the program starts directly; otherwise the
    // wrapper's first word is the executable and the program and its args follow the wrapper's own
    // words, e.g. "gdb --args" runs gdb with [--args, program, args...].
    QStringList command = QProcess::splitCommand(wrapper);
    if (command.isEmpty()) {
        m_process.start(program, args);
    } else {
        command << program << args;
        m_process.start(command.takeFirst(), command);
    }
}

Child::~Child() {
    // Kills a child still running and waits up to 3 s so the QProcess is not destroyed with a live
    // process.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

std::optional<QJsonObject> Child::next(int timeoutMs, const Child* partner) {
    // Lines already buffered come first, so a queued event returns without entering the loop.
    drain();
    // No wait when the child or its partner has already ended: nothing more can come.
    if (m_events.empty() && running() && (!partner || partner->running())) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // A read may bring no full line or only non-JSON lines; the loop quits only once an event
        // is queued.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, [&] {
            drain();
            if (!m_events.empty()) {
                loop.quit();
            }
        });
        // Drains before quitting so lines written just before the exit are not lost.
        QObject::connect(&m_process, &QProcess::finished, &loop, [&] {
            drain();
            loop.quit();
        });
        if (partner) {
            QObject::connect(&partner->m_process, &QProcess::finished, &loop, [&] {
                drain();
                loop.quit();
            });
        }
        timer.start(timeoutMs);
        loop.exec();
    }
    // Still empty after the loop means a timeout or an ended process.
    if (m_events.empty()) {
        return std::nullopt;
    }
    QJsonObject event = m_events.front();
    m_events.pop_front();
    return event;
}

void Child::send(const QJsonObject& command) {
    // Compact JSON keeps the command on one line; the newline ends it.
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
}

void Child::finish(int timeoutMs) {
    // End of file on stdin; a child still running after timeoutMs is left for the destructor to
    // kill.
    m_process.closeWriteChannel();
    if (running()) {
        QEventLoop loop;
        QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void Child::drain() {
    // Only complete lines are taken; a partial line waits in the buffer for its newline.
    while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine().trimmed();
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        // Only JSON objects become events; arrays, scalars and unparsable text are printed
        // instead.
        if (doc.isObject()) {
            m_events.push_back(doc.object());
        } else if (!line.isEmpty()) {
            // Not ours (a debugger, a library): keep it visible.
            std::fprintf(stderr, "%s\n", line.constData());
        }
    }
}

void emitEvent(const QJsonObject& o) {
    std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    // Without the flush a piped stdout could hold an event back while the driver waits for it.
    std::fflush(stdout);
}

QString eventOf(const QJsonObject& o) {
    return o.value(QStringLiteral("event")).toString();
}

std::optional<QJsonObject> awaitEvent(Child& child, const QString& kind, int timeoutMs,
                                      std::optional<QString>& error, const Child* partner) {
    // One deadline for the whole wait, so skipped events do not extend it: 20000 ms gives now +
    // 20,000,000 µs.
    const std::int64_t deadline = monotonicMicros() + timeoutMs * 1000LL;
    while (true) {
        // Remaining time in whole ms, rounded down; less than 1 ms left counts as expired.
        const int left = static_cast<int>((deadline - monotonicMicros()) / 1000);
        if (left <= 0) {
            return std::nullopt;
        }
        auto event = child.next(left, partner);
        if (!event) {
            // A nullopt from next alone does not say why; the partner is blamed only if it has
            // ended, and value_or keeps an error set earlier.
            if (partner && !partner->running()) {
                error = error.value_or(partner->name() + QStringLiteral(" ended while ") +
                                       child.name() + QStringLiteral(" waited for ") + kind);
            }
            return std::nullopt;
        }
        // An "error" event ends the wait whatever kind was asked for, its text going into `error`.
        if (eventOf(*event) == QLatin1String("error")) {
            error = event->value(QStringLiteral("error")).toString();
            return std::nullopt;
        }
        if (eventOf(*event) == kind) {
            return event;
        }
    }
}

} // namespace kivo::bench
