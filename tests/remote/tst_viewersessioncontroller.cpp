/*
 * Drives `ViewerSessionController` through whole sessions on fakes. The `Fixture` wires a fake
 * API, engine, manual clock, signaling channel and plain keyboard layout into the controller, and
 * records every distinct status text and every toast. Tests push host frames through the fake
 * signaling, step ICE states and data channels on the fake peer, and advance the manual clock to
 * fire reconnect and keep-alive timers. They then check what the controller sent, showed, queued
 * and tore down. Gates on the fake API and engine hold validation or peer creation open, so the
 * tests can cover messages and disposal that arrive mid-join.
 */
#include "ManualClock.h"
#include "ViewerFakes.h"

#include "platform/KeyboardLayout.h"
#include "remote/ViewerSessionController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace kivo;
using namespace kivo::test;
using namespace std::chrono_literals;
using Toast = ViewerSessionController::ToastType;

// Registers `ToastType` with Qt's meta-type system so it can be carried in a `QVariant`.
Q_DECLARE_METATYPE(kivo::ViewerSessionController::ToastType)

namespace {

// Answers every question about the local keyboard with "nothing special".
class PlainLayout final : public platform::KeyboardLayout {
public:
    // Returns 0 and `Side::Unknown` for every key, so layout-dependent input handling never alters
    // what these tests observe.
    char32_t unshiftedCharacter(std::uint32_t, std::uint32_t) override { return 0; }
    Side modifierSide(std::uint32_t, std::uint32_t) override { return Side::Unknown; }
};

QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Yields an empty string when the text is not a JSON object or its `type` is missing or not text.
QString typeOf(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object().value(QStringLiteral("type")).toString();
}

// One controller on fakes, with every status text and toast it produced.
struct Fixture {
    // The signaling fake is handed to the controller through `services`, and only a raw pointer is
    // kept for the tests. That pointer is valid only while the controller lives.
    explicit Fixture(bool resumed = false, std::optional<ConnectionSettings> settings = {}) {
        auto signalingFake = std::make_unique<FakeViewerSignaling>();
        signaling = signalingFake.get();
        ViewerSessionServices services;
        services.api = &api;
        services.engine = &engine;
        services.clock = &clock;
        services.signaling = std::move(signalingFake);
        services.keyboardLayout = &layout;
        // "tab-1" is the tab id that the bus test posts to, and "1234567" is the code expected in
        // `connect-request` and in the success toast.
        ViewerSessionParams params{QStringLiteral("tab-1"), QStringLiteral("1234567"),
                                   QStringLiteral("0000"), resumed, settings};
        controller =
            std::make_unique<ViewerSessionController>(std::move(params), std::move(services));
        // A status is appended only when it differs from the last recorded one, so repeated
        // `changed` signals collapse into a single entry. Because the controller is the context
        // object, both connections die with it.
        QObject::connect(
            controller.get(), &ViewerSessionController::changed, controller.get(), [this] {
                if (statuses.isEmpty() || statuses.last() != controller->statusText()) {
                    statuses.append(controller->statusText());
                }
            });
        QObject::connect(controller.get(), &ViewerSessionController::toastRequested,
                         controller.get(), [this](Toast type, const QString& text) {
                             toasts.append({type, text});
                         });
    }

    // Returns the engine's most recently created peer, which is null before creation or after the
    // engine lets the peer go.
    FakeViewerPeer* peer() const { return engine.lastPeer(); }

    // Start, join and get approved; the offer applied and answered.
    void joinAndAnswer() {
        controller->start();
        QVERIFY(signaling->open());
        signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
        signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
        // The fake peer answers with "answer-to:" followed by the offer's SDP, so this shows which
        // offer was actually answered.
        QCOMPARE(signaling->lastSent(QStringLiteral("answer")).value("sdp", std::string()),
                 std::string("answer-to:offer-1"));
    }

    FakeViewerApi api;
    FakeViewerEngine engine;
    ManualClock clock;
    PlainLayout layout;
    FakeViewerSignaling* signaling = nullptr;
    // Declared after the fakes it points to, so it is destroyed first and those pointers stay
    // valid during the controller's destructor.
    std::unique_ptr<ViewerSessionController> controller;
    QStringList statuses;
    QList<QPair<Toast, QString>> toasts;
};

} // namespace

class TestViewerSessionController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void joinRunsItsStatusSequence();
    void resumedJoinAsksSilentlyWithItsOwnWording();
    void joinFailures_data();
    void joinFailures();
    void offerBeforeApprovalIsHeldBack();
    void snapshotWithHostIceOfAnotherType_data();
    void snapshotWithHostIceOfAnotherType();
    void candidatesWaitForTheOfferAndAreAddedOnce();
    void candidatesDuringTheOfferAreQueued();
    void refusedQueuedCandidateDoesNotStopTheJoin();
    void hostCandidateFilter_data();
    void hostCandidateFilter();
    void localCandidatesNeedTheSessionId();
    void endingMessages_data();
    void endingMessages();
    void recordStateToasts();
    void streamBeforeTheOfferWaits();
    void iceFailedWithoutAutoReconnect();
    void iceLossReconnectsSilentlyOnce();
    void failureCancelsPendingReconnect_data();
    void failureCancelsPendingReconnect();
    void channelsBindByLabel();
    void hostClosingEveryChannel_data();
    void hostClosingEveryChannel();
    void settingsEditQueuesUntilTheChannelOpens();
    void keepAlivesWaitBehindSettings();
    void settingsAreClamped();
    void disposeDuringJoinStopsSilently();
    void hostMessagesWaitForThePeerConnection();
    void heldHostMessagesAreBounded_data();
    void heldHostMessagesAreBounded();
    void peerBuiltAfterTheViewWentIsClosed();
    void disposeTearsDownTheSession();
    void busCommandsReachOnlyThisShownTab();
    void teardownWhileRecordingTellsTheHostNothing();
};

