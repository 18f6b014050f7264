#pragma once

#include "rtc/MediaRecorder.h"
#include "rtc/gst/GstMedia.h"

namespace kivo::rtc::gst {

// A branch queue ! videoconvert ! vp8enc ! webmmux ! filesink on the track's tee. Stopping
// sends end-of-stream into the branch and waits until the file sink has it, so the muxer
// has written its index and the file is complete before stop() returns.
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
    std::shared_ptr<int> m_token = std::make_shared<int>(0);
};

} // namespace kivo::rtc::gst
