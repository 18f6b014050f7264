// The host controller on fakes, driven by signalling frames and by the user. Each line is
// one step: a JSON frame from the relay, or a letter for what the user or the network does.
// The host never approves a viewer the user has not approved for the running share.

#include "FuzzSupport.h"

#include "HostSessionFixture.h"

#include "core/Async.h"
#include "remote/SignalingMessages.h"

using namespace kivo;
using namespace std::chrono_literals;

namespace {

struct Harness {
    test::HostFixture f;
    // The user approved a request, and nothing that ends that approval happened since.
    bool userApproved = false;
    qsizetype checkedSent = 0;

    Harness() {
        f.dialogs->holdRequest = true;
        f.dialogs->holdPicker = true;
    }

    void request(bool silent) {
        QJsonObject message{{QStringLiteral("type"), QStringLiteral("connect-request")},
                            {QStringLiteral("code"), f.controller->code().value_or(QString())}};
        if (silent) {
            message.insert(QStringLiteral("silentReconnect"), true);
        }
        f.signaling->deliver(message);
    }

    void iceState(char which) {
        static constexpr rtc::IceConnectionState states[] = {
            rtc::IceConnectionState::Connected, rtc::IceConnectionState::Disconnected,
            rtc::IceConnectionState::Failed,    rtc::IceConnectionState::Closed,
            rtc::IceConnectionState::Checking,  rtc::IceConnectionState::Completed};
        if (test::FakePeerConnection* pc = f.engine.connection()) {
            pc->setIceState(states[static_cast<unsigned char>(which) % std::size(states)]);
        }
    }

    void step(const QByteArray& line) {
        switch (line.front()) {
        case '{':
            f.signaling->deliverJson(line);
            break;
        case 'q': // a viewer's request with the current code
        case 'Q': // the same, asking to be taken back silently
            request(line.front() == 'Q');
            break;
        case 'a':
            if (f.dialogs->requestOpen) {
                userApproved = true;
                f.dialogs->answerRequest(ConnectionRequestDecision::accept());
            }
            break;
        case 'r':
            if (f.dialogs->requestOpen) {
                userApproved = false;
                f.dialogs->answerRequest(ConnectionRequestDecision::refuse());
            }
            break;
        case 'p':
            if (f.dialogs->pickerOpen) {
                f.dialogs->answerPicker(f.screen);
            }
            break;
        case 'c':
            if (f.dialogs->pickerOpen) {
                userApproved = false;
                f.dialogs->answerPicker(nullptr);
            }
            break;
        case 's': // the main button: a new session, or the end of the running one
            userApproved = false;
            startTask([c = f.controller]() -> QCoro::Task<> { co_await c->toggleSharing(); });
            break;
        case 'f':
            userApproved = false;
            startTask([c = f.controller]() -> QCoro::Task<> { co_await c->refreshCredentials(); });
            break;
        case 'i':
            iceState(line.size() > 1 ? line[1] : 0);
            break;
        case 't':
            f.clock.advance(5s);
            break;
        default:
            break;
        }
        f.settle();
        checkSent();
    }

    void checkSent() {
        for (; checkedSent < f.signaling->sent.size(); ++checkedSent) {
            const WireJson& message = f.signaling->sent[checkedSent];
            if (message.value("type", "") == signaling::type::connectDecision &&
                message.value("approved", false)) {
                KIVO_FUZZ_CHECK(userApproved);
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
    Harness h;
    h.f.openSession();
    for (const QByteArray& line : fuzz::messagesOf(data, size)) {
        h.step(line);
    }
    h.f.controller->dispose();
    h.f.dialogs->dismissAll();
    h.f.settle();
    h.checkSent();
    return 0;
}
