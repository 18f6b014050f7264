#pragma once

// Fakes for the viewer controller's tests: a WebRTC engine whose peer connections record
// what the controller does and let the test emit their events, a signalling channel that
// records sent messages and lets the test feed incoming ones, and a session API with
// scripted answers.

#include "FakeDataChannel.h"

#include "core/ApiClient.h"
#include "remote/RemoteSessionApi.h"
#include "remote/SignalingChannel.h"
#include "rtc/RtcEngine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kivo::test {

class FakeViewerTrack final : public rtc::MediaStreamTrack {
    Q_OBJECT
public:
    FakeViewerTrack(QString id, QString kind) : m_id(std::move(id)), m_kind(std::move(kind)) {}
    QString id() const override { return m_id; }
    QString kind() const override { return m_kind; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    bool ended() const override { return m_ended; }
    void stop() override { m_ended = true; }

private:
    QString m_id;
    QString m_kind;
    bool m_enabled = true;
    bool m_ended = false;
};

class FakeViewerStream final : public rtc::MediaStream {
    Q_OBJECT
public:
    explicit FakeViewerStream(QString id, bool withAudio = false);
    QString id() const override { return m_id; }
    QList<rtc::MediaStreamTrackPtr> getTracks() const override { return m_tracks; }
    void dispose() override {}

private:
    QString m_id;
    QList<rtc::MediaStreamTrackPtr> m_tracks;
};

class FakeViewerRenderer final : public rtc::VideoRenderer {
    Q_OBJECT
public:
    void setSource(rtc::MediaStreamPtr stream) override {
        m_source = std::move(stream);
        sources.append(m_source);
    }
    rtc::MediaStreamPtr source() const override { return m_source; }
    QImage currentFrame() const override { return frame; }
    quint64 framesReceived() const override { return frame.isNull() ? 0 : 1; }

    QList<rtc::MediaStreamPtr> sources; // every setSource, nullptr for a detach
    QImage frame;

private:
    rtc::MediaStreamPtr m_source;
};

// Records every call. setRemoteDescription can be held until release() so a test can
// deliver candidates while the offer is being applied.
class FakeViewerPeer final : public rtc::PeerConnection {
    Q_OBJECT
public:
    explicit FakeViewerPeer(rtc::RtcConfiguration configuration)
        : configuration(std::move(configuration)) {}

    rtc::DataChannelPtr createDataChannel(const QString& label,
                                          const rtc::DataChannelInit&) override;
    QCoro::Task<rtc::RtpSenderPtr> addTrack(rtc::MediaStreamTrackPtr, rtc::MediaStreamPtr) override;
    QCoro::Task<> removeTrack(rtc::RtpSenderPtr) override;
    QList<rtc::RtpSenderPtr> getSenders() const override { return {}; }
    QCoro::Task<rtc::SessionDescription> createOffer() override;
    QCoro::Task<rtc::SessionDescription> createAnswer() override;
    QCoro::Task<> setLocalDescription(rtc::SessionDescription description) override;
    QCoro::Task<> setRemoteDescription(rtc::SessionDescription description) override;
    std::optional<rtc::SessionDescription> localDescription() const override { return m_local; }
    std::optional<rtc::SessionDescription> remoteDescription() const override { return m_remote; }
    QCoro::Task<> addIceCandidate(rtc::IceCandidate candidate) override;
    rtc::IceConnectionState iceConnectionState() const override { return m_ice; }
    QCoro::Task<> close() override;

    // Test controls.
    void setIceState(rtc::IceConnectionState state) {
        m_ice = state;
        Q_EMIT iceConnectionStateChanged(state);
    }
    void release() { Q_EMIT released(); }
    // A host channel arriving, already open when `open`.
    std::shared_ptr<FakeDataChannel> arriveChannel(const QString& label, bool open = true);

