/*
 * Wires a HostSessionController to fakes and lets tests drive it step by step. HostFixture fills
 * HostSessionController::Services with a scripted session API, a fake RTC engine and signaling
 * channel, dialogs the test answers, a recording notifier and input handler, a manual clock and
 * preferences on a temporary profile, then creates and inits the controller. The fakes count or
 * record each call, so tests assert on their fields directly. Gates let a test hold an API call or
 * a dialog open and release it later. The helpers go from opening a session through a viewer's
 * request and the offer to an answered, ICE-connected share, pumping the event loop between steps.
 */
#pragma once

// Fakes and a fixture for the host controller's tests: scripted session API, dialogs the
// test answers, recorded toasts, input and diagnostic records.

#include "FakeRtc.h"
#include "FakeSignalingChannel.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "SessionFakes.h"
#include "TempProfile.h"

#include "core/ApiClient.h"
#include "core/Preferences.h"
#include "remote/HostSessionController.h"
#include "remote/RemoteSessionApi.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kivo::test {

class FakeHostApi final : public RemoteSessionApi {
public:
    // The public constructor creates an ApiClient for the private one. That constructor hands the
    // base a reference before moving the pointer into m_client; the object itself does not move,
    // so the reference stays valid.
    FakeHostApi() : FakeHostApi(std::make_unique<ApiClient>()) {}

    // Records the host key and waits at createGate, so a test can hold the call. It then throws a
    // Status ApiError with failCreate's text and 500, or counts a session. The first session is
    // "sess-1", code "1234561", password "pw1"; the code's last digit is the count mod 10, so the
    // tenth gives "1234560".
    QCoro::Task<RemoteSessionInfo> createSession(QString hostKey) override {
        createCalls.append(hostKey);
        co_await createGate.wait();
        if (failCreate) {
            throw ApiError(ApiError::Kind::Status, *failCreate, 500);
        }
        ++sessionCounter;
        co_return RemoteSessionInfo{QStringLiteral("sess-%1").arg(sessionCounter),
                                    QStringLiteral("123456%1").arg(sessionCounter % 10),
                                    QStringLiteral("pw%1").arg(sessionCounter)};
    }
    // Same pattern as createSession, but the credentials are fixed and the same on every call.
    QCoro::Task<SessionCredentials> refreshSession(QString sessionId) override {
        refreshCalls.append(sessionId);
        co_await refreshGate.wait();
        if (failRefresh) {
            throw ApiError(ApiError::Kind::Status, *failRefresh, 500);
        }
        co_return SessionCredentials{QStringLiteral("7654321"), QStringLiteral("newpw")};
    }
    // Has no gate, so it completes without waiting, and a failure is a Connection error with no
    // status.
    QCoro::Task<IceServerConfig> fetchIceConfig() override {
        ++iceCalls;
        if (failIce) {
            throw ApiError(ApiError::Kind::Connection, *failIce);
        }
        // A copy: g++ 12 moves from a member named in co_return.
        IceServerConfig answer = iceConfig;
        co_return answer;
    }

    QStringList createCalls;
    QStringList refreshCalls;
    int iceCalls = 0;
    int sessionCounter = 0;
    std::optional<QString> failCreate;
    std::optional<QString> failRefresh;
    std::optional<QString> failIce;
    Gate createGate;
    Gate refreshGate;
    // By default, one STUN server on the loopback address with a username and credential.
    IceServerConfig iceConfig{{IceServerEntry{QJsonValue(QStringLiteral("stun:127.0.0.1:3478")),
                                              QStringLiteral("user"), QStringLiteral("secret")}}};

private:
    explicit FakeHostApi(std::unique_ptr<ApiClient> client)
        : RemoteSessionApi(*client), m_client(std::move(client)) {}
    std::unique_ptr<ApiClient> m_client;
};

