#pragma once

#include "FloorBench.h"

#include <QJsonObject>
#include <QSize>
#include <QString>

#include <optional>

namespace kivo::bench {

// The per-frame cost of each stage of the floor's chain, each taken alone (median ms): one
// screen capture, the conversion to I420, the VP8 encode, the decode, the conversion back to
// BGRx, and the viewer's paint of a decoded frame into a window with its flush. Their sum is
// what a frame costs when nothing waits; the floor's glass-to-glass figure above it is time
// spent waiting (for the next capture tick, in queues).
struct StageCosts {
    double captureMs = 0;
    double convertMs = 0;
    double encodeMs = 0;
    double decodeMs = 0;
    double convertBackMs = 0;
    double paintMs = 0;
    // The viewer's own side (the renderer's picture and the view's paint), outside the sum:
    // a decoded frame that changes every block, taken into the picture; a small change (256x32, a
    // time code's size) found by comparing with the last frame and converted; that change's paint.
    double viewerWholeMs = 0;
    double viewerSmallMs = 0;
    double viewerSmallPaintMs = 0;
    int frames = 0;
    std::optional<QString> error;

    double sum() const {
        return captureMs + convertMs + encodeMs + decodeMs + convertBackMs + paintMs;
    }
    QJsonObject toJson() const;
};

// Runs on the display the time-code window is on, with its content; `frames` frames per
// stage at `fps` (the capture is taken unpaced: back-to-back frames give its own cost).
StageCosts runStages(QSize screen, int fps, qint64 bitrate, int frames, CodecThreads threads = {});

} // namespace kivo::bench