void TestViewerSessionController::joinRunsItsStatusSequence() {
    Fixture f;
    QCOMPARE(f.controller->statusText(), QStringLiteral("Baglaniyor..."));
    QVERIFY(f.controller->connecting());
    f.controller->start();

    QCOMPARE(f.api.validateCalls.size(), 1);
    QCOMPARE(f.api.validateCalls.first().first, QStringLiteral("1234567"));
    // "sess-1" is the session id the fake API returns when validation succeeds, and it reaches the
    // signaling connect call.
    QCOMPARE(f.signaling->sessionId, QStringLiteral("sess-1"));
    QCOMPARE(f.signaling->role, QStringLiteral("viewer"));
    QCOMPARE(f.peer()->configuration.iceServers.size(), 1);
    QCOMPARE(toWire(f.signaling->sent.first()),
             QByteArray(R"({"type":"connect-request","code":"1234567"})"));
    // `connecting()` is already false once `start()` returns, even though the host has not
    // approved yet.
    QVERIFY(!f.controller->connecting());

    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    QVERIFY(f.controller->approved());
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    QVERIFY(f.controller->offerApplied());
    // A connected ICE state alone does not show the screen; the view appears only when a track
    // with its stream arrives.
    f.peer()->setIceState(rtc::IceConnectionState::Connected);
    QVERIFY(!f.controller->showing());
    auto stream = std::make_shared<FakeViewerStream>(QStringLiteral("s1"));
    Q_EMIT f.peer()->track(rtc::TrackEvent{stream->getTracks().first(), {stream}});
    QVERIFY(f.controller->showing());
    QCOMPARE(f.engine.renderer->source(), rtc::MediaStreamPtr(stream));

    const QStringList expected = {
        QStringLiteral("Baglaniyor..."), // applying the start settings redraws once
        QStringLiteral("Dogrulanıyor..."),
        QStringLiteral("Baglanti hazirlaniyor..."),
        QStringLiteral("Sinyal kanali aciliyor..."),
        QStringLiteral("Host onayi bekleniyor..."),
        QStringLiteral("Onaylandi. Host ekran secimi yapiyor..."),
        QStringLiteral("ICE baglantisi bekleniyor..."),
        QStringLiteral("Ekran goruntuleniyor."),
    };
    QCOMPARE(f.statuses, expected);
    // A successful join produces exactly one toast, a success toast built from the join code.
    QCOMPARE(f.toasts.size(), 1);
    QCOMPARE(f.toasts.first().first, Toast::success);
    QCOMPARE(f.toasts.first().second, QStringLiteral("1234567 baglandi!"));
    QVERIFY(!f.controller->error());
}

void TestViewerSessionController::resumedJoinAsksSilentlyWithItsOwnWording() {
    Fixture f(true);
    f.controller->start();
    QCOMPARE(toWire(f.signaling->sent.first()),
             QByteArray(R"({"type":"connect-request","code":"1234567","silentReconnect":true})"));
    QCOMPARE(f.controller->statusText(), QStringLiteral("Baglanti devam ettiriliyor..."));
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    QCOMPARE(f.controller->statusText(), QStringLiteral("Mevcut oturum geri aliniyor..."));
    // The host takes the viewer back with a new offer: the relay's replay of the old one
    // is not answered.
    f.signaling->deliverJson(R"({"type":"snapshot","offer":"old","hostIce":[]})");
    // The replayed offer from the snapshot must not be applied during a resumed join.
    QVERIFY(!f.controller->offerApplied());
    f.signaling->deliverJson(R"({"type":"offer","sdp":"new"})");
    QCOMPARE(f.signaling->lastSent(QStringLiteral("answer")).value("sdp", std::string()),
             std::string("answer-to:new"));
}

// Each failure is injected into a different fake. The columns give the expected status prefix, the
// toast text, whether a teardown closed the signaling channel, and whether `connect-request` was
// sent.
void TestViewerSessionController::joinFailures_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("toast");
    QTest::addColumn<bool>("recorded");
    // The peer connection is built while the host is asked, so its failure comes after the
    // request went out.
    QTest::addColumn<bool>("requested");
    QTest::newRow("wrong code or password") << "invalid"
                                            << "Kod veya sifre hatali!"
                                            << "Kod veya sifre hatali!" << false << false;
    // The exception's message is appended to the status, which is why status is matched as a
    // prefix.
    QTest::newRow("malformed validation") << "malformed"
                                          << "Baglanamadi: answer lacks sessionId"
                                          << "Baglanti hatasi!" << true << false;
    QTest::newRow("peer connection refused") << "peer"
                                             << "Baglanamadi: no peer"
                                             << "Baglanti hatasi!" << true << true;
    QTest::newRow("relay unreachable") << "socket"
                                       << "Baglanamadi: refused"
                                       << "Baglanti hatasi!" << true << false;
}

void TestViewerSessionController::joinFailures() {
    QFETCH(QString, failure);
    QFETCH(QString, status);
    QFETCH(QString, toast);
    QFETCH(bool, recorded);
    QFETCH(bool, requested);
    Fixture f;
    // Maps each row name to the fake setting that produces that failure before `start()` runs.
    if (failure == QLatin1String("invalid")) {
        f.api.validation = SessionValidation{QStringLiteral("sess-1"), false};
    } else if (failure == QLatin1String("malformed")) {
        f.api.failValidation = [] { throw std::runtime_error("answer lacks sessionId"); };
    } else if (failure == QLatin1String("peer")) {
        f.engine.failCreate = true;
    } else {
        f.signaling->failConnect = QStringLiteral("refused");
    }
    f.controller->start();
    QVERIFY(f.controller->error());
    QVERIFY(!f.controller->connecting());
    QVERIFY(f.controller->statusText().startsWith(status));
    QCOMPARE(f.toasts.size(), 1);
    QCOMPARE(f.toasts.first().first, Toast::error);
    QCOMPARE(f.toasts.first().second, toast);
    QCOMPARE(f.signaling->sentTypes().contains(QStringLiteral("connect-request")), requested);
    // A failed join is torn down (signalling closed); a refused code ends without one.
    QCOMPARE(f.signaling->closeCount > 0, recorded);
    // When the socket fails, the peer may never have been built; if it was built, it must be
    // closed.
    if (failure == QLatin1String("socket")) {
        QVERIFY(!f.peer() || f.peer()->closed);
    }
}

