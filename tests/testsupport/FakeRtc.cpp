/*
 * Behaviour of the WebRTC fakes. Most operations first append to a call log, then may wait at a
 * Gate, and only then check their fail flag or the closed state and throw RtcError. Checks made
 * after a gate therefore see flags the test sets while the call is held. A shared alive flag lets
 * the connection's held coroutines, resumed by its destructor, tell that it is gone. The engine
 * hands ownership of what it creates to the caller and keeps QPointer lists so tests can inspect
 * those objects while they live.
 */
#include "FakeRtc.h"

#include "rtc/RtcTypes.h"

namespace kivo::test {

void Gate::open() {
    m_open = true;
    // The waiters are moved out before any of them resumes. A resumed coroutine that closes the
    // gate and waits again is then queued for the next open instead of growing the vector being
    // walked. Resumption happens synchronously, in arrival order.
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
    for (std::coroutine_handle<> h : waiters) {
        h.resume();
    }
}

void FakeTrack::stop() {
    // stopCount counts every call, but endedChanged is emitted only on the first.
    ++stopCount;
    if (!m_stopped) {
        m_stopped = true;
        Q_EMIT endedChanged();
    }
}

void FakeMediaStream::dispose() {
    for (const rtc::MediaStreamTrackPtr& track : m_tracks) {
        // Tracks that have already ended are skipped, so disposing adds no stop to them.
        if (!track->ended()) {
            track->stop();
        }
    }
    disposed = true;
}

std::shared_ptr<FakeMediaStream> FakeMediaStream::withVideo(const QString& id) {
    // For example, id "capture-1" gives a stream with one track "capture-1-video".
    return std::make_shared<FakeMediaStream>(
        id, QList<rtc::MediaStreamTrackPtr>{std::make_shared<FakeTrack>(
                id + QStringLiteral("-video"), QStringLiteral("video"))});
}

QCoro::Task<> FakeRtpSender::setParameters(rtc::RtpParameters p) {
    // The counter goes up before the checks, so a refused call is still counted. A sender detached
    // by removeTrack has no track and refuses every later call. The thrown error reaches whoever
    // awaits the task.
    ++setParametersCount;
    if (failSetParameters || !m_track) {
        throw rtc::RtcError(QStringLiteral("parameters refused"));
    }
    parameters = std::move(p);
    co_return;
}

// ---- peer connection --------------------------------------------------------------------

FakePeerConnection::~FakePeerConnection() {
    *m_alive = false;
    // The flag is cleared before the gates open. Held addTrack and setRemoteDescription calls then
    // throw "connection destroyed", and a held close returns.
    addTrackGate.open();
    remoteDescriptionGate.open();
    closeGate.open();
}

namespace {
void throwIfDestroyed(const std::shared_ptr<bool>& alive) {
    if (!*alive) {
        throw rtc::RtcError(QStringLiteral("connection destroyed"));
    }
}
} // namespace

rtc::DataChannelPtr FakePeerConnection::createDataChannel(const QString& label,
                                                          const rtc::DataChannelInit& init) {
    if (closed) {
        throw rtc::RtcError(QStringLiteral("connection closed"));
    }
    auto channel = std::make_shared<FakeDataChannel>(label);
    createdChannels.append({label, init, channel});
    operations.append(QStringLiteral("createDataChannel:") + label);
    return channel;
}

QCoro::Task<rtc::RtpSenderPtr> FakePeerConnection::addTrack(rtc::MediaStreamTrackPtr track,
                                                            rtc::MediaStreamPtr stream) {
    operations.append(QStringLiteral("addTrack"));
    // The coroutine keeps its own copy of the flag because after destruction the member m_alive no
    // longer exists.
    const std::shared_ptr<bool> alive = m_alive;
    co_await addTrackGate.wait();
    throwIfDestroyed(alive);
    if (failAddTrack || closed) {
        throw rtc::RtcError(QStringLiteral("addTrack refused"));
    }
    auto sender = std::make_shared<FakeRtpSender>(track);
    m_senders.append(sender);
    addedStreams.append(stream);
    co_return sender;
}

QCoro::Task<> FakePeerConnection::removeTrack(rtc::RtpSenderPtr sender) {
    operations.append(QStringLiteral("removeTrack"));
    // Removal never fails. An unknown sender is still logged as removed.
    m_senders.removeAll(sender);
    removedSenders.append(sender);
    if (auto* fake = dynamic_cast<FakeRtpSender*>(sender.get())) {
        fake->detach();
    }
    co_return;
}

QCoro::Task<rtc::SessionDescription> FakePeerConnection::createOffer() {
    operations.append(QStringLiteral("createOffer"));
    if (failCreateOffer || closed) {
        throw rtc::RtcError(QStringLiteral("createOffer failed"));
    }
    // The counter grows only on success, so the offers are numbered 1, 2, ... with no gaps.
    ++offersCreated;
    co_return rtc::SessionDescription{rtc::SdpType::Offer,
                                      QStringLiteral("v=0 fake-offer-%1").arg(offersCreated)};
}

QCoro::Task<rtc::SessionDescription> FakePeerConnection::createAnswer() {
    operations.append(QStringLiteral("createAnswer"));
    // An answer needs a remote description, which is stored only after setRemoteDescription passes
    // its gate.
    if (closed || !m_remote) {
        throw rtc::RtcError(QStringLiteral("createAnswer failed"));
    }
    co_return rtc::SessionDescription{rtc::SdpType::Answer, QStringLiteral("v=0 fake-answer")};
}

QCoro::Task<> FakePeerConnection::setLocalDescription(rtc::SessionDescription description) {
    operations.append(QStringLiteral("setLocal:") + rtc::sdpTypeName(description.type));
    if (closed) {
        throw rtc::RtcError(QStringLiteral("connection closed"));
    }
    m_local = description;
    co_return;
}

QCoro::Task<> FakePeerConnection::setRemoteDescription(rtc::SessionDescription description) {
    operations.append(QStringLiteral("setRemote:") + rtc::sdpTypeName(description.type));
    const std::shared_ptr<bool> alive = m_alive;
    co_await remoteDescriptionGate.wait();
    throwIfDestroyed(alive);
    if (failSetRemote || closed) {
        throw rtc::RtcError(QStringLiteral("setRemoteDescription refused"));
    }
    m_remote = description;
}

QCoro::Task<> FakePeerConnection::addIceCandidate(rtc::IceCandidate candidate) {
    // A candidate is accepted only once a remote description is set and its text starts with
    // "candidate:".
    if (failAddCandidate || closed || !m_remote ||
        !candidate.candidate.startsWith(QLatin1String("candidate:"))) {
        throw rtc::RtcError(QStringLiteral("candidate refused"));
    }
    addedCandidates.append(candidate);
    co_return;
}

QCoro::Task<> FakePeerConnection::close() {
    operations.append(QStringLiteral("close"));
    const std::shared_ptr<bool> alive = m_alive;
    co_await closeGate.wait();
    // A connection destroyed while this call was held returns quietly instead of throwing.
    if (!*alive) {
        co_return;
    }
    // A second close does nothing, so channels are closed only once.
    if (closed) {
        co_return;
    }
    closed = true;
    // This also closes channels from announceRemoteChannel, because they are kept in the same
    // list.
    for (const CreatedChannel& created : createdChannels) {
        created.channel->close();
    }
    // The ICE state changes here without emitting iceConnectionStateChanged. Only setIceState
    // emits it.
    m_iceState = rtc::IceConnectionState::Closed;
}

void FakePeerConnection::setIceState(rtc::IceConnectionState state) {
    m_iceState = state;
    Q_EMIT iceConnectionStateChanged(state);
}

std::shared_ptr<FakeDataChannel> FakePeerConnection::announceRemoteChannel(const QString& label) {
    auto channel = std::make_shared<FakeDataChannel>(label);
    // The remote channel is stored with a default init, so channel(label) finds it and close()
    // closes it.
    createdChannels.append({label, rtc::DataChannelInit{}, channel});
    Q_EMIT dataChannel(channel);
    return channel;
}

FakeDataChannel* FakePeerConnection::channel(const QString& label) const {
    // When labels repeat, the earliest channel with that label is returned.
    for (const CreatedChannel& created : createdChannels) {
        if (created.label == label) {
            return created.channel.get();
        }
    }
    return nullptr;
}

// ---- capturer ---------------------------------------------------------------------------

QCoro::Task<QList<rtc::CaptureSourcePtr>>
FakeDesktopCapturer::getSources(QList<rtc::CaptureSourceKind> kinds) {
    // The call is recorded before the gate, so a held request is already visible to the test.
    getSourcesCalls.append(kinds);
    co_await getSourcesGate.wait();
    if (failGetSources) {
        throw rtc::RtcError(QStringLiteral("desktop cannot be read"));
    }
    QList<rtc::CaptureSourcePtr> out;
    for (const rtc::CaptureSourcePtr& source : sources) {
        // Only sources whose kind is among the requested kinds are returned.
        if (kinds.contains(source->kind())) {
            out.append(source);
        }
    }
    co_return out;
}

QCoro::Task<bool> FakeDesktopCapturer::updateSources(QList<rtc::CaptureSourceKind> kinds) {
    // A refresh never waits and always reports success.
    updateSourcesCalls.append(kinds);
    co_return true;
}

QCoro::Task<rtc::MediaStreamPtr> FakeDesktopCapturer::getDisplayMedia(QJsonObject constraints) {
    captureConstraints.append(constraints);
    co_await captureGate.wait();
    if (failCapture) {
        throw rtc::RtcError(QStringLiteral("capture refused"));
    }
    // Stream ids follow the count of captures so far: "capture-1", "capture-2", and so on.
    auto stream = FakeMediaStream::withVideo(QStringLiteral("capture-%1").arg(streams.size() + 1));
    streams.append(stream);
    co_return stream;
}

rtc::CaptureSourcePtr FakeDesktopCapturer::addSource(const QString& id, const QString& name,
                                                     rtc::CaptureSourceKind kind, bool announce) {
    auto source = std::make_shared<rtc::CaptureSource>(id, name, kind);
    sources.append(source);
    if (announce) {
        Q_EMIT sourceAdded(source);
    }
    return source;
}

void FakeDesktopCapturer::removeSource(const QString& id, bool announce) {
    // Only the first source with the id is removed. An unknown id does nothing.
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (sources[i]->id() == id) {
            const rtc::CaptureSourcePtr source = sources.takeAt(i);
            if (announce) {
                Q_EMIT sourceRemoved(source);
            }
            return;
        }
    }
}

