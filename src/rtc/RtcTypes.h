#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace kivo::rtc {

// A failed WebRTC operation (the W3C API's rejected promise). The message is fit to show.
class RtcError : public std::runtime_error {
public:
    explicit RtcError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// One STUN or TURN server. urls are kept as given ("stun:host:port", "turn:host?transport=tcp").
struct IceServer {
    QStringList urls;
    QString username;
    QString credential;
};

// What a peer connection is built from. The session layer converts the server's ICE answer
// into this; everything else keeps the engine's defaults.
struct RtcConfiguration {
    QList<IceServer> iceServers;
};

enum class SdpType { Offer, Answer };

struct SessionDescription {
    SdpType type = SdpType::Offer;
    QString sdp;
};

QString sdpTypeName(SdpType type); // "offer" / "answer"

struct IceCandidate {
    QString candidate; // "candidate:..." as in an SDP a= line, without "a="
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
};

enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };

QString iceConnectionStateName(IceConnectionState state); // "new", "checking", ...

// Options of a data channel. A retransmission or lifetime limit reaches the transport only
// when it is greater than 0; the id is used only for a negotiated channel.
struct DataChannelInit {
    bool ordered = true;
    std::optional<int> maxRetransmits;
    std::optional<int> maxPacketLifeTime;
    QString protocol;
    bool negotiated = false;
    std::optional<int> id;
};

} // namespace kivo::rtc
