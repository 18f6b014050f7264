/*
 * Converts the ICE server configuration to JSON and to the WebRTC engine's types, and holds back
 * remote ICE candidates until the remote description is applied. Each candidate is identified by a
 * text key from iceCandidateKey. IceCandidateBuffer keeps the applied keys, the queue and the
 * queue's keys in one shared State, so add and flush, which both hand candidates to the caller's
 * addToPeer coroutine, work on the same sets. The expected order is add (queues), then flush
 * (marks applied and drains), then add (goes straight to the peer). reset swaps in a fresh State
 * for the next negotiation.
 */
#include "remote/IceConfig.h"

#include <QJsonArray>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcIce, "kivo.remote.ice")

namespace kivo {

QJsonObject IceServerConfig::toJson() const {
    QJsonArray servers;
    for (const IceServerEntry& entry : iceServers) {
        // urls goes out as stored, a text or an array; an absent username or credential leaves its
        // key out.
        QJsonObject server{{QStringLiteral("urls"), entry.urls}};
        if (entry.username) {
            server.insert(QStringLiteral("username"), *entry.username);
        }
        if (entry.credential) {
            server.insert(QStringLiteral("credential"), *entry.credential);
        }
        servers.append(server);
    }
    return QJsonObject{{QStringLiteral("iceServers"), servers}};
}

QStringList IceServerConfig::urlsOf(const IceServerEntry& entry) {
    // A text urls yields one element. For an array, non-text elements are dropped, so ["a", 5,
    // "b"] gives ["a", "b"]. Any other kind of value gives an empty list, since toArray then
    // returns an empty array.
    if (entry.urls.isString()) {
        return {entry.urls.toString()};
    }
    QStringList urls;
    for (const QJsonValue& url : entry.urls.toArray()) {
        if (url.isString()) {
            urls.append(url.toString());
        }
    }
    return urls;
}

QString iceCandidateKey(const PendingIceCandidate& candidate) {
    const QString null = QStringLiteral("null");
    // Example: candidate "c1" with no sdpMid and index 0 gives "c1|null|0".
    return candidate.candidate + QLatin1Char('|') + candidate.sdpMid.value_or(null) +
           QLatin1Char('|') +
           (candidate.sdpMLineIndex ? QString::number(*candidate.sdpMLineIndex) : null);
}

IceCandidateBuffer::IceCandidateBuffer() : m_state(std::make_shared<State>()) {}

QCoro::Task<> IceCandidateBuffer::add(PendingIceCandidate candidate, AddCandidate addToPeer) {
    // Holding a copy pins this negotiation's State across the await, so after a reset the key is
    // recorded in the old State rather than the new one.
    const std::shared_ptr<State> state = m_state;
    const QString key = iceCandidateKey(candidate);
    if (state->applied.contains(key)) {
        co_return;
    }
    if (state->remoteApplied) {
        co_await addToPeer(candidate);
        state->applied.insert(key);
        co_return;
    }
    // queuedKeys keeps the queue free of duplicates, so a candidate sent twice before the remote
    // description arrives is queued once.
    if (!state->queuedKeys.contains(key)) {
        state->queuedKeys.insert(key);
        state->queued.append(std::move(candidate));
    }
}

QCoro::Task<> IceCandidateBuffer::flush(AddCandidate addToPeer) {
    const std::shared_ptr<State> state = m_state;
    state->remoteApplied = true;
    // Take the queue first: candidates arriving while we await are added directly now that
    // the remote description is applied.
    const QList<PendingIceCandidate> queued = std::exchange(state->queued, {});
    // Cleared together with the queue, so queuedKeys always matches the keys in queued.
    state->queuedKeys.clear();
    for (const PendingIceCandidate& candidate : queued) {
        const QString key = iceCandidateKey(candidate);
        // Skipped if already applied, for example by an add that ran directly while this drain was
        // awaiting.
        if (state->applied.contains(key)) {
            continue;
        }
        // One candidate the engine refuses must not cost the others (nor the answer that
        // follows the flush).
        try {
            co_await addToPeer(candidate);
        } catch (const std::exception& error) {
            qCWarning(lcIce).noquote()
                << "[ICE] Skipped a refused remote candidate:" << error.what();
            continue;
        }
        // Reached only when addToPeer returned normally.
        state->applied.insert(key);
    }
}

void IceCandidateBuffer::reset() {
    // A fresh state, so additions of the previous negotiation still in flight record
    // their keys in the old one and cannot mask a candidate of the new one.
    m_state = std::make_shared<State>();
}

rtc::RtcConfiguration toEngineConfiguration(const IceServerConfig& config) {
    rtc::RtcConfiguration out;
    for (const IceServerEntry& entry : config.iceServers) {
        // urlsOf flattens urls, and an absent username or credential becomes an empty text in the
        // engine's entry.
        out.iceServers.append({IceServerConfig::urlsOf(entry), entry.username.value_or(QString()),
                               entry.credential.value_or(QString())});
    }
    return out;
}

rtc::IceCandidate toEngineCandidate(const PendingIceCandidate& candidate) {
    // A field-for-field copy of candidate, sdpMid and sdpMLineIndex.
    return {candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex};
}

PendingIceCandidate fromEngineCandidate(const rtc::IceCandidate& candidate) {
    return {candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex};
}

} // namespace kivo
