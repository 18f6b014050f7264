#pragma once

#include "core/WireJson.h"
#include "remote/IceConfig.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The signalling messages: builders write "type" first and the other keys in their fixed
// order; readers look keys up by name and throw MessageFormatError for a field of another
// JSON type, which the signalling channel's frame handler logs as a parse error.
namespace kivo::signaling {

namespace type {
inline constexpr char connectRequest[] = "connect-request";
inline constexpr char connectDecision[] = "connect-decision";
inline constexpr char shareState[] = "share-state";
inline constexpr char offer[] = "offer";
inline constexpr char answer[] = "answer";
inline constexpr char ice[] = "ice";
inline constexpr char recordRequest[] = "record-request";
inline constexpr char recordDecision[] = "record-decision";
inline constexpr char recordState[] = "record-state";
inline constexpr char peerDisconnected[] = "peer-disconnected";
inline constexpr char snapshot[] = "snapshot";
} // namespace type

namespace role {
inline constexpr char host[] = "host";
inline constexpr char viewer[] = "viewer";
} // namespace role

// ---- builders ----------------------------------------------------------------------
WireJson connectRequest(const QString& code, bool silentReconnect);
// "reason" only when refused.
WireJson connectDecision(bool approved, const QString& reason = {});
WireJson shareState(const QString& state, const QString& reason);
WireJson offer(const QString& sdp);
WireJson answer(const QString& sdp);
WireJson ice(const PendingIceCandidate& candidate, bool fromHost);
WireJson recordRequest(const QString& requestId, const QString& by, const QString& message);
// "reason" is always written: null when approved.
WireJson recordDecision(const QString& requestId, bool approved, const QString& by,
                        const std::optional<QString>& reason);
WireJson recordState(const QString& state, const QString& by);
WireJson peerDisconnected(const QString& role);
WireJson snapshot(const QString& offerSdp, const QList<PendingIceCandidate>& hostIce);

// ---- readers -----------------------------------------------------------------------
// "type" as text, nullopt when absent; another JSON type throws.
std::optional<QString> messageType(const QJsonObject& message);

struct ConnectRequest {
    std::optional<QString> code;  // not read by the host; kept when it is text
    bool silentReconnect = false; // the JSON true or the text "true"
};
ConnectRequest readConnectRequest(const QJsonObject& message);

struct ConnectDecision {
    bool approved = false; // only the JSON true approves
    std::optional<QString> reason;
};
ConnectDecision readConnectDecision(const QJsonObject& message);

struct ShareState {
    QString state; // empty when absent
    std::optional<QString> reason;
};
ShareState readShareState(const QJsonObject& message);

// "sdp" of an offer or answer; empty when absent.
QString readSdp(const QJsonObject& message);

// An "ice" message for the host: nullopt when it comes from the host itself ("fromHost"
// true or "true") or carries no candidate text.
std::optional<PendingIceCandidate> readIceForHost(const QJsonObject& message);
// An "ice" message for the viewer: nullopt unless "fromHost" is true, "true", absent or of
// another kind, and nullopt without candidate text.
std::optional<PendingIceCandidate> readIceForViewer(const QJsonObject& message);

struct RecordRequest {
    QString requestId; // empty when absent
    QString by;
    QString message;
};
RecordRequest readRecordRequest(const QJsonObject& message);

struct RecordDecision {
    QString requestId;     // empty when absent
    bool approved = false; // only the JSON true approves
    QString by;
    std::optional<QString> reason;
};
RecordDecision readRecordDecision(const QJsonObject& message);

struct RecordState {
    QString state; // empty when absent
    std::optional<QString> by;
};
RecordState readRecordState(const QJsonObject& message);

// "role" of a peer-disconnected message; empty when absent.
QString readPeerDisconnectedRole(const QJsonObject& message);

struct Snapshot {
    QString offer; // empty when absent
    // Entries that are not objects are skipped, and so is a "hostIce" that is not a list.
    QList<PendingIceCandidate> hostIce;
};
Snapshot readSnapshot(const QJsonObject& message);

} // namespace kivo::signaling
