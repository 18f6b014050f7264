/*
 * Drives SessionRecording through the record-request handshake, the start and stop of a recorder,
 * and the answers it gives to the peer's requests, all on fakes. FakeRecordingOwner stands in for
 * the session: it keeps notices, redraw counts and every signaling message as serialized JSON, and
 * it answers the recording's questions from plain fields that tests set. Fixture wires one
 * SessionRecording to that owner, to fake dialogs, to a fake RTC engine and to a manual clock, so
 * timers fire only when the clock is advanced. Sent messages are checked by parsing them back and
 * filtering on their type field.
 */
#include "FakeRtc.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "SessionFakes.h"

#include "remote/SessionRecording.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace kivo;
using namespace kivo::test;
using namespace std::chrono_literals;

namespace {

class FakeRecordingOwner final : public RecordingOwner {
public:
    bool isShown() const override { return shown; }
    void notice(NoticeKind kind, const QString& text) override { notices.append({kind, text}); }
    void recordingChanged() override { ++redraws; }
    // Messages are stored as their serialized text, so tests can compare the exact JSON, null
    // fields included.
    void sendSignal(const WireJson& message) override {
        sent.append(QString::fromStdString(message.dump()));
    }
    std::optional<QString> recordRequestBlocker() const override { return blocker; }
    bool consentPeerApproved() const override { return approvedPeer; }
    rtc::MediaStreamPtr recordedStream() const override { return stream; }

    QStringList noticeTexts() const {
        QStringList texts;
        for (const auto& n : notices) {
            texts.append(n.second);
        }
        return texts;
    }
    // Parses each stored message again. Text that is not a JSON object gives an empty object,
    // which matches no type.
    QStringList sentOfType(const QString& type) const {
        QStringList result;
        for (const QString& json : sent) {
            if (QJsonDocument::fromJson(json.toUtf8()).object().value("type") == type) {
                result.append(json);
            }
        }
        return result;
    }

    bool shown = true;
    std::optional<QString> blocker;
    bool approvedPeer = true;
    rtc::MediaStreamPtr stream;
    QList<QPair<NoticeKind, QString>> notices;
    QStringList sent;
    int redraws = 0;
};

struct Fixture {
    // Members are built in declaration order, so the clock, engine, owner and dialogs exist before
    // recording takes them by reference. For that to hold, recording must stay declared last.
    explicit Fixture(RecordingSide side = RecordingSide::host())
        : recording(std::move(side), owner, dialogs, engine, clock) {
        // Relative recording paths such as kivo-host-record-<ms>.webm now resolve inside the
        // temporary directory, so the only files there are the ones a test creates.
        QDir::setCurrent(dir.path());
        // By default the stream has video only. Tests replace or clear it to change which recorder
        // forms are tried.
        owner.stream = FakeMediaStream::withVideo(QStringLiteral("s"));
        clock.setEpochBaseMs(1700000000000 - 1000000);
    }
    // Returns an empty string when no record-request has been sent yet. Otherwise it returns the
    // id of the latest request, so it still matches after a resend.
    QString requestId() const {
        const QStringList requests = owner.sentOfType("record-request");
        return requests.isEmpty() ? QString()
                                  : QJsonDocument::fromJson(requests.last().toUtf8())
                                        .object()
                                        .value("requestId")
                                        .toString();
    }
    // Runs the decision handler to completion before returning, so assertions see its effects at
    // once.
    void decide(const QString& json) {
        runTask(recording.onRecordDecision(QJsonDocument::fromJson(json.toUtf8()).object()));
    }
    void approve() {
        decide(QStringLiteral(R"({"type":"record-decision","requestId":"%1","approved":true})")
                   .arg(requestId()));
    }

    QTemporaryDir dir;
    QString previousDir = QDir::currentPath();
    ManualClock clock;
    FakeRtcEngine engine;
    FakeRecordingOwner owner;
    FakeSessionDialogs dialogs;
    SessionRecording recording;
};

} // namespace

