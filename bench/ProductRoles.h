#pragma once

#include "TimeCode.h"

#include <QSize>
#include <QString>

namespace kivo::bench {

// The two halves of a real session, each in a process of its own so that their cost can be
// read apart. Both talk to the API and relay at `apiUrl` and pin ICE to 127.0.0.1; both
// write one JSON event per line on stdout for the driver.

// A host page's controller with its dialogs answered at once (approve, first screen). It
// opens a session, writes {"event":"ready","code":..,"password":..} whenever it waits for
// a viewer, and runs until stdin closes. `encoderThreads` > 0 overrides the VP8 encoder's
// thread count (an experiment; 0 keeps the product's settings).
int runHostRole(const QString& apiUrl, int encoderThreads);

struct ViewerRoleOptions {
    QString apiUrl;
    QString code;
    QString password;
    QSize hostScreen; // the screen the time code is laid out on
    int targetFps = 30;
    QString quality = QStringLiteral("high"); // the bitrate preset asked of the host
    double warmupSeconds = 1;
    double streamSeconds = 0; // 0: join, wait for the first painted frame, leave
    double idleSeconds = 0;   // > 0: after the stream, stay while the host's screen is still
    // Join as soon as the process runs. Otherwise the join starts once the engine is ready
    // (its DTLS certificate made), as in the application, where the engine starts with the
    // workspace page and the user then types the code.
    bool coldJoin = false;
    // When the driver started this process (monotonic µs, 0: unknown): a cold join's connect
    // time counts from there, with the engine's start-up in it.
    std::int64_t launchedAtMicros = 0;
    TimeCodeLayout layout;
    int decoderThreads = 0;   // > 0 overrides the VP8 decoder's thread count (an experiment)
    bool paintAtOnce = false; // paint in the frameReady handler (an experiment)
};

// A viewer controller whose picture is painted into a window of its own (offscreen), as the
// viewer view does. Writes {"event":"first-frame","connect_ms":..} once the first frame
// with a readable time code is painted, then, when streaming, {"event":"streaming"} and at
// the end {"event":"result",...} with the glass-to-glass figures and its own cost. With
// idle seconds it then writes {"event":"idle-start"} and {"event":"idle","frames_per_s":..},
// the frames that still arrived while nothing changed.
int runViewerRole(const ViewerRoleOptions& options);

} // namespace kivo::bench
