#pragma once

#include "rtc/PictureCanvas.h"
#include "rtc/VideoRenderer.h"
#include "rtc/gst/GstMedia.h"

namespace kivo::rtc::gst {

// A branch queue ! videoconvert ! appsink on the track's tee that takes I420 (a decoder's)
// or BGRx (a capture's) through unconverted. The streaming thread keeps only the newest sample and
// posts at most one pick-up at a time; the Qt thread takes what changed into the picture.
class GstVideoRenderer final : public VideoRenderer {
    Q_OBJECT
public:
    GstVideoRenderer();
    ~GstVideoRenderer() override;

    void setSource(MediaStreamPtr stream) override;
    MediaStreamPtr source() const override { return m_stream; }
    QImage currentFrame() const override { return m_canvas.picture(); }
    quint64 framesReceived() const override { return m_frames; }

private:
    struct Slot;
    void takeFrame();

    MediaStreamPtr m_stream;
    TeeBranchPtr m_branch;
    std::shared_ptr<Slot> m_slot;
    DispatcherPtr m_dispatcher;
    PictureCanvas m_canvas;
    QSize m_shownSize;
    quint64 m_frames = 0;
    bool m_firstOfSource = true;
};

} // namespace kivo::rtc::gst
