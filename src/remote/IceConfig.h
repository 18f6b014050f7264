#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include "rtc/RtcTypes.h"

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

// One entry of the peer connection's ICE server list. "urls" is one text or a list of
// texts, kept as the server sent it; username and credential only when non-empty.
struct IceServerEntry {
    QJsonValue urls;
    std::optional<QString> username;
    std::optional<QString> credential;

    bool operator==(const IceServerEntry&) const = default;
};

// The peer-connection configuration handed to the WebRTC engine unchanged.
struct IceServerConfig {
    QList<IceServerEntry> iceServers;

    // {"iceServers":[{"urls":...,"username":...,"credential":...}]}
    QJsonObject toJson() const;
    // Every url of every entry, in order (a text "urls" counts as a list of one).
    static QStringList urlsOf(const IceServerEntry& entry);
};

// A remote candidate held until the peer connection can take it.
struct PendingIceCandidate {
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;

    bool operator==(const PendingIceCandidate&) const = default;
};

// candidate + "|" + sdpMid + "|" + sdpMLineIndex, an absent part written as "null".
QString iceCandidateKey(const PendingIceCandidate& candidate);

// Holds back remote candidates until the remote description is applied and adds each
// distinct candidate once. Both session controllers own one; the peer connection's add
// operation comes in as a callback, so the buffer knows nothing of the engine.
//
// State lives behind a shared pointer: an addition still in flight when the owner goes
// away finishes against that state instead of a dead object.
class IceCandidateBuffer {
public:
    // Adds one candidate to the peer connection; throws when the engine refuses it.
    using AddCandidate = std::function<QCoro::Task<>(const PendingIceCandidate&)>;

    IceCandidateBuffer();

    // Steps 2-4 of adding a remote candidate: drop an applied one, add at once when the
    // remote description is in place, else queue it once per key. An engine refusal
    // propagates and leaves the key unrecorded, so the same candidate is tried again.
    QCoro::Task<> add(PendingIceCandidate candidate, AddCandidate addToPeer);
    // Marks the remote description applied and adds the queued candidates in arrival order;
    // a candidate the engine refuses is logged and skipped, its key left unrecorded.
    QCoro::Task<> flush(AddCandidate addToPeer);
    // A new offer or a new connection attempt: forget everything.
    void reset();

    bool remoteDescriptionApplied() const { return m_state->remoteApplied; }
    void setRemoteDescriptionApplied(bool applied) { m_state->remoteApplied = applied; }
    int queuedCount() const { return static_cast<int>(m_state->queued.size()); }
    bool isApplied(const QString& key) const { return m_state->applied.contains(key); }

private:
    struct State {
        bool remoteApplied = false;
        QSet<QString> applied;
        QList<PendingIceCandidate> queued;
        QSet<QString> queuedKeys;
    };
    std::shared_ptr<State> m_state;
};

// What the WebRTC engine is built from and takes: the same data in the engine's types.
rtc::RtcConfiguration toEngineConfiguration(const IceServerConfig& config);
rtc::IceCandidate toEngineCandidate(const PendingIceCandidate& candidate);
PendingIceCandidate fromEngineCandidate(const rtc::IceCandidate& candidate);

} // namespace kivo