class TestSessionRecording : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestResendsOnce();
    void decisionsThatChangeNothing();
    void approvalStartsTheFormsInOrder();
    void failedStartLeavesTheSideIdle();
    void failedStopStillReportsStopped();
    void consentOnlyFromTheApprovedPeer();
    void fileNeverOverwritten();
    void startAfterTeardownIsStopped();
};

void TestSessionRecording::requestResendsOnce() {
    Fixture f;
    f.recording.requestRecording();
    QVERIFY(f.recording.recordRequestPending());
    QCOMPARE(f.owner.noticeTexts(), QStringList{"Kayit izni bekleniyor..."});
    QCOMPARE(f.owner.sent,
             QStringList{QStringLiteral(R"({"type":"record-request","requestId":"%1","by":"host",)"
                                        R"("message":"Host tarafi kayit baslatmak istiyor."})")
                             .arg(f.requestId())});
    // The request id is the clock's epoch time in microseconds at the moment of the request.
    QCOMPARE(f.requestId(), QString::number(f.clock.epochMicros()));
    // The resend is due exactly 3000 ms after the request: 2999 ms sends nothing, and one more
    // millisecond sends the second message.
    f.clock.advance(2999ms);
    QCOMPARE(f.owner.sent.size(), 1);
    f.clock.advance(1ms);
    QCOMPARE(f.owner.sent.size(), 2);
    QVERIFY(f.owner.sent.last().contains("Kayit izni tekrar istendi."));
    // There is only one resend: a further minute adds no message.
    f.clock.advance(60s);
    QCOMPARE(f.owner.sent.size(), 2);
    // No answer ever: still pending, the toggle does nothing.
    runTask(f.recording.toggleRecording());
    QVERIFY(f.recording.recordRequestPending());
    QCOMPARE(f.owner.sent.size(), 2);
}

void TestSessionRecording::decisionsThatChangeNothing() {
    Fixture f;
    f.recording.requestRecording();
    // A decision for another id, or for an empty id, leaves the pending request untouched.
    f.decide(R"({"type":"record-decision","requestId":"other","approved":true})");
    f.decide(R"({"type":"record-decision","requestId":"","approved":true})");
    QVERIFY(f.recording.recordRequestPending());
    // "approved" as text is a refusal; a reason text is shown.
    f.decide(QStringLiteral(R"({"type":"record-decision","requestId":"%1","approved":"true"})")
                 .arg(f.requestId()));
    QVERIFY(!f.recording.recordRequestPending());
    QVERIFY(!f.recording.recording());
    QCOMPARE(f.owner.noticeTexts().last(), QStringLiteral("Karsi taraf kaydi reddetti."));
    f.recording.requestRecording();
    // When a reason field is present, the refusal shows that text instead of the default one.
    f.decide(QStringLiteral(R"({"type":"record-decision","requestId":"%1","approved":false,)"
                            R"("reason":"Viewer kayit izni vermedi."})")
                 .arg(f.requestId()));
    QCOMPARE(f.owner.noticeTexts().last(), QStringLiteral("Viewer kayit izni vermedi."));
    // None of these decisions was an approval, so the engine never created a recorder.
    QCOMPARE(f.engine.recorders.size(), 0);
}

