#pragma once

#include "Stats.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kivo::rtc {
class RtcEngine;
}

namespace kivo::bench {

class TimeCodeWindow;

struct InputResult {
    Summary moves;  // realtime channel
    Summary keys;   // reliable channel
    Summary clicks; // reliable channel
    int lost = 0;   // sent events that never reached the window
    std::optional<QString> error;

    QJsonObject toJson() const;
};

// The viewer's input path into the host's screen: two peer connections of the product's
// engine joined on 127.0.0.1 with the host's four channels, the viewer's input sender on
// one end and the host's input channels with the shared X11 injector on the other. Each
// event is sent once the previous one arrived at `window`, so a figure is one trip.
QCoro::Task<InputResult> runInputBench(rtc::RtcEngine& engine, TimeCodeWindow& window,
                                       double seconds);

} // namespace kivo::bench
