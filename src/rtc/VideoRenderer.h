#pragma once

#include "rtc/MediaStream.h"

#include <QImage>
#include <QObject>
#include <QRegion>

namespace kivo::rtc {

// Turns the first video track of a stream into QImages on the Qt thread for a widget to
// paint. Frames are coalesced: while one frame waits to be picked up, newer ones replace
// it, so a slow painter never builds a backlog. Each frame says which part of the picture
// it changed, so a widget repaints only that.
class VideoRenderer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // nullptr detaches the current source.
    virtual void setSource(MediaStreamPtr stream) = 0;
    virtual MediaStreamPtr source() const = 0;
    // The latest frame; a null image before the first one. A copy held past the next
    // frameReady costs a copy of the whole picture then (the renderer writes in place).
    virtual QImage currentFrame() const = 0;
    virtual quint64 framesReceived() const = 0;

Q_SIGNALS:
    // `changed`: the part of the picture, in its own pixels, that differs from the frame
    // before (the whole picture at the first frame and at a new size); empty when nothing did.
    void frameReady(QRegion changed);
    void frameSizeChanged(QSize size);
};

} // namespace kivo::rtc