void TestSessionRecording::approvalStartsTheFormsInOrder() {
    Fixture f(RecordingSide::viewer());
    f.recording.requestRecording();
    f.approve();
    QVERIFY(f.recording.recording());
    QCOMPARE(f.engine.recorders.size(), 1);
    // QPointer turns null once the recorder object is destroyed, and the check after stopping
    // relies on that.
    QPointer<FakeMediaRecorder> recorder = f.engine.recorders.first();
    // Form (a) first, with no audio input since the stream has none.
    QCOMPARE(recorder->starts, (QList<QPair<bool, bool>>{{true, false}}));
    // The viewer side names the file after its role and the clock's epoch milliseconds.
    QCOMPARE(recorder->path, QStringLiteral("kivo-viewer-record-%1.webm").arg(f.clock.epochMs()));
    QCOMPARE(f.owner.sentOfType("record-state"),
             QStringList{R"({"type":"record-state","state":"started","by":"viewer"})"});
    QCOMPARE(f.owner.noticeTexts().last(), QStringLiteral("Kayit basladi."));
    runTask(f.recording.toggleRecording());
    QVERIFY(!f.recording.recording());
    // Stopping goes through the engine exactly once, and the recorder object is gone afterwards.
    QCOMPARE(f.engine.recorderStops, 1);
    QVERIFY(!recorder); // finished and let go
    QCOMPARE(f.owner.sentOfType("record-state").last(),
             QStringLiteral(R"({"type":"record-state","state":"stopped","by":"viewer"})"));
    QCOMPARE(f.owner.noticeTexts().last(), QStringLiteral("Kayit durduruldu."));

    // With audio the first form carries it; a recorder refusing audio gets form (b).
    Fixture g;
    g.owner.stream = std::make_shared<FakeMediaStream>(
        QStringLiteral("s"),
        QList<rtc::MediaStreamTrackPtr>{
            std::make_shared<FakeTrack>(QStringLiteral("v"), QStringLiteral("video")),
            std::make_shared<FakeTrack>(QStringLiteral("a"), QStringLiteral("audio"))});
    // The engine refuses the first form it is given. The recording falls back to the same form
    // without audio and still starts.
    g.engine.failRecorderForms = 1;
    g.recording.requestRecording();
    g.approve();
    QCOMPARE(g.engine.recorders.first()->starts,
             (QList<QPair<bool, bool>>{{true, true}, {true, false}}));
    QVERIFY(g.recording.recording());
}

void TestSessionRecording::failedStartLeavesTheSideIdle() {
    Fixture f;
    // With no stream to record, the start fails with that reason, no record-state is sent, and no
    // request stays pending.
    f.owner.stream.reset();
    f.recording.requestRecording();
    f.approve();
    QCOMPARE(f.owner.noticeTexts().last(),
             QStringLiteral("Kayit baslatilamadi: Kaydedilecek goruntu akisi yok."));
    QVERIFY(!f.recording.recording());
    QVERIFY(!f.recording.recordRequestPending());
    QVERIFY(f.owner.sentOfType("record-state").isEmpty());
    // Every form refused: the error of the last (third) one.
    Fixture g;
    // The engine refuses form after form, and the notice shows the text of the last refusal.
    g.engine.failRecorderForms = 3;
    g.recording.requestRecording();
    g.approve();
    QCOMPARE(g.owner.noticeTexts().last(),
             QStringLiteral("Kayit baslatilamadi: recorder refused 3"));
    QVERIFY(!g.recording.recording());
    // The side may ask again.
    g.recording.requestRecording();
    QVERIFY(g.recording.recordRequestPending());
}

void TestSessionRecording::failedStopStillReportsStopped() {
    Fixture f;
    f.recording.requestRecording();
    f.approve();
    // The fake recorder's stop is made to fail. The side still flips to not recording, and the
    // stopped message and its notice still go out.
    f.engine.recorders.first()->failStop = true;
    runTask(f.recording.toggleRecording());
    QVERIFY(!f.recording.recording());
    QCOMPARE(f.owner.sentOfType("record-state").last(),
             QStringLiteral(R"({"type":"record-state","state":"stopped","by":"host"})"));
    QCOMPARE(f.owner.noticeTexts().last(), QStringLiteral("Kayit durduruldu."));
}

