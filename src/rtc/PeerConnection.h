#pragma once

#include "rtc/DataChannel.h"
#include "rtc/MediaStream.h"
#include "rtc/RtcTypes.h"
#include "rtc/RtpSender.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace kivo::rtc {

using DataChannelPtr = std::shared_ptr<DataChannel>;

struct TrackEvent {
    MediaStreamTrackPtr track;
    QList<MediaStreamPtr> streams;
};

// A WebRTC peer connection shaped like the W3C RTCPeerConnection. Every signal is emitted
// on the Qt thread. Asynchronous operations throw RtcError when they fail, and when the
// connection is closed or destroyed while they wait.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Throws RtcError once the connection is closed.
    virtual DataChannelPtr createDataChannel(const QString& label, const DataChannelInit& init) = 0;
    virtual QCoro::Task<RtpSenderPtr> addTrack(MediaStreamTrackPtr track,
                                               MediaStreamPtr stream) = 0;
    virtual QCoro::Task<> removeTrack(RtpSenderPtr sender) = 0;
    virtual QList<RtpSenderPtr> getSenders() const = 0;

    virtual QCoro::Task<SessionDescription> createOffer() = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<> setRemoteDescription(SessionDescription description) = 0;
    virtual std::optional<SessionDescription> localDescription() const = 0;
    virtual std::optional<SessionDescription> remoteDescription() const = 0;
    // Refuses a text without the "candidate:" prefix, a malformed candidate, one that names
    // no media section of the remote description, and any candidate before it is set.
    virtual QCoro::Task<> addIceCandidate(IceCandidate candidate) = 0;

    virtual IceConnectionState iceConnectionState() const = 0;
    // Closes the channels and stops the transport; the other side sees its channels close.
    virtual QCoro::Task<> close() = 0;

Q_SIGNALS:
    void iceCandidate(const kivo::rtc::IceCandidate& candidate);
    void iceConnectionStateChanged(kivo::rtc::IceConnectionState state);
    // A channel the other side opened. It is announced before it reports opened(), so
    // handlers connected in the slot see the opening.
    void dataChannel(const kivo::rtc::DataChannelPtr& channel);
    // A remote track with the stream it belongs to.
    void track(const kivo::rtc::TrackEvent& event);
};

using PeerConnectionPtr = std::unique_ptr<PeerConnection>;

} // namespace kivo::rtc
