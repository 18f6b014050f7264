/*
 * Turns viewer settings into RTP encoding parameters and applies them to a peer connection's video
 * senders. forAudioQuality picks bitrate bounds from the audioQuality name. videoQualityParameters
 * writes those bounds, frame rate, scale and priority onto every encoding of one sender's
 * parameters. applyVideoQuality walks the senders and awaits each setParameters in turn.
 */
#include "rtc/VideoQuality.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcQuality, "kivo.rtc.quality")

namespace kivo::rtc {

// Any name other than "low" or "medium" keeps the 20,000,000 ceiling, including "high" and an
// empty name.
VideoQualityPreset VideoQualityPreset::forAudioQuality(const QString& audioQuality) {
    qint64 maxBitrate = 20'000'000;
    if (audioQuality == QLatin1String("low")) {
        maxBitrate = 4'000'000;
    } else if (audioQuality == QLatin1String("medium")) {
        maxBitrate = 10'000'000;
    }
    // The floor is a sixth of the ceiling, kept between 512,000 and the ceiling; "low" gives
    // 4,000,000 / 6 = 666,666 and "high" gives 3,333,333.
    const qint64 minBitrate = std::clamp<qint64>(maxBitrate / 6, 512'000, maxBitrate);
    return {maxBitrate, minBitrate};
}

RtpParameters videoQualityParameters(RtpParameters parameters,
                                     const VideoQualitySettings& settings) {
    // A sender with no encodings gets one active single-layer encoding, so the settings below have
    // something to land on.
    if (parameters.encodings.isEmpty()) {
        RtpEncodingParameters encoding;
        encoding.active = true;
        encoding.numTemporalLayers = 1;
        parameters.encodings.append(encoding);
    }
    const auto preset = VideoQualityPreset::forAudioQuality(settings.audioQuality);
    // Inverts the scale into a divisor that never upscales. For example, 0.5 gives 2.0, 0.25 gives
    // 4 clamped to 2.5, and 1.5 gives 0.67 raised to 1.0.
    const double scaleDown = std::clamp(1.0 / settings.resolutionScale, 1.0, 2.5);
    for (auto& encoding : parameters.encodings) {
        encoding.maxBitrate = preset.maxBitrate;
        encoding.minBitrate = preset.minBitrate;
        encoding.maxFramerate = settings.targetFps;
        encoding.scaleResolutionDownBy = scaleDown;
        encoding.priority =
            settings.adaptiveQuality ? QStringLiteral("medium") : QStringLiteral("high");
    }
    // With adaptive quality the encoder may trade resolution as well as frame rate; without it,
    // resolution is kept.
    parameters.degradationPreference = settings.adaptiveQuality
                                           ? QStringLiteral("balanced")
                                           : QStringLiteral("maintain-resolution");
    return parameters;
}

QCoro::Task<> applyVideoQuality(PeerConnection* connection, VideoQualitySettings settings) {
    if (!connection) {
        co_return;
    }
    try {
        // Copies of the senders: the connection may be gone after the first suspension.
        const QList<RtpSenderPtr> senders = connection->getSenders();
        for (const auto& sender : senders) {
            // Senders with no track or with a non-video track are left untouched.
            const auto track = sender ? sender->track() : nullptr;
            if (!track || track->kind() != QLatin1String("video")) {
                continue;
            }
            // The parameters are read fresh from the sender, so fields not set here keep the
            // sender's own values.
            co_await sender->setParameters(
                videoQualityParameters(sender->getParameters(), settings));
        }
    } catch (const std::exception& error) {
        qCDebug(lcQuality) << "[VideoQuality] pass ended:" << error.what();
    }
}

} // namespace kivo::rtc
