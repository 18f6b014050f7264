#pragma once

#include "rtc/MediaStream.h"

#include <QCoroTask>
#include <QObject>

namespace kivo::rtc {

// Writes one video track to a WebM file while the session runs.
class MediaRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Throws RtcError when the arguments are refused (no video track, an audio input,
    // already started) or the file cannot be written.
    virtual QCoro::Task<> start(QString path, MediaStreamTrackPtr video,
                                MediaStreamTrackPtr audio) = 0;
    // Finishes the file so that players can read it; waits until it is on disk.
    virtual QCoro::Task<> stop() = 0;
    virtual bool isRecording() const = 0;
};

} // namespace kivo::rtc
