/*
 * Runs secondary windows as child processes of the same program and passes newline-ended JSON
 * frames between the two sides. In the main process, createWindow starts a child with the
 * multi-window argument and an id, then writes the argument text to its standard input. readFrames
 * and takeLine turn the child's standard output into "window-shown" reports and "invoke" calls,
 * which go to handlers registered per channel. In a child, currentWindowDefinition reads that
 * argument text, attachToMainWindow records the id, and reportWindowShown and invokeMethod write
 * frames through the window bridge pipe. showWindow waits on a Child's changed signal until the
 * window is shown, ends, is closed or times out.
 */
#include "app/MultiWindow.h"

#include "app/StandardInput.h"
#include "app/WindowBridgePipe.h"
#include "core/Async.h"
#include "core/Waiter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QTimer>

Q_LOGGING_CATEGORY(lcMultiWindow, "kivo.app.multiwindow")

namespace kivo {

namespace {

// Reads until the writer closes, the size limit is passed or the deadline expires. A random-access
// device ends at atEnd. A sequential device such as a pipe ends when waitForReadyRead fails with
// nothing left buffered.
QByteArray readDeviceToEnd(QIODevice& input, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    QByteArray data;
    for (;;) {
        data += input.readAll();
        // The size is checked after each read, so at most one chunk past the limit is held before
        // the throw.
        if (data.size() > kMaxWindowArgumentBytes) {
            throw WindowDefinitionError("window argument is longer than " +
                                        std::to_string(kMaxWindowArgumentBytes) + " bytes");
        }
        if (!input.isSequential() && input.atEnd()) {
            return data;
        }
        if (deadline.hasExpired()) {
            throw WindowDefinitionError("window argument did not end within " +
                                        std::to_string(timeout.count()) + " ms");
        }
        // False once the writer has closed its end (or at once for a device that can
        // never have more).
        if (!input.waitForReadyRead(int(deadline.remainingTime())) && !input.bytesAvailable()) {
            // waitForReadyRead also returns false when it times out, so an expired deadline at
            // this point means a timeout, not a clean end of input.
            if (deadline.hasExpired()) {
                throw WindowDefinitionError("window argument did not end within " +
                                            std::to_string(timeout.count()) + " ms");
            }
            return data;
        }
    }
}

} // namespace

// The window id is the argument that follows the multi-window flag. The text comes from the given
// device, or from standard input under the same timeout and byte limit when no device is given.
// Every failure on either path is thrown as WindowDefinitionError.
WindowDefinition currentWindowDefinition(const QStringList& arguments, QIODevice* input,
                                         std::chrono::milliseconds timeout) {
    if (arguments.size() < 2 || arguments.at(1).trimmed().isEmpty()) {
        throw WindowDefinitionError("multi-window start without a window id");
    }
    QByteArray text;
    if (input) {
        if (!input->isOpen() || !input->isReadable()) {
            throw WindowDefinitionError("window argument channel is not readable");
        }
        text = readDeviceToEnd(*input, timeout);
    } else {
        StandardInputRead read = readStandardInputToEnd(timeout, kMaxWindowArgumentBytes);
        if (!read.error.isEmpty()) {
            throw WindowDefinitionError(read.error.toStdString());
        }
        text = std::move(read.data);
    }
    return WindowDefinition{arguments.at(1), QString::fromUtf8(text)};
}

namespace {

constexpr char kFrameWindowShown[] = "window-shown";
constexpr char kFrameInvoke[] = "invoke";

// The single process-wide slot. instance(), shutdown() and the destructor all share it, and the
// destructor clears it so a deleted object is never handed out again.
MultiWindow*& sharedInstance() {
    static MultiWindow* instance = nullptr;
    return instance;
}

} // namespace

// One window this process started. Lives until its process has ended and its last frames
// are read; `held` turns false once this process closes it, after which its frames are
// no longer taken.
class MultiWindow::Child : public QObject {
    Q_OBJECT
public:
    explicit Child(QString windowId) : id(std::move(windowId)) {}