// An offer that arrives before approval is neither applied nor answered. After approval, the
// snapshot's replayed offer is answered. Of its four `hostIce` entries, the number and the entry
// without a candidate are skipped, and the other two are added, the second one keeping `sdpMid`
// empty because it was null.
void TestViewerSessionController::offerBeforeApprovalIsHeldBack() {
    Fixture f;
    f.controller->start();
    f.signaling->deliverJson(R"({"type":"offer","sdp":"early"})");
    QCOMPARE(f.controller->statusText(), QStringLiteral("Onay bekleniyor..."));
    QVERIFY(!f.signaling->sentTypes().contains(QStringLiteral("answer")));
    QVERIFY(!f.controller->offerApplied());

    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    f.signaling->deliver(json(R"({"type":"snapshot","offer":"replayed","hostIce":[
        {"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMid":"video0","sdpMLineIndex":0},
        7,
        {"sdpMid":"video0","sdpMLineIndex":0},
        {"candidate":"candidate:2 1 udp 1 127.0.0.1 5001 typ host","sdpMid":null,"sdpMLineIndex":null}]})"));
    QCOMPARE(f.signaling->lastSent(QStringLiteral("answer")).value("sdp", std::string()),
             std::string("answer-to:replayed"));
    QCOMPARE(f.peer()->addedCandidates.size(), 2);
    QCOMPARE(f.peer()->addedCandidates.at(1).sdpMid, std::nullopt);
}

void TestViewerSessionController::snapshotWithHostIceOfAnotherType_data() {
    QTest::addColumn<QByteArray>("hostIce");
    QTest::newRow("text") << QByteArray(R"("x")");
    QTest::newRow("object") << QByteArray(
        R"({"candidate":"candidate:1 1 udp 1 1.2.3.4 5 typ host"})");
    QTest::newRow("number") << QByteArray("7");
}

// Only the candidates are lost: the replayed offer is answered.
void TestViewerSessionController::snapshotWithHostIceOfAnotherType() {
    QFETCH(QByteArray, hostIce);
    Fixture f;
    f.controller->start();
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    const QByteArray snapshot =
        R"({"type":"snapshot","offer":"replayed","hostIce":)" + hostIce + "}";
    f.signaling->deliverJson(snapshot.constData());
    QVERIFY(f.controller->offerApplied());
    QCOMPARE(f.signaling->lastSent(QStringLiteral("answer")).value("sdp", std::string()),
             std::string("answer-to:replayed"));
    QVERIFY(f.peer()->addedCandidates.isEmpty());
}

// Three identical candidates before the offer produce one addition after it, and the same
// candidate afterwards is not added again. The second offer produces no second `createAnswer`
// call.
void TestViewerSessionController::candidatesWaitForTheOfferAndAreAddedOnce() {
    Fixture f;
    f.controller->start();
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    const char* ice =
        R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMid":"video0","sdpMLineIndex":0})";
    for (int i = 0; i < 3; ++i) {
        f.signaling->deliverJson(ice);
    }
    QVERIFY(f.peer()->addedCandidates.isEmpty());
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    QCOMPARE(f.peer()->addedCandidates.size(), 1);
    f.signaling->deliverJson(ice);
    QCOMPARE(f.peer()->addedCandidates.size(), 1);
    // A second offer of the same join is not applied again.
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-2"})");
    QCOMPARE(f.peer()->calls.count(QStringLiteral("createAnswer")), 1);
}

void TestViewerSessionController::candidatesDuringTheOfferAreQueued() {
    Fixture f;
    f.controller->start();
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    // The fake keeps `setRemoteDescription` pending until `release()`, so the candidate below
    // arrives while the offer is only half applied.
    f.peer()->holdRemoteDescription = true;
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    f.signaling->deliverJson(
        R"({"type":"ice","candidate":"candidate:9 1 udp 1 127.0.0.1 5009 typ host","sdpMLineIndex":0})");
    QVERIFY(!f.controller->offerApplied());
    f.peer()->release();
    // Completion is asynchronous after the release, so these checks poll with QTRY.
    QTRY_VERIFY(f.controller->offerApplied());
    QTRY_COMPARE(f.peer()->addedCandidates.size(), 1);
    QTRY_VERIFY(f.signaling->sentTypes().contains(QStringLiteral("answer")));
}

// The fake peer refuses "garbage" when it is added from the queue. The join still answers, adds
// the two valid candidates in order and moves on to waiting for ICE.
void TestViewerSessionController::refusedQueuedCandidateDoesNotStopTheJoin() {
    Fixture f;
    f.controller->start();
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    f.signaling->deliverJson(
        R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMLineIndex":0})");
    f.signaling->deliverJson(R"({"type":"ice","candidate":"garbage","sdpMLineIndex":0})");
    f.signaling->deliverJson(
        R"({"type":"ice","candidate":"candidate:2 1 udp 1 127.0.0.1 5001 typ host","sdpMLineIndex":0})");
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    QCOMPARE(f.signaling->lastSent(QStringLiteral("answer")).value("sdp", std::string()),
             std::string("answer-to:offer-1"));
    QCOMPARE(f.peer()->addedCandidates.size(), 2);
    QCOMPARE(f.peer()->addedCandidates.at(1).candidate,
             QStringLiteral("candidate:2 1 udp 1 127.0.0.1 5001 typ host"));
    QCOMPARE(f.controller->statusText(), QStringLiteral("ICE baglantisi bekleniyor..."));
}

// Outcomes by `fromHost`: false, "false" and other text such as "yes" are dropped; true, "true", a
// number and an absent flag are used.
void TestViewerSessionController::hostCandidateFilter_data() {
    QTest::addColumn<QString>("fromHost");
    QTest::addColumn<bool>("used");
    QTest::newRow("false") << "false" << false;
    QTest::newRow("text false") << "\"false\"" << false;
    QTest::newRow("other text") << "\"yes\"" << false;
    QTest::newRow("true") << "true" << true;
    QTest::newRow("text true") << "\"true\"" << true;
    QTest::newRow("number") << "1" << true;
    QTest::newRow("absent") << "" << true;
}

