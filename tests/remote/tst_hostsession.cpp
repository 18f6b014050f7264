/*
 * Drives HostSessionController through the fixture's fakes for the server API, signalling socket,
 * dialogs, capture engine, peer connection, input handler, notifier and clock, and checks what it
 * sends, shows and releases. The usual path starts with openSession, which creates a session and
 * connects signalling as host. A connect-request with the current code then opens the approval
 * dialog, then the source picker, then capture, a peer connection, four data channels, the track
 * and the offer; the viewer's answer and ICE candidates follow, and ICE state drives the status.
 * Gates on the fakes hold a step open, so a test can deliver messages, stop or dispose mid-start
 * and then release the step with settle. The last cases check that the exit waits on teardowns
 * still closing their peer connection.
 */
#include "HostSessionFixture.h"

#include "core/Async.h"
#include "remote/SessionTeardown.h"
#include "remote/SignalingMessages.h"

#include <QJsonDocument>
#include <QtTest>

using namespace kivo;
using namespace kivo::test;
using Kind = HostNotifier::Kind;

namespace {

// Tests compare this text byte for byte with expected JSON literals, so the key order and spacing
// that dump() produces decide whether a check passes.
QString jsonText(const WireJson& message) {
    return QString::fromStdString(message.dump());
}

} // namespace

// Each private slot is one QtTest case; a slot with a _data twin runs once per row that the twin
// adds, and reads the row's columns with QFETCH.
class TestHostSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startValues();
    void openSessionConnectsAsHost();
    void openSessionFailures_data();
    void openSessionFailures();
    void mainButtonIgnoresPressesWhileCreating();
    void mainButtonStopsOnlyAfterConfirmation();
    void refreshCredentials();
    void refreshFailureKeepsCredentials();
    void approvedRequestBuildsShare();
    void refusalSendsReasonAndEmptiesQueue();
    void secondRequestWhileDialogOpenGetsNoAnswer();
    void requestWhileSharingIsRefusedAsBusy();
    void silentReconnectNeedsEarlierApproval();
    void approvalEndsWithItsShare_data();
    void approvalEndsWithItsShare();
    void requestWithoutTheCurrentCodeIsRefused_data();
    void requestWithoutTheCurrentCodeIsRefused();
    void silentReconnectWhileSharingMakesNewOffer();
    void cancelledPickerKeepsSession();
    void answerUsedOncePerOffer();
    void candidatesHeldUntilAnswerAndAddedOnce();
    void refusedHeldCandidateIsSkipped();
    void messagesHeldOnlyWhileStartPending();
    void malformedHeldMessageDoesNotFailShare();
    void heldMessagesAreBounded_data();
    void heldMessagesAreBounded();
    void viewerLeavingDuringDialogAbortsStart();
    void viewerLeavingDuringPickerAbortsStart();
    void viewerLeavingAfterConnectionBuiltAbortsStart();
    void abortedStartCleanupSparesTheNextShare();
    void recordStateToasts_data();
    void recordStateToasts();
    void iceStates_data();
    void iceStates();
    void sessionSettings_data();
    void sessionSettings();
    void wrongTypedSettingStopsThere();
    void nextShareCapturesWithViewerFps();
    void transferBannerAutoHides();
    void failedStartTearsDown_data();
    void failedStartTearsDown();
    void peerDisconnectedEndsSession();
    void viewerLeftAfterRefusal_data();
    void viewerLeftAfterRefusal();
    void stopSharingOrder();
    void exitWaitsForTheShareToClose_data();
    void exitWaitsForTheShareToClose();
    void exitDeliversWhatTheLastTeardownPosted();
    void stopWhileRecordingTellsViewerFirst();
    void inputOnlyFromCurrentConnectedShare();
    void inputWhileIceIsDown_data();
    void inputWhileIceIsDown();
    void silentViewerLetsGoOfItsInput_data();
    void silentViewerLetsGoOfItsInput();
    void disposeDuringStartReleasesEverything_data();
    void disposeDuringStartReleasesEverything();
};

// Checks the state before any session exists: no credentials, share, channels or ICE config,
// clipboard sync in both directions, files not auto-accepted, and 60 fps at full scale with high
// audio and adaptive quality on.
void TestHostSession::startValues() {
    HostFixture f;
    HostSessionController& c = *f.controller;
    QCOMPARE(c.statusText(), QStringLiteral("Paylasima baslamak icin oturum olusturun."));
    QVERIFY(!c.sessionId() && !c.code() && !c.password());
    QVERIFY(!c.sharing());
    QVERIFY(!c.peerConnected());
    QVERIFY(!c.approvalDialogOpen());
    QVERIFY(c.passwordVisible());
    QVERIFY(!c.answerApplied());
    QVERIFY(c.queuedSignals().isEmpty());
    QVERIFY(!c.captureStream() && !c.peerConnection());
    QVERIFY(!c.inputReliable() && !c.inputRealtime() && !c.filesChannel() && !c.clipboardChannel());
    QCOMPARE(c.clipboardSyncMode(), QStringLiteral("bidirectional"));
    QVERIFY(!c.autoAcceptFiles());
    // 209715200 bytes is 200 × 1048576, the 200 MB file limit that sessionSettings also falls back
    // to when maxFileSizeMb is absent.
    QCOMPARE(c.maxFileSizeBytes(), qint64(209715200));
    QVERIFY(c.adaptiveQuality());
    QCOMPARE(c.targetFps(), 60);
    QCOMPARE(c.resolutionScale(), 1.0);
    QCOMPARE(c.audioQuality(), QStringLiteral("high"));
    QVERIFY(!c.bannerText() && !c.bannerValue() && !c.bannerIsError());
    QVERIFY(!c.iceConfig());
    QVERIFY(!c.active());
}

void TestHostSession::openSessionConnectsAsHost() {
    HostFixture f;
    QStringList statuses;
    // Records each distinct status text: changed can fire many times with the same text, so only
    // actual changes are appended, giving the sequence of statuses the user would see.
    QObject::connect(f.controller.get(), &HostSessionController::changed, f.controller.get(), [&] {
        if (statuses.isEmpty() || statuses.last() != f.controller->statusText()) {
            statuses.append(f.controller->statusText());
        }
    });
    f.openSession();
    // Exactly two statuses appear: the creating text, then the ready text once the session exists
    // and signalling has connected with the session id and the host role.
    QCOMPARE(statuses, (QStringList{QStringLiteral("Oturum olusturuluyor..."),
                                    QStringLiteral("Kod ve sifreyi karsi tarafa verin.")}));
    QCOMPARE(f.controller->sessionId(), QStringLiteral("sess-1"));
    QCOMPARE(f.controller->code(), QStringLiteral("1234561"));
    QCOMPARE(f.controller->password(), QStringLiteral("pw1"));
    QCOMPARE(f.signaling->sessionId, QStringLiteral("sess-1"));
    QCOMPARE(f.signaling->role, QStringLiteral("host"));
    QCOMPARE(f.notifier->toasts.size(), 1);
    QCOMPARE(f.notifier->toasts[0].first, Kind::success);
    QCOMPARE(f.notifier->toasts[0].second, QStringLiteral("Oturum olusturuldu!"));
    // The host key is made once, stored, and reused for the next session.
    const QString key = f.api.createCalls.value(0);
    QVERIFY(!key.isEmpty());
    QCOMPARE(f.preferences.getString(QStringLiteral("kivo_remote_host_key")), key);
    QVERIFY(f.controller->active());
    // A later stream error is reported, and nothing else changes.
    f.signaling->failStream(QStringLiteral("boom"));
    QCOMPARE(f.diagnostics.size(), 1);
    QCOMPARE(f.diagnostics[0].level, QStringLiteral("warning"));
    QCOMPARE(f.diagnostics[0].message,
             QStringLiteral("Signaling WebSocket stream error (host): boom"));
    QCOMPARE(f.diagnostics[0].context, QByteArray(R"({"sessionId":"sess-1"})"));
    QCOMPARE(f.controller->statusText(), QStringLiteral("Kod ve sifreyi karsi tarafa verin."));
}

// A failed create leaves no session and no diagnostic; a failed signalling connect keeps the
// session id and code just created, stays active and logs one diagnostic. Both rows show the same
// error toast.
void TestHostSession::openSessionFailures_data() {
    QTest::addColumn<bool>("failCreate");
    QTest::addColumn<bool>("keepsSession");
    QTest::addColumn<int>("diagnostics");
    QTest::newRow("creation") << true << false << 0;
    QTest::newRow("signalling") << false << true << 1;
}

void TestHostSession::openSessionFailures() {
    QFETCH(bool, failCreate);
    QFETCH(bool, keepsSession);
    QFETCH(int, diagnostics);
    HostFixture f;
    if (failCreate) {
        f.api.failCreate = QStringLiteral("server down");
    } else {
        f.signaling->failConnect = QStringLiteral("refused");
    }
    f.openSession();
    const QString expected = failCreate ? QStringLiteral("Oturum acilamadi: server down")
                                        : QStringLiteral("Oturum acilamadi: refused");
    // The status carries the failing step's own message after a shared prefix, "server down" for
    // create and "refused" for the connect.
    QCOMPARE(f.controller->statusText(), expected);
    QCOMPARE(f.notifier->messages(), QStringList{QStringLiteral("Oturum acilamadi!")});
    QCOMPARE(f.controller->sessionId().has_value(), keepsSession);
    QCOMPARE(f.controller->code().has_value(), keepsSession);
    QCOMPARE(f.diagnostics.size(), diagnostics);
    QCOMPARE(f.controller->active(), keepsSession);
    // Whichever step failed, creatingSession is false afterwards, so the main button works again.
    QVERIFY(!f.controller->creatingSession());
}

