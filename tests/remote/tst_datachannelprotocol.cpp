/*
 * Tests the data-channel protocol between viewer and host. It covers the four host channel specs
 * and their engine init, the mapping of labels to viewer roles, and the exact JSON of input
 * messages. It then covers ViewerInputSender: queues capped at 400 texts per channel, flushing
 * when a channel opens, and order kept across refused sends. Keep-alive timing runs on a
 * ManualClock. Host-side routing through HostInputChannels separates session-control texts from
 * input texts. FakeDataChannel records what is sent and lets a test open, close, drain, refuse
 * sends and deliver messages, which triggers the sender's or host's handlers.
 */
#include "FakeDataChannel.h"
#include "ManualClock.h"
#include "core/WireJson.h"
#include "remote/DataChannelProtocol.h"
#include "remote/HostInputChannels.h"
#include "remote/ViewerInputSender.h"

#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;
using namespace kivo;
using test::FakeDataChannel;

namespace {

// Gives the "type" string, or an empty string when the text is not a JSON object or has no type.
QString typeOf(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object().value(QStringLiteral("type")).toString();
}

// Builds a mouseDown at 0.5, 0.25 with button i % 5, so texts repeat every five i; tests that need
// all texts distinct replace the "0.25".
QByteArray move(int i) {
    return toWire(channels::mouseDownMessage(0.5, 0.25, i % 5));
}

} // namespace

class TestDataChannelProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void channelSpecs();
    void viewerLabels();
    void inputMessages_data();
    void inputMessages();

    void reliableQueueKeepsNewest400();
    void realtimeQueueFlushesOnOpen();
    void openChannelSendsAtOnce();
    void alreadyOpenChannelRunsOpenHandlerOnce();
    void refusedSendStaysQueued_data();
    void refusedSendStaysQueued();
    void keepAliveTiming();
    void keepAliveOffAndClamped();
    void cursorVisibilityFollowsSetting();

    void sessionControl_data();
    void sessionControl();
    void hostChannelsRouteMessages();
};

void TestDataChannelProtocol::channelSpecs() {
    const auto& specs = channels::hostDataChannelSpecs();
    // The host offers four channels, all "sctp", none negotiated, id 0, and none with a retransmit
    // or lifetime limit.
    QCOMPARE(specs.size(), 4);
    QStringList labels;
    for (const auto& spec : specs) {
        labels.append(spec.label);
        QCOMPARE(spec.protocol, QStringLiteral("sctp"));
        QVERIFY(!spec.negotiated);
        QCOMPARE(spec.id, 0);
        QVERIFY(!spec.hasMaxRetransmits()); // 0 is never handed to the transport
        QVERIFY(!spec.hasMaxPacketLifeTime());
    }
    QCOMPARE(labels, (QStringList{QStringLiteral("inputReliable"), QStringLiteral("inputRealtime"),
                                  QStringLiteral("files"), QStringLiteral("clipboard")}));
    // Only the realtime input channel is unordered.
    QVERIFY(specs[0].ordered);
    QVERIFY(!specs[1].ordered);
    QVERIFY(specs[2].ordered && specs[3].ordered);
    // The conversion to the engine's init keeps the channel unordered and leaves both limits
    // unset.
    const rtc::DataChannelInit realtime = channels::toEngineChannelInit(specs[1]);
    QVERIFY(!realtime.ordered);
    QVERIFY(!realtime.maxRetransmits.has_value());
    QVERIFY(!realtime.maxPacketLifeTime.has_value());
    QCOMPARE(realtime.protocol, QStringLiteral("sctp"));
    QVERIFY(!realtime.negotiated);
}

void TestDataChannelProtocol::viewerLabels() {
    using channels::ChannelRole;
    QCOMPARE(channels::viewerChannelRoleOf(QStringLiteral("inputReliable")),
             ChannelRole::reliableInput);
    // The label "input" is also taken as reliable input; matching is case-sensitive, so "Input"
    // gets no role.
    QCOMPARE(channels::viewerChannelRoleOf(QStringLiteral("input")), ChannelRole::reliableInput);
    QCOMPARE(channels::viewerChannelRoleOf(QStringLiteral("inputRealtime")),
             ChannelRole::realtimeInput);
    QCOMPARE(channels::viewerChannelRoleOf(QStringLiteral("files")), ChannelRole::files);
    QCOMPARE(channels::viewerChannelRoleOf(QStringLiteral("clipboard")), ChannelRole::clipboard);
    QVERIFY(!channels::viewerChannelRoleOf(QStringLiteral("Input")).has_value());
}