void TestViewerSessionController::hostCandidateFilter() {
    QFETCH(QString, fromHost);
    QFETCH(bool, used);
    Fixture f;
    f.joinAndAnswer();
    QString text = QStringLiteral(
        R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMLineIndex":0)");
    if (!fromHost.isEmpty()) {
        text += QStringLiteral(",\"fromHost\":") + fromHost;
    }
    text += QLatin1Char('}');
    f.signaling->deliverJson(text.toUtf8().constData());
    QCOMPARE(f.peer()->addedCandidates.size(), used ? 1 : 0);

    // An empty candidate is never added, even when it is marked as coming from the host.
    f.signaling->deliverJson(R"({"type":"ice","candidate":"","fromHost":true})");
    QCOMPARE(f.peer()->addedCandidates.size(), used ? 1 : 0);
}

void TestViewerSessionController::localCandidatesNeedTheSessionId() {
    Fixture f;
    f.controller->start();
    const rtc::IceCandidate local{QStringLiteral("candidate:5 1 udp 1 127.0.0.1 6000 typ host"),
                                  QStringLiteral("video0"), 0};
    // The local candidate is sent with `fromHost` false. The empty `IceCandidate` that follows is
    // not sent, which leaves exactly one `ice` message.
    Q_EMIT f.peer()->iceCandidate(local);
    Q_EMIT f.peer()->iceCandidate(rtc::IceCandidate{});
    QCOMPARE(
        toWire(f.signaling->lastSent(QStringLiteral("ice"))),
        QByteArray(
            R"({"type":"ice","candidate":"candidate:5 1 udp 1 127.0.0.1 6000 typ host","sdpMid":"video0","sdpMLineIndex":0,"fromHost":false})"));
    QCOMPARE(f.signaling->sentTypes().count(QStringLiteral("ice")), 1);
}

// Rows that end the session expect `error()` to be set, the given status, the signaling channel
// closed, the peer closed or released, and exactly one warning toast. The other rows must change
// nothing.
void TestViewerSessionController::endingMessages_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ends");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("toast");
    QTest::newRow("refused with reason")
        << R"({"type":"connect-decision","approved":false,"reason":"Host su an baska bir paylasimda."})"
        << true << "Host su an baska bir paylasimda."
        << "Host su an baska bir paylasimda.";
    QTest::newRow("refused without reason") << R"({"type":"connect-decision","approved":false})"
                                            << true << "Baglanti host tarafindan reddedildi."
                                            << "Baglanti host tarafindan reddedildi.";
    // Consistent with `readConnectDecision`, the text "true" counts as a refusal.
    QTest::newRow("approved as text refuses") << R"({"type":"connect-decision","approved":"true"})"
                                              << true << "Baglanti host tarafindan reddedildi."
                                              << "Baglanti host tarafindan reddedildi.";
    QTest::newRow("share rejected")
        << R"({"type":"share-state","state":"rejected","reason":"Host ekran paylasimini secmedi veya iptal etti."})"
        << true << "Host ekran paylasimini secmedi veya iptal etti."
        << "Host ekran paylasimini secmedi veya iptal etti.";
    QTest::newRow("share failed without reason")
        << R"({"type":"share-state","state":"failed"})" << true << "Paylasim baslatilmadi."
        << "Paylasim baslatilmadi.";
    QTest::newRow("other share state")
        << R"({"type":"share-state","state":"started"})" << false << ""
        << "";
    // Here the status text and the toast text differ, unlike the refusal rows.
    QTest::newRow("host left") << R"({"type":"peer-disconnected","role":"host"})" << true
                               << "Host baglantiyi kapatti."
                               << "Host baglantidan ayrildi.";
    QTest::newRow("viewer left") << R"({"type":"peer-disconnected","role":"viewer"})" << false << ""
                                 << "";
    QTest::newRow("unknown type") << R"({"type":"bogus"})" << false << ""
                                  << "";
}

void TestViewerSessionController::endingMessages() {
    QFETCH(QString, message);
    QFETCH(bool, ends);
    QFETCH(QString, status);
    QFETCH(QString, toast);
    Fixture f;
    f.controller->start();
    // Captured after `start()`, so the rows that do not end the session can show that their
    // message left the status untouched.
    const QString before = f.controller->statusText();
    f.signaling->deliverJson(message.toUtf8().constData());
    QCOMPARE(f.controller->error(), ends);
    QCOMPARE(f.controller->statusText(), ends ? status : before);
    QCOMPARE(f.signaling->closeCount > 0, ends);
    QCOMPARE(f.peer() == nullptr || f.peer()->closed, ends);
    if (ends) {
        QCOMPARE(f.controller->peerConnection(), nullptr);
        QCOMPARE(f.toasts.size(), 1);
        QCOMPARE(f.toasts.first().first, Toast::warning);
        QCOMPARE(f.toasts.first().second, toast);
    } else {
        QVERIFY(f.toasts.isEmpty());
    }
}

// "started" and "stopped" each raise an info toast and "paused" raises none. A `record-state`
// without `by` is worded as coming from the host.
void TestViewerSessionController::recordStateToasts() {
    Fixture f;
    f.controller->start();
    f.signaling->deliverJson(R"({"type":"record-state","state":"started"})");
    f.signaling->deliverJson(R"({"type":"record-state","state":"stopped","by":"viewer"})");
    f.signaling->deliverJson(R"({"type":"record-state","state":"paused"})");
    QCOMPARE(f.toasts.size(), 2);
    QCOMPARE(f.toasts.at(0).second, QStringLiteral("host tarafi kaydi baslatti."));
    QCOMPARE(f.toasts.at(1).second, QStringLiteral("viewer tarafi kaydi durdurdu."));
    QCOMPARE(f.toasts.at(1).first, Toast::info);
}

