#pragma once

#include "Stats.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kivo::bench {

struct ProductOptions {
    QString program; // this benchmark's executable, started with --role
    QString apiUrl;
    QSize screen;
    int targetFps = 30;
    QString quality = QStringLiteral("high");
    int joins = 5;     // with the viewer's engine ready, the last one streams
    int coldJoins = 0; // before them, joins at once after the viewer process starts
    double warmupSeconds = 2;
    double streamSeconds = 20;
    int encoderThreads = 0;   // > 0: the host's VP8 encoder threads (an experiment)
    int decoderThreads = 0;   // > 0: the viewer's VP8 decoder threads (an experiment)
    bool paintAtOnce = false; // the viewer paints inside frameReady (an experiment)
    // > 0: after the stream, the host's screen stands still this long (setPainting(false))
    // while the host's CPU and the frames still arriving are counted.
    double idleSeconds = 0;
    std::function<void(bool)> setPainting;
};

struct ProductResult {
    std::vector<double> connectMs;
    std::vector<double> coldConnectMs;
    std::optional<QJsonObject> stream; // the viewer's "result" event
    QJsonObject hostStages;            // the host's share of where a frame's time went
    QJsonArray hostTargetKbps;         // the encoder's target each second from the share's start
    double hostCpuPerSecond = -1;
    long hostPeakRssKb = 0;
    double hostIdleCpuPerSecond = -1;
    double idleFramesPerSecond = -1;
    std::optional<QString> error;
};

// Runs a host process and, one after the other, `joins` viewer processes against it; the
// last viewer streams and is measured, and the host's CPU is read over the same window.
ProductResult runProduct(const ProductOptions& options);

} // namespace kivo::bench
