/*
 * Gives the SDP and ICE enums their text names, filters a MediaStream's tracks by kind, and lets
 * CaptureSource signal only on a real change of its name or thumbnail.
 */
#include "rtc/RtcTypes.h"

#include "rtc/DesktopCapturer.h"
#include "rtc/MediaStream.h"

namespace kivo::rtc {

QString sdpTypeName(SdpType type) {
    // Any value other than Offer is named "answer".
    return type == SdpType::Offer ? QStringLiteral("offer") : QStringLiteral("answer");
}

QString iceConnectionStateName(IceConnectionState state) {
    switch (state) {
    case IceConnectionState::New:
        return QStringLiteral("new");
    case IceConnectionState::Checking:
        return QStringLiteral("checking");
    case IceConnectionState::Connected:
        return QStringLiteral("connected");
    case IceConnectionState::Completed:
        return QStringLiteral("completed");
    case IceConnectionState::Failed:
        return QStringLiteral("failed");
    case IceConnectionState::Disconnected:
        return QStringLiteral("disconnected");
    case IceConnectionState::Closed:
        return QStringLiteral("closed");
    }
    // A value outside the listed cases falls back to "new".
    return QStringLiteral("new");
}

QList<MediaStreamTrackPtr> MediaStream::videoTracks() const {
    QList<MediaStreamTrackPtr> result;
    for (const auto& track : getTracks()) {
        // Null tracks are skipped, and the kind must be exactly "video".
        if (track && track->kind() == QLatin1String("video")) {
            result.append(track);
        }
    }
    return result;
}

QList<MediaStreamTrackPtr> MediaStream::audioTracks() const {
    QList<MediaStreamTrackPtr> result;
    for (const auto& track : getTracks()) {
        if (track && track->kind() == QLatin1String("audio")) {
            result.append(track);
        }
    }
    return result;
}

CaptureSource::CaptureSource(QString id, QString name, CaptureSourceKind kind, QObject* parent)
    : QObject(parent), m_id(std::move(id)), m_name(std::move(name)), m_kind(kind) {}

void CaptureSource::setName(const QString& name) {
    // Setting the same name again emits nothing.
    if (name != m_name) {
        m_name = name;
        Q_EMIT nameChanged(m_name);
    }
}

void CaptureSource::setThumbnail(const QByteArray& png) {
    // The comparison is byte by byte, so an identical PNG emits no thumbnailChanged.
    if (png != m_thumbnail) {
        m_thumbnail = png;
        Q_EMIT thumbnailChanged(m_thumbnail);
    }
}

} // namespace kivo::rtc
