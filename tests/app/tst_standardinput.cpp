/*
 * Tests readStandardInputToEnd by running this same executable as a child process. main takes the
 * child branch when KIVO_STDIN_CHILD is set. The parent passes the timeout and the byte cap
 * through the environment, writes the input and may close the pipe. It then compares the child's
 * standard output, which holds either OK: with the data or ERR: with the error message.
 */
#include "app/StandardInput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <cstdio>

// The child side: the test starts this same program with KIVO_STDIN_CHILD set, feeds its
// standard input and reads the outcome from its standard output.
static int runChild() {
    // qEnvironmentVariableIntValue gives 0 when a variable is unset or not a number.
    const int timeoutMs = qEnvironmentVariableIntValue("KIVO_STDIN_CHILD");
    const int maxBytes = qEnvironmentVariableIntValue("KIVO_STDIN_MAX");
    const kivo::StandardInputRead read =
        kivo::readStandardInputToEnd(std::chrono::milliseconds(timeoutMs), maxBytes);
    // Any non-empty error selects the ERR: form, whatever data may have been read.
    const QByteArray out = read.error.isEmpty() ? "OK:" + read.data : "ERR:" + read.error.toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}

class TestStandardInput : public QObject {
    Q_OBJECT

    QString runAndFeed(const QByteArray& input, bool close, int timeoutMs, int maxBytes,
                       qint64* elapsedMs = nullptr) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KIVO_STDIN_CHILD"), QString::number(timeoutMs));
        env.insert(QStringLiteral("KIVO_STDIN_MAX"), QString::number(maxBytes));
        child.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForStarted()) {
            return QStringLiteral("not started");
        }
        child.write(input);
        // Without closing the write channel the child's input never ends, so it can only finish
        // through its timeout.
        if (close) {
            child.closeWriteChannel();
        }
        // Waits at most 10 s; the elapsed time also covers the child's start-up.
        child.waitForFinished(10000);
        if (elapsedMs) {
            *elapsedMs = timer.elapsed();
        }
        return QString::fromUtf8(child.readAllStandardOutput());
    }

private Q_SLOTS:
    void readsUntilTheWriterCloses() {
        const QByteArray text(R"({"type":"viewer_detached_window","session":{"password":"x"}})");
        // 1 << 20 is a cap of 1048576 bytes, far above this input.
        QCOMPARE(runAndFeed(text, true, 5000, 1 << 20), QStringLiteral("OK:") + text);
    }

    void emptyInputIsEmptyText() {
        QCOMPARE(runAndFeed({}, true, 5000, 1 << 20), QStringLiteral("OK:"));
    }

    void anOpenInputTimesOut() {
        qint64 elapsed = 0;
        const QString out = runAndFeed("partial", false, 300, 1 << 20, &elapsed);
        QVERIFY2(out.startsWith(QLatin1String("ERR:standard input did not end")), qPrintable(out));
        // With a 300 ms timeout, an elapsed time under 5000 ms shows the child gave up by itself
        // instead of being cut off by the 10 s wait.
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
    }

    void tooMuchInputIsRefused() {
        // 5000 bytes against a cap of 1000.
        const QString out = runAndFeed(QByteArray(5000, 'x'), true, 5000, 1000);
        QVERIFY2(out.startsWith(QLatin1String("ERR:standard input is longer")), qPrintable(out));
    }
};

int main(int argc, char** argv) {
    // Checked before the QCoreApplication is made, so the child never runs the tests.
    if (qEnvironmentVariableIsSet("KIVO_STDIN_CHILD")) {
        return runChild();
    }
    QCoreApplication app(argc, argv);
    TestStandardInput test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_standardinput.moc"
