#pragma once

#include "FakeDataChannel.h"

#include "rtc/DesktopCapturer.h"
#include "rtc/MediaRecorder.h"
#include "rtc/PeerConnection.h"
#include "rtc/RtcEngine.h"
#include "rtc/RtpSender.h"
#include "rtc/VideoRenderer.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

// In-memory WebRTC objects for controller tests: every call is recorded, every failure can
// be switched on, and any asynchronous step can be held at a Gate until the test opens it.
namespace kivo::test {

// Holds the coroutines that wait on it while closed. Closed gates are opened by the test;
// an open gate lets every waiter through at once.
class Gate {
public:
    void close() { m_open = false; }
    void open();
    bool isOpen() const { return m_open; }
    int waiting() const { return static_cast<int>(m_waiters.size()); }

    struct Awaiter {
        Gate* gate;
        bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> h) { gate->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }

private:
    bool m_open = true;
    std::vector<std::coroutine_handle<>> m_waiters;
};

class FakeTrack final : public rtc::MediaStreamTrack {
    Q_OBJECT
public:
    FakeTrack(QString id, QString kind) : m_id(std::move(id)), m_kind(std::move(kind)) {}
    QString id() const override { return m_id; }
    QString kind() const override { return m_kind; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    bool ended() const override { return m_stopped; }
    void stop() override;

    int stopCount = 0;

private:
    QString m_id;
    QString m_kind;
    bool m_enabled = true;
    bool m_stopped = false;
};

class FakeMediaStream final : public rtc::MediaStream {
    Q_OBJECT
public:
    explicit FakeMediaStream(QString id, QList<rtc::MediaStreamTrackPtr> tracks = {})
        : m_id(std::move(id)), m_tracks(std::move(tracks)) {}
    QString id() const override { return m_id; }
    QList<rtc::MediaStreamTrackPtr> getTracks() const override { return m_tracks; }
    void dispose() override;

    bool disposed = false;
    // A stream with one video track.
    static std::shared_ptr<FakeMediaStream> withVideo(const QString& id);

private:
    QString m_id;
    QList<rtc::MediaStreamTrackPtr> m_tracks;
};

class FakeRtpSender final : public rtc::RtpSender {
    Q_OBJECT
public:
    explicit FakeRtpSender(rtc::MediaStreamTrackPtr track) : m_track(std::move(track)) {}
    rtc::MediaStreamTrackPtr track() const override { return m_track; }
    rtc::RtpParameters getParameters() const override { return parameters; }
    QCoro::Task<> setParameters(rtc::RtpParameters p) override;

    void detach() { m_track.reset(); }

    rtc::RtpParameters parameters;
    int setParametersCount = 0;
    bool failSetParameters = false;

private:
    rtc::MediaStreamTrackPtr m_track;
};

class FakePeerConnection final : public rtc::PeerConnection {
    Q_OBJECT
public:
    explicit FakePeerConnection(rtc::RtcConfiguration configuration)
        : configuration(std::move(configuration)) {}
    ~FakePeerConnection() override;

    rtc::DataChannelPtr createDataChannel(const QString& label,
                                          const rtc::DataChannelInit& init) override;
    QCoro::Task<rtc::RtpSenderPtr> addTrack(rtc::MediaStreamTrackPtr track,
                                            rtc::MediaStreamPtr stream) override;
    QCoro::Task<> removeTrack(rtc::RtpSenderPtr sender) override;
    QList<rtc::RtpSenderPtr> getSenders() const override { return m_senders; }
    QCoro::Task<rtc::SessionDescription> createOffer() override;
    QCoro::Task<rtc::SessionDescription> createAnswer() override;
    QCoro::Task<> setLocalDescription(rtc::SessionDescription description) override;
    QCoro::Task<> setRemoteDescription(rtc::SessionDescription description) override;
    std::optional<rtc::SessionDescription> localDescription() const override { return m_local; }
    std::optional<rtc::SessionDescription> remoteDescription() const override { return m_remote; }
    QCoro::Task<> addIceCandidate(rtc::IceCandidate candidate) override;
    rtc::IceConnectionState iceConnectionState() const override { return m_iceState; }
    QCoro::Task<> close() override;

    // Test controls.
    void setIceState(rtc::IceConnectionState state);
    void emitLocalCandidate(const rtc::IceCandidate& candidate) { Q_EMIT iceCandidate(candidate); }
    // A channel the remote side opened (viewer tests).
    std::shared_ptr<FakeDataChannel> announceRemoteChannel(const QString& label);
    void emitTrack(const rtc::TrackEvent& event) { Q_EMIT track(event); }
    FakeDataChannel* channel(const QString& label) const;