    QString id;
    QProcess* process = nullptr;
    // Holds the bytes of a frame whose newline has not arrived yet. discardingLine stays set while
    // the rest of an oversized frame is skipped up to its newline.
    QByteArray pending;
    bool discardingLine = false;
    bool held = true;
    // Set once, by the first "window-shown" frame. ended is set by onChildFinished.
    bool shown = false;
    bool ended = false;

Q_SIGNALS:
    // Emitted when shown, held or ended changes. showWindow waits on it.
    void changed();
};

MultiWindow& MultiWindow::instance() {
    MultiWindow*& instance = sharedInstance();
    if (!instance) {
        instance = new MultiWindow;
    }
    return *instance;
}

// Deleting a null pointer does nothing, so a second call, or a call before instance(), is
// harmless.
void MultiWindow::shutdown() {
    MultiWindow*& instance = sharedInstance();
    delete instance;
    instance = nullptr;
}

MultiWindow::MultiWindow() : MultiWindow(Options()) {}

MultiWindow::MultiWindow(Options options) : m_options(std::move(options)), m_bridge(*this) {}

// Each child is first unheld, so any late frames are dropped. Its process signals to the Child are
// cut, so no finish handler runs during teardown. All running children get terminate together, so
// they share one grace period. Any still running after that are killed and waited on for one more
// second. Deleting each Child also deletes its QProcess.
MultiWindow::~MultiWindow() {
    // The windows belong to this process: none outlives it.
    std::vector<QProcess*> running;
    for (auto& [id, child] : m_children) {
        child->held = false;
        if (child->process && child->process->state() != QProcess::NotRunning) {
            child->process->disconnect(child);
            child->process->terminate();
            running.push_back(child->process);
        }
    }
    QDeadlineTimer grace(kTerminateGrace);
    for (QProcess* process : running) {
        // The grace is a single deadline for all children, not one per child: a slow first child
        // shortens the wait for the rest, and the wait never goes below zero.
        if (!process->waitForFinished(int(std::max<qint64>(0, grace.remainingTime())))) {
            qCWarning(lcMultiWindow) << "[MultiWindow] a window did not end in time; killing it";
            process->kill();
            process->waitForFinished(1000);
        }
    }
    for (auto& [id, child] : m_children) {
        delete child;
    }
    if (sharedInstance() == this) {
        sharedInstance() = nullptr;
    }
}

// Ids count up from m_nextWindowId and are not reused while this object lives. The Child owns the
// QProcess, which is why the start check below goes through a QPointer.
QCoro::Task<QString> MultiWindow::createWindow(QString argumentText) {
    const QString id = QString::number(m_nextWindowId++);
    auto* child = new Child(id);
    auto* process = new QProcess(child);
    child->process = process;
    const QString program =
        m_options.program.isEmpty() ? QCoreApplication::applicationFilePath() : m_options.program;
    QStringList arguments = m_options.programArguments;
    arguments << QString::fromLatin1(kMultiWindowArgument) << id;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setWorkingDirectory(QDir::currentPath());
    process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // Standard output is the bridge; what the window logs goes where ours goes.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child is stored and connected before start, so a start failure reported through
    // errorOccurred already finds it and ends it.
    m_children.emplace(id, child);
    connect(process, &QProcess::readyReadStandardOutput, child,
            [this, child] { readFrames(*child); });
    connect(process, &QProcess::finished, child, [this, child](int exitCode, QProcess::ExitStatus) {
        onChildFinished(*child, exitCode);
    });
    // Only FailedToStart is treated as an end here. Other process errors are left to the finished
    // signal.
    connect(process, &QProcess::errorOccurred, child, [this, child](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            onChildFinished(*child, -1);
        }
    });

    ignoreBrokenPipes();
    QPointer<QProcess> guard(process);
    // A program that cannot run reports it by ending the child, which deletes the process:
    // the wait must not hang on it.
    Waiter starting;
    starting.on(process, &QProcess::started).on(process, &QProcess::errorOccurred);
    // The wait resumes on started, on errorOccurred or after kStartTimeout, whichever comes first.
    starting.after(kStartTimeout);
    process->start();
    co_await starting;
    // A process still in the Starting state when the timeout fires counts as not started.
    const bool started = guard && guard->state() == QProcess::Running;
    if (!started) {
        qCWarning(lcMultiWindow).noquote() << "[MultiWindow] window" << id << "did not start";
        throw MultiWindowError("the window process did not start");
    }
    // The argument holds the session password: it goes through the pipe, never on the
    // command line. A window that has already gone makes the write fail quietly;
    // showWindow then reports the failure.
    process->write(argumentText.toUtf8());
    process->closeWriteChannel();
    qCInfo(lcMultiWindow).noquote() << "[MultiWindow] started window" << id;
    co_return id;
}