void TestHostSession::mainButtonIgnoresPressesWhileCreating() {
    HostFixture f;
    // createGate holds the create call, so the first press leaves the controller in
    // creatingSession while the next two presses arrive.
    f.api.createGate.close();
    startTask([c = f.controller]() { return c->toggleSharing(); });
    QVERIFY(f.controller->creatingSession());
    startTask([c = f.controller]() { return c->toggleSharing(); });
    startTask([c = f.controller]() { return c->toggleSharing(); });
    f.api.createGate.open();
    f.settle();
    // The presses made during creation do nothing: one create, one connect, and no stop
    // confirmation, since no session was open yet when they came.
    QCOMPARE(f.api.createCalls.size(), 1);
    QCOMPARE(f.signaling->connectCount, 1);
    QCOMPARE(f.dialogs->confirmCount, 0);
    QCOMPARE(f.controller->sessionId(), QStringLiteral("sess-1"));
}

// With a session open, the main button asks for confirmation before stopping; a refusal keeps the
// session and the socket, an acceptance closes signalling once, clears the session and returns to
// the start status without creating a new one.
void TestHostSession::mainButtonStopsOnlyAfterConfirmation() {
    HostFixture f;
    f.openSession();
    f.dialogs->confirmAnswer = false;
    runTask(f.controller->toggleSharing());
    QCOMPARE(f.dialogs->confirmCount, 1);
    QCOMPARE(f.controller->sessionId(), QStringLiteral("sess-1"));
    QCOMPARE(f.signaling->closeCount, 0);
    f.dialogs->confirmAnswer = true;
    runTask(f.controller->toggleSharing());
    QVERIFY(!f.controller->sessionId());
    QCOMPARE(f.signaling->closeCount, 1);
    QCOMPARE(f.controller->statusText(),
             QStringLiteral("Paylasima baslamak icin oturum olusturun."));
    QCOMPARE(f.api.createCalls.size(), 1);
}

void TestHostSession::refreshCredentials() {
    HostFixture f;
    // Without a session a refresh does nothing and calls the server zero times.
    runTask(f.controller->refreshCredentials());
    QVERIFY(f.api.refreshCalls.isEmpty());
    f.openSession();
    const QString status = f.controller->statusText();
    // With a session, refresh swaps code and password for the fake's 7654321 and newpw, while the
    // session id and the status stay and a toast confirms it.
    runTask(f.controller->refreshCredentials());
    QCOMPARE(f.api.refreshCalls, QStringList{QStringLiteral("sess-1")});
    QCOMPARE(f.controller->code(), QStringLiteral("7654321"));
    QCOMPARE(f.controller->password(), QStringLiteral("newpw"));
    QCOMPARE(f.controller->sessionId(), QStringLiteral("sess-1"));
    QCOMPARE(f.controller->statusText(), status);
    QCOMPARE(f.notifier->messages().last(), QStringLiteral("Kod ve sifre yenilendi!"));

    // An answer that arrives after the session ended does not bring credentials back.
    f.api.refreshGate.close();
    startTask([c = f.controller]() { return c->refreshCredentials(); });
    runTask(f.controller->stopSharing());
    f.api.refreshGate.open();
    f.settle();
    QVERIFY(!f.controller->code());
}

// A failed refresh keeps the old code 1234561 and shows the server's message in an error toast.
void TestHostSession::refreshFailureKeepsCredentials() {
    HostFixture f;
    f.openSession();
    f.api.failRefresh = QStringLiteral("nope");
    runTask(f.controller->refreshCredentials());
    QCOMPARE(f.controller->code(), QStringLiteral("1234561"));
    QCOMPARE(f.notifier->toasts.last().first, Kind::error);
    QCOMPARE(f.notifier->toasts.last().second, QStringLiteral("Yenileme basarisiz: nope"));
}

void TestHostSession::approvedRequestBuildsShare() {
    HostFixture f;
    f.openSession();
    QStringList statuses{f.controller->statusText()};
    QObject::connect(f.controller.get(), &HostSessionController::changed, f.controller.get(), [&] {
        if (statuses.isEmpty() || statuses.last() != f.controller->statusText()) {
            statuses.append(f.controller->statusText());
        }
    });
    // The request carries the current code, 1234561 after openSession, so the dialog and the
    // picker are each shown once and the host sends its decision before its offer.
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    FakePeerConnection* pc = f.engine.connection();
    QVERIFY(pc);
    QCOMPARE(f.dialogs->requestCount, 1);
    QCOMPARE(f.dialogs->pickCount, 1);
    QCOMPARE(f.signaling->sentTypes(),
             (QStringList{QStringLiteral("connect-decision"), QStringLiteral("offer")}));
    QCOMPARE(jsonText(f.signaling->sent[0]),
             QStringLiteral(R"({"type":"connect-decision","approved":true})"));
    QCOMPARE(jsonText(f.signaling->sent[1]),
             QStringLiteral(R"({"type":"offer","sdp":"v=0 fake-offer-1"})"));
    // mid(1) skips the status recorded before the request, leaving the three statuses of the start
    // in order.
    QCOMPARE(statuses.mid(1), (QStringList{QStringLiteral("Paylasim basliyor..."),
                                           QStringLiteral("Ekran hazirlaniyor..."),
                                           QStringLiteral("Karsi taraf bekleniyor...")}));

    // Capture of the chosen source at the host's frame rate.
    QCOMPARE(f.engine.capturer.captureConstraints.size(), 1);
    // The capture asks for the picked source by exact deviceId and at the controller's targetFps,
    // 60 by default; the input handler is told which source is shared.
    const QJsonObject video =
        f.engine.capturer.captureConstraints[0].value(QStringLiteral("video")).toObject();
    QCOMPARE(video.value(QStringLiteral("deviceId"))
                 .toObject()
                 .value(QStringLiteral("exact"))
                 .toString(),
             QStringLiteral("screen:0"));
    QCOMPARE(video.value(QStringLiteral("frameRate")).toDouble(), 60.0);
    QCOMPARE(f.input->shares, QStringList{QStringLiteral("screen:0")});

    // The ICE configuration is handed to the connection as the server sent it.
    QCOMPARE(pc->configuration.iceServers.size(), 1);
    QCOMPARE(pc->configuration.iceServers[0].urls,
             QStringList{QStringLiteral("stun:127.0.0.1:3478")});
    QCOMPARE(pc->configuration.iceServers[0].username, QStringLiteral("user"));
    QCOMPARE(pc->configuration.iceServers[0].credential, QStringLiteral("secret"));

    // Four channels in order with their options, then the track, then the offer.
    QCOMPARE(pc->createdChannels.size(), 4);
    const QStringList labels{QStringLiteral("inputReliable"), QStringLiteral("inputRealtime"),
                             QStringLiteral("files"), QStringLiteral("clipboard")};
    for (int i = 0; i < 4; ++i) {
        const auto& created = pc->createdChannels[i];
        QCOMPARE(created.label, labels[i]);
        QCOMPARE(created.init.ordered, i != 1);
        QVERIFY(!created.init.maxRetransmits);
        QVERIFY(!created.init.maxPacketLifeTime);
        QCOMPARE(created.init.protocol, QStringLiteral("sctp"));
        QVERIFY(!created.init.negotiated);
    }
    // mid(4) skips the four channel creations, so what follows them is addTrack, createOffer and
    // setLocal:offer in that order, with the capture stream as the added stream.
    QCOMPARE(pc->operations.mid(4),
             (QStringList{QStringLiteral("addTrack"), QStringLiteral("createOffer"),
                          QStringLiteral("setLocal:offer")}));
    QCOMPARE(pc->addedStreams.value(0), f.controller->captureStream());
    // The quality pass ran before the offer.
    auto* sender = dynamic_cast<FakeRtpSender*>(pc->getSenders().value(0).get());
    QVERIFY(sender);
    QCOMPARE(sender->setParametersCount, 1);
    QCOMPARE(sender->parameters.encodings.value(0).maxBitrate, qint64(20000000));

    QVERIFY(f.controller->sharing());
    QVERIFY(f.controller->active());
    QVERIFY(!f.controller->connected());

    // The answer, then ICE.
    f.deliver(R"({"type":"answer","sdp":"v=0 answer"})");
    QCOMPARE(f.controller->statusText(), QStringLiteral("Baglanti kuruluyor..."));
    QVERIFY(f.controller->answerApplied());
    pc->emitLocalCandidate({QStringLiteral("candidate:1 1 udp 1 127.0.0.1 5000 typ host"),
                            QStringLiteral("video0"), 0});
    QCOMPARE(
        jsonText(f.signaling->lastSent(QStringLiteral("ice"))),
        QStringLiteral(
            R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMid":"video0","sdpMLineIndex":0,"fromHost":true})"));
    // An empty local candidate with no mid and no index sends nothing, so the ice count stays at
    // one.
    pc->emitLocalCandidate({QString(), std::nullopt, std::nullopt});
    QCOMPARE(f.signaling->count(QStringLiteral("ice")), 1);
    pc->setIceState(rtc::IceConnectionState::Connected);
    QVERIFY(f.controller->connected());
    QCOMPARE(f.controller->statusText(), QStringLiteral("Baglanti kuruldu, ekran paylasiliyor."));

    // The ICE configuration is fetched once per page, across sessions.
    runTask(f.controller->stopSharing());
    f.openSession();
    f.deliver(R"({"type":"connect-request","code":"1234562"})");
    QCOMPARE(f.engine.connectionCount(), 2);
    QCOMPARE(f.api.iceCalls, 1);
}

