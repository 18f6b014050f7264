// The viewer controller on fakes, driven by signalling frames and by the network. Each line
// is one step: a JSON frame from the relay, or a letter for an event of the peer
// connection or the clock. The viewer never answers an offer before the host approved it.

#include "FuzzSupport.h"

#include "FakeRtc.h"
#include "FakeSignalingChannel.h"
#include "ManualClock.h"

#include "core/ApiClient.h"
#include "platform/KeyboardLayout.h"
#include "remote/DataChannelProtocol.h"
#include "remote/RemoteSessionApi.h"
#include "remote/SignalingMessages.h"
#include "remote/ViewerSessionController.h"

using namespace kivo;
using namespace std::chrono_literals;

namespace {

// Every code and password is valid for one session; no ICE servers.
class ValidatingApi final : public RemoteSessionApi {
public:
    explicit ValidatingApi(ApiClient& client) : RemoteSessionApi(client) {}
    QCoro::Task<SessionValidation> validateSession(QString, QString) override {
        co_return SessionValidation{QStringLiteral("sess-1"), true};
    }
    QCoro::Task<IceServerConfig> fetchIceConfig() override { co_return IceServerConfig{}; }
};

class PlainLayout final : public platform::KeyboardLayout {
public:
    char32_t unshiftedCharacter(std::uint32_t, std::uint32_t) override { return 0; }
    Side modifierSide(std::uint32_t, std::uint32_t) override { return Side::Unknown; }
};

struct Harness {
    ApiClient& client() {
        static ApiClient* shared = new ApiClient;
        return *shared;
    }
    ValidatingApi api{client()};
    test::FakeRtcEngine engine;
    test::ManualClock clock;
    PlainLayout layout;
    test::FakeSignalingChannel* signaling = nullptr;
    std::unique_ptr<ViewerSessionController> controller;
    // The host approved this viewer at some point: an answer before that is a fault.
    bool hostApproved = false;
    qsizetype checkedSent = 0;

    explicit Harness(bool resumed) {
        auto owned = std::make_unique<test::FakeSignalingChannel>();
        signaling = owned.get();
        ViewerSessionServices services;
        services.api = &api;
        services.engine = &engine;
        services.clock = &clock;
        services.signaling = std::move(owned);
        services.keyboardLayout = &layout;
        controller = std::make_unique<ViewerSessionController>(
            ViewerSessionParams{QStringLiteral("tab-1"), QStringLiteral("1234567"),
                                QStringLiteral("0000"), resumed, std::nullopt},
            std::move(services));
    }

    void step(const QByteArray& line) {
        test::FakePeerConnection* pc = engine.connection();
        switch (line.front()) {
        case '{': {
            const QJsonObject message = fuzz::objectOf(line);
            try {
                if (signaling::messageType(message) ==
                        QLatin1String(signaling::type::connectDecision) &&
                    signaling::readConnectDecision(message).approved) {
                    hostApproved = true;
                }
            } catch (const std::exception&) {
            }
            signaling->deliver(message);
            break;
        }
        case 'i':
            if (pc) {
                static constexpr rtc::IceConnectionState states[] = {
                    rtc::IceConnectionState::Connected, rtc::IceConnectionState::Disconnected,
                    rtc::IceConnectionState::Failed,    rtc::IceConnectionState::Closed,
                    rtc::IceConnectionState::Checking,  rtc::IceConnectionState::Completed};
                const unsigned char which = line.size() > 1 ? line[1] : 0;
                pc->setIceState(states[which % std::size(states)]);
            }
            break;
        case 'v':
            if (pc) {
                auto stream = test::FakeMediaStream::withVideo(QStringLiteral("remote"));
                pc->emitTrack(rtc::TrackEvent{stream->getTracks().value(0), {stream}});
            }
            break;
        case 'h':
            if (pc) {
                static const char* const labels[] = {
                    channels::label::inputReliable, channels::label::input,
                    channels::label::inputRealtime, channels::label::files,
                    channels::label::clipboard};
                const unsigned char which = line.size() > 1 ? line[1] : 0;
                pc->announceRemoteChannel(QString::fromLatin1(labels[which % std::size(labels)]))
                    ->open();
            }
            break;
        case 'e':
            signaling->failStream(QStringLiteral("stream error"));
            break;
        case 't':
            clock.advance(3s);
            break;
        default:
            break;
        }
        fuzz::settle();
        checkSent();
    }

    void checkSent() {
        for (; checkedSent < signaling->sent.size(); ++checkedSent) {
            if (signaling->sent[checkedSent].value("type", "") == signaling::type::answer) {
                KIVO_FUZZ_CHECK(hostApproved);
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte says whether the view resumes a session (a detached window).
    Harness h(size > 0 && (data[0] & 1));
    h.controller->start();
    fuzz::settle();
    for (const QByteArray& line : fuzz::messagesOf(data, size)) {
        h.step(line);
    }
    h.controller->dispose();
    fuzz::settle();
    // Time goes on after the view closed: a reconnect waiting out its delay ends.
    h.clock.advance(10s);
    fuzz::settle();
    h.checkSent();
    return 0;
}
