#pragma once

#include "remote/MultiWindowFacility.h"
#include "remote/WindowBridge.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

class QIODevice;

namespace kivo {

// Our multi-window facility, start-up side. A detached window is a separate process of
// this executable, started as `<program> multi_window <window id>`. Its argument text
// holds the session password, so it never travels on the command line (visible to every
// local user): the starting window writes it to the child's standard input and closes it.
inline constexpr char kMultiWindowArgument[] = "multi_window";
inline constexpr qsizetype kMaxWindowArgumentBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kWindowArgumentTimeout{10000};

struct WindowDefinition {
    QString windowId;
    QString argumentText;
};

// The facility could not say what this window is (no id, input unreadable or unfinished).
class WindowDefinitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The definition of the current window. `arguments` are the entry arguments without the
// program; the argument text is read from `input` until its end, or from the process's
// standard input when `input` is null. Throws WindowDefinitionError.
WindowDefinition currentWindowDefinition(const QStringList& arguments, QIODevice* input,
                                         std::chrono::milliseconds timeout);

// The facility's other side. The main process starts each window as a child process of
// this executable and owns it: leaving the page that made it leaves it running, and the
// main process ends it when it ends itself. The child's standard output is the window
// bridge (protocol in WINDOW_BRIDGE.md beside this file); its standard error goes to ours.
class MultiWindow : public QObject, public MultiWindowFacility {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxFrameBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kStartTimeout{30000};
    static constexpr std::chrono::milliseconds kShowTimeout{20000};
    static constexpr std::chrono::milliseconds kTerminateGrace{2000};

    struct Options {
        // The program a window runs, and arguments before "multi_window <id>"; by default
        // this executable without any.
        QString program;
        QStringList programArguments;
        std::chrono::milliseconds showTimeout = kShowTimeout;
    };

    // The process's one instance, made at first use; ended by shutdown().
    static MultiWindow& instance();
    // Ends every window still running (terminate, kill after 2 s) and drops the instance.
    static void shutdown();

    MultiWindow();
    explicit MultiWindow(Options options);
    ~MultiWindow() override;

    QCoro::Task<QString> createWindow(QString argumentText) override;
    QCoro::Task<> showWindow(QString windowId) override;
    void closeWindow(const QString& windowId) override;
    QCoro::Task<> registerMethodHandler(QString channel, MethodHandler handler) override;
    void invokeMethod(const QString& channel, const QString& method,
                      const WireJson& arguments) override;
    WindowBridge& windowBridge() override { return m_bridge; }

    // In a detached window: the id the main window gave it, which every frame carries.
    // takeWindowBridgePipe must have run first.
    void attachToMainWindow(const QString& windowId);
    // Tells the main window that this window is on screen. Once per process.
    void reportWindowShown();

    // Windows this process started and still holds.
    QStringList windowIds() const;

Q_SIGNALS:
    // A window this process held ended without being closed by it.
    void windowEnded(const QString& windowId, int exitCode);

private:
    class Child;
    void readFrames(Child& child);
    void takeLine(Child& child, const QByteArray& line);
    void onChildFinished(Child& child, int exitCode);
    void writeFrame(const WireJson& frame);

    Options m_options;
    WindowBridge m_bridge;
    quint64 m_nextWindowId = 1;
    std::map<QString, Child*> m_children;
    std::map<QString, MethodHandler> m_handlers;
    QString m_ownWindowId;
    bool m_reportedShown = false;
};

} // namespace kivo
