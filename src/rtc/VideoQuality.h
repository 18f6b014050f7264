#pragma once

#include "rtc/PeerConnection.h"

#include <QCoroTask>
#include <QString>

namespace kivo::rtc {

// Bitrate bounds of the video sender, chosen by the viewer's audioQuality setting name.
struct VideoQualityPreset {
    qint64 maxBitrate = 0;
    qint64 minBitrate = 0;

    static VideoQualityPreset forAudioQuality(const QString& audioQuality);
};

// The viewer settings that shape the host's video sender.
struct VideoQualitySettings {
    int targetFps = 60;
    double resolutionScale = 1.0;
    bool adaptiveQuality = true;
    QString audioQuality = QStringLiteral("high");
};

// The encoding parameters one pass puts on a video sender's current parameters.
RtpParameters videoQualityParameters(RtpParameters current, const VideoQualitySettings& settings);

// Puts the settings on every video sender of the connection. Never throws: the first
// failure ends the pass and later senders keep their parameters until the next pass.
// `connection` is used only before the first suspension, so it may go away meanwhile.
QCoro::Task<> applyVideoQuality(PeerConnection* connection, VideoQualitySettings settings);

} // namespace kivo::rtc