void TestDataChannelProtocol::inputMessages_data() {
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("mouseMove") << toWire(channels::mouseMoveMessage(0.5, 1.0))
                               << QByteArray(R"({"type":"mouseMove","x":0.5,"y":1.0})");
    QTest::newRow("relative") << toWire(channels::mouseMoveRelativeMessage(-0.01, 0.0))
                              << QByteArray(R"({"type":"mouseMoveRelative","dx":-0.01,"dy":0.0})");
    QTest::newRow("scroll") << toWire(channels::scrollMessage(0.0, 2.0))
                            << QByteArray(R"({"type":"scroll","dx":0.0,"dy":2.0})");
    // Buttons go out as numbers: right is 2 and forward is 4.
    QTest::newRow("mouseDown")
        << toWire(channels::mouseDownMessage(0.25, 0.75, channels::button::right))
        << QByteArray(R"({"type":"mouseDown","x":0.25,"y":0.75,"button":2})");
    QTest::newRow("mouseUp") << toWire(
                                    channels::mouseUpMessage(0.0, 0.0, channels::button::forward))
                             << QByteArray(R"({"type":"mouseUp","x":0.0,"y":0.0,"button":4})");
    QTest::newRow("keyDown")
        << toWire(channels::keyDownMessage(QStringLiteral("A"), 65, true, false, true))
        << QByteArray(
               R"({"type":"keyDown","key":"A","keyCode":65,"ctrl":true,"alt":false,"shift":true})");
    // A missing key code is written as JSON null, not left out.
    QTest::newRow("keyUp null code")
        << toWire(
               channels::keyUpMessage(QStringLiteral("Enter"), std::nullopt, false, false, false))
        << QByteArray(
               R"({"type":"keyUp","key":"Enter","keyCode":null,"ctrl":false,"alt":false,"shift":false})");
    QTest::newRow("cursorVisibility")
        << toWire(channels::cursorVisibilityMessage(false))
        << QByteArray(R"({"type":"cursorVisibility","visible":false})");
    // The timestamp is written as a whole number of milliseconds.
    QTest::newRow("keepalive") << toWire(channels::sessionKeepAliveMessage(1700000000123))
                               << QByteArray(R"({"type":"session-keepalive","ts":1700000000123})");
}

void TestDataChannelProtocol::inputMessages() {
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual, expected);
}

// 401 texts before the channel opens: the first is lost, the other 400 follow the two
// messages the open handler sends first.
void TestDataChannelProtocol::reliableQueueKeepsNewest400() {
    test::ManualClock clock;
    ViewerInputSender sender(clock);
    for (int i = 0; i < 401; ++i) {
        // Replacing "0.25" with i puts the text's index in its y field, so y runs from 0 to 400.
        sender.sendReliable(move(i).replace("0.25", QByteArray::number(i)));
    }
    // The queue holds at most 400 texts and drops the oldest, here the one with y 0.
    QCOMPARE(sender.reliableQueueSize(), 400);
    FakeDataChannel channel(QStringLiteral("inputReliable"));
    sender.bindReliableChannel(&channel);
    // Binding to a channel that is not open yet sends nothing.
    QVERIFY(channel.sentTexts.isEmpty());
    channel.open();
    // 402 = a cursorVisibility text and a session-settings text from the open handler, then the
    // 400 queued texts.
    QCOMPARE(channel.sentTexts.size(), 402);
    QCOMPARE(typeOf(channel.sentTexts[0]), QStringLiteral("cursorVisibility"));
    QCOMPARE(typeOf(channel.sentTexts[1]), QStringLiteral("session-settings"));
    const auto yOf = [&](int index) {
        return QJsonDocument::fromJson(channel.sentTexts[index])
            .object()
            .value(QStringLiteral("y"))
            .toInt();
    };
    // Index 2 carries y 1, so y 0 was the text dropped; the newest text, y 400, goes out last.
    QCOMPARE(yOf(2), 1);
    QCOMPARE(yOf(401), 400);
    QCOMPARE(sender.reliableQueueSize(), 0);
    // The settings carry the defaults when the tab has none.
    QCOMPARE(
        channel.sentTexts[1],
        QByteArray(
            R"({"type":"session-settings","settings":{"fitContain":true,"pointerSpeed":1.0,"audioEnabled":true,"showRemoteCursor":true,"hideHostCursor":true,"relativeMouseMode":false,"relativePointerSensitivity":1.0,"scrollSensitivity":1.0,"suppressLocalShortcuts":true,"adaptiveQuality":true,"targetFps":60,"resolutionScale":1.0,"clipboardSyncMode":"bidirectional","autoAcceptFiles":false,"maxFileSizeMb":200,"audioQuality":"high","autoReconnect":true,"keepAliveSeconds":15}})"));
}

