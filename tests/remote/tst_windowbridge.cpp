/*
 * Tests WindowBridge through FakeMultiWindow. They cover three things: how the bridge registers
 * its handler on the bridge channel, which incoming calls become DetachedSession values for
 * subscribers, and how a session is sent to the main window. Each test builds its own fake, whose
 * bridge member is the object under test. Registration has to finish before facility.deliver can
 * reach a handler. The fake's failRegister and failInvoke flags force errors, and its registerGate
 * holds a registration open while other calls run.
 */
#include "FakeMultiWindow.h"
#include "RunTask.h"

#include "remote/WindowBridge.h"

#include <QJsonDocument>
#include <QTest>

using namespace kivo;
using namespace kivo::test;

namespace {
// Both the registered handler key and every recorded invocation are checked against this channel
// name.
const QString kChannel = QStringLiteral("kivo.viewer.window.bridge");
const QString kMethod = QStringLiteral("viewer.returnSession");

// Turns a JSON literal into an object; malformed text or a non-object document yields an empty
// QJsonObject, which the bridge would see as a call with no fields.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}
} // namespace

class TestWindowBridge : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A failed registration must leave registered() false so a later page start retries;
    // concurrent calls must share one pending registration; a call after success must add nothing.
    void registersOnceAndOnlyAfterSuccess() {
        FakeMultiWindow facility;
        WindowBridge& bridge = facility.bridge;
        facility.failRegister = true;
        QVERIFY_THROWS_EXCEPTION(MultiWindowError, runTask(bridge.registerWindowBridge()));
        QVERIFY(!bridge.registered());

        facility.failRegister = false;
        // The closed gate keeps the fake's register call pending, so both startTask calls below
        // begin while the first registration is still in flight.
        facility.registerGate.closed = true;
        startTask([&bridge]() -> QCoro::Task<> { co_await bridge.registerWindowBridge(); });
        // A second page start while the first registration waits adds none.
        startTask([&bridge]() -> QCoro::Task<> { co_await bridge.registerWindowBridge(); });
        QVERIFY(!bridge.registered());
        facility.registerGate.open();
        // QTRY_VERIFY spins the event loop so the released registration can resume and complete.
        QTRY_VERIFY(bridge.registered());
        runTask(bridge.registerWindowBridge());
        // Two is the failed attempt plus the single successful one; neither the concurrent second
        // call nor the call after success registered again.
        QCOMPARE(facility.registrations, 2);
        QCOMPARE(facility.handlers.count(kChannel), size_t(1));
    }

    // posted says whether a subscriber receives a session: numeric code and password are accepted
    // and read as text, while an empty code, a missing password, a null id or a method other than
    // kMethod are dropped.
    void calls_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<bool>("posted");
        QTest::newRow("valid") << kMethod
                               << QByteArray(R"({"id":"t","code":"1234567","password":"0042"})")
                               << true;
        QTest::newRow("numbers are taken as text")
            << kMethod << QByteArray(R"({"id":"t","code":1234567,"password":42})") << true;
        QTest::newRow("empty code")
            << kMethod << QByteArray(R"({"id":"t","code":"","password":"0042"})") << false;
        QTest::newRow("no password")
            << kMethod << QByteArray(R"({"id":"t","code":"1234567"})") << false;
        QTest::newRow("null id") << kMethod
                                 << QByteArray(R"({"id":null,"code":"1234567","password":"0042"})")
                                 << false;
        QTest::newRow("another method")
            << QStringLiteral("viewer.other")
            << QByteArray(R"({"id":"t","code":"1234567","password":"0042"})") << false;
    }
    void calls() {
        QFETCH(QString, method);
        QFETCH(QByteArray, arguments);
        QFETCH(bool, posted);
        FakeMultiWindow facility;
        runTask(facility.bridge.registerWindowBridge());
        QList<DetachedSession> returned;
        auto subscription = facility.bridge.detachedSessionReturns(
            [&](const DetachedSession& session) { returned.append(session); });
        // No wait follows, so the handler must parse the call and notify subscribers before
        // deliver returns.
        facility.deliver(kChannel, method, object(arguments.constData()));
        QCOMPARE(returned.size(), posted ? 1 : 0);
        if (posted) {
            QCOMPARE(returned.first().id, QStringLiteral("t"));
        }
    }

    // Resetting the subscription before delivery leaves no listener; the session is not kept for
    // the subscriber attached afterwards, so returned stays empty.
    void aSessionNobodyListensToIsLost() {
        FakeMultiWindow facility;
        runTask(facility.bridge.registerWindowBridge());
        const QJsonObject valid = object(R"({"id":"t","code":"1234567","password":"0042"})");
        QList<DetachedSession> returned;
        auto subscription = facility.bridge.detachedSessionReturns(
            [&](const DetachedSession& session) { returned.append(session); });
        subscription.reset();
        facility.deliver(kChannel, kMethod, valid);
        auto later = facility.bridge.detachedSessionReturns(
            [&](const DetachedSession& session) { returned.append(session); });
        QCOMPARE(returned.size(), 0);
    }

    // The session goes out as exactly one invocation whose arguments are compact JSON with keys in
    // id, code, password order; a failing invoke throws MultiWindowError directly from the call,
    // without runTask.
    void returnSessionToMainSendsTheSessionAndRaisesFailures() {
        FakeMultiWindow facility;
        const DetachedSession session{QStringLiteral("t"), QStringLiteral("1234567"),
                                      QStringLiteral("0042")};
        facility.bridge.returnSessionToMain(session);
        QCOMPARE(facility.invocations.size(), 1);
        QCOMPARE(facility.invocations[0].channel, kChannel);
        QCOMPARE(facility.invocations[0].method, kMethod);
        QCOMPARE(facility.invocations[0].arguments,
                 std::string(R"({"id":"t","code":"1234567","password":"0042"})"));
        facility.failInvoke = true;
        // Only failInvoke changes between the two calls, so the exception comes from the invoke
        // step and not from argument building.
        QVERIFY_THROWS_EXCEPTION(MultiWindowError, facility.bridge.returnSessionToMain(session));
    }
};

QTEST_GUILESS_MAIN(TestWindowBridge)
#include "tst_windowbridge.moc"