// ---- recorder, renderer, engine ---------------------------------------------------------

QCoro::Task<> FakeMediaRecorder::start(QString p, rtc::MediaStreamTrackPtr video,
                                       rtc::MediaStreamTrackPtr audio) {
    // The tracks given are recorded before the gate and the checks, so refused starts appear in
    // the list too.
    starts.append({video != nullptr, audio != nullptr});
    if (startGate) {
        co_await startGate->wait();
    }
    // Starts are numbered from 1. With failForms = 2, starts 1 and 2 throw and start 3 goes on to
    // the checks below.
    if (int(starts.size()) <= failForms) {
        throw rtc::RtcError(QStringLiteral("recorder refused %1").arg(starts.size()));
    }
    // Starting without video, with an audio track, or while already recording is refused.
    if (!video || audio || m_recording) {
        throw rtc::RtcError(QStringLiteral("recorder refused"));
    }
    path = std::move(p);
    m_recording = true;
    co_return;
}

QCoro::Task<> FakeMediaRecorder::stop() {
    // The counters and the recording state change before failStop is checked, so a failed stop
    // still ends the recording.
    ++stopCount;
    if (stopCounter) {
        ++*stopCounter;
    }
    m_recording = false;
    if (failStop) {
        throw rtc::RtcError(QStringLiteral("stop failed"));
    }
    co_return;
}