void TestViewerSessionController::streamBeforeTheOfferWaits() {
    Fixture f(false, defaultConnectionSettings().copyWith(
                         [](ConnectionSettings& s) { s.audioEnabled = false; }));
    f.controller->start();
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    auto stream = std::make_shared<FakeViewerStream>(QStringLiteral("s1"), true);
    Q_EMIT f.peer()->track(rtc::TrackEvent{stream->getTracks().first(), {stream}});
    // A track event without a stream is ignored, so the stream from the first event stays pending.
    Q_EMIT f.peer()->track(rtc::TrackEvent{stream->getTracks().first(), {}});
    QVERIFY(!f.controller->showing());
    QCOMPARE(f.controller->pendingStream(), rtc::MediaStreamPtr(stream));
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    // The start settings turned audio off, so the pending stream's audio track is disabled when
    // the stream is attached after the offer.
    QVERIFY(!stream->audioTracks().first()->enabled());
    QVERIFY(f.controller->showing());
    QCOMPARE(f.controller->remoteStream(), rtc::MediaStreamPtr(stream));
    QCOMPARE(f.controller->pendingStream(), nullptr);
    QVERIFY(f.statuses.contains(QStringLiteral("Ekran goruntuleniyor.")));
    // The showing text was recorded, but the ICE-wait text set later in the same offer handling is
    // the one that remains.
    QCOMPARE(f.controller->statusText(), QStringLiteral("ICE baglantisi bekleniyor..."));
}

// With `autoReconnect` off, a failed ICE state gives an error status and an error toast, but the
// session is not ended. `error()` stays false, nothing is torn down, and no new peer is built.
void TestViewerSessionController::iceFailedWithoutAutoReconnect() {
    Fixture f(false, defaultConnectionSettings().copyWith(
                         [](ConnectionSettings& s) { s.autoReconnect = false; }));
    f.joinAndAnswer();
    f.peer()->setIceState(rtc::IceConnectionState::Failed);
    QCOMPARE(f.controller->statusText(), QStringLiteral("Baglanti basarisiz!"));
    QCOMPARE(f.toasts.last().first, Toast::error);
    QCOMPARE(f.toasts.last().second, QStringLiteral("Baglanti kurulamadi!"));
    QVERIFY(!f.controller->error());
    f.clock.advance(5s);
    // `qWait` lets any timer made due by the clock advance run before the counts are checked.
    QTest::qWait(20);
    QCOMPARE(f.signaling->closeCount, 0);
    QCOMPARE(f.engine.peers.size(), 1);
}

void TestViewerSessionController::iceLossReconnectsSilentlyOnce() {
    Fixture f;
    f.joinAndAnswer();
    f.peer()->setIceState(rtc::IceConnectionState::Connected);
    f.peer()->setIceState(rtc::IceConnectionState::Disconnected);
    QCOMPARE(f.toasts.last().second, QStringLiteral("Baglanti kesildi."));
    QCOMPARE(f.controller->statusText(), QStringLiteral("Baglanti yeniden kuruluyor..."));
    QVERIFY(f.controller->reconnecting());
    // The reconnect is due 2 s after the loss: nothing happens at 1900 ms, and the new peer
    // appears at 2000 ms.
    f.clock.advance(1900ms);
    QTest::qWait(20);
    QCOMPARE(f.engine.peers.size(), 1);
    f.clock.advance(100ms);
    QTRY_COMPARE(f.engine.peers.size(), 2);
    QVERIFY(f.engine.peers.first().isNull() || f.engine.peers.first()->closed);
    // The reconnect repeats the whole join, code validation included, and closes or releases the
    // old peer.
    QCOMPARE(f.api.validateCalls.size(), 2);
    // The host approved this join before, so it is asked to take the viewer back.
    QCOMPARE(toWire(f.signaling->lastSent(QStringLiteral("connect-request"))),
             QByteArray(R"({"type":"connect-request","code":"1234567","silentReconnect":true})"));
    QVERIFY(!f.controller->offerApplied());

    // Failing again before the connection came back starts no second attempt.
    f.peer()->setIceState(rtc::IceConnectionState::Failed);
    f.clock.advance(5s);
    QTest::qWait(20);
    QCOMPARE(f.engine.peers.size(), 2);

    // Once connected again, a new loss reconnects again.
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-2"})");
    f.peer()->setIceState(rtc::IceConnectionState::Connected);
    QVERIFY(!f.controller->reconnecting());
    f.peer()->setIceState(rtc::IceConnectionState::Failed);
    f.clock.advance(2s);
    QTRY_COMPARE(f.engine.peers.size(), 3);
}

void TestViewerSessionController::failureCancelsPendingReconnect_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("status");
    QTest::newRow("host left") << QByteArray(R"({"type":"peer-disconnected","role":"host"})")
                               << QStringLiteral("Host baglantiyi kapatti.");
    QTest::newRow("share failed")
        << QByteArray(R"({"type":"share-state","state":"failed","reason":"Bitti."})")
        << QStringLiteral("Bitti.");
}

// An ending message that arrives while a reconnect is pending cancels it. Once the 2 s delay has
// passed, still only the first validation and the first peer exist, and the session ends with that
// message's status.
void TestViewerSessionController::failureCancelsPendingReconnect() {
    QFETCH(QByteArray, message);
    QFETCH(QString, status);
    Fixture f;
    f.joinAndAnswer();
    f.peer()->setIceState(rtc::IceConnectionState::Connected);
    f.peer()->setIceState(rtc::IceConnectionState::Disconnected);
    QVERIFY(f.controller->reconnecting());
    f.signaling->deliverJson(message.constData());
    f.clock.advance(2s);
    QTest::qWait(20);
    QCOMPARE(f.api.validateCalls.size(), 1);
    QCOMPARE(f.engine.peers.size(), 1);
    QCOMPARE(f.controller->statusText(), status);
    QVERIFY(f.controller->error());
    QVERIFY(!f.controller->reconnecting());
}

