#include "rtc/gst/GstMedia.h"

#include <gst/video/video.h>

#include <QLoggingCategory>
#include <QTimer>
#include <QUuid>

Q_LOGGING_CATEGORY(lcMedia, "kivo.rtc.media")

namespace kivo::rtc::gst {

GstVideoTrack::GstVideoTrack(PipelinePtr pipeline, GstElement* tee, bool local)
    : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces)), m_pipeline(std::move(pipeline)),
      m_tee(GST_ELEMENT(gst_object_ref(tee))), m_local(local) {}

GstVideoTrack::~GstVideoTrack() {
    if (m_local) {
        stopPipeline();
    }
    gst_object_unref(m_tee);
}

void GstVideoTrack::stop() {
    if (m_local) {
        stopPipeline();
    }
    markEnded();
}

void GstVideoTrack::stopPipeline() {
    // The branches go first, while the source still takes its frames back: a frame that a
    // branch keeps past the source's stop is never freed, nor is the source.
    for (const auto& weak : std::exchange(m_branches, {})) {
        if (auto branch = weak.lock()) {
            branch->removeNow();
        }
    }
    m_pipeline->stop();
}

void GstVideoTrack::setPointerDrawn(bool drawn) {
    if (!m_local) {
        return;
    }
    // The source reads the setting for every frame it grabs and sends one at its change, so
    // a running capture follows even on a still screen.
    GstElement* source = m_pipeline->byName("source");
    if (source && g_object_class_find_property(G_OBJECT_GET_CLASS(source), "show-pointer")) {
        g_object_set(source, "show-pointer", gboolean(drawn), nullptr);
    }
}

void GstVideoTrack::markEnded() {
    if (!m_ended) {
        m_ended = true;
        Q_EMIT endedChanged();
    }
}

TeeBranchPtr GstVideoTrack::attachBranch(GstElement* bin) {
    if (m_ended || m_pipeline->isStopped()) {
        gst_object_unref(gst_object_ref_sink(bin));
        throw RtcError(QStringLiteral("Goruntu izi sona erdi."));
    }
    TeeBranchPtr branch = TeeBranch::attach(m_pipeline, m_tee, bin);
    std::erase_if(m_branches, [](const auto& weak) { return weak.expired(); });
    m_branches.push_back(branch);
    // The capture sends only changes: a branch that joins a still screen asks for the
    // picture it would otherwise not get until something moves. On a remote track the
    // request travels to the sender as a key-frame request.
    GstPad* teeSink = gst_element_get_static_pad(m_tee, "sink");
    gst_pad_push_event(teeSink,
                       gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(teeSink);
    return branch;
}

GstMediaStream::GstMediaStream(QList<MediaStreamTrackPtr> tracks)
    : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces)), m_tracks(std::move(tracks)) {}

void GstMediaStream::dispose() {
    for (const auto& track : m_tracks) {
        track->stop();
    }
}

QCoro::Task<MediaStreamPtr> startLocalVideo(QString description, QString name) {
    GError* error = nullptr;
    GstElement* element = gst_parse_launch_full(description.toUtf8().constData(), nullptr,
                                                GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (!element) {
        throw RtcError(
            QStringLiteral("Goruntu kaynagi olusturulamadi: %1").arg(takeErrorMessage(error)));
    }
    if (error) {
        g_error_free(error);
    }
    auto pipeline = std::make_shared<Pipeline>(element, name);
    GstElement* tee = pipeline->byName("tee");
    if (!tee) {
        throw RtcError(QStringLiteral("Goruntu kaynagi olusturulamadi."));
    }
    auto track = std::make_shared<GstVideoTrack>(pipeline, tee, true);

    auto token = std::make_shared<int>(0);
    auto firstFrame = std::make_shared<Completion<Unit>>(std::weak_ptr<void>(token));
    std::weak_ptr<GstVideoTrack> weakTrack = track;
    pipeline->setErrorHandler([weakTrack, firstFrame](const QString& text, const QString&) {
        firstFrame->reject(QStringLiteral("Goruntu alinamadi: %1").arg(text));
        if (auto track = weakTrack.lock()) {
            track->stop();
        }
    });

    GstPad* teeSink = gst_element_get_static_pad(tee, "sink");
    auto* probeData = new std::weak_ptr<Completion<Unit>>(firstFrame);
    gst_pad_add_probe(
        teeSink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer userData) -> GstPadProbeReturn {
            auto weak = *static_cast<std::weak_ptr<Completion<Unit>>*>(userData);
            postToMain([weak] {
                if (auto completion = weak.lock()) {
                    completion->resolve({});
                }
            });
            return GST_PAD_PROBE_REMOVE;
        },
        probeData,
        [](gpointer data) { delete static_cast<std::weak_ptr<Completion<Unit>>*>(data); });
    gst_object_unref(teeSink);

    QTimer::singleShot(4000, mainContext(), [weak = std::weak_ptr(firstFrame)] {
        if (auto completion = weak.lock()) {
            completion->reject(QStringLiteral("Goruntu kaynagi yanit vermedi."));
        }
    });

    co_await pipeline->start();
    co_await firstFrame;
    qCDebug(lcMedia).noquote() << "[Media]" << name << "started";
    co_return std::make_shared<GstMediaStream>(QList<MediaStreamTrackPtr>{track});
}

} // namespace kivo::rtc::gst
