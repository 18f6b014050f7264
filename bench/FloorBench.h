#pragma once

#include "Stats.h"
#include "TimeCode.h"

#include <QJsonObject>
#include <QSize>
#include <QString>

#include <optional>

namespace kivo::bench {

// The VP8 encoder exactly as the host's sender configures it, in gst-launch syntax.
QString productEncoderDescription(qint64 bitrate);

struct ChainResult {
    Summary latency;    // time code painted -> frame decoded, ms
    double fps = 0;     // new frames decoded per second
    int frames = 0;     // frames decoded in the window
    int unreadable = 0; // decoded frames whose time code did not read
    double seconds = 0;
    std::optional<QString> error;

    QJsonObject toJson() const;
};

// The floor: the product's bare chain (screen capture, conversion to I420, the product's VP8
// encoder, decoder, conversion back) in one GStreamer pipeline, with no WebRTC, signalling
// or Qt painting. The time code is read on the decoder's streaming thread. Runs the Qt
// event loop for `seconds` (after `warmupSeconds`), so the time-code window keeps painting.
ChainResult runFloor(QSize screen, int fps, qint64 bitrate, double warmupSeconds, double seconds,
                     const TimeCodeLayout& layout);

} // namespace kivo::bench