void TestDataChannelProtocol::realtimeQueueFlushesOnOpen() {
    test::ManualClock clock;
    ViewerInputSender sender(clock);
    for (int i = 0; i < 405; ++i) {
        sender.sendRealtime(toWire(channels::mouseMoveMessage(i / 1000.0, 0.0)));
    }
    // The realtime queue has the same cap: of 405 moves the first five are dropped, so the first
    // one sent is i = 5, i.e. x 0.005.
    QCOMPARE(sender.realtimeQueueSize(), 400);
    FakeDataChannel channel(QStringLiteral("inputRealtime"));
    sender.bindRealtimeChannel(&channel);
    channel.open();
    // Opening the realtime channel sends no cursor or settings text first.
    QCOMPARE(channel.sentTexts.size(), 400); // nothing but the queue on this channel
    QCOMPARE(channel.sentTexts.first(), toWire(channels::mouseMoveMessage(0.005, 0.0)));
}

void TestDataChannelProtocol::openChannelSendsAtOnce() {
    test::ManualClock clock;
    ViewerInputSender sender(clock);
    FakeDataChannel channel(QStringLiteral("inputReliable"));
    sender.bindReliableChannel(&channel);
    channel.open();
    channel.sentTexts.clear();
    sender.sendReliable(move(1));
    // On an open channel a text goes out at once, without waiting in the queue.
    QCOMPARE(channel.sentTexts, (QList<QByteArray>{move(1)}));
    // Closed again: texts wait for the next open.
    channel.close();
    sender.sendReliable(move(2));
    QCOMPARE(channel.sentTexts.size(), 1);
    // clearQueues drops whatever is still waiting.
    QCOMPARE(sender.reliableQueueSize(), 1);
    sender.clearQueues();
    QCOMPARE(sender.reliableQueueSize(), 0);
}

void TestDataChannelProtocol::alreadyOpenChannelRunsOpenHandlerOnce() {
    test::ManualClock clock;
    ViewerInputSender sender(clock);
    sender.sendReliable(move(1));
    FakeDataChannel channel(QStringLiteral("input"));
    channel.open();
    sender.bindReliableChannel(&channel);
    // The channel was already open when bound, so binding runs the open handler straight away:
    // cursor, settings and the one queued text make 3.
    QCOMPARE(channel.sentTexts.size(), 3);
    // A repeated open report does not run the handler a second time.
    channel.open(); // the engine reporting the open state again
    QCOMPARE(channel.sentTexts.size(), 3);
}

void TestDataChannelProtocol::refusedSendStaysQueued_data() {
    QTest::addColumn<bool>("drainSignal"); // else the next send flushes
    QTest::newRow("the channel drains") << true;
    QTest::newRow("the next send") << false;
}

void TestDataChannelProtocol::refusedSendStaysQueued() {
    QFETCH(bool, drainSignal);
    test::ManualClock clock;
    ViewerInputSender sender(clock);
    FakeDataChannel channel(QStringLiteral("inputReliable"));
    sender.bindReliableChannel(&channel);
    channel.open();
    channel.sentTexts.clear();
    // The channel refuses once, then takes everything again.
    channel.setFailSends(true);
    // A refused text stays in the queue rather than being lost.
    sender.sendReliable(move(1));
    channel.setFailSends(false);
    QCOMPARE(sender.reliableQueueSize(), 1);
    if (drainSignal) {
        // A drain signal retries the queue.
        channel.drain();
        QCOMPARE(channel.sentTexts, QList<QByteArray>{move(1)});
    }
    // Without a drain signal, the next send first flushes the waiting text and then sends itself,
    // keeping the order.
    sender.sendReliable(move(2));
    QCOMPARE(channel.sentTexts, (QList<QByteArray>{move(1), move(2)}));
    QCOMPARE(sender.reliableQueueSize(), 0);

    // While a text waits, later ones do not overtake it.
    channel.setFailSends(true);
    // Once a text is waiting, later texts queue behind it even if the channel would take them.
    sender.sendReliable(move(3));
    sender.sendReliable(move(4));
    QCOMPARE(sender.reliableQueueSize(), 2);
    channel.setFailSends(false);
    channel.drain();
    // mid(2) skips move(1) and move(2) from earlier in the test.
    QCOMPARE(channel.sentTexts.mid(2), (QList<QByteArray>{move(3), move(4)}));
}

