#pragma once

#include "rtc/MediaRecorder.h"
#include "rtc/gst/GstMedia.h"

#include <atomic>

namespace kivo::rtc::gst {

// A branch queue ! videoconvert ! vp8enc ! webmmux ! filesink on the track's tee. Stopping
// sends end-of-stream into the branch and waits until the file sink has it, so the muxer
// has written its index and the file is complete before stop() returns. A recording that
// ends before its first picture was encoded holds nothing a player can open: its file goes.
// The file's time line is the recording's own, from its start to its stop.
class GstMediaRecorder final : public MediaRecorder {
    Q_OBJECT
public:
    GstMediaRecorder();
    ~GstMediaRecorder() override;

    QCoro::Task<> start(QString path, MediaStreamTrackPtr video,
                        MediaStreamTrackPtr audio) override;
    QCoro::Task<> stop() override;
    bool isRecording() const override { return m_branch != nullptr; }

private:
    TeeBranchPtr m_branch;
    GstElement* m_fileSink = nullptr;
    MediaStreamTrackPtr m_track;
    QString m_path;
    // Pictures the encoder has put out, counted on its streaming thread.
    std::shared_ptr<std::atomic<quint64>> m_frames;
    struct Timeline;
    std::shared_ptr<Timeline> m_timeline;
    std::shared_ptr<int> m_token = std::make_shared<int>(0);
};

} // namespace kivo::rtc::gst
