#pragma once

#include "rtc/PeerConnection.h"
#include "rtc/ReceiveBacklog.h"
#include "rtc/gst/GstDataChannel.h"
#include "rtc/gst/GstMedia.h"
#include "rtc/gst/GstRtpSender.h"
#include "rtc/gst/GstSupport.h"

#include <gst/webrtc/webrtc.h>

#include <QHash>
#include <QTimer>
#include <QVariantMap>

#include <optional>

namespace kivo::rtc::gst {

struct GstRtcOptions {
    // Restricts ICE gathering to these local addresses; empty: every interface.
    QStringList iceAddresses;
    // Jitter buffer latency of received media.
    int latencyMs = 150;
    // Gather relay candidates only (a TURN server must be configured): proves the TURN
    // path in tests, where every host candidate would otherwise win.
    bool relayOnly = false;
    // Kernel buffers of the media sockets. A 1080p key frame leaves as one burst of
    // ~1 MB; the default ~208 KiB receive buffer drops part of it, and the depayloader then
    // asks for yet another key frame. 0 keeps the system's default.
    int socketBufferBytes = 4 * 1024 * 1024;

    // Senders adapt their bitrate to the receiver's reports (off: fixed at maxBitrate).
    bool rateControl = true;

    // KIVO_RTC_ICE_ADDRESSES (comma separated) pins ICE for local end-to-end runs;
    // KIVO_RTC_ICE_RELAY_ONLY=1 sets relayOnly; KIVO_RTC_RATE_CONTROL=0 turns rateControl
    // off.
    static GstRtcOptions fromEnvironment();
};

// One entry of webrtcbin's statistics, its values copied to plain Qt types.
struct GstStatsEntry {
    QString id;
    QString type; // "candidate-pair", "local-candidate", "inbound-rtp", ...
    QVariantMap values;
};
using GstStatsReport = QList<GstStatsEntry>;

// The candidate pair ICE is using, from the statistics.
struct SelectedCandidatePair {
    QString localType; // "host", "srflx", "prflx", "relay"
    QString remoteType;
    QString localAddress;
    QString remoteAddress;
};

// A peer connection on one webrtcbin pipeline. Everything webrtcbin reports on its own
// threads is re-posted to this object on the Qt thread; destroying the object at any
// moment (mid-negotiation included) stops the pipeline and rejects what is still pending.
class GstPeerConnection final : public PeerConnection {
    Q_OBJECT
public:
    static QCoro::Task<PeerConnectionPtr> create(RtcConfiguration configuration,
                                                 GstRtcOptions options);
    ~GstPeerConnection() override;

    DataChannelPtr createDataChannel(const QString& label, const DataChannelInit& init) override;
    QCoro::Task<RtpSenderPtr> addTrack(MediaStreamTrackPtr track, MediaStreamPtr stream) override;
    QCoro::Task<> removeTrack(RtpSenderPtr sender) override;
    QList<RtpSenderPtr> getSenders() const override;

    QCoro::Task<SessionDescription> createOffer() override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<> setLocalDescription(SessionDescription description) override;
    QCoro::Task<> setRemoteDescription(SessionDescription description) override;
    std::optional<SessionDescription> localDescription() const override { return m_local; }
    std::optional<SessionDescription> remoteDescription() const override { return m_remote; }
    QCoro::Task<> addIceCandidate(IceCandidate candidate) override;

    IceConnectionState iceConnectionState() const override { return m_iceState; }
    QCoro::Task<> close() override;

    GstElement* webrtcbin() const { return m_webrtc; }

    // webrtcbin's statistics of this connection.
    QCoro::Task<GstStatsReport> getStats();
    // None before ICE has chosen a pair.
    QCoro::Task<std::optional<SelectedCandidatePair>> selectedCandidatePair();

    // The most that received messages waited for the Qt thread at once (diagnostics, tests).
    qint64 receiveBacklogPeakBytes() const { return m_backlog->peakBytes(); }

    // What webrtcbin takes from a configuration: the first STUN server as "stun://host:port"
    // and every TURN server with credentials as "turn(s)://user:password@host:port...",
    // user and password percent-escaped.
    struct IceUris {
        QString stun;
        QStringList turn;
    };
    static IceUris iceUris(const RtcConfiguration& configuration);

    // Candidate text check shared with tests: "candidate:" and the RFC 5245 fields.
    static bool isWellFormedCandidate(const QString& candidate);