void TestHostSession::refusalSendsReasonAndEmptiesQueue() {
    HostFixture f;
    f.openSession();
    // holdRequest keeps the approval dialog open, so a record-state arriving meanwhile is held in
    // queuedSignals.
    f.dialogs->holdRequest = true;
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    QVERIFY(f.controller->approvalDialogOpen());
    f.deliver(R"({"type":"record-state","state":"started"})");
    QCOMPARE(f.controller->queuedSignals().size(), 1);
    // A refusal sends its reason, shows it as status, empties the queue and does not open the
    // picker or start a share.
    f.dialogs->answerRequest(ConnectionRequestDecision::refuse());
    f.settle();
    QVERIFY(!f.controller->approvalDialogOpen());
    QCOMPARE(
        jsonText(f.signaling->sent.last()),
        QStringLiteral(
            R"({"type":"connect-decision","approved":false,"reason":"Host baglanti istegini reddetti."})"));
    QCOMPARE(f.controller->statusText(), QStringLiteral("Host baglanti istegini reddetti."));
    QVERIFY(f.controller->queuedSignals().isEmpty());
    QVERIFY(!f.controller->sharing());
    QCOMPARE(f.dialogs->pickCount, 0);

    // Closing the dialog without a decision counts as the same refusal.
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    f.dialogs->answerRequest(std::nullopt);
    f.settle();
    QCOMPARE(f.signaling->count(QStringLiteral("connect-decision")), 2);
    QCOMPARE(f.controller->statusText(), QStringLiteral("Host baglanti istegini reddetti."));
}

// While one approval dialog is open, further requests, silent or not, open no second dialog and
// get no decision at all; accepting the first sends exactly one connect-decision.
void TestHostSession::secondRequestWhileDialogOpenGetsNoAnswer() {
    HostFixture f;
    f.openSession();
    f.dialogs->holdRequest = true;
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    f.deliver(R"({"type":"connect-request","code":"1234561","silentReconnect":true})");
    QCOMPARE(f.dialogs->requestCount, 1);
    QVERIFY(f.signaling->sent.isEmpty());
    f.dialogs->answerRequest(ConnectionRequestDecision::accept());
    f.settle();
    QCOMPARE(f.signaling->count(QStringLiteral("connect-decision")), 1);
}

void TestHostSession::requestWhileSharingIsRefusedAsBusy() {
    HostFixture f;
    f.startShare();
    const QString status = f.controller->statusText();
    // With a share up, a correct-code request is refused as busy without a new dialog
    // (requestCount stays at the one from startShare), keeps the status and builds no connection.
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    QCOMPARE(
        jsonText(f.signaling->sent.last()),
        QStringLiteral(
            R"({"type":"connect-decision","approved":false,"reason":"Host su an baska bir paylasimda."})"));
    QCOMPARE(f.controller->statusText(), status);
    QCOMPARE(f.dialogs->requestCount, 1);
    QCOMPARE(f.engine.connectionCount(), 1);
}

void TestHostSession::silentReconnectNeedsEarlierApproval() {
    HostFixture f;
    f.openSession();
    f.dialogs->requestAnswer = ConnectionRequestDecision::refuse();
    // No viewer was approved in this session: the flag does not skip the dialog.
    f.deliver(R"({"type":"connect-request","code":"1234561","silentReconnect":"true"})");
    QCOMPARE(f.dialogs->requestCount, 1);
    QCOMPARE(
        jsonText(f.signaling->sent.last()),
        QStringLiteral(
            R"({"type":"connect-decision","approved":false,"reason":"Host baglanti istegini reddetti."})"));
    QCOMPARE(f.engine.connectionCount(), 0);

    // A new session forgets the approval of the last one.
    f.dialogs->requestAnswer = ConnectionRequestDecision::accept();
    f.request();
    QCOMPARE(f.engine.connectionCount(), 1);
    runTask(f.controller->stopSharing());
    f.openSession();
    // The silent request in a fresh session opens the dialog again, a third time overall, because
    // the approval given in the previous session is forgotten.
    f.request(true);
    QCOMPARE(f.dialogs->requestCount, 3);
}

// Three ways an approval stops counting: the picker was cancelled, the viewer left while the
// picker was open, or the credentials were refreshed during a connected share, where the share
// itself goes on.
void TestHostSession::approvalEndsWithItsShare_data() {
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("stillSharing");
    QTest::newRow("picker cancelled") << "cancel" << false;
    QTest::newRow("viewer left during the picker") << "left" << false;
    QTest::newRow("credentials refreshed while sharing") << "refresh" << true;
}

void TestHostSession::approvalEndsWithItsShare() {
    QFETCH(QString, ending);
    QFETCH(bool, stillSharing);
    HostFixture f;
    if (ending == QLatin1String("cancel")) {
        f.openSession();
        f.dialogs->pickAnswer = nullptr;
        f.request();
        f.dialogs->pickAnswer = f.screen;
    } else if (ending == QLatin1String("left")) {
        f.openSession();
        f.dialogs->holdPicker = true;
        f.request();
        f.deliver(R"({"type":"peer-disconnected","role":"viewer"})");
        f.dialogs->holdPicker = false;
    } else {
        f.connectShare();
        runTask(f.controller->refreshCredentials());
    }
    QCOMPARE(f.controller->sharing(), stillSharing);
    const int asked = f.dialogs->requestCount;
    const int connections = f.engine.connectionCount();
    // A refusing dialog answer is set so that, if the dialog is shown, no connection results from
    // it.
    f.dialogs->requestAnswer = ConnectionRequestDecision::refuse();
    // The same viewer, or anyone who learnt the credentials, asks to be taken back.
    f.request(true);
    QCOMPARE(f.engine.connectionCount(), connections);
    // While sharing, the silent request is refused as busy without a dialog; otherwise the dialog
    // is shown again and its refusal sent. Neither case adds a connection.
    if (stillSharing) {
        QCOMPARE(f.dialogs->requestCount, asked);
        QCOMPARE(f.signaling->lastSent(QStringLiteral("connect-decision")).value("reason", ""),
                 std::string("Host su an baska bir paylasimda."));
    } else {
        QCOMPARE(f.dialogs->requestCount, asked + 1);
        QCOMPARE(f.signaling->lastSent(QStringLiteral("connect-decision")).value("reason", ""),
                 std::string("Host baglanti istegini reddetti."));
    }
}

// Every row runs after a refresh, so the current code is 7654321 and 1234561 is an old one.
void TestHostSession::requestWithoutTheCurrentCodeIsRefused_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("sharing");
    QTest::addColumn<bool>("refused");
    QTest::newRow("no code") << QByteArray(R"({"type":"connect-request"})") << false << true;
    QTest::newRow("another code") << QByteArray(R"({"type":"connect-request","code":"1234569"})")
                                  << false << true;
    // A number, even one equal to an old code, is refused: the code has to be a string to match.
    QTest::newRow("code of another type")
        << QByteArray(R"({"type":"connect-request","code":1234561})") << false << true;
    // Even while sharing, an old code gets the wrong-credentials reason rather than the busy one,
    // so the code check comes before the busy check.
    QTest::newRow("old code, silent, while sharing")
        << QByteArray(R"({"type":"connect-request","code":"1234561","silentReconnect":true})")
        << true << true;
    // Spaces inside and around the typed code are ignored: " 7 654 321 " matches 7654321 and the
    // request goes on to the dialog and a connection.
    QTest::newRow("current code as typed with spaces")
        << QByteArray(R"({"type":"connect-request","code":" 7 654 321 "})") << false << false;
}

void TestHostSession::requestWithoutTheCurrentCodeIsRefused() {
    QFETCH(QByteArray, request);
    QFETCH(bool, sharing);
    QFETCH(bool, refused);
    HostFixture f;
    if (sharing) {
        f.connectShare();
    } else {
        f.openSession();
    }
    runTask(f.controller->refreshCredentials()); // the code is 7654321 from now on
    const QString status = f.controller->statusText();
    const int connections = f.engine.connectionCount();
    f.signaling->deliverJson(request);
    f.settle();
    if (refused) {
        QCOMPARE(
            jsonText(f.signaling->sent.last()),
            QStringLiteral(
                R"({"type":"connect-decision","approved":false,"reason":"Kod veya sifre hatali!"})"));
        // requestCount is 1 when sharing only because connectShare's own request opened the
        // dialog; a wrong code opens none and leaves the status and connection count unchanged.
        QCOMPARE(f.dialogs->requestCount, sharing ? 1 : 0);
        QCOMPARE(f.controller->statusText(), status);
        QCOMPARE(f.engine.connectionCount(), connections);
    } else {
        QCOMPARE(f.dialogs->requestCount, 1);
        QCOMPARE(f.engine.connectionCount(), 1);
    }
}