// Re-checks the child's state after each change, in the order gone or ended, closed, shown. A
// child that has already ended fails here even if it had reported shown.
QCoro::Task<> MultiWindow::showWindow(QString windowId) {
    const auto found = m_children.find(windowId);
    if (found == m_children.end() || !found->second->held) {
        throw MultiWindowError("no such window");
    }
    // A QPointer, because onChildFinished deletes the Child later while this coroutine may be
    // suspended.
    QPointer<Child> child(found->second);
    QDeadlineTimer deadline(m_options.showTimeout);
    for (;;) {
        if (!child || child->ended) {
            throw MultiWindowError("the window ended before it was shown");
        }
        if (!child->held) {
            throw MultiWindowError("the window was closed before it was shown");
        }
        if (child->shown) {
            co_return;
        }
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (deadline.hasExpired()) {
            qCWarning(lcMultiWindow).noquote()
                << "[MultiWindow] window" << windowId << "was not shown in time";
            throw MultiWindowError("the window was not shown in time");
        }
        // A waiter for each turn: one change can be reported twice before a wait resumes.
        Waiter changed;
        changed.on(child.data(), &Child::changed).after(remaining);
        co_await changed;
    }
}

// Unknown ids are ignored. Unholding first makes later frames from this child be dropped, and it
// wakes any showWindow waiting on it, which then throws. The process is asked to terminate and is
// killed if it is still running after kTerminateGrace. The Child stays in m_children until its
// process finishes.
void MultiWindow::closeWindow(const QString& windowId) {
    const auto found = m_children.find(windowId);
    if (found == m_children.end()) {
        return;
    }
    Child* child = found->second;
    const bool wasHeld = child->held;
    child->held = false;
    if (wasHeld) {
        Q_EMIT child->changed();
    }
    if (!child->process || child->process->state() == QProcess::NotRunning) {
        return;
    }
    qCInfo(lcMultiWindow).noquote() << "[MultiWindow] closing window" << windowId;
    child->process->terminate();
    QPointer<QProcess> process(child->process);
    // The timer's context is the Child, so the timer does not fire once the Child is deleted. The
    // QPointer covers the case where the process goes away first.
    QTimer::singleShot(kTerminateGrace, child, [process] {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
        }
    });
}

// Lists only windows that are still held and have not ended. Ended windows are also erased from
// m_children by onChildFinished.
QStringList MultiWindow::windowIds() const {
    QStringList ids;
    for (const auto& [id, child] : m_children) {
        if (child->held && !child->ended) {
            ids << id;
        }
    }
    return ids;
}

// A second registration for the same channel replaces the first. The task completes at once.
QCoro::Task<> MultiWindow::registerMethodHandler(QString channel, MethodHandler handler) {
    m_handlers[channel] = std::move(handler);
    co_return;
}

// Splits standard output into newline-ended frames and keeps an unfinished tail in pending across
// calls. Once pending plus its newline would exceed kMaxFrameBytes, pending is cleared.
// discardingLine then skips bytes up to the next newline, which resets the flag without producing
// a frame.
void MultiWindow::readFrames(Child& child) {
    if (!child.process) {
        return;
    }
    const QByteArray data = child.process->readAllStandardOutput();
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype newline = data.indexOf('\n', start);
        const qsizetype end = newline < 0 ? data.size() : newline;
        if (!child.discardingLine) {
            child.pending.append(data.constData() + start, end - start);
            // The limit counts the newline, as the writer's does.
            if (child.pending.size() + 1 > kMaxFrameBytes) {
                // Dropped as it comes: an endless line must not grow without bound.
                qCWarning(lcMultiWindow).noquote()
                    << "[MultiWindow] window" << child.id << "sent a frame over" << kMaxFrameBytes
                    << "bytes; dropped";
                child.pending.clear();
                child.discardingLine = true;
            }
        }
        if (newline < 0) {
            break;
        }
        if (child.discardingLine) {
            child.discardingLine = false;
        } else {
            // std::exchange hands the frame to takeLine and leaves pending empty for the next
            // frame.
            const QByteArray line = std::exchange(child.pending, {});
            takeLine(child, line);
        }
        start = newline + 1;
    }
}