void TestDataChannelProtocol::keepAliveTiming() {
    test::ManualClock clock;
    ViewerInputSender sender(clock);
    FakeDataChannel channel(QStringLiteral("inputReliable"));
    sender.bindReliableChannel(&channel);
    channel.open();
    channel.sentTexts.clear();
    // The default period is 15 s: nothing at 14999 ms, and the first keep-alive at exactly 15000
    // ms.
    clock.advance(14999ms);
    QVERIFY(channel.sentTexts.isEmpty());
    clock.advance(1ms);
    QCOMPARE(channel.sentTexts.size(), 1);
    // The timestamp is the clock's epoch time at the moment of sending.
    QCOMPARE(channel.sentTexts[0], toWire(channels::sessionKeepAliveMessage(clock.epochMs())));
    // Thirty more seconds bring keep-alives at 30 s and 45 s, three in all.
    clock.advance(30s);
    QCOMPARE(channel.sentTexts.size(), 3);
    // A settings change restarts the period: the first one comes a full period later.
    clock.advance(5s);
    sender.setSettings(
        defaultConnectionSettings().copyWith([](auto& s) { s.keepAliveSeconds = 10; }));
    sender.restartKeepAlive();
    // Restarted at 50 s with a 10 s period, the next one is due at 60 s, not at the old 60 s slot
    // counted from the previous send.
    clock.advance(9s);
    QCOMPARE(channel.sentTexts.size(), 3);
    clock.advance(1s);
    QCOMPARE(channel.sentTexts.size(), 4);
    // After stopping, no more keep-alives are sent however much time passes.
    sender.stopKeepAlive();
    clock.advance(60s);
    QCOMPARE(channel.sentTexts.size(), 4);
}

void TestDataChannelProtocol::keepAliveOffAndClamped() {
    test::ManualClock clock;
    ViewerInputSender sender(clock);
    // A zero period means keep-alive is off: the timer is not running and nothing is queued after
    // ten minutes.
    sender.setSettings(
        defaultConnectionSettings().copyWith([](auto& s) { s.keepAliveSeconds = 0; }));
    sender.restartKeepAlive();
    QVERIFY(!sender.keepAliveRunning());
    clock.advance(10min);
    QCOMPARE(sender.reliableQueueSize(), 0);
    // Before the channel opens keep-alives wait in the queue.
    sender.setSettings(
        defaultConnectionSettings().copyWith([](auto& s) { s.keepAliveSeconds = 600; }));
    sender.restartKeepAlive();
    clock.advance(60s);
    QCOMPARE(sender.reliableQueueSize(), 1);
    // A negative period also leaves keep-alive off.
    sender.setSettings(
        defaultConnectionSettings().copyWith([](auto& s) { s.keepAliveSeconds = -5; }));
    sender.restartKeepAlive();
    QVERIFY(!sender.keepAliveRunning());
}

void TestDataChannelProtocol::cursorVisibilityFollowsSetting() {
    test::ManualClock clock;
    ViewerInputSender sender(clock);
    // visible is the inverse of hideHostCursor, so this first text says visible true. Once the
    // settings are cleared, the defaults hide the cursor and the second text says visible false.
    sender.setSettings(
        defaultConnectionSettings().copyWith([](auto& s) { s.hideHostCursor = false; }));
    sender.sendCursorVisibility();
    sender.setSettings(std::nullopt);
    sender.sendCursorVisibility();
    FakeDataChannel channel(QStringLiteral("inputReliable"));
    sender.bindReliableChannel(&channel);
    channel.open();
    // Open-handler texts come first, the cursor text with the current default (visible false) and
    // then the settings; after them come the two queued texts in order.
    QCOMPARE(channel.sentTexts.size(), 4);
    QCOMPARE(channel.sentTexts[0], QByteArray(R"({"type":"cursorVisibility","visible":false})"));
    QCOMPARE(channel.sentTexts[2], QByteArray(R"({"type":"cursorVisibility","visible":true})"));
    QCOMPARE(channel.sentTexts[3], QByteArray(R"({"type":"cursorVisibility","visible":false})"));
}

