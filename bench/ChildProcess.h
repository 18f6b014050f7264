#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <sys/types.h>

namespace kivo::bench {

// One child process of the run and the JSON events it wrote on stdout.
class Child {
public:
    // `display`, when given, is the X server the child runs on.
    Child(const QString& program, const QStringList& args, const QString& platform,
          const QString& name, const QString& display = QString());
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    const QString& name() const { return m_name; }

    // The next event, waiting without blocking the event loop (the time-code window keeps
    // painting meanwhile); nullopt on timeout, when the process ended, or when `partner`
    // (the other end of what it waits for) ended.
    std::optional<QJsonObject> next(int timeoutMs, const Child* partner = nullptr);
    // One command line on the child's stdin.
    void send(const QJsonObject& command);
    // Closes stdin (the host's cue to end) and waits for the exit.
    void finish(int timeoutMs);

private:
    void drain();

    QString m_name;
    QProcess m_process;
    std::deque<QJsonObject> m_events;
};

QString eventOf(const QJsonObject& o);

// In a child: one event for the driver, a line on stdout, flushed at once.
void emitEvent(const QJsonObject& o);

// Waits for an event of one kind, skipping others; an "error" event ends the wait, and so
// does the end of `partner`, the process whose messages the event depends on (a receiver
// would otherwise wait out its whole time for pieces a dead sender will never send).
std::optional<QJsonObject> awaitEvent(Child& child, const QString& kind, int timeoutMs,
                                      std::optional<QString>& error,
                                      const Child* partner = nullptr);

} // namespace kivo::bench
