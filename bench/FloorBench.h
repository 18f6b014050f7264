#pragma once

#include "Stats.h"
#include "TimeCode.h"

#include <QJsonObject>
#include <QSize>
#include <QString>

#include <optional>

namespace kivo::bench {

// Thread counts of the VP8 encoder and decoder for an experiment; 0 keeps the product's.
struct CodecThreads {
    int encoder = 0;
    int decoder = 0;
};

// The VP8 encoder exactly as the host's sender configures it, in gst-launch syntax.
QString productEncoderDescription(qint64 bitrate);
// The same with an experiment's thread count, and the decoder's options for one.
QString encoderDescription(qint64 bitrate, CodecThreads threads);
QString decoderOptions(CodecThreads threads);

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
// `threads` overrides the codecs' thread counts (an experiment).
ChainResult runFloor(QSize screen, int fps, qint64 bitrate, double warmupSeconds, double seconds,
                     const TimeCodeLayout& layout, CodecThreads threads = {});

} // namespace kivo::bench
