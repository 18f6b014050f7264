#pragma once

#include "rtc/VideoRenderer.h"
#include "rtc/gst/GstMedia.h"

namespace kivo::rtc::gst {

// A branch queue ! videoconvert ! BGRx appsink on the track's tee. The streaming thread
// keeps only the newest sample and posts at most one pick-up at a time.
class GstVideoRenderer final : public VideoRenderer {
    Q_OBJECT
public:
    GstVideoRenderer();
    ~GstVideoRenderer() override;

    void setSource(MediaStreamPtr stream) override;
    MediaStreamPtr source() const override { return m_stream; }
    QImage currentFrame() const override { return m_frame; }
    quint64 framesReceived() const override { return m_frames; }

private:
    struct Slot;
    void takeFrame();

    MediaStreamPtr m_stream;
    TeeBranchPtr m_branch;
    std::shared_ptr<Slot> m_slot;
    DispatcherPtr m_dispatcher;
    QImage m_frame;
    quint64 m_frames = 0;
    bool m_firstOfSource = true;
};

} // namespace kivo::rtc::gst