// Each dialog answers at once with its preset answer, or waits until the test answers it.
class FakeHostDialogs final : public HostDialogs {
public:
    // Answers at once with confirmAnswer; there is no held mode.
    QCoro::Task<bool> confirmStopSharing() override {
        ++confirmCount;
        co_return confirmAnswer;
    }
    // With holdRequest set, requestOpen stays true while the dialog waits at requestGate. It
    // returns once answerRequest or a dismissal opens the gate, and the held answer is cleared as
    // it is returned.
    QCoro::Task<std::optional<ConnectionRequestDecision>> askConnectionRequest() override {
        ++requestCount;
        if (!holdRequest) {
            std::optional<ConnectionRequestDecision> answer = requestAnswer;
            co_return answer;
        }
        requestOpen = true;
        requestGate.close();
        co_await requestGate.wait();
        requestOpen = false;
        co_return std::exchange(heldRequestAnswer, std::nullopt);
    }
    QCoro::Task<rtc::CaptureSourcePtr> pickShareSource() override {
        ++pickCount;
        if (!holdPicker) {
            rtc::CaptureSourcePtr answer = pickAnswer;
            co_return answer;
        }
        pickerOpen = true;
        pickerGate.close();
        co_await pickerGate.wait();
        pickerOpen = false;
        co_return std::exchange(heldPickAnswer, nullptr);
    }
    // The held answers are cleared before the gates open, so a dialog waiting at either gate
    // returns no decision or a null source, as when a user closes it.
    void dismissShareDialogs() override {
        ++dismissShareCount;
        heldRequestAnswer.reset();
        heldPickAnswer.reset();
        requestGate.open();
        pickerGate.open();
    }
    // Counts separately, then goes through dismissShareDialogs, so dismissShareCount rises as
    // well.
    void dismissAll() override {
        ++dismissAllCount;
        dismissShareDialogs();
    }
    // File, folder, offer and recording questions are passed to the shared session fakes
    // unchanged.
    QCoro::Task<std::optional<QString>> pickFile() override { return session.pickFile(); }
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override {
        return session.pickFolder(std::move(title));
    }
    QCoro::Task<bool> confirmFileOffer(QString name, qint64 size) override {
        return session.confirmFileOffer(std::move(name), size);
    }
    QCoro::Task<bool> confirmRecording() override { return session.confirmRecording(); }
    // The file, folder, offer and recording answers.
    FakeSessionDialogs session;

    // Stores the decision, then opens the gate for a held request dialog.
    void answerRequest(std::optional<ConnectionRequestDecision> decision) {
        heldRequestAnswer = decision;
        requestGate.open();
    }
    void answerPicker(rtc::CaptureSourcePtr source) {
        heldPickAnswer = std::move(source);
        pickerGate.open();
    }

    bool confirmAnswer = true;
    // Without holding, each request is accepted.
    std::optional<ConnectionRequestDecision> requestAnswer = ConnectionRequestDecision::accept();
    rtc::CaptureSourcePtr pickAnswer;
    bool holdRequest = false;
    bool holdPicker = false;
    bool requestOpen = false;
    bool pickerOpen = false;
    int confirmCount = 0;
    int requestCount = 0;
    int pickCount = 0;
    int dismissShareCount = 0;
    int dismissAllCount = 0;

private:
    Gate requestGate;
    Gate pickerGate;
    std::optional<ConnectionRequestDecision> heldRequestAnswer;
    rtc::CaptureSourcePtr heldPickAnswer;
};

class FakeHostNotifier final : public HostNotifier {
public:
    void toast(Kind kind, const QString& message) override { toasts.append({kind, message}); }
    // The toast texts in arrival order, without their kinds.
    QStringList messages() const {
        QStringList out;
        for (const auto& t : toasts) {
            out.append(t.second);
        }
        return out;
    }
    QList<QPair<Kind, QString>> toasts;
};

