/*
 * Tests a manager that runs each window as a child process, here a /bin/sh script built by
 * shellWindow. The window gets "multi_window" and its id as arguments and the launch argument on
 * standard input, and it answers with newline-ended JSON frames on standard output. createWindow
 * starts a window and returns its id, showWindow waits for that window's "window-shown" frame, and
 * closeWindow ends it. Sessions sent back by a window reach the test through the bridge
 * subscription that listen sets up. A process-wide message handler records every log line, so the
 * frame tests can check that neither the password nor frame content is ever logged. The
 * environment variables OUT, F1 and F2 pass a directory and frames into the scripts.
 */
#include "app/MultiWindow.h"
#include "remote/DetachedSession.h"
#include "remote/WindowBridge.h"

#include "../remote/WorkspaceFakes.h"
#include "BridgeFrames.h"
#include "RunTask.h"
#include "TempProfile.h"

#include "remote/MultiConnectionPageState.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kivo;
using kivo::test::runTask;

namespace {

// Every message of the process, so a test can look for the password in the logs.
QMutex logMutex;
// Each entry is the message's category, a space, then the text. The list is guarded by logMutex
// because Qt may call the handler from any thread.
QStringList capturedLog;
// The handler that was installed before captureMessage. It is saved in initTestCase, every message
// is passed on to it, and it is put back in cleanupTestCase.
QtMessageHandler previousHandler = nullptr;
// Records the message, then hands it to the previous handler so output still appears as usual.
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        QMutexLocker lock(&logMutex);
        capturedLog << QString::fromLatin1(context.category) + QLatin1Char(' ') + message;
    }
    // Called after the lock's scope has closed, so the mutex is not held while the chained handler
    // runs.
    previousHandler(type, context, message);
}

// The password carried by default in every return frame and in the launch argument. The frames
// test fails if any captured log line contains it.
constexpr char kPassword[] = "s3cr3t-pw";
// The channel given when a row changes only the method, so that row differs from a valid frame in
// the method alone.
constexpr char kChannel[] = "kivo.viewer.window.bridge";

// A window that is a shell script: it stores its arguments and its standard input in
// $OUT, then runs $SCRIPT. Frames come from the environment with @ID@ standing for the
// window id ("$2").
MultiWindow::Options
shellWindow(const QString& script,
            std::chrono::milliseconds showTimeout = MultiWindow::kShowTimeout) {
    // With sh -c, the word "window" becomes $0, and the two arguments the manager adds become $1
    // and $2. The first test expects them to be "multi_window" and the window id.
    MultiWindow::Options options;
    options.program = QStringLiteral("/bin/sh");
    options.programArguments = {QStringLiteral("-c"), script, QStringLiteral("window")};
    options.showTimeout = showTimeout;
    return options;
}

// The newline is what ends a frame for the reader; rows that leave it off test an unended line.
QByteArray frame(const QByteArray& json) {
    return json + '\n';
}

// Writes $F1, then (after a pause that usually splits the reads) $F2, then ends.
const QString kEmitScript = QStringLiteral("cat > /dev/null; "
                                           "printf '%s' \"$F1\" | sed \"s/@ID@/$2/g\"; sleep 0.2; "
                                           "printf '%s' \"$F2\" | sed \"s/@ID@/$2/g\"; exit 0");

// Holds what the bridge hands back. The subscription is kept here so it lives as long as the
// sessions list that its callback appends to.
struct Returned {
    QList<DetachedSession> sessions;
    std::unique_ptr<WindowBridge::Subscription> subscription;
};

// The bridge must be registered before subscribing; QVERIFY returns from this helper only, so
// callers go on even if registration failed. The callback captures returned by reference.
void listen(MultiWindow& windows, Returned& returned) {
    runTask(windows.windowBridge().registerWindowBridge());
    QVERIFY(windows.windowBridge().registered());
    returned.subscription = windows.windowBridge().detachedSessionReturns(
        [&returned](const DetachedSession& s) { returned.sessions.append(s); });
}

// Signal 0 sends nothing and only tests whether the pid still exists. An unreaped zombie still
// counts as existing, so a false result also shows the process was reaped.
bool processAlive(qint64 pid) {
    return ::kill(pid_t(pid), 0) == 0;
}

} // namespace