void FakeVideoRenderer::deliver(const QImage& image) {
    // The size is compared with the previous frame, so the first frame of non-zero size emits
    // frameSizeChanged.
    const bool sizeChanged = image.size() != frame.size();
    frame = image;
    ++frames;
    if (sizeChanged) {
        Q_EMIT frameSizeChanged(image.size());
    }
    Q_EMIT frameReady(QRegion(image.rect()));
}

QCoro::Task<rtc::PeerConnectionPtr>
FakeRtcEngine::createPeerConnection(rtc::RtcConfiguration configuration) {
    // The configuration is recorded before the gate, even when creation then fails.
    configurations.append(configuration);
    co_await createGate.wait();
    if (failCreate) {
        throw rtc::RtcError(QStringLiteral("peer connection cannot be built"));
    }
    auto connection = std::make_unique<FakePeerConnection>(std::move(configuration));
    if (holdNewTracks) {
        // The connection's own addTrack gate is closed, so its addTrack calls wait until the test
        // opens it.
        connection->addTrackGate.close();
    }
    // Ownership goes to the caller. The QPointer becomes null once the caller destroys the
    // connection.
    connections.append(connection.get());
    co_return connection;
}

std::unique_ptr<rtc::VideoRenderer> FakeRtcEngine::createVideoRenderer() {
    auto renderer = std::make_unique<FakeVideoRenderer>();
    renderers.append(renderer.get());
    return renderer;
}

std::unique_ptr<rtc::MediaRecorder> FakeRtcEngine::createMediaRecorder() {
    auto recorder = std::make_unique<FakeMediaRecorder>();
    recorder->failForms = failRecorderForms;
    // The counter lives in the engine, so stops still count after the recorder is gone.
    recorder->stopCounter = &recorderStops;
    if (holdRecorderStart) {
        // Every new recorder shares this one gate, and making a recorder closes it again.
        recorderStartGate.close();
        recorder->startGate = &recorderStartGate;
    }
    recorders.append(recorder.get());
    return recorder;
}

FakePeerConnection* FakeRtcEngine::connection(int index) const {
    if (connections.isEmpty()) {
        return nullptr;
    }
    // A negative index counts from the end. With 3 connections, -1 gives index 2, and -4 gives -1,
    // which returns null.
    const qsizetype i = index < 0 ? connections.size() + index : index;
    return i >= 0 && i < connections.size() ? connections[i].data() : nullptr;
}

} // namespace kivo::test