void TestSessionRecording::consentOnlyFromTheApprovedPeer() {
    Fixture f;
    const QJsonObject request =
        QJsonDocument::fromJson(R"({"type":"record-request","requestId":"77","by":"viewer"})")
            .object();
    // The fake dialog approves by default, so the reply carries approved true and a null reason,
    // and the dialog count rises to one.
    runTask(f.recording.onRecordRequest(request));
    QCOMPARE(f.dialogs.recordingAsked, 1);
    QCOMPARE(
        f.owner.sent.last(),
        QStringLiteral(
            R"({"type":"record-decision","requestId":"77","approved":true,"by":"host","reason":null})"));
    QCOMPARE(f.owner.noticeTexts(), QStringList{"Kayit talebi onaylandi."});
    // The next dialog answers no, and the refusal reason names the host side.
    f.dialogs.recordingAnswer = false;
    runTask(f.recording.onRecordRequest(request)); // the resend opens its own dialog
    QCOMPARE(f.dialogs.recordingAsked, 2);
    QVERIFY(f.owner.sent.last().contains(
        R"("approved":false,"by":"host","reason":"Host kayit izni vermedi.")"));
    // No approved peer: refused at once, no dialog.
    f.owner.approvedPeer = false;
    runTask(f.recording.onRecordRequest(request));
    QCOMPARE(f.dialogs.recordingAsked, 2);
    QVERIFY(f.owner.sent.last().contains(R"("approved":false)"));
    // An empty id is ignored.
    const int sent = f.owner.sent.size();
    runTask(f.recording.onRecordRequest(
        QJsonDocument::fromJson(R"({"type":"record-request","requestId":""})").object()));
    QCOMPARE(f.owner.sent.size(), sent);
}

// A file already holds the first candidate name and must be kept, so the path gains a -1 suffix.
// Creating that file moves the next path on to -2.
void TestSessionRecording::fileNeverOverwritten() {
    Fixture f;
    const QString taken = QStringLiteral("kivo-host-record-%1.webm").arg(f.clock.epochMs());
    QFile file(taken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    QCOMPARE(f.recording.nextRecordingPath(),
             QStringLiteral("kivo-host-record-%1-1.webm").arg(f.clock.epochMs()));
    QFile second(f.recording.nextRecordingPath());
    QVERIFY(second.open(QIODevice::WriteOnly));
    second.close();
    QCOMPARE(f.recording.nextRecordingPath(),
             QStringLiteral("kivo-host-record-%1-2.webm").arg(f.clock.epochMs()));
}

void TestSessionRecording::startAfterTeardownIsStopped() {
    Fixture f;
    f.recording.requestRecording();
    // holdRecorderStart makes the recorder's start wait on recorderStartGate, so the decision
    // coroutine stays suspended in the middle of starting.
    f.engine.holdRecorderStart = true;
    bool done = false;
    auto decideBody = [&]() -> QCoro::Task<> {
        const QJsonObject decision =
            QJsonDocument::fromJson(
                QStringLiteral(R"({"requestId":"%1","approved":true})").arg(f.requestId()).toUtf8())
                .object();
        co_await f.recording.onRecordDecision(decision);
        done = true;
    };
    // Calling the coroutine starts it. It runs until the held start and returns here with the
    // recorder created but not yet started.
    auto deciding = decideBody();
    QCOMPARE(f.engine.recorders.size(), 1);
    // Teardown taken while the start is held hands back no recorder, because nothing is recording
    // yet.
    QCOMPARE(f.recording.takeForTeardown(), nullptr);
    // Opening the gate lets the coroutine finish. It then stops the fresh recorder at once, so no
    // record-state is ever sent and the side ends up not recording.
    f.engine.recorderStartGate.open();
    QTRY_VERIFY(done);
    QCOMPARE(f.engine.recorderStops, 1);
    QVERIFY(!f.recording.recording());
    QVERIFY(f.owner.sentOfType("record-state").isEmpty());
}

QTEST_GUILESS_MAIN(TestSessionRecording)
#include "tst_sessionrecording.moc"