// Every test builds its own MultiWindow, and any windows left over end when it is destroyed at the
// close of the test.
class TestMultiWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Installs the capturing handler once for the whole run and keeps the old one for chaining and
    // restoring.
    void initTestCase() { previousHandler = qInstallMessageHandler(captureMessage); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
    // Runs before each test function and each data row, so a row's log checks see only that row's
    // messages.
    void init() {
        QMutexLocker lock(&logMutex);
        capturedLog.clear();
    }

    // The script writes its arguments, working directory and standard input into files named after
    // its id. It then reports shown and sleeps for 30 s, so it stays alive until closed.
    void windowStartsWithItsArgumentOnStandardInput() {
        QTemporaryDir dir;
        // The script reads OUT to know where to write its files.
        qputenv("OUT", dir.path().toUtf8());
        MultiWindow windows(shellWindow(QStringLiteral(
            "printf '%s %s' \"$1\" \"$2\" > \"$OUT/args-$2\"; pwd > \"$OUT/cwd-$2\"; "
            "cat > \"$OUT/stdin-$2\"; printf '{\"type\":\"window-shown\",\"windowId\":\"%s\"}\\n' "
            "\"$2\"; sleep 30")));
        // One argument holding a tab id, a code and the password; both windows get the same one.
        const QString argument = encodeDetachedWindowArgs(
            {QStringLiteral("tab-1"), QStringLiteral("1234567"), QString::fromLatin1(kPassword)});
        // Two windows made from the same argument still get different ids.
        const QString first = runTask(windows.createWindow(argument));
        // cat only ends at end of input, and the shown report comes after it. So showWindow
        // returning means the manager wrote the argument and then closed the window's standard
        // input, and the files for first are complete.
        runTask(windows.showWindow(first));
        const QString second = runTask(windows.createWindow(argument));
        QVERIFY(first != second);

        // Reads a file such as "args-<first id>". It returns an empty array when the file is
        // missing, so the comparison fails instead of the helper.
        auto read = [&](const char* name) {
            QFile file(
                QDir(dir.path()).filePath(QString::fromLatin1(name) + QLatin1Char('-') + first));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // The two words are $1 and $2 of the script.
        QCOMPARE(read("args"), "multi_window " + first.toUtf8());
        QCOMPARE(read("stdin"), argument.toUtf8());
        // The window runs in this process's current directory.
        QCOMPARE(QString::fromUtf8(read("cwd")).trimmed(), QDir::currentPath());
        QCOMPARE(windows.windowIds().size(), 2);

        QSignalSpy ended(&windows, &MultiWindow::windowEnded);
        // Closing an unknown id is ignored; the list that remains shows nothing else changed.
        windows.closeWindow(first);
        windows.closeWindow(QStringLiteral("no-such-window"));
        // QTRY is needed because a closed window leaves the list only after its process has ended.
        QTRY_COMPARE(windows.windowIds(), QStringList{second});
        // A window this process closed itself is not reported as lost.
        QCOMPARE(ended.size(), 0);
        qunsetenv("OUT");
    }

    // Each row gives what the script prints first, what it prints 0.2 s later, and how many
    // sessions must come back. sed replaces @ID@ with the window's own id.
    void frames_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<int>("handled");

        // A well-formed return frame for this window, used alone and as the good frame after bad
        // input.
        const QByteArray valid = frame(returnFrame("@ID@"));
        QTest::newRow("valid") << valid << QByteArray() << 1;
        // Besides being rejected, this row's invalid text contains the password, which must not
        // reach any log line.
        QTest::newRow("not JSON") << frame("hello " + QByteArray(kPassword)) << QByteArray() << 0;
        QTest::newRow("an array") << frame("[" + returnFrame("@ID@") + "]") << QByteArray() << 0;
        QTest::newRow("a number") << frame("42") << QByteArray() << 0;
        QByteArray noType = returnFrame("@ID@");
        // Blanking the type field's text leaves JSON that has no type.
        noType.replace(kInvokeTypeField, "");
        QTest::newRow("type missing") << frame(noType) << QByteArray() << 0;
        QByteArray numericType = returnFrame("@ID@");
        numericType.replace(kInvokeType, kNumericType);
        QTest::newRow("type not a string") << frame(numericType) << QByteArray() << 0;
        QTest::newRow("arguments not an object") << frame(kArgumentsNotObject) << QByteArray() << 0;
        QTest::newRow("empty id") << frame(returnFrame("@ID@", "")) << QByteArray() << 0;
        QTest::newRow("empty code") << frame(returnFrame("@ID@", "tab-1", "")) << QByteArray() << 0;
        QTest::newRow("empty password")
            << frame(returnFrame("@ID@", "tab-1", "1234567", "")) << QByteArray() << 0;
        QTest::newRow("another channel")
            << frame(returnFrame("@ID@", "tab-1", "1234567", kPassword, "other.channel"))
            << QByteArray() << 0;
        QTest::newRow("another method")
            << frame(returnFrame("@ID@", "tab-1", "1234567", kPassword, kChannel, "viewer.other"))
            << QByteArray() << 0;
        // "@ID@9" becomes the id followed by 9, for example "19" for window "1". That is a
        // different window, so the frame is refused.
        QTest::newRow("another window's id") << frame(returnFrame("@ID@9")) << QByteArray() << 0;
        QByteArray huge = returnFrame("@ID@", "tab-1", "1234567", kPassword);
        // The padding goes in just before the last byte, inside the object. Its 70 Ki of "x" puts
        // the line over the limit, and the valid frame read 0.2 s later must still be taken.
        huge.insert(huge.size() - 1, kPaddingField + QByteArray(70 * 1024, 'x') + '"');
        QTest::newRow("a line over 64 KiB, then a valid one") << frame(huge) << valid << 1;
        // The limit counts the newline on both ends: the writer's largest frame is taken,
        // one byte more is not.
        const auto sized = [](qsizetype total) {
            // The finished line is exactly total bytes long. Its size is (line.size() - 3) after
            // sed, plus the padding field, plus fill, plus the closing quote, plus the newline.
            // total = kMaxFrameBytes must be accepted; one byte more must be refused.
            QByteArray line = returnFrame("@ID@");
            // "@ID@" becomes the first window's id, "1".
            const qsizetype fill = total - 1 - (line.size() - 3) - kPaddingField.size() - 1;
            line.insert(line.size() - 1, kPaddingField + QByteArray(fill, 'x') + '"');
            return frame(line);
        };
        QTest::newRow("exactly 64 KiB with its newline")
            << sized(MultiWindow::kMaxFrameBytes) << QByteArray() << 1;
        QTest::newRow("one byte over 64 KiB")
            << sized(MultiWindow::kMaxFrameBytes + 1) << QByteArray() << 0;
        const QByteArray whole = returnFrame("@ID@");
        // The first 40 bytes arrive with no newline and the rest 0.2 s later, so the reader must
        // keep a partial line across reads.
        QTest::newRow("a frame split over reads") << whole.left(40) << frame(whole.mid(40)) << 1;
        QTest::newRow("two frames in one read")
            << valid + frame(returnFrame("@ID@", "tab-2")) << QByteArray() << 2;
        QTest::newRow("stray bytes before a frame")
            << QByteArray("\x01garbage\n") + valid << QByteArray() << 1;
        // Bytes in front of the JSON on the same line spoil that whole line.
        QTest::newRow("stray bytes on the frame's line") << "xx" + valid << QByteArray() << 0;
        QTest::newRow("last frame without its newline")
            << valid << returnFrame("@ID@", "tab-2") << 1;
    }
    // Runs kEmitScript with the row's frames in F1 and F2 and counts the sessions returned. It
    // then scans every captured log line for the password and for the padding's run of "x".
    void frames() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(int, handled);
        qputenv("F1", first);
        qputenv("F2", second);
        MultiWindow windows(shellWindow(kEmitScript));
        Returned returned;
        listen(windows, returned);
        QSignalSpy ended(&windows, &MultiWindow::windowEnded);
        // The id is not used; the script writes its frames whatever argument it is given.
        const QString id = runTask(windows.createWindow(QStringLiteral("{}")));
        // The window ends right after writing: what it wrote is read after its end.
        QVERIFY(ended.wait(10000));
        QCOMPARE(returned.sessions.size(), handled);
        if (handled > 0) {
            const DetachedSession expected{QStringLiteral("tab-1"), QStringLiteral("1234567"),
                                           QString::fromLatin1(kPassword)};
            // returnFrame's default fields, as the "empty …" rows show, are tab-1, 1234567 and the
            // password.
            QCOMPARE(returned.sessions.first(), expected);
        }
        QMutexLocker lock(&logMutex);
        // Runs under the lock, since the handler can still append while the scan is going on.
        for (const QString& line : std::as_const(capturedLog)) {
            QVERIFY2(!line.contains(QLatin1String(kPassword)), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("xxxxxxxx")), "a log line quotes a frame");
        }
        qunsetenv("F1");
        qunsetenv("F2");
    }

    // Each script fails in a different way before a valid shown report for its own id could
    // arrive.
    void showFails_data() {
        QTest::addColumn<QString>("script");
        QTest::newRow("ends before reading its argument") << QStringLiteral("exit 3");
        QTest::newRow("ends before reporting shown") << QStringLiteral("cat > /dev/null; exit 0");
        QTest::newRow("never reports shown") << QStringLiteral("cat > /dev/null; sleep 30");
        // The reported id is the real id with "x" in front, so it names a window that does not
        // exist.
        QTest::newRow("reports another window shown") << QStringLiteral(
            "cat > /dev/null; "
            "printf '{\"type\":\"window-shown\",\"windowId\":\"x%s\"}\\n' \"$2\"; "
            "sleep 30");
    }
    // Each failure must make showWindow throw MultiWindowError. The window must then leave the
    // list, and a second show of the same id must also throw.
    void showFails() {
        QFETCH(QString, script);
        // Any write to a window that has gone must not end this process.
        std::signal(SIGPIPE, SIG_DFL);
        // A short show timeout, so the rows that never report shown fail after 1.5 s.
        MultiWindow windows(shellWindow(script, std::chrono::milliseconds(1500)));
        // A large argument, so that a window that does not read it breaks the pipe.
        const QString argument(256 * 1024, QLatin1Char('a'));
        const QString id = runTask(windows.createWindow(argument));
        QVERIFY_THROWS_EXCEPTION(MultiWindowError, runTask(windows.showWindow(id)));
        // Closing a window whose show already failed must still work and empty the list.
        windows.closeWindow(id);
        QTRY_VERIFY(windows.windowIds().isEmpty());
        QVERIFY_THROWS_EXCEPTION(MultiWindowError, runTask(windows.showWindow(id)));
    }

    // Its report and its end reach this process in one turn; whichever the show sees first,
    // this process goes on.
    void aWindowThatEndsRightAfterReportingShown() {
        // Repeated five times to give both orders of the race a chance to occur.
        for (int i = 0; i < 5; ++i) {
            MultiWindow windows(shellWindow(QStringLiteral(
                "cat > /dev/null; "
                "printf '{\"type\":\"window-shown\",\"windowId\":\"%s\"}\\n' \"$2\"; exit 0")));
            const QString id = runTask(windows.createWindow(QStringLiteral("{}")));
            // Either outcome of the show is accepted; what is checked is that the process goes on
            // and the window leaves the list.
            try {
                runTask(windows.showWindow(id));
            } catch (const MultiWindowError&) {
            }
            QTRY_VERIFY(windows.windowIds().isEmpty());
        }
    }

    // The script writes a valid return frame only when it receives TERM, so any frame comes after
    // closeWindow. No such frame may be taken.
    void framesAfterCloseAreNotTaken() {
        const QByteArray returning = returnFrame("@ID@");
        qputenv("F1", returning);
        MultiWindow windows(shellWindow(QStringLiteral(
            "trap 'printf \"%s\\n\" \"$F1\" | sed \"s/@ID@/$2/g\"; exit 0' TERM; "
            "cat > /dev/null; printf '{\"type\":\"window-shown\",\"windowId\":\"%s\"}\\n' \"$2\"; "
            "while :; do sleep 0.05; done")));
        Returned returned;
        listen(windows, returned);
        const QString id = runTask(windows.createWindow(QStringLiteral("{}")));
        runTask(windows.showWindow(id));
        windows.closeWindow(id);
        QTRY_VERIFY(windows.windowIds().isEmpty());
        // Leaves 100 ms for a late frame to be delivered, if it were going to be.
        QTest::qWait(100);
        QCOMPARE(returned.sessions.size(), 0);
        qunsetenv("F1");
    }

    // A program removed by an update, or one that lost its exec bits: the start fails, and
    // the tab's detach ends with its text and can be tried again.
    void aWindowWhoseProgramCannotRun_data() {
        QTest::addColumn<bool>("present");
        QTest::newRow("without exec bits") << true;
        QTest::newRow("missing") << false;
    }
    // The program path either does not exist or points to a file without exec bits. createWindow
    // must throw within 10 s and leave no window behind.
    void aWindowWhoseProgramCannotRun() {
        QFETCH(bool, present);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("kivo-desktop"));
        if (present) {
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\nexit 0\n");
            file.close();
            // Owner read and write only, with no execute bit.
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        MultiWindow::Options options;
        options.program = program;
        MultiWindow windows(options);
        QVERIFY_THROWS_EXCEPTION(
            MultiWindowError,
            runTask(windows.createWindow(QStringLiteral("{}")), std::chrono::seconds(10)));
        QTRY_VERIFY(windows.windowIds().isEmpty());

        // The workspace's "Ayri Pencereye Tas" on it, twice.
        test::TempProfile profile;
        // The page state is wired to these failing windows, with fake dialogs and a notifier that
        // records the last text.
        MultiConnectionPageState::Services services;
        services.dialogs = std::make_shared<test::FakeWorkspaceDialogs>();
        auto notifier = std::make_shared<test::RecordingWorkspaceNotifier>();
        services.notifier = notifier;
        services.windows = &windows;
        MultiConnectionPageState state(std::move(services));
        state.start();
        // The code is typed with spaces and the tab still opens, as the size check below shows.
        state.setCodeText(QStringLiteral("1 234 567"));
        state.setPasswordText(QStringLiteral("0042"));
        state.openTab();
        QCOMPARE(state.tabs().size(), 1);
        const ViewerTab tab = state.tabs().first();
        const QString failed = QStringLiteral("Ayri pencere acilamadi.");
        // Two tries: the first failure must clear the detaching state and keep the tab, so the
        // second detach runs again and fails the same way.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            runTask(state.detachTab(tab), std::chrono::seconds(10));
            QCOMPARE(notifier->lastText(), failed);
            QVERIFY(!state.isDetaching(tab.id));
            QCOMPARE(state.tabs().size(), 1);
        }
        state.dispose();
    }

    // Window ids here are "1" and "2". The script writes its pid into a file named after its id,
    // and window "2" ignores TERM.
    void windowsEndWithTheMainProcess() {
        QTemporaryDir dir;
        qputenv("OUT", dir.path().toUtf8());
        // One window ends on terminate, the other ignores it and must be killed.
        auto windows = std::make_unique<MultiWindow>(shellWindow(
            QStringLiteral("cat > /dev/null; echo $$ > \"$OUT/$2\"; "
                           "if [ \"$2\" = 2 ]; then trap '' TERM; fi; "
                           "printf '{\"type\":\"window-shown\",\"windowId\":\"%s\"}\\n' \"$2\"; "
                           "while :; do sleep 0.05; done")));
        // Each pid file is written before the shown report, so it is there once showWindow
        // returns.
        QList<qint64> pids;
        for (int i = 0; i < 2; ++i) {
            const QString id = runTask(windows->createWindow(QStringLiteral("{}")));
            runTask(windows->showWindow(id));
            QFile file(QDir(dir.path()).filePath(id));
            QVERIFY(file.open(QIODevice::ReadOnly));
            pids << file.readAll().trimmed().toLongLong();
            QVERIFY(processAlive(pids.last()));
        }
        // Destroying the manager must end both windows, killing the one that ignores TERM.
        windows.reset();
        // Reaped by the destructor: neither is left, not even as a zombie.
        for (qint64 pid : pids) {
            // Checked right after the destructor with no waiting, so the destructor itself has to
            // wait for both processes and reap them.
            QVERIFY(!processAlive(pid));
        }
        qunsetenv("OUT");
    }
};

QTEST_GUILESS_MAIN(TestMultiWindow)
#include "tst_multiwindow.moc"