void TestDataChannelProtocol::sessionControl_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<int>("applied");
    // Keep-alives and session-settings texts are consumed; settings reach the apply callback only
    // when they are a JSON object. An apply that throws leaves the text unconsumed even though
    // apply was called. Input events, other types and non-objects are not consumed.
    QTest::newRow("keepalive") << R"({"type":"session-keepalive","ts":1})" << true << 0;
    QTest::newRow("keepalive without ts") << R"({"type":"session-keepalive"})" << true << 0;
    QTest::newRow("settings object")
        << R"({"type":"session-settings","settings":{"targetFps":30}})" << true << 1;
    QTest::newRow("settings list") << R"({"type":"session-settings","settings":[1]})" << true << 0;
    QTest::newRow("settings missing") << R"({"type":"session-settings"})" << true << 0;
    QTest::newRow("settings whose apply throws")
        << R"({"type":"session-settings","settings":{"throw":true}})" << false << 1;
    QTest::newRow("input event") << R"({"type":"mouseMove","x":0.5,"y":0.5})" << false << 0;
    QTest::newRow("cursorVisibility")
        << R"({"type":"cursorVisibility","visible":true})" << false << 0;
    QTest::newRow("type number") << R"({"type":7})" << false << 0;
    QTest::newRow("array") << R"([{"type":"session-keepalive"}])" << false << 0;
    QTest::newRow("not JSON") << "session-keepalive" << false << 0;
    QTest::newRow("no type") << R"({"ts":1})" << false << 0;
}

void TestDataChannelProtocol::sessionControl() {
    QFETCH(QString, text);
    QFETCH(bool, consumed);
    QFETCH(int, applied);
    int calls = 0;
    // Throws when the settings carry "throw", to exercise the failure row.
    const channels::ApplySessionSettings apply = [&calls](const QJsonObject& settings) {
        ++calls;
        if (settings.contains(QStringLiteral("throw"))) {
            throw std::runtime_error("bad settings");
        }
    };
    QCOMPARE(channels::handleSessionControl(text, apply), consumed);
    QCOMPARE(calls, applied);
}

void TestDataChannelProtocol::hostChannelsRouteMessages() {
    QList<QJsonObject> settings;
    QStringList inputs;
    // The first callback receives session settings, the second receives the raw JSON text of each
    // input message.
    HostInputChannels host([&settings](const QJsonObject& s) { settings.append(s); },
                           [&inputs](const QString& json) { inputs.append(json); });
    FakeDataChannel reliable(QStringLiteral("inputReliable"));
    FakeDataChannel realtime(QStringLiteral("inputRealtime"));
    host.bind(&reliable);
    host.bind(&realtime);
    // Binding the same channel twice leaves it connected once, so each message is handled once.
    host.bind(&reliable); // twice is once
    // Opening logs this state line; the test expects it and fails if it is not printed.
    QTest::ignoreMessage(QtInfoMsg, "[Host] inputReliable state: open");
    reliable.open();
    reliable.receive(QStringLiteral(R"({"type":"session-settings","settings":{"targetFps":30}})"));
    reliable.receive(QStringLiteral(R"({"type":"keyDown","key":"A"})"));
    realtime.receive(QStringLiteral(R"({"type":"mouseMove","x":0.1,"y":0.2})"));
    // Binary messages are handled like text when they are valid UTF-8. A text with an invalid byte
    // (\xff) is dropped, and a binary keep-alive is consumed, not passed on as input.
    Q_EMIT realtime.binaryReceived(QByteArrayLiteral(R"({"type":"scroll","dy":1,"note":"ü"})"));
    Q_EMIT realtime.binaryReceived(QByteArray("{\"type\":\"scroll\",\"s\":\"\xff\"}"));
    Q_EMIT reliable.binaryReceived(QByteArrayLiteral(R"({"type":"session-keepalive"})"));
    QCOMPARE(settings.size(), 1);
    QCOMPARE(inputs, (QStringList{QStringLiteral(R"({"type":"keyDown","key":"A"})"),
                                  QStringLiteral(R"({"type":"mouseMove","x":0.1,"y":0.2})"),
                                  QStringLiteral(R"({"type":"scroll","dy":1,"note":"ü"})")}));
    // A broken UTF-8 sequence gives an empty optional rather than replacement characters.
    QCOMPARE(channels::decodeStrictUtf8(QByteArray("\xc3\x28")), std::optional<QString>());
    // After unbindAll the channels' messages no longer reach the callbacks.
    host.unbindAll();
    reliable.receive(QStringLiteral(R"({"type":"keyUp","key":"A"})"));
    QCOMPARE(inputs.size(), 3);
}

QTEST_GUILESS_MAIN(TestDataChannelProtocol)
#include "tst_datachannelprotocol.moc"
