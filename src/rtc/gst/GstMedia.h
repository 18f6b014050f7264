#pragma once

#include "rtc/MediaStream.h"
#include "rtc/gst/GstSupport.h"

#include <QCoroTask>

namespace kivo::rtc::gst {

// A raw-video track: a tee inside a pipeline that senders, renderers and recorders hang
// their branches off. Local tracks own their capture pipeline; remote ones live in the
// peer connection's pipeline.
class GstVideoTrack final : public MediaStreamTrack {
    Q_OBJECT
public:
    GstVideoTrack(PipelinePtr pipeline, GstElement* tee, bool local);
    ~GstVideoTrack() override;

    QString id() const override { return m_id; }
    QString kind() const override { return QStringLiteral("video"); }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    bool ended() const override { return m_ended; }
    void stop() override;
    void setPointerDrawn(bool drawn) override;

    bool isLocal() const { return m_local; }
    const PipelinePtr& pipeline() const { return m_pipeline; }
    GstElement* tee() const { return m_tee; }
    // Throws RtcError once the track has ended.
    TeeBranchPtr attachBranch(GstElement* bin);
    void markEnded();

private:
    void stopPipeline();

    QString m_id;
    PipelinePtr m_pipeline;
    GstElement* m_tee;
    std::vector<std::weak_ptr<TeeBranch>> m_branches;
    bool m_local;
    bool m_enabled = true;
    bool m_ended = false;
};
using GstVideoTrackPtr = std::shared_ptr<GstVideoTrack>;

class GstMediaStream final : public MediaStream {
    Q_OBJECT
public:
    explicit GstMediaStream(QList<MediaStreamTrackPtr> tracks);

    QString id() const override { return m_id; }
    QList<MediaStreamTrackPtr> getTracks() const override { return m_tracks; }
    void dispose() override;

private:
    QString m_id;
    QList<MediaStreamTrackPtr> m_tracks;
};

// Starts a local video pipeline described in gst-launch syntax; it must end in a tee named
// "tee". Resolves once the first frame went through, and throws RtcError when the pipeline
// fails or shows nothing within a few seconds.
QCoro::Task<MediaStreamPtr> startLocalVideo(QString description, QString name);

} // namespace kivo::rtc::gst