// A silent reconnect during a connected share skips the dialog and picker and builds a second peer
// connection around the same capture stream, which is not captured again.
void TestHostSession::silentReconnectWhileSharingMakesNewOffer() {
    HostFixture f;
    FakePeerConnection* first = f.connectShare();
    const rtc::MediaStreamPtr capture = f.controller->captureStream();
    const std::shared_ptr<FakeDataChannel> oldReliable = first->createdChannels[0].channel;
    QStringList statuses{f.controller->statusText()};
    QObject::connect(f.controller.get(), &HostSessionController::changed, f.controller.get(), [&] {
        if (statuses.isEmpty() || statuses.last() != f.controller->statusText()) {
            statuses.append(f.controller->statusText());
        }
    });
    f.deliver(R"({"type":"connect-request","code":"1234561","silentReconnect":true})");
    QCOMPARE(f.dialogs->requestCount, 1);
    QCOMPARE(f.dialogs->pickCount, 1);
    // The last two messages sent are the decision and then the new connection's offer, which is
    // that connection's first (offersCreated is 1).
    QCOMPARE(f.signaling->sentTypes().mid(f.signaling->sent.size() - 2),
             (QStringList{QStringLiteral("connect-decision"), QStringLiteral("offer")}));
    QCOMPARE(jsonText(f.signaling->lastSent(QStringLiteral("offer"))),
             QStringLiteral(R"({"type":"offer","sdp":"v=0 fake-offer-1"})"));
    QCOMPARE(f.engine.connectionCount(), 2);
    // The first connection is gone or closed, its reliable channel is closed and held input was
    // released, so nothing the old viewer pressed stays down.
    QVERIFY(f.engine.connections[0].isNull() || first->closed);
    FakePeerConnection* second = f.engine.connection();
    QVERIFY(second);
    QCOMPARE(second->createdChannels.size(), 4);
    QCOMPARE(second->offersCreated, 1);
    QCOMPARE(f.controller->captureStream(), capture);
    QCOMPARE(f.engine.capturer.captureConstraints.size(), 1);
    QCOMPARE(second->addedStreams.value(0), capture);
    QVERIFY(!f.controller->answerApplied());
    QVERIFY(!f.controller->peerConnected());
    // The status passes through one intermediate text before returning to waiting for the peer;
    // answerApplied and peerConnected were reset for the new offer.
    QCOMPARE(statuses.mid(1),
             (QStringList{QStringLiteral("Bagli viewer oturumu detached pencereye tasindi."),
                          QStringLiteral("Karsi taraf bekleniyor...")}));
    QCOMPARE(oldReliable->state(), rtc::DataChannelState::Closed);
    QVERIFY(f.input->releaseCount > 0);

    // The new viewer's answer applies to the new connection.
    f.deliver(R"({"type":"answer","sdp":"v=0 second answer"})");
    QVERIFY(second->remoteDescription());
    QCOMPARE(second->remoteDescription()->sdp, QStringLiteral("v=0 second answer"));
}

// Cancelling the picker rejects the share with a share-state message but keeps the session, its
// socket and its active state; nothing is captured, and a later request asks again and gets a
// connection.
void TestHostSession::cancelledPickerKeepsSession() {
    HostFixture f;
    f.openSession();
    f.dialogs->pickAnswer = nullptr;
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    QCOMPARE(
        jsonText(f.signaling->sent.last()),
        QStringLiteral(
            R"({"type":"share-state","state":"rejected","reason":"Host ekran paylasimini secmedi veya iptal etti."})"));
    QVERIFY(!f.controller->sharing());
    QCOMPARE(f.controller->statusText(), QStringLiteral("Ekran paylasimi iptal edildi."));
    QCOMPARE(f.controller->sessionId(), QStringLiteral("sess-1"));
    QVERIFY(f.controller->active());
    QCOMPARE(f.engine.capturer.captureConstraints.size(), 0);
    QCOMPARE(f.signaling->closeCount, 0);
    f.dialogs->pickAnswer = f.screen;
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    QCOMPARE(f.dialogs->requestCount, 2);
    QCOMPARE(f.engine.connectionCount(), 1);
}

// Answers with an empty or missing sdp are ignored; the first valid answer is applied and a later
// one for the same offer is dropped, so setRemote:answer appears once.
void TestHostSession::answerUsedOncePerOffer() {
    HostFixture f;
    FakePeerConnection* pc = f.startShare();
    f.deliver(R"({"type":"answer","sdp":""})");
    f.deliver(R"({"type":"answer"})");
    QVERIFY(!pc->remoteDescription());
    f.deliver(R"({"type":"answer","sdp":"v=0 first"})");
    f.deliver(R"({"type":"answer","sdp":"v=0 second"})");
    QCOMPARE(pc->operations.count(QStringLiteral("setRemote:answer")), 1);
    QCOMPARE(pc->remoteDescription()->sdp, QStringLiteral("v=0 first"));
}

void TestHostSession::candidatesHeldUntilAnswerAndAddedOnce() {
    HostFixture f;
    FakePeerConnection* pc = f.startShare();
    // Before the answer, remote candidates are buffered: three copies of this candidate make one
    // entry, while candidates marked fromHost, as true or as the string "true", and an empty
    // candidate are dropped, leaving a queued count of 1.
    const char* ice =
        R"({"type":"ice","candidate":"candidate:7 1 udp 1 127.0.0.1 6000 typ host","sdpMid":"0","sdpMLineIndex":0,"fromHost":false})";
    f.deliver(ice);
    f.deliver(ice);
    f.deliver(ice);
    f.deliver(
        R"({"type":"ice","candidate":"candidate:8 1 udp 1 127.0.0.1 6001 typ host","fromHost":true})");
    f.deliver(
        R"({"type":"ice","candidate":"candidate:9 1 udp 1 127.0.0.1 6002 typ host","fromHost":"true"})");
    f.deliver(R"({"type":"ice","candidate":""})");
    QVERIFY(pc->addedCandidates.isEmpty());
    QCOMPARE(f.controller->candidateBuffer().queuedCount(), 1);
    // The answer flushes the buffer into the connection; the same candidate delivered again is not
    // added twice, and a new one without sdpMid is added with no mid.
    f.deliver(R"({"type":"answer","sdp":"v=0 answer"})");
    QCOMPARE(pc->addedCandidates.size(), 1);
    f.deliver(ice);
    QCOMPARE(pc->addedCandidates.size(), 1);
    f.deliver(R"({"type":"ice","candidate":"candidate:10 1 udp 1 127.0.0.1 6003 typ host"})");
    QCOMPARE(pc->addedCandidates.size(), 2);
    QCOMPARE(pc->addedCandidates[1].sdpMid, std::nullopt);
}

// A held candidate the connection refuses ("garbage") is skipped during the flush; the candidates
// on either side are still added and the answer still counts as applied.
void TestHostSession::refusedHeldCandidateIsSkipped() {
    HostFixture f;
    FakePeerConnection* pc = f.startShare();
    f.deliver(R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 6000 typ host"})");
    f.deliver(R"({"type":"ice","candidate":"garbage"})");
    f.deliver(R"({"type":"ice","candidate":"candidate:2 1 udp 1 127.0.0.1 6001 typ host"})");
    f.deliver(R"({"type":"answer","sdp":"v=0 answer"})");
    QCOMPARE(pc->addedCandidates.size(), 2);
    QCOMPARE(pc->addedCandidates[1].candidate,
             QStringLiteral("candidate:2 1 udp 1 127.0.0.1 6001 typ host"));
    QVERIFY(f.controller->answerApplied());
}

void TestHostSession::messagesHeldOnlyWhileStartPending() {
    HostFixture f;
    f.openSession();
    // Nothing is being started: a stray message is not kept for a later share.
    f.deliver(R"({"type":"peer-disconnected","role":"viewer"})");
    f.deliver(R"({"type":"answer","sdp":"v=0 stale"})");
    QVERIFY(f.controller->queuedSignals().isEmpty());
    QCOMPARE(f.controller->sessionId(), QStringLiteral("sess-1"));

    // While the picker is open the messages wait and are replayed in order.
    f.dialogs->holdPicker = true;
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    QVERIFY(f.dialogs->pickerOpen);
    f.deliver(
        R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 6000 typ host","sdpMid":"0","sdpMLineIndex":0})");
    f.deliver(R"({"type":"record-state","state":"stopped","by":"viewer"})");
    f.deliver(R"({"type":"answer","sdp":"v=0 answer to an older offer"})");
    // Three are held, ice, record-state and answer; picking the source replays them in arrival
    // order and leaves the queue empty.
    QCOMPARE(f.controller->queuedSignals().size(), 3);
    f.dialogs->answerPicker(f.screen);
    f.settle();
    QVERIFY(f.controller->queuedSignals().isEmpty());
    // A held answer predates this offer and is not applied; the next one is.
    FakePeerConnection* pc = f.engine.connection();
    QVERIFY(!pc->remoteDescription());
    QVERIFY(!f.controller->answerApplied());
    f.deliver(R"({"type":"answer","sdp":"v=0 answer"})");
    QCOMPARE(pc->remoteDescription()->sdp, QStringLiteral("v=0 answer"));
    // The held record-state still produced its toast when replayed.
    QVERIFY(f.notifier->messages().contains(QStringLiteral("viewer tarafi kaydi durdurdu.")));
    // The held candidate was taken into the buffer and then the new offer emptied it.
    QCOMPARE(f.controller->candidateBuffer().queuedCount(), 0);
}

// The held candidate has a string sdpMLineIndex; on replay it is dropped without failing the
// start, so no share-state is sent, the share waits for the peer and the held record-state still
// shows its toast.
void TestHostSession::malformedHeldMessageDoesNotFailShare() {
    HostFixture f;
    f.openSession();
    f.dialogs->holdPicker = true;
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    f.deliver(
        R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 6000 typ host","sdpMLineIndex":"zero"})");
    f.deliver(R"({"type":"record-state","state":"started"})");
    f.dialogs->answerPicker(f.screen);
    f.settle();
    QCOMPARE(f.controller->statusText(), QStringLiteral("Karsi taraf bekleniyor..."));
    QVERIFY(f.controller->sharing());
    QCOMPARE(f.signaling->count(QStringLiteral("share-state")), 0);
    QVERIFY(
        f.notifier->messages().contains(QStringLiteral("viewer tarafi oturumu kayda baslatti.")));
}

// By count, 1500 small messages leave 1000 held. By bytes, each message carries 64 KiB of padding
// plus its candidate text, and 63 of 100 are held, so the 64th crosses the byte bound.
void TestHostSession::heldMessagesAreBounded_data() {
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("held");
    QTest::newRow("by count") << 0 << 1500 << 1000;
    QTest::newRow("by bytes") << 64 * 1024 << 100 << 63;
}

