/*
 * Implements the viewer fakes. The peer connection logs each call into calls and keeps the
 * descriptions it is given. The engine builds such peers behind a gate. The signalling channel
 * stores sent messages and routes messages fed by the test to the stored callback. The session API
 * answers from its fields. FakeGate ties them together: createPeerConnection and validateSession
 * wait on their gates while closed, so a test can hold either operation mid-flight and inspect the
 * state.
 */
#include "ViewerFakes.h"

#include "FakeRtc.h"

#include "core/ApiClient.h"

#include <QCoroSignal>

namespace kivo::test {

namespace {

// A capturer with no sources. Asking it for display media throws, so a test that reaches capture
// fails.
class NoCapturer final : public rtc::DesktopCapturer {
public:
    QCoro::Task<QList<rtc::CaptureSourcePtr>> getSources(QList<rtc::CaptureSourceKind>) override {
        co_return {};
    }
    QCoro::Task<bool> updateSources(QList<rtc::CaptureSourceKind>) override { co_return false; }
    QCoro::Task<rtc::MediaStreamPtr> getDisplayMedia(QJsonObject) override {
        throw rtc::RtcError(QStringLiteral("no capture in the viewer fakes"));
        // This co_return makes the function a coroutine, so the throw above is stored in the task
        // and surfaces when the task is awaited.
        co_return rtc::MediaStreamPtr();
    }
};

} // namespace

// Track ids come from the stream id: "s1" gives "s1-v" and, with audio, "s1-a". The video track is
// always first.
FakeViewerStream::FakeViewerStream(QString id, bool withAudio) : m_id(std::move(id)) {
    m_tracks.append(
        std::make_shared<FakeViewerTrack>(m_id + QStringLiteral("-v"), QStringLiteral("video")));
    if (withAudio) {
        m_tracks.append(std::make_shared<FakeViewerTrack>(m_id + QStringLiteral("-a"),
                                                          QStringLiteral("audio")));
    }
}

rtc::DataChannelPtr FakeViewerPeer::createDataChannel(const QString& label,
                                                      const rtc::DataChannelInit&) {
    // Each call returns a new channel that is not opened here, logged as
    // "createDataChannel:<label>".
    calls.append(QStringLiteral("createDataChannel:") + label);
    return std::make_shared<FakeDataChannel>(label);
}

QCoro::Task<rtc::RtpSenderPtr> FakeViewerPeer::addTrack(rtc::MediaStreamTrackPtr,
                                                        rtc::MediaStreamPtr) {
    calls.append(QStringLiteral("addTrack"));
    // Hands back a null sender; removeTrack accepts anything and logs nothing.
    co_return rtc::RtpSenderPtr();
}

QCoro::Task<> FakeViewerPeer::removeTrack(rtc::RtpSenderPtr) {
    co_return;
}

QCoro::Task<rtc::SessionDescription> FakeViewerPeer::createOffer() {
    calls.append(QStringLiteral("createOffer"));
    co_return rtc::SessionDescription{rtc::SdpType::Offer, QStringLiteral("fake-offer")};
}

QCoro::Task<rtc::SessionDescription> FakeViewerPeer::createAnswer() {
    calls.append(QStringLiteral("createAnswer"));
    // The call is logged before the closed check, so calls shows the attempt even when it throws.
    if (closed) {
        throw rtc::RtcError(QStringLiteral("closed"));
    }
    // A remote description must already be set, because value() throws otherwise. For example,
    // remote "fake-offer" yields "answer-to:fake-offer".
    co_return rtc::SessionDescription{rtc::SdpType::Answer,
                                      QStringLiteral("answer-to:") + m_remote.value().sdp};
}

QCoro::Task<> FakeViewerPeer::setLocalDescription(rtc::SessionDescription description) {
    calls.append(QStringLiteral("setLocalDescription:") + description.sdp);
    m_local = description;
    co_return;
}

QCoro::Task<> FakeViewerPeer::setRemoteDescription(rtc::SessionDescription description) {
    // Logged before any hold, so a test sees the call arrive while it is still pending.
    calls.append(QStringLiteral("setRemoteDescription:") + description.sdp);
    if (holdRemoteDescription) {
        // If the peer is destroyed while waiting for released, the call throws instead of touching
        // its members.
        QPointer self(this);
        co_await qCoro(this, &FakeViewerPeer::released);
        if (!self) {
            throw rtc::RtcError(QStringLiteral("destroyed"));
        }
    }
    // The failure is checked after the hold, so a held call can still fail after release. On
    // failure m_remote keeps its previous value.
    if (failRemoteDescription) {
        throw rtc::RtcError(QStringLiteral("bad sdp"));
    }
    m_remote = description;
}

QCoro::Task<> FakeViewerPeer::addIceCandidate(rtc::IceCandidate candidate) {
    // Candidates before any remote description are refused first. After that, text not starting
    // with "candidate:" is refused, and only accepted candidates reach addedCandidates.
    if (!m_remote) {
        throw rtc::RtcError(QStringLiteral("no remote description"));
    }
    if (!candidate.candidate.startsWith(QLatin1String("candidate:"))) {
        throw rtc::RtcError(QStringLiteral("candidate refused"));
    }
    addedCandidates.append(candidate);
    co_return;
}

QCoro::Task<> FakeViewerPeer::close() {
    calls.append(QStringLiteral("close"));
    // Only createAnswer consults this flag; the other calls keep working after close.
    closed = true;
    co_return;
}

std::shared_ptr<FakeDataChannel> FakeViewerPeer::arriveChannel(const QString& label, bool open) {
    auto channel = std::make_shared<FakeDataChannel>(label);
    if (open) {
        channel->open();
    }
    // Listeners connected directly run before this returns, and the test gets the same channel
    // back to drive it.
    Q_EMIT dataChannel(channel);
    return channel;
}

FakeViewerEngine::FakeViewerEngine() : m_capturer(std::make_unique<NoCapturer>()) {}

std::unique_ptr<rtc::MediaRecorder> FakeViewerEngine::createMediaRecorder() {
    auto recorder = std::make_unique<FakeMediaRecorder>();
    // Every recorder counts into the engine's recorderStops, so the engine must outlive the
    // recorders it made.
    recorder->stopCounter = &recorderStops;
    return recorder;
}
FakeViewerEngine::~FakeViewerEngine() = default;

QCoro::Task<rtc::PeerConnectionPtr>
FakeViewerEngine::createPeerConnection(rtc::RtcConfiguration configuration) {
    // The gate is passed first, so failCreate is only checked once the test opens it.
    co_await peerGate.pass();
    if (failCreate) {
        throw rtc::RtcError(QStringLiteral("no peer"));
    }
    auto peer = std::make_unique<FakeViewerPeer>(std::move(configuration));
    // peers keeps a guarded non-owning pointer; ownership leaves with the returned peer.
    peers.append(peer.get());
    co_return peer;
}

rtc::DesktopCapturer& FakeViewerEngine::desktopCapturer() {
    return *m_capturer;
}

std::unique_ptr<rtc::VideoRenderer> FakeViewerEngine::createVideoRenderer() {
    // A custom factory takes precedence and leaves renderer as it was.
    if (makeRenderer) {
        return makeRenderer();
    }
    auto made = std::make_unique<FakeViewerRenderer>();
    renderer = made.get();
    return made;
}

QCoro::Task<> FakeViewerSignaling::connect(QString sessionId, QString role,
                                           MessageCallback onMessage, ErrorCallback onError) {
    // Counts and ids are recorded before the failure check, so a failed connect still shows up.
    ++connectCount;
    this->sessionId = sessionId;
    this->role = role;
    m_onError = std::move(onError);
    if (failConnect) {
        // On failure the error callback is stored and called before the throw, but the message
        // callback is never stored, so deliver drops everything afterwards.
        m_onError(*failConnect);
        throw SignalingError(failConnect->toStdString());
    }
    m_onMessage = std::move(onMessage);
    m_open = true;
    co_return;
}

void FakeViewerSignaling::deliver(const QJsonObject& message) {
    // Before connect or after close, messages are dropped without a trace.
    if (!m_onMessage) {
        return;
    }
    try {
        m_onMessage(message);
    } catch (const std::exception&) {
        // the real frame handler logs a parse error and drops the frame
    }
}

QStringList FakeViewerSignaling::sentTypes() const {
    QStringList types;
    for (const WireJson& message : sent) {
        // A message with no type contributes an empty string, which keeps the list aligned with
        // sent.
        types.append(QString::fromStdString(message.value("type", std::string())));
    }
    return types;
}

WireJson FakeViewerSignaling::lastSent(const QString& type) const {
    // The search runs from the newest message, so repeated types give the latest one.
    for (auto it = sent.crbegin(); it != sent.crend(); ++it) {
        if (QString::fromStdString(it->value("type", std::string())) == type) {
            return *it;
        }
    }
    return nullptr;
}

QCoro::Task<> FakeGate::pass() {
    // An open gate lets callers through without suspending. One open() resumes every caller
    // waiting on it.
    if (closed) {
        co_await qCoro(this, &FakeGate::opened);
    }
}

// The private constructor hands the base class a reference to the new ApiClient, and m_client
// keeps that client alive as long as the fake.
FakeViewerApi::FakeViewerApi() : FakeViewerApi(std::make_unique<ApiClient>()) {}
FakeViewerApi::~FakeViewerApi() = default;

QCoro::Task<SessionValidation> FakeViewerApi::validateSession(QString code, QString password) {
    // The call is recorded before the gate, so a test can check the code and password while
    // validation is held.
    validateCalls.append({code, password});
    co_await validationGate.pass();
    if (failValidation) {
        // The hook runs after the gate. If it returns without throwing, validation is still
        // returned.
        failValidation();
    }
    co_return validation;
}

QCoro::Task<IceServerConfig> FakeViewerApi::fetchIceConfig() {
    ++iceCalls;
    IceServerConfig config;
    // One STUN entry at a loopback address, with the other two fields left empty.
    config.iceServers.append(IceServerEntry{QJsonValue(QStringLiteral("stun:127.0.0.1:3478")),
                                            std::nullopt, std::nullopt});
    co_return config;
}

} // namespace kivo::test
