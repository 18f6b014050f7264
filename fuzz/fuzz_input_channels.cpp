// The host's two input channels of a connected share: each line is one frame, text on the
// reliable or the realtime channel, or a binary frame. Session control ("session-settings",
// "session-keepalive") is consumed; every other frame reaches the input handler once and
// unchanged; whatever the settings say, the sender's parameters stay in their bounds.

#include "FuzzSupport.h"

#include "HostSessionFixture.h"

#include "remote/DataChannelProtocol.h"

#include <cmath>

using namespace kivo;

namespace {

void checkSenderBounds(test::FakePeerConnection& pc) {
    for (const rtc::RtpSenderPtr& sender : pc.getSenders()) {
        for (const rtc::RtpEncodingParameters& e : sender->getParameters().encodings) {
            if (e.maxFramerate) {
                KIVO_FUZZ_CHECK(*e.maxFramerate >= 15 && *e.maxFramerate <= 60);
            }
            if (e.scaleResolutionDownBy) {
                KIVO_FUZZ_CHECK(std::isfinite(*e.scaleResolutionDownBy));
                KIVO_FUZZ_CHECK(*e.scaleResolutionDownBy >= 1.0 && *e.scaleResolutionDownBy <= 2.5);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    test::HostFixture f;
    test::FakePeerConnection* pc = f.connectShare();
    KIVO_FUZZ_CHECK(pc && f.controller->peerConnected());
    test::FakeDataChannel* reliable =
        pc->channel(QString::fromLatin1(channels::label::inputReliable));
    test::FakeDataChannel* realtime =
        pc->channel(QString::fromLatin1(channels::label::inputRealtime));
    KIVO_FUZZ_CHECK(reliable && realtime);

    // The first byte of a frame picks its way in: 'b' a binary frame, 'r' the realtime
    // channel, anything else the reliable channel with the whole line as its text.
    for (const QByteArray& line : fuzz::messagesOf(data, size)) {
        const qsizetype before = f.input->messages.size();
        const char way = line.front();
        const QByteArray payload = (way == 'b' || way == 'r') ? line.mid(1) : line;
        std::optional<QString> text = QString::fromUtf8(payload);
        if (way == 'b') {
            text = channels::decodeStrictUtf8(payload);
            if (text) {
                KIVO_FUZZ_CHECK(text->toUtf8() == payload);
            }
            channels::onInputChannelMessage(
                payload, [&f](const QJsonObject& s) { f.controller->applySessionSettings(s); },
                [&f](const QString& json) { f.input->handleInputMessage(json); });
        } else {
            (way == 'r' ? realtime : reliable)->receive(*text);
        }
        f.settle();
        if (!text) {
            KIVO_FUZZ_CHECK(f.input->messages.size() == before);
            continue;
        }
        // Settings that fail to apply count as not consumed: ask the same controller.
        const bool control = channels::handleSessionControl(
            *text, [&f](const QJsonObject& s) { f.controller->applySessionSettings(s); });
        KIVO_FUZZ_CHECK(f.input->messages.size() == before + (control ? 0 : 1));
        if (!control) {
            KIVO_FUZZ_CHECK(f.input->messages.last() == *text);
        }
        checkSenderBounds(*pc);
    }
    f.controller->dispose();
    f.settle();
    return 0;
}