void TestViewerSessionController::channelsBindByLabel() {
    Fixture f;
    f.joinAndAnswer();
    // Channels are bound by label; "input" binds as the reliable input channel here, and
    // "inputReliable" binds the same way in other tests.
    auto reliable = f.peer()->arriveChannel(QStringLiteral("input"));
    auto realtime = f.peer()->arriveChannel(QStringLiteral("inputRealtime"));
    auto files = f.peer()->arriveChannel(QStringLiteral("files"));
    auto clipboard = f.peer()->arriveChannel(QStringLiteral("clipboard"));
    auto other = f.peer()->arriveChannel(QStringLiteral("chat"));
    QCOMPARE(f.controller->inputReliable(), reliable.get());
    QCOMPARE(f.controller->inputRealtime(), realtime.get());
    QCOMPARE(f.controller->filesChannel(), files.get());
    QCOMPARE(f.controller->clipboardChannel(), clipboard.get());
    // On open, the reliable channel first gets `cursorVisibility`, which is the inverse of
    // `hideHostCursor` and so false by default, then `session-settings`.
    QCOMPARE(reliable->sentTexts.size(), 2);
    QCOMPARE(typeOf(reliable->sentTexts.at(0)), QStringLiteral("cursorVisibility"));
    QCOMPARE(reliable->sentTexts.at(0),
             QByteArray(R"({"type":"cursorVisibility","visible":false})"));
    QCOMPARE(typeOf(reliable->sentTexts.at(1)), QStringLiteral("session-settings"));

    // The host leaving closes the four bound channels. The unknown "chat" channel stays open, and
    // the controller's accessors are cleared.
    f.signaling->deliverJson(R"({"type":"peer-disconnected","role":"host"})");
    QTRY_VERIFY(reliable->state() == rtc::DataChannelState::Closed);
    for (const auto& channel : {realtime, files, clipboard}) {
        QCOMPARE(channel->state(), rtc::DataChannelState::Closed);
    }
    QCOMPARE(other->state(), rtc::DataChannelState::Open);
    QCOMPARE(f.controller->inputReliable(), nullptr);
}

// The session ends only when the relay is gone and all four bound channels are closed.
void TestViewerSessionController::hostClosingEveryChannel_data() {
    QTest::addColumn<bool>("relayAway");
    QTest::addColumn<int>("closedChannels");
    QTest::addColumn<bool>("ends");
    QTest::newRow("relay away, all closed") << true << 4 << true;
    // The relay tells of a host that left; a host that closes channels does not leave.
    QTest::newRow("relay there, all closed") << false << 4 << false;
    QTest::newRow("relay away, one still open") << true << 3 << false;
}

// A host that stops sharing while the relay is down: its word that it left never comes.
void TestViewerSessionController::hostClosingEveryChannel() {
    QFETCH(bool, relayAway);
    QFETCH(int, closedChannels);
    QFETCH(bool, ends);
    Fixture f;
    f.joinAndAnswer();
    f.peer()->setIceState(rtc::IceConnectionState::Connected);
    QList<std::shared_ptr<FakeDataChannel>> channels;
    for (const char* label : {"inputReliable", "inputRealtime", "files", "clipboard"}) {
        channels.append(f.peer()->arriveChannel(QString::fromLatin1(label)));
    }
    // Clears the join's earlier toasts, so only a toast caused by closing the channels is counted.
    f.toasts.clear();
    if (relayAway) {
        f.signaling->relayGone();
    }
    for (int i = 0; i < closedChannels; ++i) {
        channels.at(i)->close();
    }
    QCOMPARE(f.controller->error(), ends);
    if (!ends) {
        QCOMPARE(f.controller->statusText(), QStringLiteral("Ekran goruntuleniyor."));
        QVERIFY(f.toasts.isEmpty());
        QVERIFY(!f.peer()->closed);
        return;
    }
    QCOMPARE(f.controller->statusText(), QStringLiteral("Host baglantiyi kapatti."));
    QCOMPARE(f.toasts.size(), 1);
    QCOMPARE(f.toasts.first().first, Toast::warning);
    QCOMPARE(f.toasts.first().second, QStringLiteral("Host baglantidan ayrildi."));
    QTRY_VERIFY(f.peer() == nullptr || f.peer()->closed);
    QCOMPARE(f.controller->peerConnection(), nullptr);
    // Over for good: no reconnect follows.
    f.clock.advance(5s);
    QTest::qWait(20);
    QCOMPARE(f.engine.peers.size(), 1);
    QCOMPARE(f.api.validateCalls.size(), 1);
}

void TestViewerSessionController::settingsEditQueuesUntilTheChannelOpens() {
    Fixture f;
    f.joinAndAnswer();
    // Passing a value equal to the current settings queues nothing.
    f.controller->settingsChanged(defaultConnectionSettings()); // the same value: nothing
    QCOMPARE(f.controller->inputSender().reliableQueueSize(), 0);
    f.controller->settingsChanged(defaultConnectionSettings().copyWith([](ConnectionSettings& s) {
        s.hideHostCursor = false;
        s.fitContain = false;
    }));
    QVERIFY(!f.controller->fitContain());
    // The channel is not open yet, so the changed cursor flag and the new settings wait as two
    // queued messages.
    QCOMPARE(f.controller->inputSender().reliableQueueSize(), 2);
    // The final false makes the channel arrive still closed, so nothing is sent until `open()`.
    auto reliable = f.peer()->arriveChannel(QStringLiteral("inputReliable"), false);
    QVERIFY(reliable->sentTexts.isEmpty());
    reliable->open();
    QStringList types;
    for (const QByteArray& text : reliable->sentTexts) {
        types.append(typeOf(text));
    }
    // Sent again at the open, then the queued pair follows.
    QCOMPARE(types, (QStringList{"cursorVisibility", "session-settings", "cursorVisibility",
                                 "session-settings"}));
    QCOMPARE(reliable->sentTexts.first(),
             QByteArray(R"({"type":"cursorVisibility","visible":true})"));
    QVERIFY(reliable->sentTexts.at(1).contains(R"("fitContain":false)"));
}