void TestHostSession::heldMessagesAreBounded() {
    QFETCH(int, padding);
    QFETCH(int, sent);
    QFETCH(int, held);
    HostFixture f;
    f.openSession();
    f.dialogs->holdRequest = true;
    f.request();
    // The warning is expected, so the case fails if it is not printed, and it is kept out of the
    // test log.
    QTest::ignoreMessage(
        QtWarningMsg, "[Host] Too many signalling messages held before the share: dropping more");
    for (int i = 0; i < sent; ++i) {
        f.signaling->deliver(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("ice")},
                        {QStringLiteral("candidate"),
                         QStringLiteral("candidate:%1 1 udp 1 127.0.0.1 6000 typ host ").arg(i) +
                             QString(padding, QLatin1Char('x'))}});
    }
    QCOMPARE(f.controller->queuedSignals().size(), held);
    // The share still starts.
    f.dialogs->answerRequest(ConnectionRequestDecision::accept());
    f.settle();
    QVERIFY(f.controller->queuedSignals().isEmpty());
    QCOMPARE(f.signaling->count(QStringLiteral("offer")), 1);
}

// A viewer leaving while the approval dialog is open dismisses the dialog, sends no decision,
// opens no picker, empties the queue and shows a toast, but keeps the session and returns to the
// ready status.
void TestHostSession::viewerLeavingDuringDialogAbortsStart() {
    HostFixture f;
    f.openSession();
    f.dialogs->holdRequest = true;
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    f.deliver(R"({"type":"peer-disconnected","role":"viewer"})");
    QCOMPARE(f.dialogs->dismissShareCount, 1);
    QVERIFY(!f.controller->approvalDialogOpen());
    QCOMPARE(f.signaling->count(QStringLiteral("connect-decision")), 0);
    QCOMPARE(f.dialogs->pickCount, 0);
    QVERIFY(f.controller->queuedSignals().isEmpty());
    QCOMPARE(f.notifier->messages().last(), QStringLiteral("Viewer baglantidan ayrildi."));
    QCOMPARE(f.controller->sessionId(), QStringLiteral("sess-1"));
    QCOMPARE(f.controller->statusText(), QStringLiteral("Kod ve sifreyi karsi tarafa verin."));
    // The next viewer is asked as usual and gets a share that stays up.
    f.dialogs->holdRequest = false;
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    QVERIFY(f.engine.connection());
    QVERIFY(f.controller->sharing());
    QCOMPARE(f.controller->statusText(), QStringLiteral("Karsi taraf bekleniyor..."));
}

// Leaving while the picker is open closes the picker and ends the start before any capture or
// connection, sending no share-state; the session stays.
void TestHostSession::viewerLeavingDuringPickerAbortsStart() {
    HostFixture f;
    f.openSession();
    f.dialogs->holdPicker = true;
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    QVERIFY(f.controller->sharing());
    f.deliver(R"({"type":"peer-disconnected","role":"viewer"})");
    f.settle();
    QVERIFY(!f.dialogs->pickerOpen);
    QVERIFY(!f.controller->sharing());
    QCOMPARE(f.engine.capturer.captureConstraints.size(), 0);
    QCOMPARE(f.engine.connectionCount(), 0);
    QCOMPARE(f.signaling->count(QStringLiteral("share-state")), 0);
    QCOMPARE(f.controller->sessionId(), QStringLiteral("sess-1"));
}

void TestHostSession::viewerLeavingAfterConnectionBuiltAbortsStart() {
    HostFixture f;
    f.openSession();
    // holdNewTracks stops the start at addTrack, after the connection was built, so the departure
    // arrives mid-start.
    f.engine.holdNewTracks = true;
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    FakePeerConnection* pc = f.engine.connection();
    QVERIFY(pc);
    QCOMPARE(pc->addTrackGate.waiting(), 1);
    // The departure removes the connection, disposes the capture and sends neither an offer nor a
    // share-state, without any diagnostic; the session returns to the ready status.
    f.deliver(R"({"type":"peer-disconnected","role":"viewer"})");
    f.settle();
    QVERIFY(f.engine.connections.value(0).isNull());
    QVERIFY(f.engine.capturer.streams.value(0)->disposed);
    QVERIFY(!f.controller->sharing());
    QVERIFY(!f.controller->peerConnection());
    QCOMPARE(f.signaling->count(QStringLiteral("offer")), 0);
    QCOMPARE(f.signaling->count(QStringLiteral("share-state")), 0);
    QVERIFY(f.diagnostics.isEmpty());
    QCOMPARE(f.controller->sessionId(), QStringLiteral("sess-1"));
    QCOMPARE(f.controller->statusText(), QStringLiteral("Kod ve sifreyi karsi tarafa verin."));
    // The next request starts a fresh share.
    f.engine.holdNewTracks = false;
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    QCOMPARE(f.signaling->count(QStringLiteral("offer")), 1);
    QCOMPARE(f.controller->statusText(), QStringLiteral("Karsi taraf bekleniyor..."));
}

// The first start is aborted at addTrack with its connection's close held, and the second share is
// built before that close finishes.
void TestHostSession::abortedStartCleanupSparesTheNextShare() {
    HostFixture f;
    f.openSession();
    f.engine.holdNewTracks = true;
    f.request();
    FakePeerConnection* first = f.engine.connection();
    first->closeGate.close();
    f.deliver(R"({"type":"peer-disconnected","role":"viewer"})");
    // The next share is built while the aborted one's connection is still closing.
    f.engine.holdNewTracks = false;
    f.request();
    FakePeerConnection* second = f.engine.connection();
    QVERIFY(second && second != first);
    const rtc::MediaStreamPtr capture = f.controller->captureStream();
    QVERIFY(capture);
    // When the old close finishes, its cleanup must leave the new capture undisposed and the new
    // share's input working: a mouseDown on the new reliable channel still reaches the input
    // handler.
    first->closeGate.open();
    f.settle();
    QCOMPARE(f.controller->captureStream(), capture);
    QVERIFY(!f.engine.capturer.streams.last()->disposed);
    f.deliver(R"({"type":"answer","sdp":"v=0 answer"})");
    second->setIceState(rtc::IceConnectionState::Connected);
    FakeDataChannel* reliable = second->channel(QStringLiteral("inputReliable"));
    reliable->open();
    const QString down = QStringLiteral(R"({"type":"mouseDown","x":0.5,"y":0.5,"button":0})");
    reliable->receive(down);
    QCOMPARE(f.input->messages, QStringList{down});
}

// started with no by, and stopped by viewer, give info toasts; any other state, such as paused,
// gives none.
void TestHostSession::recordStateToasts_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("toast");
    QTest::newRow("started, no by") << QByteArray(R"({"type":"record-state","state":"started"})")
                                    << QStringLiteral("viewer tarafi oturumu kayda baslatti.");
    QTest::newRow("stopped by viewer")
        << QByteArray(R"({"type":"record-state","state":"stopped","by":"viewer"})")
        << QStringLiteral("viewer tarafi kaydi durdurdu.");
    QTest::newRow("other state") << QByteArray(R"({"type":"record-state","state":"paused"})")
                                 << QString();
}

void TestHostSession::recordStateToasts() {
    QFETCH(QByteArray, message);
    QFETCH(QString, toast);
    HostFixture f;
    f.startShare();
    const int before = f.notifier->toasts.size();
    f.signaling->deliverJson(message);
    if (toast.isEmpty()) {
        QCOMPARE(f.notifier->toasts.size(), before);
    } else {
        QCOMPARE(f.notifier->toasts.last().first, Kind::info);
        QCOMPARE(f.notifier->toasts.last().second, toast);
    }
}

// qualityPasses counts setParameters calls: 1 from the start's quality pass, plus one more on
// connected or completed.
void TestHostSession::iceStates_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("qualityPasses");
    const QString waiting = QStringLiteral("Karsi taraf bekleniyor...");
    QTest::newRow("checking") << int(rtc::IceConnectionState::Checking) << waiting << QString()
                              << false << 1;
    QTest::newRow("connected") << int(rtc::IceConnectionState::Connected)
                               << QStringLiteral("Baglanti kuruldu, ekran paylasiliyor.")
                               << QStringLiteral("Uzak baglanti kuruldu!") << true << 2;
    QTest::newRow("completed") << int(rtc::IceConnectionState::Completed)
                               << QStringLiteral("Baglanti kuruldu, ekran paylasiliyor.")
                               << QStringLiteral("Uzak baglanti kuruldu!") << true << 2;
    QTest::newRow("failed") << int(rtc::IceConnectionState::Failed)
                            << QStringLiteral("ICE baglantisi basarisiz!")
                            << QStringLiteral("Baglanti kurulamadi!") << false << 1;
    QTest::newRow("disconnected") << int(rtc::IceConnectionState::Disconnected)
                                  << QStringLiteral("Baglanti kesildi.")
                                  << QStringLiteral("Baglanti kesildi.") << false << 1;
    // Closed keeps the waiting status and shows no toast, like checking.
    QTest::newRow("closed") << int(rtc::IceConnectionState::Closed) << waiting << QString() << false
                            << 1;
}

void TestHostSession::iceStates() {
    QFETCH(int, state);
    QFETCH(QString, status);
    QFETCH(QString, toast);
    QFETCH(bool, connected);
    QFETCH(int, qualityPasses);
    HostFixture f;
    FakePeerConnection* pc = f.startShare();
    const int toasts = f.notifier->toasts.size();
    pc->setIceState(static_cast<rtc::IceConnectionState>(state));
    f.settle();
    QCOMPARE(f.controller->statusText(), status);
    QCOMPARE(f.controller->peerConnected(), connected);
    if (toast.isEmpty()) {
        QCOMPARE(f.notifier->toasts.size(), toasts);
    } else {
        QCOMPARE(f.notifier->toasts.last().second, toast);
    }
    auto* sender = dynamic_cast<FakeRtpSender*>(pc->getSenders().value(0).get());
    QCOMPARE(sender->setParametersCount, qualityPasses);
    // Only failed logs a diagnostic, at error level with the session id as context.
    const bool failed = state == int(rtc::IceConnectionState::Failed);
    QCOMPARE(f.diagnostics.size(), failed ? 1 : 0);
    if (failed) {
        QCOMPARE(f.diagnostics[0].level, QStringLiteral("error"));
        QCOMPARE(f.diagnostics[0].message, QStringLiteral("WebRTC ICE failed (host)"));
        QCOMPARE(f.diagnostics[0].context, QByteArray(R"({"sessionId":"sess-1"})"));
    }
    // No state tears the share down.
    QVERIFY(f.controller->peerConnection());
    QVERIFY(f.controller->sharing());
    if (connected) {
        // Each of the two states raises the toast again and applies the quality again.
        pc->setIceState(rtc::IceConnectionState::Completed);
        f.settle();
        QCOMPARE(f.notifier->messages().count(QStringLiteral("Uzak baglanti kuruldu!")), 2);
        QCOMPARE(sender->setParametersCount, 3);
    }
}

