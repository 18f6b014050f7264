#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace kivo::rtc {

// One audio or video track. Local tracks come from display capture, remote ones from the
// peer connection's track event. Signals are emitted on the Qt thread.
class MediaStreamTrack : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString id() const = 0;
    virtual QString kind() const = 0; // "video" or "audio"
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool ended() const = 0;
    // Ends the track for good: a capture stops grabbing the screen.
    virtual void stop() = 0;
    // A screen or window capture: whether the pointer is drawn into its frames (it is until
    // told otherwise). Other tracks ignore it.
    virtual void setPointerDrawn(bool drawn) { (void)drawn; }

Q_SIGNALS:
    void endedChanged();
};

using MediaStreamTrackPtr = std::shared_ptr<MediaStreamTrack>;

class MediaStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString id() const = 0;
    virtual QList<MediaStreamTrackPtr> getTracks() const = 0;
    // Stops every track; the stream is unusable afterwards.
    virtual void dispose() = 0;

    QList<MediaStreamTrackPtr> videoTracks() const;
    QList<MediaStreamTrackPtr> audioTracks() const;
};

using MediaStreamPtr = std::shared_ptr<MediaStream>;

} // namespace kivo::rtc
