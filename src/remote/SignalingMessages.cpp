/*
 * Builds and parses the JSON messages that the viewer and host exchange over the signalling relay.
 * Each builder starts from typed(), so "type" is the first key it writes, then adds its own
 * fields. Candidates go through putCandidate, so an "ice" message and each "hostIce" entry of a
 * snapshot carry the same three keys. The readers look fields up through the wire helpers: absent
 * text becomes an empty string or nullopt, and both approval flags count only a JSON true.
 * readSnapshot is the one reader that catches MessageFormatError itself, so one bad candidate
 * entry does not discard the whole snapshot.
 */
#include "remote/SignalingMessages.h"

#include "remote/WireFields.h"

#include <QJsonArray>

namespace kivo::signaling {

namespace {

// Every builder starts here, so "type" is written before any of its other keys.
WireJson typed(const char* messageType) {
    WireJson message = WireJson::object();
    message["type"] = messageType;
    return message;
}

void putCandidate(WireJson& message, const PendingIceCandidate& candidate) {
    message["candidate"] = toStd(candidate.candidate);
    // A missing sdpMid or sdpMLineIndex is written as JSON null rather than left out, so all three
    // keys are always present.
    message["sdpMid"] = candidate.sdpMid ? WireJson(toStd(*candidate.sdpMid)) : WireJson(nullptr);
    message["sdpMLineIndex"] =
        candidate.sdpMLineIndex ? WireJson(*candidate.sdpMLineIndex) : WireJson(nullptr);
}

// Used for live "ice" messages. Here a missing "candidate" comes back as empty text through textOr
// rather than as a thrown error, and both ice readers then drop the result because it is empty.
PendingIceCandidate readCandidateFields(const QJsonObject& object) {
    return {wire::textOr(object, "candidate"), wire::optionalText(object, "sdpMid"),
            wire::optionalInteger(object, "sdpMLineIndex")};
}

} // namespace

// "silentReconnect" is written only when it is true. The reader treats an absent key as false, so
// leaving it out and sending false mean the same thing.
WireJson connectRequest(const QString& code, bool silentReconnect) {
    WireJson message = typed(type::connectRequest);
    message["code"] = toStd(code);
    if (silentReconnect) {
        message["silentReconnect"] = true;
    }
    return message;
}

// When approved, no "reason" key is written at all, even if a non-empty reason was passed.
WireJson connectDecision(bool approved, const QString& reason) {
    WireJson message = typed(type::connectDecision);
    message["approved"] = approved;
    if (!approved) {
        message["reason"] = toStd(reason);
    }
    return message;
}

// Both keys are always written. An empty reason goes out as an empty string, not as null.
WireJson shareState(const QString& state, const QString& reason) {
    WireJson message = typed(type::shareState);
    message["state"] = toStd(state);
    message["reason"] = toStd(reason);
    return message;
}

WireJson offer(const QString& sdp) {
    WireJson message = typed(type::offer);
    message["sdp"] = toStd(sdp);
    return message;
}

WireJson answer(const QString& sdp) {
    WireJson message = typed(type::answer);
    message["sdp"] = toStd(sdp);
    return message;
}

// "fromHost" lets each side drop its own echoes: readIceForHost discards true, and
// readIceForViewer discards false.
WireJson ice(const PendingIceCandidate& candidate, bool fromHost) {
    WireJson message = typed(type::ice);
    putCandidate(message, candidate);
    message["fromHost"] = fromHost;
    return message;
}

// The text parameter is written under the key "message".
WireJson recordRequest(const QString& requestId, const QString& by, const QString& text) {
    WireJson message = typed(type::recordRequest);
    message["requestId"] = toStd(requestId);
    message["by"] = toStd(by);
    message["message"] = toStd(text);
    return message;
}

WireJson recordDecision(const QString& requestId, bool approved, const QString& by,
                        const std::optional<QString>& reason) {
    WireJson message = typed(type::recordDecision);
    message["requestId"] = toStd(requestId);
    message["approved"] = approved;
    message["by"] = toStd(by);
    message["reason"] = reason ? WireJson(toStd(*reason)) : WireJson(nullptr);
    return message;
}

WireJson recordState(const QString& state, const QString& by) {
    WireJson message = typed(type::recordState);
    message["state"] = toStd(state);
    message["by"] = toStd(by);
    return message;
}

WireJson peerDisconnected(const QString& role) {
    WireJson message = typed(type::peerDisconnected);
    message["role"] = toStd(role);
    return message;
}

// Each host candidate becomes an object with the same keys as an "ice" message, without "type" or
// "fromHost". An empty list is still written as an empty "hostIce" array.
WireJson snapshot(const QString& offerSdp, const QList<PendingIceCandidate>& hostIce) {
    WireJson message = typed(type::snapshot);
    message["offer"] = toStd(offerSdp);
    WireJson list = WireJson::array();
    for (const PendingIceCandidate& candidate : hostIce) {
        WireJson entry = WireJson::object();
        putCandidate(entry, candidate);
        list.push_back(std::move(entry));
    }
    message["hostIce"] = std::move(list);
    return message;
}

std::optional<QString> messageType(const QJsonObject& message) {
    return wire::optionalText(message, "type");
}

ConnectRequest readConnectRequest(const QJsonObject& message) {
    ConnectRequest request;
    // "code" is kept only when it is a JSON string. A number or null leaves it nullopt without
    // throwing.
    if (const QJsonValue code = message.value(QStringLiteral("code")); code.isString()) {
        request.code = code.toString();
    }
    request.silentReconnect =
        wire::isTrueOrTrueText(message.value(QStringLiteral("silentReconnect")));
    return request;
}

ConnectDecision readConnectDecision(const QJsonObject& message) {
    const QJsonValue approved = message.value(QStringLiteral("approved"));
    // The string "true" or the number 1 does not approve; only the JSON value true does.
    return {approved.isBool() && approved.toBool(), wire::optionalText(message, "reason")};
}

ShareState readShareState(const QJsonObject& message) {
    return {wire::textOr(message, "state"), wire::optionalText(message, "reason")};
}

QString readSdp(const QJsonObject& message) {
    return wire::textOr(message, "sdp");
}

std::optional<PendingIceCandidate> readIceForHost(const QJsonObject& message) {
    // An absent, false or non-"true" value counts as coming from the viewer and is accepted. For
    // example, {"fromHost":false,"candidate":"c"} yields a candidate, while {"fromHost":"true"}
    // yields nullopt.
    if (wire::isTrueOrTrueText(message.value(QStringLiteral("fromHost")))) {
        return std::nullopt;
    }
    PendingIceCandidate candidate = readCandidateFields(message);
    if (candidate.candidate.isEmpty()) {
        return std::nullopt;
    }
    return candidate;
}

std::optional<PendingIceCandidate> readIceForViewer(const QJsonObject& message) {
    const QJsonValue fromHost = message.value(QStringLiteral("fromHost"));
    // Only an explicit JSON false, or a string other than "true", is rejected. An absent key, null
    // or a number passes. For example, "fromHost":"yes" is dropped and "fromHost":1 is kept.
    if ((fromHost.isBool() && !fromHost.toBool()) ||
        (fromHost.isString() && fromHost.toString() != QLatin1String("true"))) {
        return std::nullopt;
    }
    PendingIceCandidate candidate = readCandidateFields(message);
    if (candidate.candidate.isEmpty()) {
        return std::nullopt;
    }
    return candidate;
}

RecordRequest readRecordRequest(const QJsonObject& message) {
    return {wire::textOr(message, "requestId"), wire::textOr(message, "by"),
            wire::textOr(message, "message")};
}

RecordDecision readRecordDecision(const QJsonObject& message) {
    const QJsonValue approved = message.value(QStringLiteral("approved"));
    return {wire::textOr(message, "requestId"), approved.isBool() && approved.toBool(),
            wire::textOr(message, "by"), wire::optionalText(message, "reason")};
}

RecordState readRecordState(const QJsonObject& message) {
    return {wire::textOr(message, "state"), wire::optionalText(message, "by")};
}

QString readPeerDisconnectedRole(const QJsonObject& message) {
    return wire::textOr(message, "role");
}

Snapshot readSnapshot(const QJsonObject& message) {
    Snapshot snapshot;
    // The offer is read before the list is examined, so no problem with the candidates can take
    // the offer away.
    snapshot.offer = wire::textOr(message, "offer");
    const QJsonValue hostIce = message.value(QStringLiteral("hostIce"));
    // A "hostIce" that is no list costs only the candidates, not the offer: the viewer's own
    // candidates still let ICE find a path.
    if (!hostIce.isArray()) {
        return snapshot;
    }
    for (const QJsonValue& entry : hostIce.toArray()) {
        if (!entry.isObject()) {
            continue;
        }
        // One malformed entry costs only itself: the offer and the other candidates stand.
        const QJsonObject object = entry.toObject();
        try {
            // A MessageFormatError from any of the three field reads, such as a non-text sdpMid,
            // skips only this entry. This differs from readCandidateFields, which never uses
            // requiredText.
            PendingIceCandidate candidate{wire::requiredText(object, "candidate"),
                                          wire::optionalText(object, "sdpMid"),
                                          wire::optionalInteger(object, "sdpMLineIndex")};
            // An empty candidate would reach the engine as end-of-candidates.
            if (!candidate.candidate.isEmpty()) {
                snapshot.hostIce.append(std::move(candidate));
            }
        } catch (const MessageFormatError&) {
            continue;
        }
    }
    return snapshot;
}

} // namespace kivo::signaling