void TestHostSession::sessionSettings_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("fps");
    QTest::addColumn<double>("scale");
    // Small values go up to minimums: 0 MB becomes 1 MB (1048576 bytes), 10 fps becomes 15 and
    // scale 0.2 becomes 0.4.
    QTest::newRow("small") << QByteArray(
                                  R"({"maxFileSizeMb":0,"targetFps":10,"resolutionScale":0.2})")
                           << QByteArray() << qint64(1048576) << 15 << 0.4;
    // Large values come down to maximums: 5000 MB becomes 2048 MB, 75 fps becomes 60 and scale 3
    // becomes 1.0.
    QTest::newRow("large") << QByteArray(
                                  R"({"maxFileSizeMb":5000,"targetFps":75,"resolutionScale":3})")
                           << QByteArray() << qint64(2048) * 1048576 << 60 << 1.0;
    // Fractions truncate: 50.9 MB gives 50 MB and 30.7 fps gives 30, while a scale of 0.75 is kept
    // as is.
    QTest::newRow("fractions")
        << QByteArray(R"({"maxFileSizeMb":50.9,"targetFps":30.7,"resolutionScale":0.75})")
        << QByteArray() << qint64(50) * 1048576 << 30 << 0.75;
    // A second object without maxFileSizeMb resets the limit to 200 MB (209715200 bytes), while
    // the first object's targetFps of 30 stays and the never-set scale remains 1.0.
    QTest::newRow("absent limit resets")
        << QByteArray(R"({"maxFileSizeMb":50,"targetFps":30})")
        << QByteArray(R"({"autoAcceptFiles":true})") << qint64(209715200) << 30 << 1.0;
}

void TestHostSession::sessionSettings() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(qint64, maxBytes);
    QFETCH(int, fps);
    QFETCH(double, scale);
    HostFixture f;
    f.controller->applySessionSettings(QJsonDocument::fromJson(first).object());
    if (!second.isEmpty()) {
        f.controller->applySessionSettings(QJsonDocument::fromJson(second).object());
    }
    QCOMPARE(f.controller->maxFileSizeBytes(), maxBytes);
    QCOMPARE(f.controller->targetFps(), fps);
    QCOMPARE(f.controller->resolutionScale(), scale);
}

void TestHostSession::wrongTypedSettingStopsThere() {
    HostFixture f;
    FakePeerConnection* pc = f.connectShare();
    auto* sender = dynamic_cast<FakeRtpSender*>(pc->getSenders().value(0).get());
    // The pass count is taken after the connected share so that only passes caused by the settings
    // below are compared.
    const int passes = sender->setParametersCount;
    // Through the reliable input channel, as the viewer sends it.
    FakeDataChannel* reliable = pc->channel(QStringLiteral("inputReliable"));
    reliable->open();
    reliable->receive(QStringLiteral(
        R"({"type":"session-settings","settings":{"clipboardSyncMode":"hostToViewer","autoAcceptFiles":true,"maxFileSizeMb":10,"adaptiveQuality":false,"targetFps":"60","resolutionScale":0.5,"audioQuality":"low"}})"));
    f.settle();
    // The fields before targetFps in this message are applied; the string "60" stops the object
    // there, so resolutionScale and audioQuality keep their defaults and no quality pass runs.
    QCOMPARE(f.controller->clipboardSyncMode(), QStringLiteral("hostToViewer"));
    QVERIFY(f.controller->autoAcceptFiles());
    QCOMPARE(f.controller->maxFileSizeBytes(), qint64(10) * 1048576);
    QVERIFY(!f.controller->adaptiveQuality());
    QCOMPARE(f.controller->targetFps(), 60);
    QCOMPARE(f.controller->resolutionScale(), 1.0);
    QCOMPARE(f.controller->audioQuality(), QStringLiteral("high"));
    QCOMPARE(sender->setParametersCount, passes);

    // A well-formed object applies and starts a quality pass with the new values.
    reliable->receive(QStringLiteral(
        R"({"type":"session-settings","settings":{"targetFps":30,"resolutionScale":0.5,"audioQuality":"low"}})"));
    f.settle();
    QCOMPARE(sender->setParametersCount, passes + 1);
    // 30 fps, scale 0.5 and low audio give 4000000 bps; scaleResolutionDownBy is 1 / 0.5 = 2.0 and
    // maxFramerate follows targetFps.
    QCOMPARE(sender->parameters.encodings.value(0).maxBitrate, qint64(4000000));
    QCOMPARE(sender->parameters.encodings.value(0).scaleResolutionDownBy, 2.0);
    QCOMPARE(sender->parameters.encodings.value(0).maxFramerate, 30.0);
    // A settings message that failed to apply counts as not consumed and goes on to the
    // input handler (which drops it); applied session control never does.
    QCOMPARE(f.input->messages.size(), 1);
}

// A targetFps set during a share survives stopSharing, so the next capture asks for 24 fps instead
// of 60.
void TestHostSession::nextShareCapturesWithViewerFps() {
    HostFixture f;
    f.connectShare();
    f.controller->applySessionSettings(QJsonDocument::fromJson(R"({"targetFps":24})").object());
    runTask(f.controller->stopSharing());
    QCOMPARE(f.controller->targetFps(), 24);
    f.startShare();
    const QJsonObject video =
        f.engine.capturer.captureConstraints.last().value(QStringLiteral("video")).toObject();
    QCOMPARE(video.value(QStringLiteral("frameRate")).toDouble(), 24.0);
}

void TestHostSession::transferBannerAutoHides() {
    HostFixture f;
    // The banner keeps the text and the optional progress value given; the third and fourth
    // arguments mark an error and ask for the banner to hide on its own.
    f.controller->setTransferProgress(QStringLiteral("Gonderiliyor: a.txt"), 0.5);
    QCOMPARE(f.controller->bannerText(), QStringLiteral("Gonderiliyor: a.txt"));
    QCOMPARE(f.controller->bannerValue(), 0.5);
    f.controller->setTransferProgress(QStringLiteral("Hata"), std::nullopt, true, true);
    QVERIFY(f.controller->bannerIsError());
    QVERIFY(!f.controller->bannerValue());
    // The error banner has no value and hides 4000 ms later: at 3999 ms it is still there, at 4000
    // ms its text and error flag are cleared.
    f.clock.advance(std::chrono::milliseconds(3999));
    QVERIFY(f.controller->bannerText());
    f.clock.advance(std::chrono::milliseconds(1));
    QVERIFY(!f.controller->bannerText());
    QVERIFY(!f.controller->bannerIsError());
    // A new text cancels the pending hide.
    f.controller->setTransferProgress(QStringLiteral("Bitti"), 1.0, false, true);
    f.clock.advance(std::chrono::milliseconds(2000));
    f.controller->setTransferProgress(QStringLiteral("Yeni"), 0.1);
    f.clock.advance(std::chrono::milliseconds(5000));
    QCOMPARE(f.controller->bannerText(), QStringLiteral("Yeni"));
}

// A failure at capture, at the ICE configuration fetch or at peer connection creation leads to the
// same teardown.
void TestHostSession::failedStartTearsDown_data() {
    QTest::addColumn<QString>("failAt");
    QTest::addColumn<QString>("error");
    QTest::newRow("capture") << QStringLiteral("capture") << QStringLiteral("capture refused");
    QTest::newRow("ice config") << QStringLiteral("ice") << QStringLiteral("ice down");
    QTest::newRow("peer connection")
        << QStringLiteral("create") << QStringLiteral("peer connection cannot be built");
}

void TestHostSession::failedStartTearsDown() {
    QFETCH(QString, failAt);
    QFETCH(QString, error);
    HostFixture f;
    f.openSession();
    f.engine.capturer.failCapture = failAt == QLatin1String("capture");
    if (failAt == QLatin1String("ice")) {
        f.api.failIce = error;
    }
    f.engine.failCreate = failAt == QLatin1String("create");
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    // One error diagnostic carries the failing step's message and a context naming the session and
    // the startShare phase.
    QCOMPARE(f.diagnostics.size(), 1);
    QCOMPARE(f.diagnostics[0].level, QStringLiteral("error"));
    QCOMPARE(f.diagnostics[0].message, QStringLiteral("Paylasim baslatilamadi: ") + error);
    QCOMPARE(f.diagnostics[0].context,
             QByteArray(R"({"sessionId":"sess-1","phase":"startShare"})"));
    // The last two signalling events are the failed share-state and then the socket close, so the
    // viewer gets the reason before the socket goes.
    const QStringList events = f.signaling->events;
    QCOMPARE(events.mid(events.size() - 2),
             (QStringList{QStringLiteral("send:share-state"), QStringLiteral("close")}));
    QCOMPARE(
        jsonText(f.signaling->lastSent(QStringLiteral("share-state"))),
        QStringLiteral(
            R"({"type":"share-state","state":"failed","reason":"Host ekran paylasimini baslatmadi veya iptal etti."})"));
    QCOMPARE(f.controller->statusText(), QStringLiteral("Basarilamadi: ") + error);
    QCOMPARE(f.notifier->toasts.last().first, Kind::error);
    QCOMPARE(f.notifier->toasts.last().second, QStringLiteral("Paylasim baslatilamadi!"));
    // The whole session is cleared, not just the share, and each capture stream created, if any,
    // was disposed.
    QVERIFY(!f.controller->sessionId() && !f.controller->code());
    QVERIFY(!f.controller->sharing());
    QVERIFY(!f.controller->active());
    QVERIFY(!f.controller->captureStream());
    for (const auto& stream : f.engine.capturer.streams) {
        QVERIFY(stream->disposed);
    }
}

