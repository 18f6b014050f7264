/*
 * Test helpers for real WebRTC connections. makeLoopbackEngine builds the engine and aborts the
 * run when it cannot. LoopbackPair creates host and viewer connections, records the viewer's
 * channels and tracks and both ICE state histories, and links the two through a pair of
 * CandidateWire objects. Tests add media or channels on the host, call negotiate, then wait until
 * connected() holds for each state list. watchPipeline reports when a connection's GStreamer
 * pipeline has been finalised.
 */
#pragma once

// Two real peer connections in one process, wired directly, with ICE pinned to 127.0.0.1.

#include "RunTask.h"

#include "rtc/gst/GstDataChannel.h"
#include "rtc/gst/GstPeerConnection.h"
#include "rtc/gst/GstRtcEngine.h"

#include <QHash>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace kivo::test {

inline std::unique_ptr<rtc::gst::GstRtcEngine> makeLoopbackEngine() {
    rtc::gst::GstRtcOptions options;
    options.iceAddresses = {QStringLiteral("127.0.0.1")};
    auto created = rtc::gst::GstRtcEngine::create(options);
    if (!created.engine) {
        // qFatal ends the whole test run with the engine's error text, since no loopback test can
        // run without it.
        qFatal("GStreamer engine unavailable: %s", qPrintable(created.error));
    }
    return std::move(created.engine);
}

// Set when the connection's pipeline is finalised: nothing keeps it alive any more.
inline std::unique_ptr<bool> watchPipeline(rtc::PeerConnection* connection) {
    // The cast expects a GstPeerConnection; the webrtcbin's parent element is taken as the
    // pipeline.
    auto* webrtc = dynamic_cast<rtc::gst::GstPeerConnection*>(connection)->webrtcbin();
    GstObject* pipeline = gst_object_get_parent(GST_OBJECT(webrtc));
    // The flag lives on the heap so its address is fixed for the weak-ref callback; the caller
    // must keep it alive for as long as the pipeline may still be finalised.
    auto finalised = std::make_unique<bool>(false);
    g_object_weak_ref(
        G_OBJECT(pipeline), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; },
        finalised.get());
    // Drops the reference gst_object_get_parent added, so the watch itself does not keep the
    // pipeline alive.
    gst_object_unref(pipeline);
    return finalised;
}

// Forwards each side's local candidates to the other once it has a remote description.
class CandidateWire : public QObject {
    Q_OBJECT
public:
    CandidateWire(rtc::PeerConnection* from, rtc::PeerConnection* to) : m_to(to) {
        connect(from, &rtc::PeerConnection::iceCandidate, this,
                [this](const rtc::IceCandidate& candidate) {
                    // seen keeps every candidate for inspection, while m_pending holds only those
                    // not yet handed to the target.
                    seen.append(candidate);
                    m_pending.append(candidate);
                    flush();
                });
    }
    void flush() {
        // Candidates wait until the target has a remote description; negotiate calls flush right
        // after each setRemoteDescription so the early ones are delivered.
        if (!m_to || !m_to->remoteDescription()) {
            return;
        }
        // std::exchange empties m_pending before iterating, so candidates arriving during runTask
        // are kept for the next flush instead of being lost.
        for (const auto& candidate : std::exchange(m_pending, {})) {
            runTask(m_to->addIceCandidate(candidate));
        }
    }

    QList<rtc::IceCandidate> seen;

private:
    // A QPointer makes flush do nothing once the target connection is destroyed.
    QPointer<rtc::PeerConnection> m_to;
    QList<rtc::IceCandidate> m_pending;
};

struct LoopbackPair {
    rtc::PeerConnectionPtr host;
    rtc::PeerConnectionPtr viewer;
    std::unique_ptr<CandidateWire> hostToViewer;
    std::unique_ptr<CandidateWire> viewerToHost;
    QHash<QString, rtc::DataChannelPtr> viewerChannels;
    QList<rtc::TrackEvent> viewerTracks;
    QList<rtc::IceConnectionState> hostStates;
    QList<rtc::IceConnectionState> viewerStates;

    explicit LoopbackPair(rtc::RtcEngine& engine) {
        host = runTask(engine.createPeerConnection({}));
        viewer = runTask(engine.createPeerConnection({}));
        hostToViewer = std::make_unique<CandidateWire>(host.get(), viewer.get());
        viewerToHost = std::make_unique<CandidateWire>(viewer.get(), host.get());
        // Channels are keyed by label, so a later channel with the same label replaces the earlier
        // one.
        QObject::connect(viewer.get(), &rtc::PeerConnection::dataChannel, viewer.get(),
                         [this](const rtc::DataChannelPtr& channel) {
                             viewerChannels.insert(channel->label(), channel);
                         });
        QObject::connect(viewer.get(), &rtc::PeerConnection::track, viewer.get(),
                         [this](const rtc::TrackEvent& event) { viewerTracks.append(event); });
        QObject::connect(host.get(), &rtc::PeerConnection::iceConnectionStateChanged, host.get(),
                         [this](rtc::IceConnectionState state) { hostStates.append(state); });
        QObject::connect(viewer.get(), &rtc::PeerConnection::iceConnectionStateChanged,
                         viewer.get(),
                         [this](rtc::IceConnectionState state) { viewerStates.append(state); });
    }

    // The host offers, the viewer answers, as the session controllers do.
    void negotiate() {
        const auto offer = runTask(host->createOffer());
        runTask(host->setLocalDescription(offer));
        runTask(viewer->setRemoteDescription(offer));
        hostToViewer->flush();
        const auto answer = runTask(viewer->createAnswer());
        runTask(viewer->setLocalDescription(answer));
        runTask(host->setRemoteDescription(answer));
        viewerToHost->flush();
    }

    // Counts the connection as up if either state was ever reached, even when a later state such
    // as Failed follows.
    static bool connected(const QList<rtc::IceConnectionState>& states) {
        return states.contains(rtc::IceConnectionState::Connected) ||
               states.contains(rtc::IceConnectionState::Completed);
    }
};

} // namespace kivo::test