// Checks one frame in order: the child is still held, the line is a JSON object, the type is a
// string, and windowId equals this child's id. It then either marks the window shown or dispatches
// an invoke.
void MultiWindow::takeLine(Child& child, const QByteArray& line) {
    // Frames may carry a session password: a log line names the fault, never the frame.
    const auto drop = [&child](const char* reason) {
        qCWarning(lcMultiWindow).noquote()
            << "[MultiWindow] dropped a frame from window" << child.id << ":" << reason;
    };
    if (!child.held) {
        drop("the window is no longer held");
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError) {
        drop("not JSON");
        return;
    }
    if (!document.isObject()) {
        drop("not an object");
        return;
    }
    const QJsonObject frame = document.object();
    const QJsonValue type = frame.value(QLatin1String("type"));
    if (!type.isString()) {
        drop("no type");
        return;
    }
    const QJsonValue windowId = frame.value(QLatin1String("windowId"));
    // A frame that names any id other than this child's is refused, so a child cannot report or
    // call under another window's id.
    if (!windowId.isString() || windowId.toString() != child.id) {
        drop("another window's id");
        return;
    }
    if (type.toString() == QLatin1String(kFrameWindowShown)) {
        // Repeated shown frames change nothing and emit nothing.
        if (!child.shown) {
            child.shown = true;
            qCInfo(lcMultiWindow).noquote() << "[MultiWindow] window" << child.id << "is shown";
            Q_EMIT child.changed();
        }
        return;
    }
    if (type.toString() != QLatin1String(kFrameInvoke)) {
        drop("unknown type");
        return;
    }
    const QJsonValue channel = frame.value(QLatin1String("channel"));
    const QJsonValue method = frame.value(QLatin1String("method"));
    const QJsonValue arguments = frame.value(QLatin1String("arguments"));
    if (!channel.isString() || !method.isString() || !arguments.isObject()) {
        drop("malformed call");
        return;
    }
    const auto handler = m_handlers.find(channel.toString());
    if (handler == m_handlers.end()) {
        drop("no handler for its channel");
        return;
    }
    // The handler, method name and arguments are copied into the task, so re-registering the
    // channel does not affect a call already started. The task is started without being awaited,
    // so readFrames goes on with the next line.
    startTask([call = handler->second, name = method.toString(),
               args = arguments.toObject()]() -> QCoro::Task<> { co_await call(name, args); });
}

// Runs for both finished and FailedToStart, and the ended flag makes a second report do nothing.
// First the remaining frames are drained while the child is still held, and a partial frame is
// dropped. Then ended is set and showWindow waiters are woken. windowEnded is emitted only for a
// window this process had not closed.
void MultiWindow::onChildFinished(Child& child, int exitCode) {
    if (child.ended) {
        return;
    }
    // What the window wrote before it ended is still in the pipe: a window closed by the
    // window manager hands its session back on the way out.
    readFrames(child);
    if (!child.pending.isEmpty()) {
        qCWarning(lcMultiWindow).noquote()
            << "[MultiWindow] window" << child.id << "ended in the middle of a frame; dropped";
        child.pending.clear();
    }
    child.ended = true;
    const bool wasHeld = child.held;
    qCInfo(lcMultiWindow).noquote()
        << "[MultiWindow] window" << child.id << "ended with" << exitCode;
    Q_EMIT child.changed();
    if (wasHeld) {
        Q_EMIT windowEnded(child.id, exitCode);
    }
    // Forget it once the current signal has returned.
    m_children.erase(child.id);
    child.deleteLater();
}

// In a child process, this is the id used for reporting and calling. While it is empty,
// reportWindowShown does nothing and invokeMethod throws.
void MultiWindow::attachToMainWindow(const QString& windowId) {
    m_ownWindowId = windowId;
}

void MultiWindow::writeFrame(const WireJson& frame) {
    // Compact output on one line, with invalid UTF-8 replaced instead of thrown. JSON escapes
    // newlines inside strings, so the only newline is the one added as the frame end.
    std::string text = frame.dump(-1, ' ', false, WireJson::error_handler_t::replace);
    text.push_back('\n');
    // The limit counts the added newline, the same count the reader uses.
    if (text.size() > size_t(kMaxFrameBytes)) {
        throw MultiWindowError("the call is too long for the window bridge");
    }
    std::string error;
    if (!writeWindowBridgePipe(text, error)) {
        throw MultiWindowError(error);
    }
}

// Sends at most once per process. m_reportedShown is set before the write, so a failed write is
// only logged and is not retried.
void MultiWindow::reportWindowShown() {
    if (m_reportedShown || m_ownWindowId.isEmpty()) {
        return;
    }
    m_reportedShown = true;
    WireJson frame = WireJson::object();
    frame["type"] = kFrameWindowShown;
    frame["windowId"] = toStd(m_ownWindowId);
    try {
        writeFrame(frame);
    } catch (const MultiWindowError& e) {
        qCWarning(lcMultiWindow).noquote() << "[MultiWindow] cannot report shown:" << e.what();
    }
}

// The frame carries no call id and nothing is read back. The caller learns only of a missing main
// window, an oversized frame or a pipe failure, each thrown as MultiWindowError.
void MultiWindow::invokeMethod(const QString& channel, const QString& method,
                               const WireJson& arguments) {
    if (m_ownWindowId.isEmpty()) {
        throw MultiWindowError("this window has no main window to call");
    }
    WireJson frame = WireJson::object();
    frame["type"] = kFrameInvoke;
    frame["windowId"] = toStd(m_ownWindowId);
    frame["channel"] = toStd(channel);
    frame["method"] = toStd(method);
    frame["arguments"] = arguments;
    writeFrame(frame);
}

} // namespace kivo

#include "MultiWindow.moc"