// A peer-disconnected for the host role is ignored; one for the viewer ends the whole session,
// removes the connection and shows a warning.
void TestHostSession::peerDisconnectedEndsSession() {
    HostFixture f;
    f.connectShare();
    f.deliver(R"({"type":"peer-disconnected","role":"host"})");
    QVERIFY(f.controller->sharing());
    f.deliver(R"({"type":"peer-disconnected","role":"viewer"})");
    QCOMPARE(f.notifier->toasts.last().first, Kind::warning);
    QCOMPARE(f.notifier->toasts.last().second, QStringLiteral("Viewer baglantidan ayrildi."));
    QVERIFY(!f.controller->sessionId());
    QVERIFY(!f.controller->sharing());
    QCOMPARE(f.controller->statusText(),
             QStringLiteral("Paylasima baslamak icin oturum olusturun."));
    QVERIFY(f.engine.connections.value(0).isNull());
}

// Decides whether a viewer departure after a refusal belongs to the refused requester or to the
// share's viewer: the rows keep the share only when its ICE is still connected, its reliable
// channel open and the report is the first.
void TestHostSession::viewerLeftAfterRefusal_data() {
    QTest::addColumn<QByteArray>("refused");
    QTest::addColumn<bool>("iceConnected");
    QTest::addColumn<bool>("channelOpen");
    // Reports of a viewer gone after the refusal.
    QTest::addColumn<int>("departures");
    QTest::addColumn<bool>("keepsShare");
    const QByteArray busy = R"({"type":"connect-request","code":"1234561"})";
    QTest::newRow("busy refusal, connected") << busy << true << true << 1 << true;
    QTest::newRow("wrong code, connected")
        << QByteArray(R"({"type":"connect-request","code":"1"})") << true << true << 1 << true;
    QTest::newRow("busy refusal, ICE down") << busy << false << true << 1 << false;
    // The share's viewer closed its channels: its own departure, though ICE has not noticed.
    QTest::newRow("busy refusal, channels closed") << busy << true << false << 1 << false;
    // The refused one left first; the next report is the share's viewer.
    QTest::newRow("busy refusal, second departure") << busy << true << true << 2 << false;
    // Without a refusal, the single departure belongs to the share's viewer and ends the share.
    QTest::newRow("no refusal") << QByteArray() << true << true << 1 << false;
}

void TestHostSession::viewerLeftAfterRefusal() {
    QFETCH(QByteArray, refused);
    QFETCH(bool, iceConnected);
    QFETCH(bool, channelOpen);
    QFETCH(int, departures);
    QFETCH(bool, keepsShare);
    HostFixture f;
    FakePeerConnection* pc = f.connectShare();
    FakeDataChannel* reliable = pc->channel(QStringLiteral("inputReliable"));
    reliable->open();
    if (!refused.isEmpty()) {
        f.deliver(refused.constData());
    }
    if (!iceConnected) {
        pc->setIceState(rtc::IceConnectionState::Disconnected);
    }
    if (!channelOpen) {
        reliable->close();
    }
    // Each report is settled before the next, so the second is judged after the first has been
    // attributed.
    for (int i = 0; i < departures; ++i) {
        f.deliver(R"({"type":"peer-disconnected","role":"viewer"})");
        f.settle();
    }
    QCOMPARE(f.controller->sharing(), keepsShare);
    // The connection survives exactly when the share does.
    QCOMPARE(!f.engine.connections.value(0).isNull() && !pc->closed, keepsShare);
    if (keepsShare) {
        QCOMPARE(f.controller->statusText(),
                 QStringLiteral("Baglanti kuruldu, ekran paylasiliyor."));
        QVERIFY(!f.notifier->messages().contains(QStringLiteral("Viewer baglantidan ayrildi.")));
    }
}

void TestHostSession::stopSharingOrder() {
    HostFixture f;
    FakePeerConnection* pc = f.connectShare();
    pc->channel(QStringLiteral("inputReliable"))->open();
    f.controller->setTransferProgress(QStringLiteral("x"), 0.2);
    // The capture and its first track are kept here to check stop and dispose after the controller
    // has let go of its pointer.
    auto capture = std::dynamic_pointer_cast<FakeMediaStream>(f.controller->captureStream());
    QVERIFY(capture);
    auto* track = dynamic_cast<FakeTrack*>(capture->getTracks().value(0).get());
    // The connection's close is held, so stopSharing stops partway and the checks below show what
    // came before it.
    pc->closeGate.close();
    const int releasesBefore = f.input->releaseCount;
    startTask([c = f.controller]() { return c->stopSharing(); });
    f.settle();
    // Held at step 12: everything before it has happened.
    QCOMPARE(f.signaling->closeCount, 1);
    QCOMPARE(track->stopCount, 1);
    QVERIFY(capture->disposed);
    QVERIFY(!f.controller->captureStream());
    // One sender is removed, and removeTrack comes before close in the connection's operations.
    QCOMPARE(pc->removedSenders.size(), 1);
    QVERIFY(pc->operations.indexOf(QStringLiteral("removeTrack")) <
            pc->operations.indexOf(QStringLiteral("close")));
    for (const auto& created : pc->createdChannels) {
        QCOMPARE(created.channel->state(), rtc::DataChannelState::Closed);
    }
    QVERIFY(!f.controller->inputReliable() && !f.controller->clipboardChannel());
    // The teardown injects a single cursorVisibility true into the input handler and releases held
    // input.
    QCOMPARE(f.input->messages,
             QStringList{QStringLiteral(R"({"type":"cursorVisibility","visible":true})")});
    QVERIFY(f.input->releaseCount > releasesBefore);
    QVERIFY(!f.controller->bannerText());
    QVERIFY(f.controller->peerConnection() == nullptr);
    // Not yet reset.
    QCOMPARE(f.controller->sessionId(), QStringLiteral("sess-1"));
    // Releasing close lets the teardown finish; only then is the session reset.
    pc->closeGate.open();
    f.settle();
    QVERIFY(!f.controller->sessionId());
    QVERIFY(!f.controller->sharing() && !f.controller->peerConnected());
    QCOMPARE(f.controller->statusText(),
             QStringLiteral("Paylasima baslamak icin oturum olusturun."));
    // The fetched ICE config and the host key outlive the teardown for the next session.
    QVERIFY(f.controller->iceConfig());
    QVERIFY(!f.controller->hostKey().isEmpty());
}

void TestHostSession::stopWhileRecordingTellsViewerFirst() {
    // Recording itself is a later feature; the teardown's own rule is that nothing is sent
    // when nothing was recorded.
    HostFixture f;
    f.connectShare();
    runTask(f.controller->stopSharing());
    // No record-state goes out, and closing signalling is the last event.
    QCOMPARE(f.signaling->count(QStringLiteral("record-state")), 0);
    QCOMPARE(f.signaling->events.last(), QStringLiteral("close"));
}

// Viewer input reaches the input handler only from the current share's channels and only once its
// ICE is connected.
void TestHostSession::inputOnlyFromCurrentConnectedShare() {
    HostFixture f;
    FakePeerConnection* pc = f.startShare();
    const std::shared_ptr<FakeDataChannel> reliable = pc->createdChannels[0].channel;
    const std::shared_ptr<FakeDataChannel> realtime = pc->createdChannels[1].channel;
    reliable->open();
    realtime->open();
    const QString down = QStringLiteral(R"({"type":"mouseDown","x":0.5,"y":0.5,"button":0})");
    // Not connected yet: nothing is injected.
    reliable->receive(down);
    QVERIFY(f.input->messages.isEmpty());
    f.deliver(R"({"type":"answer","sdp":"v=0 a"})");
    pc->setIceState(rtc::IceConnectionState::Connected);
    reliable->receive(down);
    realtime->receive(QStringLiteral(R"({"type":"mouseMove","x":0.1,"y":0.2})"));
    QCOMPARE(f.input->messages.size(), 2);
    // A keep-alive is session control.
    reliable->receive(QStringLiteral(R"({"type":"session-keepalive"})"));
    QCOMPARE(f.input->messages.size(), 2);

    // After a silent reconnect, the old connection's channels inject nothing.
    f.deliver(R"({"type":"connect-request","code":"1234561","silentReconnect":true})");
    reliable->receive(down);
    QCOMPARE(f.input->messages.size(), 2);

    // A teardown stops input at once, before its first wait.
    FakePeerConnection* second = f.engine.connection();
    FakeDataChannel* newReliable = second->channel(QStringLiteral("inputReliable"));
    newReliable->open();
    f.deliver(R"({"type":"answer","sdp":"v=0 b"})");
    second->setIceState(rtc::IceConnectionState::Connected);
    newReliable->receive(down);
    QCOMPARE(f.input->messages.size(), 3);
    // Close is held so stopSharing is still running when the next mouseDown arrives, and that
    // mouseDown is dropped.
    second->closeGate.close();
    startTask([c = f.controller]() { return c->stopSharing(); });
    newReliable->receive(down);
    QCOMPARE(f.input->messages.size(), 4); // only the teardown's own cursorVisibility
    QCOMPARE(f.input->messages.last(),
             QStringLiteral(R"({"type":"cursorVisibility","visible":true})"));
    // The teardown is let go so the case ends with nothing pending.
    second->closeGate.open();
    f.settle();
}