void TestViewerSessionController::keepAlivesWaitBehindSettings() {
    Fixture f;
    f.joinAndAnswer();
    f.clock.advance(60s);
    // 60 s of manual time with default settings queues four keep-alives while no reliable channel
    // is open.
    QCOMPARE(f.controller->inputSender().reliableQueueSize(), 4);
    auto reliable = f.peer()->arriveChannel(QStringLiteral("inputReliable"));
    QStringList types;
    for (const QByteArray& text : reliable->sentTexts) {
        types.append(typeOf(text));
    }
    // The open handshake goes out before the queued keep-alives, in their queued order.
    QCOMPARE(types, (QStringList{"cursorVisibility", "session-settings", "session-keepalive",
                                 "session-keepalive", "session-keepalive", "session-keepalive"}));
    // A teardown stops the keep-alive until a channel opens again.
    f.signaling->deliverJson(R"({"type":"peer-disconnected","role":"host"})");
    QTRY_VERIFY(f.signaling->closeCount > 0);
    f.clock.advance(60s);
    // After teardown, advancing the clock queues no more keep-alives.
    QCOMPARE(f.controller->inputSender().reliableQueueSize(), 0);
}

void TestViewerSessionController::settingsAreClamped() {
    Fixture f(false, defaultConnectionSettings().copyWith([](ConnectionSettings& s) {
        s.pointerSpeed = 3.0;
        s.relativePointerSensitivity = 0.1;
        s.scrollSensitivity = 9.0;
        s.maxFileSizeMb = 0;
        s.keepAliveSeconds = 99;
    }));
    f.controller->start();
    QCOMPARE(f.controller->pointerSpeed(), 1.7);
    QCOMPARE(f.controller->relativePointerSensitivity(), 0.2);
    QCOMPARE(f.controller->scrollSensitivity(), 3.0);
    QCOMPARE(f.controller->maxFileSizeBytes(), qint64(1048576));
    QCOMPARE(f.controller->keepAliveSeconds(), 60);
    // Input capture receives the clamped value, not the raw setting.
    QCOMPARE(f.controller->inputCapture().settings().pointerSpeed, 1.7);
    f.controller->settingsChanged(defaultConnectionSettings().copyWith(
        [](ConnectionSettings& s) { s.maxFileSizeMb = 5000; }));
    QCOMPARE(f.controller->maxFileSizeBytes(), qint64(2048) * 1048576);
    // A later edit replaces every field, so pointer speed returns to its default of 1.0.
    QCOMPARE(f.controller->pointerSpeed(), 1.0);
}

void TestViewerSessionController::disposeDuringJoinStopsSilently() {
    Fixture f;
    // The closed gate holds validation, and the controller is destroyed while it waits. Once
    // released, the validation result must lead to no peer, no ICE server request and no toast.
    f.api.validationGate.closed = true;
    f.controller->start();
    QCOMPARE(f.controller->statusText(), QStringLiteral("Dogrulanıyor..."));
    f.controller.reset();
    f.api.validationGate.open();
    QTest::qWait(20);
    QVERIFY(f.engine.peers.isEmpty());
    QCOMPARE(f.api.iceCalls, 0);
    QVERIFY(f.toasts.isEmpty());
}

void TestViewerSessionController::hostMessagesWaitForThePeerConnection() {
    Fixture f;
    // The closed engine gate delays creation of the peer connection. Host messages that arrive
    // meanwhile, including the approval, are held, and `approved()` stays false until they are
    // replayed.
    f.engine.peerGate.closed = true;
    f.controller->start();
    // The request goes out while the connection is still being built.
    QCOMPARE(f.signaling->sentTypes(), QStringList{QStringLiteral("connect-request")});
    QCOMPARE(f.controller->statusText(), QStringLiteral("Host onayi bekleniyor..."));
    QVERIFY(f.engine.peers.isEmpty());
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    f.signaling->deliverJson(
        R"({"type":"ice","candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMid":"video0","sdpMLineIndex":0})");
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    f.signaling->deliverJson(
        R"({"type":"ice","candidate":"candidate:2 1 udp 1 127.0.0.1 5001 typ host","sdpMid":"video0","sdpMLineIndex":0})");
    QVERIFY(!f.controller->approved());

    f.engine.peerGate.open();
    QTRY_VERIFY(f.controller->approved());
    QVERIFY(f.peer());
    QCOMPARE(f.signaling->lastSent(QStringLiteral("answer")).value("sdp", std::string()),
             std::string("answer-to:offer-1"));
    // In arrival order, after the remote description: the first candidate was queued for it.
    QCOMPARE(f.peer()->addedCandidates.size(), 2);
    QVERIFY(f.peer()->addedCandidates.at(0).candidate.startsWith(QLatin1String("candidate:1 ")));
    QVERIFY(f.peer()->addedCandidates.at(1).candidate.startsWith(QLatin1String("candidate:2 ")));
    QStringList order = f.signaling->sentTypes();
    QCOMPARE(order.first(), QStringLiteral("connect-request"));
    QVERIFY(order.contains(QStringLiteral("answer")));
}

// The held queue has two limits. By count, 1500 small messages leave 1000. By bytes, 100 messages
// padded with 64 KiB each leave 63.
void TestViewerSessionController::heldHostMessagesAreBounded_data() {
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("held");
    QTest::newRow("by count") << 0 << 1500 << 1000;
    QTest::newRow("by bytes") << 64 * 1024 << 100 << 63;
}