    rtc::RtcConfiguration configuration;
    struct CreatedChannel {
        QString label;
        rtc::DataChannelInit init;
        std::shared_ptr<FakeDataChannel> channel;
    };
    QList<CreatedChannel> createdChannels;
    QList<rtc::MediaStreamPtr> addedStreams;
    QList<rtc::RtpSenderPtr> removedSenders;
    QList<rtc::IceCandidate> addedCandidates;
    QStringList operations; // "addTrack", "createOffer", "setLocal:offer", ...
    bool closed = false;
    int offersCreated = 0;

    // Failures (each throws RtcError) and holds.
    bool failCreateOffer = false;
    bool failSetRemote = false;
    bool failAddCandidate = false;
    bool failAddTrack = false;
    Gate addTrackGate;
    Gate remoteDescriptionGate;
    Gate closeGate;

private:
    // Operations still waiting at a gate when the connection is destroyed fail, as the
    // engine's do.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QList<rtc::RtpSenderPtr> m_senders;
    std::optional<rtc::SessionDescription> m_local;
    std::optional<rtc::SessionDescription> m_remote;
    rtc::IceConnectionState m_iceState = rtc::IceConnectionState::New;
};

class FakeDesktopCapturer final : public rtc::DesktopCapturer {
    Q_OBJECT
public:
    QCoro::Task<QList<rtc::CaptureSourcePtr>>
    getSources(QList<rtc::CaptureSourceKind> kinds) override;
    QCoro::Task<bool> updateSources(QList<rtc::CaptureSourceKind> kinds) override;
    QCoro::Task<rtc::MediaStreamPtr> getDisplayMedia(QJsonObject constraints) override;

    // Test controls: what the desktop holds, and the capturer's events.
    rtc::CaptureSourcePtr addSource(const QString& id, const QString& name,
                                    rtc::CaptureSourceKind kind, bool announce = false);
    void removeSource(const QString& id, bool announce = true);

    QList<rtc::CaptureSourcePtr> sources;
    QList<QList<rtc::CaptureSourceKind>> getSourcesCalls;
    QList<QList<rtc::CaptureSourceKind>> updateSourcesCalls;
    QList<QJsonObject> captureConstraints;
    QList<std::shared_ptr<FakeMediaStream>> streams; // every capture opened
    bool failGetSources = false;
    bool failCapture = false;
    Gate getSourcesGate;
    Gate captureGate;
};

class FakeMediaRecorder final : public rtc::MediaRecorder {
    Q_OBJECT
public:
    QCoro::Task<> start(QString path, rtc::MediaStreamTrackPtr video,
                        rtc::MediaStreamTrackPtr audio) override;
    QCoro::Task<> stop() override;
    bool isRecording() const override { return m_recording; }

    QString path;
    int stopCount = 0;
    // Every start: whether it had a video track and an audio input.
    QList<QPair<bool, bool>> starts;
    // The first this many starts are refused; a stop can be made to fail.
    int failForms = 0;
    bool failStop = false;
    Gate* startGate = nullptr;  // set: every start waits here
    int* stopCounter = nullptr; // outlives the recorder

private:
    bool m_recording = false;
};

class FakeVideoRenderer final : public rtc::VideoRenderer {
    Q_OBJECT
public:
    void setSource(rtc::MediaStreamPtr stream) override { m_source = std::move(stream); }
    rtc::MediaStreamPtr source() const override { return m_source; }
    QImage currentFrame() const override { return frame; }
    quint64 framesReceived() const override { return frames; }
    void deliver(const QImage& image);

    QImage frame;
    quint64 frames = 0;

private:
    rtc::MediaStreamPtr m_source;
};

class FakeRtcEngine final : public rtc::RtcEngine {
public:
    QCoro::Task<rtc::PeerConnectionPtr>
    createPeerConnection(rtc::RtcConfiguration configuration) override;
    rtc::DesktopCapturer& desktopCapturer() override { return capturer; }
    std::unique_ptr<rtc::VideoRenderer> createVideoRenderer() override;
    std::unique_ptr<rtc::MediaRecorder> createMediaRecorder() override;

    // The connections made so far (null once the owner destroyed one).
    FakePeerConnection* connection(int index = -1) const;
    int connectionCount() const { return static_cast<int>(connections.size()); }

    FakeDesktopCapturer capturer;
    QList<QPointer<FakePeerConnection>> connections;
    QList<rtc::RtcConfiguration> configurations;
    QList<QPointer<FakeVideoRenderer>> renderers;
    QList<QPointer<FakeMediaRecorder>> recorders;
    // Settings of the recorders made from now on.
    int failRecorderForms = 0;
    bool holdRecorderStart = false;
    Gate recorderStartGate;
    int recorderStops = 0; // stops of every recorder, also those already gone
    bool failCreate = false;
    // New connections start with their addTrack gate closed.
    bool holdNewTracks = false;
    Gate createGate;
};

} // namespace kivo::test
