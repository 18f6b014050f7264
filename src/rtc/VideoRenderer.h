#pragma once

#include "rtc/MediaStream.h"

#include <QImage>
#include <QObject>

namespace kivo::rtc {

// Turns the first video track of a stream into QImages on the Qt thread for a widget to
// paint. Frames are coalesced: while one frame waits to be picked up, newer ones replace
// it, so a slow painter never builds a backlog.
class VideoRenderer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // nullptr detaches the current source.
    virtual void setSource(MediaStreamPtr stream) = 0;
    virtual MediaStreamPtr source() const = 0;
    // The latest frame; a null image before the first one.
    virtual QImage currentFrame() const = 0;
    virtual quint64 framesReceived() const = 0;

Q_SIGNALS:
    void frameReady();
    void frameSizeChanged(QSize size);
};

} // namespace kivo::rtc
