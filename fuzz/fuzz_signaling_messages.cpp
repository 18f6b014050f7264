// Every signalling reader of the host and the viewer on one frame. A reader may refuse a
// frame only with MessageFormatError; what it reads must survive being written by the
// matching builder and read again.

#include "FuzzSupport.h"

#include "remote/SignalingMessages.h"
#include "remote/WireFields.h"

using namespace kivo;
using namespace kivo::signaling;

namespace {

// Each reader runs in its own call, so a frame one reader refuses still reaches every later reader
// in readAsHost and readAsViewer.
template <typename Read> void tryRead(Read&& read) {
    try {
        read();
    } catch (const MessageFormatError&) {
    }
}

// Each block reads the frame as one host-side message, writes it back with the matching builder
// and reads it again.
void readAsHost(const QJsonObject& m) {
    tryRead([&] {
        const ConnectRequest request = readConnectRequest(m);
        // The builder takes a plain string, so an absent code is written as an empty one; both
        // sides of the check use value_or, so absent and empty codes compare equal.
        const ConnectRequest again = readConnectRequest(fuzz::objectOf(
            connectRequest(request.code.value_or(QString()), request.silentReconnect)));
        KIVO_FUZZ_CHECK(again.silentReconnect == request.silentReconnect);
        KIVO_FUZZ_CHECK(again.code.value_or(QString()) == request.code.value_or(QString()));
    });
    tryRead([&] {
        const QString sdp = readSdp(m);
        KIVO_FUZZ_CHECK(readSdp(fuzz::objectOf(answer(sdp))) == sdp);
    });
    tryRead([&] {
        if (const std::optional<PendingIceCandidate> candidate = readIceForHost(m)) {
            KIVO_FUZZ_CHECK(!candidate->candidate.isEmpty());
            // The builder's flag chooses the direction. The host reader must accept the frame
            // built with false and read the one built with true as no candidate. A
            // MessageFormatError from either read ends this block without the remaining checks.
            KIVO_FUZZ_CHECK(readIceForHost(fuzz::objectOf(ice(*candidate, false))) == candidate);
            KIVO_FUZZ_CHECK(!readIceForHost(fuzz::objectOf(ice(*candidate, true))));
        }
    });
    tryRead([&] {
        const RecordDecision decision = readRecordDecision(m);
        const RecordDecision again = readRecordDecision(fuzz::objectOf(
            recordDecision(decision.requestId, decision.approved, decision.by, decision.reason)));
        // The reason is written but not compared; only requestId, approved and by must survive.
        KIVO_FUZZ_CHECK(again.requestId == decision.requestId);
        KIVO_FUZZ_CHECK(again.approved == decision.approved);
        KIVO_FUZZ_CHECK(again.by == decision.by);
    });
    tryRead([&] {
        const RecordRequest request = readRecordRequest(m);
        const RecordRequest again = readRecordRequest(
            fuzz::objectOf(recordRequest(request.requestId, request.by, request.message)));
        KIVO_FUZZ_CHECK(again.requestId == request.requestId && again.by == request.by &&
                        again.message == request.message);
    });
    tryRead([&] {
        const QString role = readPeerDisconnectedRole(m);
        KIVO_FUZZ_CHECK(readPeerDisconnectedRole(fuzz::objectOf(peerDisconnected(role))) == role);
    });
}

// The same round trips for the frames the viewer receives.
void readAsViewer(const QJsonObject& m) {
    tryRead([&] {
        const ConnectDecision decision = readConnectDecision(m);
        const QString reason = decision.reason.value_or(QString());
        const ConnectDecision again =
            readConnectDecision(fuzz::objectOf(connectDecision(decision.approved, reason)));
        KIVO_FUZZ_CHECK(again.approved == decision.approved);
        // The reason is compared only for a refusal with a non-empty reason; an approval may drop
        // it.
        if (!decision.approved && !reason.isEmpty()) {
            KIVO_FUZZ_CHECK(again.reason == reason);
        }
    });
    tryRead([&] {
        const ShareState share = readShareState(m);
        const ShareState again = readShareState(
            fuzz::objectOf(shareState(share.state, share.reason.value_or(QString()))));
        // Only the state must survive; the reason is not compared.
        KIVO_FUZZ_CHECK(again.state == share.state);
    });
    tryRead([&] {
        const QString sdp = readSdp(m);
        KIVO_FUZZ_CHECK(readSdp(fuzz::objectOf(offer(sdp))) == sdp);
    });
    tryRead([&] {
        if (const std::optional<PendingIceCandidate> candidate = readIceForViewer(m)) {
            KIVO_FUZZ_CHECK(!candidate->candidate.isEmpty());
            // The viewer reads the frame that the builder makes with true.
            KIVO_FUZZ_CHECK(readIceForViewer(fuzz::objectOf(ice(*candidate, true))) == candidate);
        }
    });
    tryRead([&] {
        const Snapshot shot = readSnapshot(m);
        const Snapshot again = readSnapshot(fuzz::objectOf(snapshot(shot.offer, shot.hostIce)));
        KIVO_FUZZ_CHECK(again.offer == shot.offer);
        KIVO_FUZZ_CHECK(again.hostIce == shot.hostIce);
    });
    tryRead([&] {
        const RecordState record = readRecordState(m);
        // Only the state is compared; an absent author is written as an empty one.
        const RecordState again = readRecordState(
            fuzz::objectOf(recordState(record.state, record.by.value_or(QString()))));
        KIVO_FUZZ_CHECK(again.state == record.state);
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QJsonObject message =
        fuzz::objectOf(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Only the call's exception behaviour is checked; its result is discarded.
    tryRead([&] { messageType(message); });
    readAsHost(message);
    readAsViewer(message);
    return 0;
}