    rtc::RtcConfiguration configuration;
    bool holdRemoteDescription = false;
    bool failRemoteDescription = false;
    QList<rtc::IceCandidate> addedCandidates;
    QStringList calls;
    bool closed = false;

Q_SIGNALS:
    void released();

private:
    std::optional<rtc::SessionDescription> m_local;
    std::optional<rtc::SessionDescription> m_remote;
    rtc::IceConnectionState m_ice = rtc::IceConnectionState::New;
};

// A point where a fake operation waits until the test opens it.
class FakeGate : public QObject {
    Q_OBJECT
public:
    bool closed = false;
    void open() {
        closed = false;
        Q_EMIT opened();
    }
    QCoro::Task<> pass();
Q_SIGNALS:
    void opened();
};

class FakeViewerEngine final : public rtc::RtcEngine {
public:
    FakeViewerEngine();
    ~FakeViewerEngine() override;
    QCoro::Task<rtc::PeerConnectionPtr>
    createPeerConnection(rtc::RtcConfiguration configuration) override;
    rtc::DesktopCapturer& desktopCapturer() override;
    std::unique_ptr<rtc::VideoRenderer> createVideoRenderer() override;
    std::unique_ptr<rtc::MediaRecorder> createMediaRecorder() override;

    FakeViewerPeer* lastPeer() const { return peers.isEmpty() ? nullptr : peers.last().data(); }

    QList<QPointer<FakeViewerPeer>> peers;
    QPointer<FakeViewerRenderer> renderer;
    // When set, the renderer the controller gets in place of the fake (`renderer` stays null).
    std::function<std::unique_ptr<rtc::VideoRenderer>()> makeRenderer;
    bool failCreate = false;
    int recorderStops = 0; // stops of every recorder made, also those already gone
    // Held closed, a peer connection is being built until the test opens it.
    FakeGate peerGate;

private:
    std::unique_ptr<rtc::DesktopCapturer> m_capturer;
};

class FakeViewerSignaling final : public SignalingChannel {
public:
    QCoro::Task<> connect(QString sessionId, QString role, MessageCallback onMessage,
                          ErrorCallback onError) override;
    void send(const WireJson& message) override { sent.append(message); }
    QCoro::Task<> close() override {
        ++closeCount;
        m_open = false;
        m_onMessage = {};
        co_return;
    }

    // Feeds one incoming message as the frame handler would (a throwing handler is caught
    // and the message dropped, like the real channel's parse-error path).
    void deliver(const QJsonObject& message);
    void deliverJson(const char* json) {
        deliver(QJsonDocument::fromJson(QByteArray(json)).object());
    }
    void failStream(const QString& error) {
        if (m_onError) {
            m_onError(error);
        }
    }
    bool open() const { return m_open; }
    bool isConnected() const override { return m_open; }
    // The relay drops the socket: nothing more arrives, and the owner is not told.
    void relayGone() { m_open = false; }
    QStringList sentTypes() const;
    // The last sent message of a type, null when none.
    WireJson lastSent(const QString& type) const;

    QList<WireJson> sent;
    QString sessionId;
    QString role;
    int connectCount = 0;
    int closeCount = 0;
    std::optional<QString> failConnect;

private:
    bool m_open = false;
    MessageCallback m_onMessage;
    ErrorCallback m_onError;
};

class FakeViewerApi final : public RemoteSessionApi {
public:
    FakeViewerApi();
    ~FakeViewerApi() override;
    QCoro::Task<SessionValidation> validateSession(QString code, QString password) override;
    QCoro::Task<IceServerConfig> fetchIceConfig() override;

    // Each call returns `validation`; `failValidation`, when set, runs first and may throw.
    SessionValidation validation{QStringLiteral("sess-1"), true};
    std::function<void()> failValidation;
    QList<QPair<QString, QString>> validateCalls;
    FakeGate validationGate;
    int iceCalls = 0;

private:
    explicit FakeViewerApi(std::unique_ptr<ApiClient> client)
        : RemoteSessionApi(*client), m_client(std::move(client)) {}
    std::unique_ptr<ApiClient> m_client;
};

} // namespace kivo::test