    struct Hook; // signal user data, see the .cpp

private:
    struct ChannelEntry {
        std::shared_ptr<GstDataChannel> channel;
        std::vector<std::function<void(GstDataChannel&)>> pending;
        std::vector<gulong> handlers;
    };

    GstPeerConnection(const RtcConfiguration& configuration, const GstRtcOptions& options);
    // Whether libnice's agents are built with the peer's consent checked; once per process.
    static bool buildIceAgentsWithConsentChecks();
    void configureIce(const RtcConfiguration& configuration, const GstRtcOptions& options,
                      bool consentChecked);
    // Gives the media transports the configured socket buffers once they exist.
    void sizeTransportBuffers();
    // Receiver reports every second instead of RTCP's usual five, so that rate control
    // answers a narrow path within seconds.
    void shortenRtcpInterval();
    // Reads the receiver reports on our streams and hands each new one to the senders.
    void pollReceiverReports();
    void applyReceiverReports(const GstStatsReport& report);
    void ensureClosedNot() const;
    // Sets a boolean of libnice's agent under webrtcbin's ICE object; false when the agent
    // has no such property that can change now.
    static bool setNiceAgentFlag(GObject* ice, const char* property, gboolean value);
    // A webrtcbin promise whose reply resolves the completion with the SDP text found under
    // `field` (or an empty text when `field` is null), on the Qt thread.
    std::shared_ptr<Completion<QString>> newPromise(GstPromise** promise, const char* field);
    // Safe from any thread: uses only what it is given.
    static gulong connectHook(const DispatcherPtr& dispatcher, GstPeerConnection* self,
                              gpointer instance, const char* signal, GCallback callback,
                              gpointer key,
                              const std::shared_ptr<ReceiveBacklog>& backlog = nullptr);
    static std::vector<gulong> watchChannel(const DispatcherPtr& dispatcher,
                                            GstPeerConnection* self, GstWebRTCDataChannel* channel,
                                            const std::shared_ptr<ReceiveBacklog>& backlog);
    // Holds SCTP's input while the Qt thread's backlog of messages is long (ReceiveBacklog),
    // once webrtcbin has made its SCTP decoder.
    void holdSctpInputWhileBacklogged();
    void channelEvent(gpointer key, std::function<void(GstDataChannel&)> event);
    void announceRemoteChannel(GstWebRTCDataChannel* channel, std::vector<gulong> handlers);
    void handleLocalCandidate(guint mline, const QString& candidate);
    void handleIceState(GstWebRTCICEConnectionState state);
    void handleGatheringDone();
    void handleIncomingPad(GstPad* pad, gulong probe);
    void ensureReceiveTransceivers(GstSDPMessage* offer);
    QCoro::Task<> applyDescription(const char* signal, SdpType type, GstSDPMessage* sdp);
    void teardown(bool notify);
    bool anyChannelClosing() const;

    static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer userData);
    static void onIceStateNotify(GObject*, GParamSpec*, gpointer userData);
    static void onGatheringStateNotify(GObject*, GParamSpec*, gpointer userData);
    static void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer userData);
    static void onPadAdded(GstElement*, GstPad* pad, gpointer userData);

    PipelinePtr m_pipeline;
    GstElement* m_webrtc = nullptr;
    DispatcherPtr m_dispatcher;
    std::shared_ptr<int> m_token = std::make_shared<int>(0);
    CompletionSet m_completions;
    std::vector<gulong> m_handlers;
    QHash<gpointer, ChannelEntry> m_channels;
    std::shared_ptr<ReceiveBacklog> m_backlog = std::make_shared<ReceiveBacklog>();
    bool m_sctpInputHeld = false;
    QList<std::shared_ptr<GstRtpSender>> m_senders;
    QList<std::weak_ptr<GstVideoTrack>> m_remoteTracks;
    std::optional<SessionDescription> m_local;
    std::optional<SessionDescription> m_remote;
    IceConnectionState m_iceState = IceConnectionState::New;
    int m_receiveTransceivers = 0;
    int m_socketBufferBytes = 0;
    int m_localCandidates = 0;
    bool m_rateControl = true;
    QTimer* m_reportTimer = nullptr;
    bool m_reportPending = false;
    // Per remote-inbound entry: the last report's values and when it was first seen.
    struct SeenReport {
        double loss = -1;
        double rtt = -1;
        qint64 lost = 0;
        qint64 atMs = 0;
    };
    QHash<QString, SeenReport> m_seenReports;
    bool m_closed = false;
    bool m_tornDown = false;
};

} // namespace kivo::rtc::gst