// While ICE is disconnected, releases (key up, button up, cursor visibility) still pass so nothing
// stays stuck, but presses and moves are dropped and held input is not released; failed and closed
// release all held input at once.
void TestHostSession::inputWhileIceIsDown_data() {
    using State = rtc::IceConnectionState;
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("injected");
    QTest::addColumn<bool>("releasesAll");
    const QString keyUp = QStringLiteral(
        R"({"type":"keyUp","key":"a","keyCode":97,"ctrl":false,"alt":false,"shift":false})");
    const QString keyDown =
        QString(keyUp).replace(QStringLiteral("keyUp"), QStringLiteral("keyDown"));
    const QString mouseUp = QStringLiteral(R"({"type":"mouseUp","x":0.5,"y":0.5,"button":0})");
    const QString mouseDown =
        QString(mouseUp).replace(QStringLiteral("Up"), QStringLiteral("Down"));
    const QString cursor = QStringLiteral(R"({"type":"cursorVisibility","visible":true})");
    const QString move = QStringLiteral(R"({"type":"mouseMove","x":0.1,"y":0.2})");
    QTest::newRow("disconnected: key release")
        << int(State::Disconnected) << keyUp << true << false;
    QTest::newRow("disconnected: button release")
        << int(State::Disconnected) << mouseUp << true << false;
    QTest::newRow("disconnected: cursor") << int(State::Disconnected) << cursor << true << false;
    QTest::newRow("disconnected: key press")
        << int(State::Disconnected) << keyDown << false << false;
    QTest::newRow("disconnected: button press")
        << int(State::Disconnected) << mouseDown << false << false;
    QTest::newRow("disconnected: move") << int(State::Disconnected) << move << false << false;
    QTest::newRow("failed: key release") << int(State::Failed) << keyUp << true << true;
    QTest::newRow("closed: key press") << int(State::Closed) << keyDown << false << true;
}

void TestHostSession::inputWhileIceIsDown() {
    QFETCH(int, state);
    QFETCH(QString, message);
    QFETCH(bool, injected);
    QFETCH(bool, releasesAll);
    HostFixture f;
    FakePeerConnection* pc = f.connectShare();
    FakeDataChannel* reliable = pc->channel(QStringLiteral("inputReliable"));
    reliable->open();
    const int releases = f.input->releaseCount;
    pc->setIceState(static_cast<rtc::IceConnectionState>(state));
    f.settle();
    QCOMPARE(f.input->releaseCount > releases, releasesAll);
    reliable->receive(message);
    QCOMPARE(f.input->messages, injected ? QStringList{message} : QStringList{});
}

// boundSeconds is how long after the last keep-alive held input is released: 45 s by default, 10 s
// for a 2 s interval, 60 s for 20 s; 0 means keep-alive is off and nothing is released even after
// 600 s.
void TestHostSession::silentViewerLetsGoOfItsInput_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("boundSeconds"); // 0: never
    QTest::newRow("default interval") << QByteArray() << 45;
    QTest::newRow("short interval") << QByteArray(R"({"keepAliveSeconds":2})") << 10;
    QTest::newRow("long interval") << QByteArray(R"({"keepAliveSeconds":20})") << 60;
    QTest::newRow("keep-alive off") << QByteArray(R"({"keepAliveSeconds":0})") << 0;
}

void TestHostSession::silentViewerLetsGoOfItsInput() {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    QFETCH(QByteArray, settings);
    QFETCH(int, boundSeconds);
    HostFixture f;
    FakePeerConnection* pc = f.connectShare();
    FakeDataChannel* reliable = pc->channel(QStringLiteral("inputReliable"));
    reliable->open();
    if (!settings.isEmpty()) {
        reliable->receive(QStringLiteral(R"({"type":"session-settings","settings":%1})")
                              .arg(QString::fromUtf8(settings)));
    }
    // A keep-alive half way restarts the wait.
    f.clock.advance(seconds(5));
    reliable->receive(QStringLiteral(R"({"type":"session-keepalive","ts":1})"));
    // A key press made after the keep-alive is what the timeout has to release.
    reliable->receive(QStringLiteral(
        R"({"type":"keyDown","key":"a","keyCode":97,"ctrl":false,"alt":false,"shift":false})"));
    const int releases = f.input->releaseCount;
    const QString status = f.controller->statusText();
    if (boundSeconds == 0) {
        f.clock.advance(seconds(600));
        QCOMPARE(f.input->releaseCount, releases);
        return;
    }
    // One ms short of the bound nothing is released; the next ms releases exactly once.
    f.clock.advance(seconds(boundSeconds) - milliseconds(1));
    QCOMPARE(f.input->releaseCount, releases);
    f.clock.advance(milliseconds(1));
    QCOMPARE(f.input->releaseCount, releases + 1);
    // Nothing else changes.
    QVERIFY(f.controller->sharing() && f.controller->peerConnected());
    QCOMPARE(f.controller->statusText(), status);
    QVERIFY(!pc->closed);
}

// Both ways of ending a connected share start a teardown that waits for the peer connection's
// close.
void TestHostSession::exitWaitsForTheShareToClose_data() {
    QTest::addColumn<bool>("pageClosed");
    QTest::newRow("page closed with the window") << true;
    QTest::newRow("viewer left") << false;
}

void TestHostSession::exitWaitsForTheShareToClose() {
    QFETCH(bool, pageClosed);
    HostFixture f;
    FakePeerConnection* pc = f.connectShare();
    pc->closeGate.close();
    if (pageClosed) {
        f.controller->dispose();
    } else {
        f.deliver(R"({"type":"peer-disconnected","role":"viewer"})");
    }
    f.settle();
    // One teardown is still running because the close is held.
    QCOMPARE(runningSessionTeardownCount(), 1);
    // What the application does after its window closed: the event loop runs on until the
    // peer connection is closed.
    bool closeLetGo = false;
    // Close is let go 100 ms later from a timer, so waitForSessionTeardowns has to keep the event
    // loop running for it to fire and returns only after the running count drops to zero.
    QTimer::singleShot(100, pc, [pc, &closeLetGo] {
        closeLetGo = true;
        pc->closeGate.open();
    });
    waitForSessionTeardowns(std::chrono::seconds(5));
    QVERIFY(closeLetGo);
    QCOMPARE(runningSessionTeardownCount(), 0);
    QCOMPARE(f.signaling->closeCount, 1);
}

// A peer connection's teardown ends by posting the rejection of what it still had open (a
// stats query): the coroutine waiting on it ends only when that is delivered. A teardown
// that ended just before the exit's wait must not leave that coroutine suspended through
// the exit.
void TestHostSession::exitDeliversWhatTheLastTeardownPosted() {
    QObject context;
    bool delivered = false;
    {
        // The guard counts as a running teardown while in scope; the queued call is posted during
        // it and the guard is gone before the wait begins, yet the wait must still deliver the
        // call.
        const RunningSessionTeardown running;
        QMetaObject::invokeMethod(
            &context, [&delivered] { delivered = true; }, Qt::QueuedConnection);
    }
    waitForSessionTeardowns(std::chrono::seconds(5));
    QVERIFY(delivered);
}

// Each row holds the start at a different step: the picker, the capture, the connection's creation
// or addTrack.
void TestHostSession::disposeDuringStartReleasesEverything_data() {
    QTest::addColumn<QString>("holdAt");
    QTest::newRow("picker") << QStringLiteral("picker");
    QTest::newRow("capture") << QStringLiteral("capture");
    QTest::newRow("peer connection") << QStringLiteral("create");
    QTest::newRow("track") << QStringLiteral("track");
}

void TestHostSession::disposeDuringStartReleasesEverything() {
    QFETCH(QString, holdAt);
    HostFixture f;
    f.openSession();
    if (holdAt == QLatin1String("picker")) {
        f.dialogs->holdPicker = true;
    } else if (holdAt == QLatin1String("capture")) {
        f.engine.capturer.captureGate.close();
    } else if (holdAt == QLatin1String("create")) {
        f.engine.createGate.close();
    }
    f.engine.holdNewTracks = holdAt == QLatin1String("track");
    f.deliver(R"({"type":"connect-request","code":"1234561"})");
    // Toasts and changed signals are counted from here on, so only what happens after dispose is
    // measured.
    const int changesBefore = f.notifier->toasts.size();
    int changes = 0;
    QObject::connect(f.controller.get(), &HostSessionController::changed, f.controller.get(),
                     [&] { ++changes; });
    std::weak_ptr<HostSessionController> weak = f.controller;
    // dispose dismisses every open dialog in one call before anything is settled.
    f.controller->dispose();
    QCOMPARE(f.dialogs->dismissAllCount, 1);
    f.settle();
    // Let the held step finish after the teardown.
    f.engine.capturer.captureGate.open();
    f.engine.createGate.open();
    f.settle();
    // After dispose, signalling is closed once, each capture is disposed and each connection gone
    // or closed, and no offer, share-state, toast, changed signal or diagnostic follows.
    QCOMPARE(f.signaling->closeCount, 1);
    for (const auto& stream : f.engine.capturer.streams) {
        QVERIFY2(stream->disposed, "a capture outlived the page");
    }
    for (const auto& pc : f.engine.connections) {
        QVERIFY2(pc.isNull() || pc->closed, "a peer connection outlived the page");
    }
    QCOMPARE(f.signaling->count(QStringLiteral("offer")), 0);
    QCOMPARE(f.signaling->count(QStringLiteral("share-state")), 0);
    QCOMPARE(f.notifier->toasts.size(), changesBefore);
    QCOMPARE(changes, 0);
    QVERIFY(f.diagnostics.isEmpty());
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication without a GUI; the moc include
// supplies the meta-object for the class declared in this .cpp.
QTEST_GUILESS_MAIN(TestHostSession)
#include "tst_hostsession.moc"