class FakeHostInput final : public HostInputHandler {
public:
    // Records only each shared source's id, and every input message as its raw JSON text.
    void beginShare(const rtc::CaptureSource& source) override { shares.append(source.id()); }
    void handleInputMessage(const QString& json) override { messages.append(json); }
    void releaseAll() override { ++releaseCount; }
    QStringList shares;
    QStringList messages;
    int releaseCount = 0;
};

struct DiagnosticRecord {
    QString level;
    QString message;
    QByteArray context;
};

// Builds a controller on fakes. Everything lives in the fixture, so a test reads state
// straight from the fakes.
struct HostFixture {
    // preferences is built from profile's file, which works because profile is declared before it.
    // The signaling channel is moved into services, and the fixture keeps only a raw pointer to
    // it. The "screen:0" source becomes the picker's preset answer, so sharing goes ahead without
    // the test answering. Diagnostics are stored with their context dumped to compact JSON, and
    // the last argument is ignored.
    HostFixture() : preferences(profile.preferencesFile()) {
        auto signalingOwned = std::make_unique<FakeSignalingChannel>();
        signaling = signalingOwned.get();
        dialogs = std::make_shared<FakeHostDialogs>();
        notifier = std::make_shared<FakeHostNotifier>();
        input = std::make_shared<FakeHostInput>();
        screen = engine.capturer.addSource(QStringLiteral("screen:0"), QStringLiteral("Ekran 1"),
                                           rtc::CaptureSourceKind::Screen);
        dialogs->pickAnswer = screen;
        HostSessionController::Services services;
        services.api = &api;
        services.engine = &engine;
        services.preferences = &preferences;
        services.clock = &clock;
        services.signaling = std::move(signalingOwned);
        services.dialogs = dialogs;
        services.notifier = notifier;
        services.input = input;
        services.reportDiagnostic = [this](WireJson context, QString level, QString message,
                                           std::optional<QString>) {
            diagnostics.append({level, message, QByteArray::fromStdString(context.dump())});
        };
        controller = HostSessionController::create(std::move(services));
        controller->init();
    }

    void settle() {
        // Five passes of processEvents let chained queued calls and coroutine continuations run;
        // work needing more passes has not happened on return.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    void deliver(const char* json) {
        signaling->deliverJson(QByteArray(json));
        settle();
    }
    // A session in the waiting state.
    void openSession() { runTask(controller->toggleSharing()); }
    // A viewer's request with the session's current code.
    void request(bool silentReconnect = false) {
        QJsonObject message{{QStringLiteral("type"), QStringLiteral("connect-request")},
                            {QStringLiteral("code"), controller->code().value_or(QString())}};
        if (silentReconnect) {
            message.insert(QStringLiteral("silentReconnect"), true);
        }
        signaling->deliver(message);
        settle();
    }
    // A session with an offer sent to an approved viewer.
    FakePeerConnection* startShare() {
        // Relies on the preset answers: the request is accepted and the screen source picked,
        // after which the engine's connection is returned.
        openSession();
        request();
        return engine.connection();
    }
    // A share whose viewer answered and whose ICE connected.
    FakePeerConnection* connectShare() {
        FakePeerConnection* pc = startShare();
        // The viewer's SDP answer is delivered before ICE is set to Connected.
        deliver(R"({"type":"answer","sdp":"v=0 answer"})");
        pc->setIceState(rtc::IceConnectionState::Connected);
        settle();
        return pc;
    }

    TempProfile profile;
    PreferencesStore preferences;
    ManualClock clock;
    FakeHostApi api;
    FakeRtcEngine engine;
    FakeSignalingChannel* signaling = nullptr;
    std::shared_ptr<FakeHostDialogs> dialogs;
    std::shared_ptr<FakeHostNotifier> notifier;
    std::shared_ptr<FakeHostInput> input;
    rtc::CaptureSourcePtr screen;
    QList<DiagnosticRecord> diagnostics;
    // Declared last, so it is destroyed first, before the fakes it holds raw pointers to.
    std::shared_ptr<HostSessionController> controller;
};

} // namespace kivo::test
