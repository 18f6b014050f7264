/*
 * Tests the error hooks. Installing them sets the client app version and forwards every message to
 * the handler that was there before. Critical messages become uploaded records at the dev server,
 * while warnings stay local. Platform errors are reported but answered as not handled, and an
 * exception escaping a noexcept function in a child process still yields a record before the
 * crash. The executable doubles as that child: main checks KIVO_CHILD_MODE and runs terminateChild
 * instead of the suite. Each test starts from a new ServerProfile, and cleanup waits for uploads
 * in flight to drain before dropping the server.
 */
#include "DevServer.h"
#include "core/AccessToken.h"
#include "core/BuildConfig.h"
#include "core/ClientLogger.h"
#include "core/ErrorHooks.h"
#include "core/Preferences.h"
#include "testsupport/ServerProfile.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <memory>

namespace {

// Messages the earlier handler received; cleared in init so each test can check the hooks
// forwarded every message exactly once.
QStringList g_earlierHandlerSaw;

void earlierHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_earlierHandlerSaw.append(message);
}

// Parses the record's contextJson string into an object; a missing or malformed string yields an
// empty object, so lookups then fail the comparison.
QJsonObject contextOf(const QJsonObject& record) {
    return QJsonDocument::fromJson(record.value(QStringLiteral("contextJson")).toString().toUtf8())
        .object();
}

void throwRuntimeError() {
    throw std::runtime_error("escaped a noexcept frame");
}

// An exception leaving a noexcept function makes the runtime call std::terminate, which is how the
// child ends with the hooks installed.
void escapeNoexcept() noexcept {
    throwRuntimeError();
}

// Child mode: install the hooks, then end the process the hard way.
int terminateChild() {
    // The parent passes its dev server address in the environment so the child's record reaches
    // the server the parent is watching.
    kivo::test::setApiBaseUrl(qEnvironmentVariable("KIVO_CHILD_BASE_URL"));
    kivo::installErrorHooks();
    // std::terminate does not return, so the return below is not reached in the expected run.
    escapeNoexcept();
    return 0;
}

} // namespace

class TstErrorHooks : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kivo::test::ServerProfile> m_profile;

    // Waits for clientLogReceived, up to 5 s, only when no record has arrived yet, so a record
    // that came before the spy existed is not missed. On time-out, value(0) gives an empty object
    // and the caller's comparisons fail instead of hanging.
    QJsonObject waitForRecord() {
        if (m_profile->server->clientLogs().isEmpty()) {
            QSignalSpy spy(m_profile->server.get(), &kivo::devserver::DevServer::clientLogReceived);
            spy.wait(5000);
        }
        return m_profile->server->clientLogs().value(0);
    }

private Q_SLOTS:
    void initTestCase() {
        // The hooks chain to whatever handler was there before them.
        qInstallMessageHandler(earlierHandler);
    }
    void init() {
        m_profile = std::make_unique<kivo::test::ServerProfile>();
        QVERIFY(m_profile->ok());
        kivo::resetClientLoggerForTesting();
        g_earlierHandlerSaw.clear();
    }
    void cleanup() {
        // Waiting for zero uploads in flight before the profile goes keeps an upload from
        // outliving the server it targets.
        QTRY_COMPARE(kivo::clientLogUploadsInFlight(), 0);
        m_profile.reset();
    }

    // Qt runs test slots in declaration order, so this is the only test that sees the hooks not
    // yet installed; later tests call installErrorHooks again over the installed state.
    void installSetsVersionOnce() {
        QVERIFY(!kivo::errorHooksInstalled());
        kivo::setClientAppVersion(QStringLiteral("stale"));
        kivo::installErrorHooks();
        QVERIFY(kivo::errorHooksInstalled());
        // The install replaces the stale version with the text built from the build version and
        // build number.
        QCOMPARE(kivo::clientAppVersion(),
                 kivo::versionTextOf(QString::fromUtf8(kivo::build::version),
                                     QString::fromUtf8(kivo::build::buildNumber)));
        // A second call must not chain the handler to itself.
        kivo::installErrorHooks();
        // Exactly one entry afterwards shows the message passed through the chain once, not twice.
        qCritical("once");
        QCOMPARE(g_earlierHandlerSaw, QStringList{QStringLiteral("once")});
    }

    void criticalMessageBecomesToolkitRecord() {
        kivo::installErrorHooks();
        qCritical("a critical toolkit message");
        const QJsonObject record = waitForRecord();
        QCOMPARE(record.value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        QCOMPARE(record.value(QStringLiteral("message")).toString(),
                 QStringLiteral("a critical toolkit message"));
        // Toolkit messages carry no stack trace, so the field is null.
        QVERIFY(record.value(QStringLiteral("stackTrace")).isNull());
        // Compared as an exact string, so key order and the "linux" platform value are part of
        // what is tested.
        QCOMPARE(
            record.value(QStringLiteral("contextJson")).toString(),
            QStringLiteral("{\"library\":\"default\",\"toolkitError\":true,\"appVersion\":\"%1\","
                           "\"platform\":\"linux\"}")
                .arg(kivo::clientAppVersion()));
        QCOMPARE(g_earlierHandlerSaw, QStringList{QStringLiteral("a critical toolkit message")});
    }

    void warningsStayLocal() {
        kivo::installErrorHooks();
        qWarning("only a warning");
        // Gives any upload 200 ms to arrive; the server must still have none.
        QTest::qWait(200);
        QCOMPARE(m_profile->server->clientLogs().size(), 0);
        QCOMPARE(g_earlierHandlerSaw, QStringList{QStringLiteral("only a warning")});
    }

    // A false return means "not handled", yet a record is still sent, carrying the given stack
    // trace and zoneError.
    void platformErrorIsNotHandled() {
        QCOMPARE(
            kivo::reportPlatformError(QStringLiteral("zone failure"), QStringLiteral("#0 f()")),
            false);
        const QJsonObject record = waitForRecord();
        QCOMPARE(record.value(QStringLiteral("stackTrace")).toString(), QStringLiteral("#0 f()"));
        QCOMPARE(contextOf(record).value(QStringLiteral("zoneError")), QJsonValue(true));
    }

    void terminateSendsRecordBeforeAborting() {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KIVO_CHILD_MODE"), QStringLiteral("terminate"));
        env.insert(QStringLiteral("KIVO_CHILD_BASE_URL"), m_profile->server->baseUrl());
        env.insert(QStringLiteral("KIVO_CHILD_PREFS"),
                   m_profile->profile.dir() + QStringLiteral("/child.ini"));
        child.setProcessEnvironment(env);
        // Starts this same test binary; main sees KIVO_CHILD_MODE and runs terminateChild with the
        // child's own preferences file.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // The child blocks in its own event loop while it uploads; ours must serve it.
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 10000);
        // CrashExit shows the child ended by abort, not by returning from main.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const QJsonObject record = waitForRecord();
        QCOMPARE(record.value(QStringLiteral("message")).toString(),
                 QStringLiteral("Unhandled exception: escaped a noexcept frame"));
        QCOMPARE(contextOf(record).value(QStringLiteral("zoneError")), QJsonValue(true));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable("KIVO_CHILD_MODE") == QLatin1String("terminate")) {
        kivo::setPreferencesFileForTesting(qEnvironmentVariable("KIVO_CHILD_PREFS"));
        return terminateChild();
    }
    TstErrorHooks test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errorhooks.moc"