// The host's messages while the connection is built are bounded as the host bounds the
// viewer's, and the join goes on with those it kept.
void TestViewerSessionController::heldHostMessagesAreBounded() {
    QFETCH(int, padding);
    QFETCH(int, sent);
    QFETCH(int, held);
    Fixture f;
    f.engine.peerGate.closed = true;
    f.controller->start();
    // The drop warning must be logged; QTest fails the test if an ignored message never appears.
    QTest::ignoreMessage(
        QtWarningMsg,
        "[Viewer] Too many signalling messages held before the connection: dropping more");
    for (int i = 0; i < sent; ++i) {
        f.signaling->deliver(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("ice")},
                        {QStringLiteral("candidate"),
                         QStringLiteral("candidate:%1 1 udp 1 127.0.0.1 6000 typ host ").arg(i) +
                             QString(padding, QLatin1Char('x'))},
                        {QStringLiteral("sdpMLineIndex"), 0}});
    }
    // The earliest messages are the ones kept, which is why the first candidate added later is
    // candidate:0.
    QCOMPARE(f.controller->heldSignals().size(), held);
    f.engine.peerGate.open();
    QTRY_VERIFY(f.peer());
    // The held messages are replayed and the queue emptied as soon as the peer exists.
    QVERIFY(f.controller->heldSignals().isEmpty());
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    QCOMPARE(f.signaling->lastSent(QStringLiteral("answer")).value("sdp", std::string()),
             std::string("answer-to:offer-1"));
    QCOMPARE(f.peer()->addedCandidates.size(), held);
    QVERIFY(f.peer()->addedCandidates.first().candidate.startsWith(QLatin1String("candidate:0 ")));
}

void TestViewerSessionController::peerBuiltAfterTheViewWentIsClosed() {
    Fixture f;
    f.engine.peerGate.closed = true;
    f.controller->start();
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    // Disposed while the peer is still being built; once built, the peer is closed and released,
    // and is never approved or answered.
    f.controller->dispose();
    f.engine.peerGate.open();
    QTRY_COMPARE(f.engine.peers.size(), 1);
    // Closed and let go, never attached.
    QTRY_VERIFY(f.engine.peers.first().isNull());
    QVERIFY(!f.controller->approved());
    QVERIFY(!f.signaling->sentTypes().contains(QStringLiteral("answer")));
    f.controller.reset();
}

void TestViewerSessionController::disposeTearsDownTheSession() {
    Fixture f;
    f.joinAndAnswer();
    auto reliable = f.peer()->arriveChannel(QStringLiteral("inputReliable"));
    QPointer<FakeViewerPeer> peer = f.peer();
    // `QPointer` becomes null when the renderer is deleted, which is how the teardown's
    // destruction of the renderer is observed.
    QPointer<rtc::VideoRenderer> renderer = f.engine.renderer.data();
    f.controller->dispose();
    QVERIFY(!f.controller->isShown());
    QTRY_VERIFY(peer.isNull() || peer->closed);
    QCOMPARE(reliable->state(), rtc::DataChannelState::Closed);
    QVERIFY(f.signaling->closeCount > 0);
    QVERIFY(renderer.isNull());
    // Nothing reacts any more.
    const int sent = f.signaling->sent.size();
    // After `dispose`, a late offer draws no answer, so the count of sent messages does not
    // change.
    f.signaling->deliverJson(R"({"type":"offer","sdp":"late"})");
    QCOMPARE(f.signaling->sent.size(), sent);
    f.controller.reset();
}

void TestViewerSessionController::busCommandsReachOnlyThisShownTab() {
    Fixture f;
    QList<ViewerSessionCommand> run;
    QObject::connect(f.controller.get(), &ViewerSessionController::viewerCommandRun,
                     f.controller.get(), [&](ViewerSessionCommand c) { run.append(c); });
    // Posts to this tab and to another one, then turns the event loop once, because the bus never
    // delivers during the post.
    const auto postAll = [] {
        postViewerCommand(QStringLiteral("tab-1"), ViewerSessionCommand::toggleRecord);
        postViewerCommand(QStringLiteral("tab-2"), ViewerSessionCommand::sendFile);
        postViewerCommand(QStringLiteral("tab-1"), ViewerSessionCommand::sendFile);
        QCoreApplication::processEvents();
    };
    postAll(); // not started: not shown, not subscribed
    QVERIFY(run.isEmpty());
    f.controller->start();
    postAll();
    // Only this tab's two commands run, in posting order; the command for tab-2 is ignored.
    const QList<ViewerSessionCommand> expected{ViewerSessionCommand::toggleRecord,
                                               ViewerSessionCommand::sendFile};
    QCOMPARE(run, expected);
    const int listeners = viewerEvents().subscriberCount();
    f.controller->dispose();
    // `dispose` drops this controller's bus subscription, so later posts reach nothing.
    QCOMPARE(viewerEvents().subscriberCount(), listeners - 1);
    postAll();
    QCOMPARE(run, expected);
}

// The viewer's recording ends with its session; unlike the host, the viewer sends no
// "stopped" on the way out: the host learns the viewer left from the relay.
void TestViewerSessionController::teardownWhileRecordingTellsTheHostNothing() {
    Fixture f;
    f.controller->start();
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    auto stream = std::make_shared<FakeViewerStream>(QStringLiteral("s1"), true);
    Q_EMIT f.peer()->track(rtc::TrackEvent{stream->getTracks().first(), {stream}});
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    QVERIFY(f.controller->showing());
    // The request carries a `requestId` generated by the controller; the test reads it back and
    // echoes it in the approving decision.
    f.controller->toggleRecording();
    QTRY_VERIFY(f.signaling->sentTypes().contains(QStringLiteral("record-request")));
    const std::string id =
        f.signaling->lastSent(QStringLiteral("record-request")).value("requestId", std::string());
    const QByteArray decision =
        QStringLiteral(R"({"type":"record-decision","requestId":"%1","approved":true})")
            .arg(QString::fromStdString(id))
            .toUtf8();
    f.signaling->deliverJson(decision.constData());
    QTRY_VERIFY(f.controller->recording());
    // Only messages sent after recording started are checked, so the join's own traffic does not
    // affect the result.
    const qsizetype sentBefore = f.signaling->sent.size();

    f.signaling->deliverJson(R"({"type":"peer-disconnected","role":"host"})");
    QTRY_VERIFY(!f.controller->recording());
    // The recorder is stopped once, without a `record-state` message to the host.
    QTRY_COMPARE(f.engine.recorderStops, 1);
    QStringList after = f.signaling->sentTypes().mid(sentBefore);
    QVERIFY2(!after.contains(QStringLiteral("record-state")), qPrintable(after.join(' ')));
}

QTEST_GUILESS_MAIN(TestViewerSessionController)
#include "tst_viewersessioncontroller.moc"
