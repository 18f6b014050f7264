/*
 * A WebRTC peer connection built from one webrtcbin inside its own GStreamer pipeline, with the
 * W3C operations on top: offers and answers, descriptions, ICE candidates, data channels, sending
 * tracks and statistics. Signal handlers run on GStreamer's threads; they copy what they need and
 * post a closure through the dispatcher, so the channel map, the ICE state and the remote tracks
 * are changed on the Qt thread. Descriptions and statistics are asked for with GstPromise objects
 * whose change functions resolve Completion objects on the main thread, and m_completions lets
 * teardown reject any still open. After every applied description the transports get their socket
 * sizes, a shorter RTCP interval and a hold on SCTP input. A timer polls the statistics and hands
 * receiver reports to the senders' rate control, and close() lets open channels finish closing
 * before teardown stops the pipeline.
 */
#include "rtc/gst/GstPeerConnection.h"

#include <gst/sdp/sdp.h>
#include <gst/video/video.h>

#include "core/Async.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <atomic>

Q_LOGGING_CATEGORY(lcPeer, "kivo.rtc.peer")

using namespace std::chrono_literals;

namespace kivo::rtc::gst {

// Signal user data: `self` is dereferenced only inside posts delivered to the connection
// itself (the dispatcher's target), never on the GStreamer thread.
struct GstPeerConnection::Hook {
    // Shared with the connection, so a handler still firing after the connection has gone posts
    // into a dispatcher that still exists.
    DispatcherPtr dispatcher;
    GstPeerConnection* self;
    // The data channel for the channel hooks and null for webrtcbin's own; posted closures receive
    // it, and channelEvent uses it as the key into m_channels.
    gpointer key;
    std::shared_ptr<ReceiveBacklog> backlog; // for the handlers of received messages

    // Copies self and key into locals first: the closure must not capture the Hook, which is
    // deleted when its signal handler is disconnected and may be gone before the post runs.
    template <typename F> void post(F f) {
        auto* target = self;
        auto channelKey = key;
        dispatcher->post([target, channelKey, f] { f(target, channelKey); });
    }
};

namespace {

// How many packets in sequence let a new stream's jitter buffer start. Without it the buffer
// holds a stream's first packet for its whole latency before anything goes on, which every
// join paid before its first picture; packets in order show that nothing earlier is missing.
constexpr guint kJitterFastStartPackets = 4;

// Receiver reports, and the sender's look at them. The rate control can only react as fast
// as they come: a queue of 50 ms that a sender overfills by a third is full within 150 ms.
// A report is some 100 bytes.
constexpr int kReportIntervalMs = 250;

// Connected to rtpbin's "new-jitterbuffer"; each jitter buffer it makes, one per received stream,
// gets the same fixed threshold, so no user data is needed.
void onNewJitterBuffer(GstElement*, GstElement* jitterBuffer, guint, guint, gpointer) {
    g_object_set(jitterBuffer, "faststart-min-packets", kJitterFastStartPackets, nullptr);
}

// The user data is the Hook that connectHook gave g_signal_connect_data; it stays valid for as
// long as that handler is connected.
GstPeerConnection::Hook& hookOf(gpointer userData) {
    return *static_cast<GstPeerConnection::Hook*>(userData);
}

// Maps each GStreamer ICE state to the matching state of our own enum; a value outside the known
// ones falls through to New.
IceConnectionState mapIceState(GstWebRTCICEConnectionState state) {
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
        return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        return IceConnectionState::Closed;
    }
    return IceConnectionState::New;
}

// Owns a parsed message and frees it on scope exit, so every early throw in the callers frees it
// too; release() hands the message to applyDescription, which passes it on into a webrtcbin
// session description.
struct SdpMessage {
    GstSDPMessage* message = nullptr;
    ~SdpMessage() {
        if (message) {
            gst_sdp_message_free(message);
        }
    }
    GstSDPMessage* release() { return std::exchange(message, nullptr); }
};

// webrtcbin accepts almost any text as SDP; refuse what cannot be a session description.
bool parseSdp(const QString& text, SdpMessage& out) {
    // A cheap first test: every session description starts with the version line, so text such as
    // a bare candidate line or an empty string is refused before parsing.
    if (!text.startsWith(QLatin1String("v=0"))) {
        return false;
    }
    if (gst_sdp_message_new_from_text(text.toUtf8().constData(), &out.message) != GST_SDP_OK) {
        return false;
    }
    // A description without any media section is refused: candidates, transceivers and mids are
    // all looked up by media section index.
    return gst_sdp_message_medias_len(out.message) > 0;
}

// Returns an empty string both for an index past the last section and for a section without an
// a=mid line; callers take empty as "no mid".
QString mediaMid(const GstSDPMessage* sdp, guint index) {
    if (index >= gst_sdp_message_medias_len(sdp)) {
        return {};
    }
    const gchar* mid =
        gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, index), "mid");
    return mid ? QString::fromUtf8(mid) : QString();
}

// The first element that `factory` made anywhere inside `bin` (a new reference), or null.
GstElement* findByFactory(GstElement* bin, const char* factory) {
    GstElement* found = nullptr;
    // The recursive iterator also walks the bins nested inside webrtcbin, where the transport and
    // rtpbin elements sit.
    GstIterator* children = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    // The loop ends at the first match, at the end of the children, or at any other result of the
    // iterator, which then leaves the result null.
    while (!found && gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* made = gst_element_get_factory(element);
        // A factory's object name is its factory name, such as "sctpdec" or "rtpbin"; elements
        // without a factory are skipped.
        if (made && qstrcmp(GST_OBJECT_NAME(made), factory) == 0) {
            // A reference of our own, since g_value_reset below drops the one the iterator handed
            // over; the caller must release it.
            found = GST_ELEMENT(gst_object_ref(element));
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    return found;
}

using ObjectConstructor = GObject* (*)(GType, guint, GObjectConstructParam*);
// libnice's own agent constructor, saved once by buildIceAgentsWithConsentChecks; the replacement
// below always ends by calling it.
ObjectConstructor g_niceAgentConstructor = nullptr;

// Runs for every construction of the agent's type: when "consent-freshness" is among the
// construction parameters and holds a boolean, it is forced to TRUE before libnice's constructor
// sees it; all other parameters pass unchanged.
GObject* constructAgentWithConsentChecks(GType type, guint count, GObjectConstructParam* params) {
    for (guint i = 0; i < count; ++i) {
        if (g_strcmp0(params[i].pspec->name, "consent-freshness") == 0 &&
            G_VALUE_HOLDS_BOOLEAN(params[i].value)) {
            g_value_set_boolean(params[i].value, TRUE);
        }
    }
    return g_niceAgentConstructor(type, count, params);
}

} // namespace

// A peer that goes without a word (killed, its network gone, or closed while the relay that
// would have told us was down) sends nothing that ends the connection, and libnice's default
// keepalives expect no answer: ICE would stay "connected" for ever. libnice checks the
// peer's consent to go on (RFC 7675: a binding request every few seconds; libnice 0.1.21
// fails the transport some 10 s after the peer stopped answering) only in an agent built with
// it, and webrtcbin's ICE object builds its own agent without; so every agent of the process
// is built with it, by a constructor in front of libnice's own.
bool GstPeerConnection::buildIceAgentsWithConsentChecks() {
    // A function-local static, so the hook is installed at most once per process and
    // thread-safely; every later call returns the first outcome, a failure included.
    static const bool installed = [] {
        // The agent's class is libnice's own, seen through an agent that a throwaway
        // webrtcbin makes.
        GstElement* probe = gst_element_factory_make("webrtcbin", nullptr);
        if (!probe) {
            return false;
        }
        // Takes the floating reference, so the unref at the end of the lambda really destroys the
        // throwaway element.
        gst_object_ref_sink(probe);
        GType agentType = G_TYPE_INVALID;
        GObject* ice = nullptr;
        // "ice-agent" hands back a reference, released further down; the "agent" property is
        // looked for first because an ICE object of another kind may not have one.
        g_object_get(probe, "ice-agent", &ice, nullptr);
        if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
            GObject* agent = nullptr;
            g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                agentType = G_OBJECT_TYPE(agent);
                g_object_unref(agent);
            }
        }
        if (ice) {
            gst_object_unref(ice);
        }
        gst_object_unref(probe);
        // Returning false installs nothing; the constructor then asks configureIce to fall back to
        // keepalive connectivity checks on each agent.
        if (agentType == G_TYPE_INVALID) {
            return false;
        }
        // Kept for the process's life: the class must not be finalised under the hook.
        auto* agentClass = static_cast<GObjectClass*>(g_type_class_ref(agentType));
        const GParamSpec* consent = g_object_class_find_property(agentClass, "consent-freshness");
        // The hook writes a boolean into this property, so a class without it, or with another
        // type for it, is left untouched.
        if (!consent || consent->value_type != G_TYPE_BOOLEAN) {
            g_type_class_unref(agentClass);
            return false;
        }
        // Saved before it is replaced, so no agent can be built while the replacement has no
        // original to call.
        g_niceAgentConstructor = agentClass->constructor;
        agentClass->constructor = &constructAgentWithConsentChecks;
        return true;
    }();
    return installed;
}

GstRtcOptions GstRtcOptions::fromEnvironment() {
    GstRtcOptions options;
    const QString pinned = qEnvironmentVariable("KIVO_RTC_ICE_ADDRESSES").trimmed();
    if (!pinned.isEmpty()) {
        for (const QString& address : pinned.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            options.iceAddresses.append(address.trimmed());
        }
    }
    // Relay-only only for the exact value "1"; rate control stays on unless the variable is
    // exactly "0", so unset or any other value keeps it.
    options.relayOnly = qEnvironmentVariable("KIVO_RTC_ICE_RELAY_ONLY") == QLatin1String("1");
    options.rateControl = qEnvironmentVariable("KIVO_RTC_RATE_CONTROL") != QLatin1String("0");
    return options;
}

// Hands the connection out only once its pipeline has started; if start throws, the unique_ptr
// deletes the connection, whose destructor tears it down without signals.
QCoro::Task<PeerConnectionPtr> GstPeerConnection::create(RtcConfiguration configuration,
                                                         GstRtcOptions options) {
    std::unique_ptr<GstPeerConnection> connection(new GstPeerConnection(configuration, options));
    std::weak_ptr<int> alive = connection->m_token;
    co_await connection->m_pipeline->start();
    co_return connection;
}

GstPeerConnection::GstPeerConnection(const RtcConfiguration& configuration,
                                     const GstRtcOptions& options) {
    // Made first: every hook connected below carries it, and posts from them go to this object.
    m_dispatcher = std::make_shared<Dispatcher>(this);
    // Before webrtcbin makes its agent.
    const bool consentChecked = buildIceAgentsWithConsentChecks();
    GstElement* pipeline = gst_pipeline_new(nullptr);
    // Named "webrtc"; the pipeline takes the floating reference, so m_webrtc is borrowed and lives
    // as long as the pipeline.
    m_webrtc = makeElement("webrtcbin", "webrtc");
    gst_bin_add(GST_BIN(pipeline), m_webrtc);
    m_pipeline = std::make_shared<Pipeline>(pipeline, QStringLiteral("peer-connection"));
    // Errors on this pipeline are only logged: they neither close the connection nor end its
    // remote tracks.
    m_pipeline->setErrorHandler([](const QString& text, const QString& source) {
        qCWarning(lcPeer).noquote()
            << "[PeerConnection] pipeline error from" << source << ":" << text;
    });
    // With max-bundle all media share one transport, which is why shortenRtcpInterval expects
    // every stream in session 0.
    gst_util_set_object_arg(G_OBJECT(m_webrtc), "bundle-policy", "max-bundle");
    // webrtcbin's default jitter buffer length in milliseconds for received streams.
    g_object_set(m_webrtc, "latency", guint(options.latencyMs), nullptr);
    m_socketBufferBytes = options.socketBufferBytes;
    m_rateControl = options.rateControl;
    // Parented to the connection so it goes with it; addTrack starts it for the first sender with
    // rate control, and only teardown stops it.
    m_reportTimer = new QTimer(this);
    m_reportTimer->setInterval(kReportIntervalMs);
    connect(m_reportTimer, &QTimer::timeout, this, &GstPeerConnection::pollReceiverReports);
    configureIce(configuration, options, consentChecked);
    // The lookup returns a reference of its own, dropped right after the signal is connected; the
    // handler needs no user data.
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(m_webrtc), "rtpbin")) {
        g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(&onNewJitterBuffer), nullptr);
        gst_object_unref(rtpbin);
    } else {
        qCWarning(lcPeer) << "[PeerConnection] no rtpbin inside webrtcbin: streams start late";
    }
    // Set after the servers: with this policy and no usable TURN server gathering ends without
    // candidates, which handleGatheringDone then reports as Failed.
    if (options.relayOnly) {
        gst_util_set_object_arg(G_OBJECT(m_webrtc), "ice-transport-policy", "relay");
    }

    // The ids are kept for teardown, which disconnects them from m_webrtc; only the data channel
    // hook carries the backlog, since the channel handlers it connects need it.
    m_handlers.push_back(connectHook(m_dispatcher, this, m_webrtc, "on-ice-candidate",
                                     G_CALLBACK(&onIceCandidate), nullptr));
    m_handlers.push_back(connectHook(m_dispatcher, this, m_webrtc, "notify::ice-connection-state",
                                     G_CALLBACK(&onIceStateNotify), nullptr));
    m_handlers.push_back(connectHook(m_dispatcher, this, m_webrtc, "notify::ice-gathering-state",
                                     G_CALLBACK(&onGatheringStateNotify), nullptr));
    m_handlers.push_back(connectHook(m_dispatcher, this, m_webrtc, "on-data-channel",
                                     G_CALLBACK(&onDataChannel), nullptr, m_backlog));
    m_handlers.push_back(
        connectHook(m_dispatcher, this, m_webrtc, "pad-added", G_CALLBACK(&onPadAdded), nullptr));
}

GstPeerConnection::~GstPeerConnection() {
    teardown(false);
}

// Each connection gets its own heap Hook, deleted by the closure's destroy notify when the handler
// is disconnected or the instance is finalised, so the Hook lives exactly as long as the
// connection of the signal.
gulong GstPeerConnection::connectHook(const DispatcherPtr& dispatcher, GstPeerConnection* self,
                                      gpointer instance, const char* signal, GCallback callback,
                                      gpointer key,
                                      const std::shared_ptr<ReceiveBacklog>& backlog) {
    return g_signal_connect_data(
        instance, signal, callback, new Hook{dispatcher, self, key, backlog},
        [](gpointer data, GClosure*) { delete static_cast<Hook*>(data); }, GConnectFlags(0));
}

GstPeerConnection::IceUris GstPeerConnection::iceUris(const RtcConfiguration& configuration) {
    IceUris uris;
    for (const IceServer& server : configuration.iceServers) {
        for (const QString& url : server.urls) {
            const int colon = url.indexOf(QLatin1Char(':'));
            const QString scheme = colon > 0 ? url.left(colon).toLower() : QString();
            const QString rest = url.mid(colon + 1);
            if (scheme == QLatin1String("stun") || scheme == QLatin1String("stuns")) {
                // webrtcbin takes a single STUN server, so only the first is kept and each later
                // one is only logged.
                if (uris.stun.isEmpty()) {
                    uris.stun = QStringLiteral("stun://") + rest;
                } else {
                    qCInfo(lcPeer).noquote() << "[PeerConnection] more than one STUN server; using"
                                             << uris.stun << "and ignoring" << url;
                }
            } else if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
                // Only this URL is skipped: the same server's other URLs are still looked at, and
                // each fails the same test.
                if (server.username.isEmpty() || server.credential.isEmpty()) {
                    qCWarning(lcPeer).noquote()
                        << "[PeerConnection] TURN server without credentials ignored:" << url;
                    continue;
                }
                // User and password may hold ':' or '@': escape them inside the URI.
                uris.turn.append(scheme + QStringLiteral("://") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(server.username)) +
                                 QLatin1Char(':') +
                                 QString::fromLatin1(QUrl::toPercentEncoding(server.credential)) +
                                 QLatin1Char('@') + rest);
            } else {
                qCWarning(lcPeer).noquote() << "[PeerConnection] ICE server URL ignored:" << url;
            }
        }
    }
    return uris;
}

void GstPeerConnection::configureIce(const RtcConfiguration& configuration,
                                     const GstRtcOptions& options, bool consentChecked) {
    const IceUris uris = iceUris(configuration);
    const QString& stun = uris.stun;
    const QStringList& turn = uris.turn;
    if (!stun.isEmpty()) {
        g_object_set(m_webrtc, "stun-server", stun.toUtf8().constData(), nullptr);
    }
    // The first TURN URI goes into the "turn-server" property, every further one through
    // "add-turn-server", which reports whether it was taken.
    for (int i = 0; i < turn.size(); ++i) {
        const QByteArray uri = turn[i].toUtf8();
        if (i == 0) {
            g_object_set(m_webrtc, "turn-server", uri.constData(), nullptr);
            continue;
        }
        gboolean added = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", uri.constData(), &added);
        if (!added) {
            qCWarning(lcPeer) << "[PeerConnection] a TURN server was refused";
        }
    }
    // A new reference, released at the end; the early return below has nothing to release.
    GstWebRTCICE* ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (!ice) {
        qCWarning(lcPeer) << "[PeerConnection] webrtcbin has no ICE agent";
        return;
    }
    // Without the consent checks, keepalives that expect an answer still fail the transport
    // of a peer that has gone, only later (up to twice libnice's 25 s keepalive interval).
    if (!consentChecked && !setNiceAgentFlag(G_OBJECT(ice), "keepalive-conncheck", TRUE)) {
        qCWarning(lcPeer) << "[PeerConnection] ICE cannot check the peer's consent: a peer "
                             "that vanishes goes unnoticed";
    }
    // Every pinned address goes to the ICE object, which then gathers from them; TCP candidates
    // are turned off, and each refused address is logged while the others are kept.
    if (!options.iceAddresses.isEmpty()) {
        for (const QString& address : options.iceAddresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(),
                                  &added);
            if (!added) {
                qCWarning(lcPeer).noquote()
                    << "[PeerConnection] local ICE address refused:" << address;
            }
        }
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
        // libnice's UPnP discovery would still multicast on every interface.
        setNiceAgentFlag(G_OBJECT(ice), "upnp", FALSE);
        qCDebug(lcPeer).noquote() << "[PeerConnection] ICE restricted to"
                                  << options.iceAddresses.join(u',');
    }
    gst_object_unref(ice);
}

// Returns true only when the value was written: the property must exist, be writable and not
// construct-only, because an agent that already exists cannot take a construct-only value. The
// agent reference from g_object_get is dropped before returning.
bool GstPeerConnection::setNiceAgentFlag(GObject* ice, const char* property, gboolean value) {
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        return false;
    }
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (!agent) {
        return false;
    }
    const GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(agent), property);
    const bool settable =
        spec && (spec->flags & G_PARAM_WRITABLE) && !(spec->flags & G_PARAM_CONSTRUCT_ONLY);
    if (settable) {
        g_object_set(agent, property, value, nullptr);
    }
    g_object_unref(agent);
    return settable;
}

// Each W3C operation calls this first; close() sets m_closed before it waits for the channels, so
// calls made during that wait already throw.
void GstPeerConnection::ensureClosedNot() const {
    if (m_closed) {
        throw RtcError(QStringLiteral("Baglanti kapatildi."));
    }
}

// ---------------------------------------------------------------------------------------
// GStreamer callbacks: copy what is needed, post, return.

void GstPeerConnection::onIceCandidate(GstElement*, guint mline, gchar* candidate,
                                       gpointer userData) {
    // The candidate text belongs to the signal emission, so it is copied before posting; a null
    // candidate becomes empty, which handleLocalCandidate ignores.
    const QString text = QString::fromUtf8(candidate ? candidate : "");
    hookOf(userData).post([mline, text](GstPeerConnection* self, gpointer) {
        self->handleLocalCandidate(mline, text);
    });
}

void GstPeerConnection::onIceStateNotify(GObject* object, GParamSpec*, gpointer userData) {
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    // Read here and posted as a value, so each post carries the state of its own notification even
    // when another one follows at once.
    g_object_get(object, "ice-connection-state", &state, nullptr);
    hookOf(userData).post(
        [state](GstPeerConnection* self, gpointer) { self->handleIceState(state); });
}

void GstPeerConnection::onGatheringStateNotify(GObject* object, GParamSpec*, gpointer userData) {
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(object, "ice-gathering-state", &state, nullptr);
    // Only the end of gathering matters to the Qt thread; the other gathering states post nothing.
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) {
        hookOf(userData).post(
            [](GstPeerConnection* self, gpointer) { self->handleGatheringDone(); });
    }
}

void GstPeerConnection::onDataChannel(GstElement*, GstWebRTCDataChannel* channel,
                                      gpointer userData) {
    // The handlers are connected here, before webrtcbin can deliver the first message.
    auto& hook = hookOf(userData);
    // Connected on this thread, before the post, so no message is missed; events that reach the Qt
    // thread before announceRemoteChannel are kept as pending by channelEvent.
    std::vector<gulong> handlers = watchChannel(hook.dispatcher, hook.self, channel, hook.backlog);
    // A reference for the post's lifetime: the signal's channel argument is only borrowed, and the
    // closure may run after the emission has returned.
    auto reference =
        std::shared_ptr<GstWebRTCDataChannel>(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel)),
                                              [](GstWebRTCDataChannel* c) { g_object_unref(c); });
    hook.post([reference, handlers](GstPeerConnection* self, gpointer) {
        self->announceRemoteChannel(reference.get(), handlers);
    });
}

void GstPeerConnection::onPadAdded(GstElement*, GstPad* pad, gpointer userData) {
    // Only source pads carry received media; the sink pads that senders request are of no interest
    // here.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
        return;
    }
    // Hold the stream until the receive chain is built on the Qt thread.
    const gulong probe = gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
    auto reference = std::shared_ptr<GstPad>(GST_PAD(gst_object_ref(pad)),
                                             [](GstPad* p) { gst_object_unref(p); });
    hookOf(userData).post([reference, probe](GstPeerConnection* self, gpointer) {
        self->handleIncomingPad(reference.get(), probe);
    });
}

// Called on the webrtc thread for remote channels and on the Qt thread for local ones; it
// only connects handlers, which is safe from any thread.
std::vector<gulong>
GstPeerConnection::watchChannel(const DispatcherPtr& dispatcher, GstPeerConnection* self,
                                GstWebRTCDataChannel* channel,
                                const std::shared_ptr<ReceiveBacklog>& backlog) {
    std::vector<gulong> ids;
    // The unary plus turns each lambda without captures into a plain function pointer, which
    // G_CALLBACK needs.
    auto stateCallback = +[](GObject* object, GParamSpec*, gpointer userData) {
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
        g_object_get(object, "ready-state", &state, nullptr);
        // key is the channel that connectHook stored below, so the posted event reaches that
        // channel's entry in m_channels.
        hookOf(userData).post([state](GstPeerConnection* self, gpointer key) {
            self->channelEvent(key, [state](GstDataChannel& c) { c.handleState(state); });
        });
    };
    auto openCallback = +[](GstWebRTCDataChannel*, gpointer userData) {
        hookOf(userData).post([](GstPeerConnection* self, gpointer key) {
            self->channelEvent(
                key, [](GstDataChannel& c) { c.handleState(GST_WEBRTC_DATA_CHANNEL_STATE_OPEN); });
        });
    };
    auto closeCallback = +[](GstWebRTCDataChannel*, gpointer userData) {
        hookOf(userData).post([](GstPeerConnection* self, gpointer key) {
            self->channelEvent(key, [](GstDataChannel& c) {
                c.handleState(GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED);
            });
        });
    };
    auto errorCallback = +[](GstWebRTCDataChannel*, GError* error, gpointer userData) {
        const QString text = QString::fromUtf8(error && error->message ? error->message : "");
        hookOf(userData).post([text](GstPeerConnection* self, gpointer key) {
            self->channelEvent(key, [text](GstDataChannel& c) { c.handleError(text); });
        });
    };
    // Counted until the Qt thread takes them: a long backlog holds SCTP's input.
    auto stringCallback = +[](GstWebRTCDataChannel*, gchar* text, gpointer userData) {
        auto& hook = hookOf(userData);
        const QString copy = QString::fromUtf8(text ? text : "");
        // Counted in UTF-8 bytes as qstrlen gives them, the same number handled() gives back, so
        // the backlog's count returns to zero once every message is taken.
        const qint64 bytes = text ? qint64(qstrlen(text)) : 0;
        hook.backlog->queued(bytes);
        hook.post([copy, bytes, backlog = hook.backlog](GstPeerConnection* self, gpointer key) {
            self->channelEvent(key, [copy, bytes, backlog](GstDataChannel& c) {
                backlog->handled(bytes);
                c.handleText(copy);
            });
        });
    };
    auto dataCallback = +[](GstWebRTCDataChannel*, GBytes* bytes, gpointer userData) {
        auto& hook = hookOf(userData);
        gsize size = 0;
        const auto* data =
            bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
        // A copy because the GBytes belongs to the emission; a null payload becomes an empty array
        // that counts zero bytes.
        const QByteArray copy(data, qsizetype(size));
        hook.backlog->queued(copy.size());
        hook.post([copy, backlog = hook.backlog](GstPeerConnection* self, gpointer key) {
            self->channelEvent(key, [copy, backlog](GstDataChannel& c) {
                backlog->handled(copy.size());
                c.handleBinary(copy);
            });
        });
    };
    auto lowCallback = +[](GstWebRTCDataChannel*, gpointer userData) {
        hookOf(userData).post([](GstPeerConnection* self, gpointer key) {
            self->channelEvent(key, [](GstDataChannel& c) { c.handleBufferedAmountLow(); });
        });
    };
    // Seven handlers, each with its own Hook keyed by the channel; the ids go to the channel
    // entry, where teardown disconnects them.
    ids.push_back(connectHook(dispatcher, self, channel, "notify::ready-state",
                              G_CALLBACK(stateCallback), channel));
    ids.push_back(
        connectHook(dispatcher, self, channel, "on-open", G_CALLBACK(openCallback), channel));
    ids.push_back(
        connectHook(dispatcher, self, channel, "on-close", G_CALLBACK(closeCallback), channel));
    ids.push_back(
        connectHook(dispatcher, self, channel, "on-error", G_CALLBACK(errorCallback), channel));
    ids.push_back(connectHook(dispatcher, self, channel, "on-message-string",
                              G_CALLBACK(stringCallback), channel, backlog));
    ids.push_back(connectHook(dispatcher, self, channel, "on-message-data",
                              G_CALLBACK(dataCallback), channel, backlog));
    ids.push_back(connectHook(dispatcher, self, channel, "on-buffered-amount-low",
                              G_CALLBACK(lowCallback), channel));
    return ids;
}

// ---------------------------------------------------------------------------------------
// Qt-thread handlers.

void GstPeerConnection::channelEvent(gpointer key, std::function<void(GstDataChannel&)> event) {
    // operator[] adds an entry for a key it does not know yet, which is how events for a channel
    // still being announced get queued.
    auto& entry = m_channels[key];
    if (entry.channel) {
        event(*entry.channel);
    } else {
        // A remote channel whose announcement is still on its way.
        entry.pending.push_back(std::move(event));
    }
}

void GstPeerConnection::announceRemoteChannel(GstWebRTCDataChannel* channel,
                                              std::vector<gulong> handlers) {
    // A channel announced after closing is neither wrapped nor listed.
    if (m_closed) {
        return;
    }
    gchar* label = nullptr;
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "label", &label, "ready-state", &state, nullptr);
    auto wrapper = std::make_shared<GstDataChannel>(channel, QString::fromUtf8(label ? label : ""));
    g_free(label);
    // The same entry that channelEvent may have made earlier, so events that came first are found
    // in its pending list.
    auto& entry = m_channels[channel];
    entry.channel = wrapper;
    entry.handlers = std::move(handlers);
    // Replayed after the announcement and after the state read at announcement time, in the order
    // they arrived.
    auto pending = std::exchange(entry.pending, {});
    qCDebug(lcPeer).noquote() << "[PeerConnection] remote data channel" << wrapper->label();
    // Announced before it reports open, so a listener bound in the slot sees the opening.
    Q_EMIT dataChannel(wrapper);
    // A slot connected to dataChannel may close the connection; nothing more is delivered then.
    if (m_closed) {
        return;
    }
    wrapper->handleState(state);
    for (const auto& event : pending) {
        event(*wrapper);
    }
}

void GstPeerConnection::handleLocalCandidate(guint mline, const QString& candidate) {
    if (m_closed || candidate.isEmpty()) {
        return;
    }
    // Counts only non-empty candidates; handleGatheringDone reads the count to tell that gathering
    // found nothing.
    ++m_localCandidates;
    IceCandidate result;
    result.candidate = candidate;
    result.sdpMLineIndex = int(mline);
    GstWebRTCSessionDescription* local = nullptr;
    // The mid is read from the local description's media section at the candidate's index; with no
    // description or no a=mid, sdpMid stays unset.
    g_object_get(m_webrtc, "local-description", &local, nullptr);
    if (local) {
        const QString mid = mediaMid(local->sdp, mline);
        if (!mid.isEmpty()) {
            result.sdpMid = mid;
        }
        gst_webrtc_session_description_free(local);
    }
    Q_EMIT iceCandidate(result);
}

// Gathering that ends without a single local candidate (a TURN server refusing our
// credentials under a relay-only policy, no usable interface) leaves no pair that could ever
// be checked, and libnice would then report "checking" for ever. Say what it is.
void GstPeerConnection::handleGatheringDone() {
    // Nothing is reported when a candidate came, or when ICE already connected or failed; a
    // connection that reached Closed is also closed, so the first test covers it.
    if (m_closed || m_localCandidates > 0 || m_iceState == IceConnectionState::Connected ||
        m_iceState == IceConnectionState::Completed || m_iceState == IceConnectionState::Failed) {
        return;
    }
    qCWarning(lcPeer) << "[PeerConnection] ICE gathering found no local candidate";
    m_iceState = IceConnectionState::Failed;
    Q_EMIT iceConnectionStateChanged(m_iceState);
}

void GstPeerConnection::handleIceState(GstWebRTCICEConnectionState state) {
    // A repeated state is dropped. After handleGatheringDone has set Failed, a different real
    // state from webrtcbin still replaces it.
    const auto mapped = mapIceState(state);
    if (m_closed || mapped == m_iceState) {
        return;
    }
    m_iceState = mapped;
    qCDebug(lcPeer).noquote() << "[PeerConnection] ICE connection state"
                              << iceConnectionStateName(mapped);
    Q_EMIT iceConnectionStateChanged(mapped);
}

namespace {

// On a streaming thread: logging is all it does. The first requests and then every 50th.
GstPadProbeReturn logKeyFrameRequest(GstPad*, GstPadProbeInfo* info, gpointer userData) {
    // Only force-key-unit events are counted, on a counter of the pad's own; requests 1, 2, 3, 50,
    // 100 and so on are logged.
    if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) {
        const int count = ++*static_cast<std::atomic<int>*>(userData);
        if (count <= 3 || count % 50 == 0) {
            qCDebug(lcPeer) << "[PeerConnection] key frame asked of the sender, request" << count;
        }
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

void GstPeerConnection::handleIncomingPad(GstPad* pad, gulong probe) {
    if (m_closed) {
        return;
    }
    // The current caps when the pad has them, otherwise what a caps query offers; only the first
    // structure is read.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) {
        caps = gst_pad_query_caps(pad, nullptr);
    }
    const GstStructure* structure =
        caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    const QString media =
        QString::fromUtf8(structure ? gst_structure_get_string(structure, "media") : nullptr);
    // Uppercased so "vp8" and "VP8" both match; a missing field gives an empty string and the
    // stream is dropped.
    const QString encoding =
        QString::fromUtf8(structure ? gst_structure_get_string(structure, "encoding-name")
                                    : nullptr)
            .toUpper();
    if (caps) {
        gst_caps_unref(caps);
    }
    const bool video = media == QLatin1String("video") && encoding == QLatin1String("VP8");
    try {
        if (!video) {
            // Audio or an unknown codec: consumed and dropped, so the stream never stalls.
            qCDebug(lcPeer).noquote() << "[PeerConnection] dropping incoming" << media << encoding;
            // Not synchronised and not asynchronous, so this sink neither holds the pipeline's
            // state changes nor waits on the clock.
            GstElement* sink = makeElement("fakesink");
            g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
            gst_bin_add(m_pipeline->bin(), sink);
            gst_element_sync_state_with_parent(sink);
            GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(pad, sinkPad);
            gst_object_unref(sinkPad);
            gst_pad_remove_probe(pad, probe);
            return;
        }
        GstElement* depay = makeElement("rtpvp8depay");
        // The depayloader asks the sender for a key frame when it loses data and drops everything
        // up to the next key frame, so no damaged picture reaches the decoder.
        g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
        GstElement* decoder = makeElement("vp8dec");
        // VP8 says nothing of its colours, and the decoder's caps then leave them to the
        // default for the size, BT.709 from 720 rows up; the stream is written in BT.601
        // limited range, as browsers read VP8, so it is labelled that way here.
        GstElement* label = makeElement("capssetter");
        GstCaps* colours = gst_caps_from_string("video/x-raw,colorimetry=bt601");
        // join adds the colorimetry to the decoder's caps and replace FALSE keeps their other
        // fields.
        g_object_set(label, "caps", colours, "join", TRUE, "replace", FALSE, nullptr);
        gst_caps_unref(colours);
        GstElement* convert = makeElement("videoconvert");
        GstElement* tee = makeElement("tee");
        // Branches come and go through attachBranch; without this a tee with no branch would fail
        // the stream as not linked.
        g_object_set(tee, "allow-not-linked", TRUE, nullptr);
        GstElement* chain[] = {depay, decoder, label, convert, tee};
        for (GstElement* element : chain) {
            gst_bin_add(m_pipeline->bin(), element);
        }
        // Linked first, then each element brought to the running pipeline's state, so no element
        // sees data before it is ready.
        gst_element_link_many(depay, decoder, label, convert, tee, nullptr);
        for (GstElement* element : chain) {
            gst_element_sync_state_with_parent(element);
        }
        GstPad* sinkPad = gst_element_get_static_pad(depay, "sink");
        // The picture's recovery runs on these requests (a new branch, a frame the decoder
        // could not use): the log shows whether the receiver asked.
        gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &logKeyFrameRequest,
                          new std::atomic<int>(0),
                          [](gpointer count) { delete static_cast<std::atomic<int>*>(count); });
        // A failed link is only logged: the track is still created, and the probe is removed all
        // the same.
        if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK) {
            qCWarning(lcPeer) << "[PeerConnection] could not link the incoming video";
        }
        gst_object_unref(sinkPad);
        gst_pad_remove_probe(pad, probe);

        // Remote, so stopping it ends the track without stopping this shared pipeline;
        // m_remoteTracks keeps weak references that teardown ends when it notifies.
        auto track = std::make_shared<GstVideoTrack>(m_pipeline, tee, false);
        m_remoteTracks.append(track);
        auto stream = std::make_shared<GstMediaStream>(QList<MediaStreamTrackPtr>{track});
        qCDebug(lcPeer) << "[PeerConnection] remote video track";
        Q_EMIT this->track(TrackEvent{track, {stream}});
    } catch (const RtcError& error) {
        // A failed element leaves the incoming stream unlinked, but the probe still goes, so the
        // pad no longer blocks.
        gst_pad_remove_probe(pad, probe);
        qCWarning(lcPeer).noquote() << "[PeerConnection]" << error.message();
    }
}

// ---------------------------------------------------------------------------------------
// The W3C operations.

DataChannelPtr GstPeerConnection::createDataChannel(const QString& label,
                                                    const DataChannelInit& init) {
    ensureClosedNot();
    // Retransmit count and packet lifetime are passed only when set and above zero, and the
    // protocol only when it is not empty.
    GstStructure* options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN,
                                              gboolean(init.ordered), nullptr);
    if (init.maxRetransmits && *init.maxRetransmits > 0) {
        gst_structure_set(options, "max-retransmits", G_TYPE_INT, *init.maxRetransmits, nullptr);
    }
    if (init.maxPacketLifeTime && *init.maxPacketLifeTime > 0) {
        gst_structure_set(options, "max-packet-lifetime", G_TYPE_INT, *init.maxPacketLifeTime,
                          nullptr);
    }
    if (!init.protocol.isEmpty()) {
        gst_structure_set(options, "protocol", G_TYPE_STRING, init.protocol.toUtf8().constData(),
                          nullptr);
    }
    if (init.negotiated) {
        // A negotiated channel needs its stream id; without one it gets 0.
        gst_structure_set(options, "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT,
                          init.id.value_or(0), nullptr);
    }
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(m_webrtc, "create-data-channel", label.toUtf8().constData(), options,
                          &channel);
    gst_structure_free(options);
    if (!channel) {
        throw RtcError(QStringLiteral("Veri kanali olusturulamadi: %1").arg(label));
    }
    auto wrapper = std::make_shared<GstDataChannel>(channel, label);
    // A local channel is wrapped at once, so its entry never waits for an announcement.
    auto& entry = m_channels[channel];
    entry.channel = wrapper;
    entry.handlers = watchChannel(m_dispatcher, this, channel, m_backlog);
    // Drops the reference that create-data-channel handed back.
    g_object_unref(channel);
    return wrapper;
}

QCoro::Task<RtpSenderPtr> GstPeerConnection::addTrack(MediaStreamTrackPtr track, MediaStreamPtr) {
    ensureClosedNot();
    auto video = std::dynamic_pointer_cast<GstVideoTrack>(track);
    // Only a local track can be sent: it owns its pipeline, while a remote track's tee lives in
    // this connection's own pipeline.
    if (!video || !video->isLocal()) {
        throw RtcError(QStringLiteral("Bu iz gonderilemez."));
    }
    // The same track may be sent once per connection, compared by pointer.
    for (const auto& sender : m_senders) {
        if (sender->track() == track) {
            throw RtcError(QStringLiteral("Bu iz zaten ekli."));
        }
    }
    auto sender = std::make_shared<GstRtpSender>(m_pipeline, m_webrtc, video);
    sender->setRateControlEnabled(m_rateControl);
    m_senders.append(sender);
    // Started with the first sender; polling is skipped when rate control is off.
    if (m_rateControl && !m_reportTimer->isActive()) {
        m_reportTimer->start();
    }
    co_return sender;
}

QCoro::Task<> GstPeerConnection::removeTrack(RtpSenderPtr sender) {
    ensureClosedNot();
    // The sender is detached but stays in m_senders, so getSenders still lists it.
    for (const auto& own : m_senders) {
        if (own == sender) {
            own->detach();
            co_return;
        }
    }
    throw RtcError(QStringLiteral("Gonderici bu baglantiya ait degil."));
}

QList<RtpSenderPtr> GstPeerConnection::getSenders() const {
    QList<RtpSenderPtr> result;
    for (const auto& sender : m_senders) {
        result.append(sender);
    }
    return result;
}

namespace {
// field names the reply's description ("offer" or "answer"); it is null for applying a
// description, whose reply carries none.
struct PromiseData {
    std::shared_ptr<Completion<QString>> completion;
    const char* field;
};

// Runs on whatever thread settles the promise, usually webrtcbin's.
void onPromiseChanged(GstPromise* promise, gpointer userData) {
    auto* data = static_cast<PromiseData*>(userData);
    // The promise is settled when this runs, so waiting returns at once.
    const GstPromiseResult result = gst_promise_wait(promise);
    const GstStructure* reply =
        result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
    QString error;
    QString sdp;
    // Four outcomes: no reply (interrupted or expired) or an "error" field reject; a description
    // resolves with its SDP text; with a null field and no error the result is an empty string.
    if (result != GST_PROMISE_RESULT_REPLIED) {
        error = QStringLiteral("Islem yarida kaldi.");
    } else if (reply && gst_structure_has_field(reply, "error")) {
        GError* gerror = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
        error = takeErrorMessage(gerror);
    } else if (data->field) {
        GstWebRTCSessionDescription* description = nullptr;
        if (reply) {
            gst_structure_get(reply, data->field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                              nullptr);
        }
        if (description) {
            gchar* text = gst_sdp_message_as_text(description->sdp);
            sdp = QString::fromUtf8(text);
            g_free(text);
            gst_webrtc_session_description_free(description);
        } else {
            error = QStringLiteral("Oturum tanimi olusturulamadi.");
        }
    }
    auto completion = data->completion;
    // The Completion is settled on the main thread, where the awaiting coroutine resumes.
    postToMain([completion, error, sdp] {
        if (error.isEmpty()) {
            completion->resolve(sdp);
        } else {
            completion->reject(error);
        }
    });
}
} // namespace

// The completion is tied to m_token and listed in m_completions so teardown can reject it; the
// PromiseData goes with the promise's destroy notify. The caller emits the promise and drops its
// own reference.
std::shared_ptr<Completion<QString>> GstPeerConnection::newPromise(GstPromise** promise,
                                                                   const char* field) {
    auto completion = std::make_shared<Completion<QString>>(std::weak_ptr<void>(m_token));
    m_completions.add(completion);
    *promise = gst_promise_new_with_change_func(
        &onPromiseChanged, new PromiseData{completion, field},
        [](gpointer data) { delete static_cast<PromiseData*>(data); });
    return completion;
}

QCoro::Task<SessionDescription> GstPeerConnection::createOffer() {
    ensureClosedNot();
    GstPromise* promise = nullptr;
    auto completion = newPromise(&promise, "offer");
    g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, promise);
    // Dropped right after the emission: webrtcbin keeps a reference of its own while it works.
    gst_promise_unref(promise);
    QString sdp = co_await completion;
    co_return SessionDescription{SdpType::Offer, sdp};
}

QCoro::Task<SessionDescription> GstPeerConnection::createAnswer() {
    ensureClosedNot();
    // An answer needs a remote offer already applied; a remote answer or no description refuses.
    if (!m_remote || m_remote->type != SdpType::Offer) {
        throw RtcError(QStringLiteral("Yanit icin once uzak teklif gerekli."));
    }
    GstPromise* promise = nullptr;
    auto completion = newPromise(&promise, "answer");
    g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, promise);
    gst_promise_unref(promise);
    QString sdp = co_await completion;
    co_return SessionDescription{SdpType::Answer, sdp};
}

QCoro::Task<> GstPeerConnection::setLocalDescription(SessionDescription description) {
    ensureClosedNot();
    SdpMessage sdp;
    if (!parseSdp(description.sdp, sdp)) {
        throw RtcError(QStringLiteral("Gecersiz oturum tanimi."));
    }
    // m_local changes only once webrtcbin has accepted the description; a rejection throws out of
    // the await and keeps the old one.
    co_await applyDescription("set-local-description", description.type, sdp.release());
    m_local = description;
}

QCoro::Task<> GstPeerConnection::setRemoteDescription(SessionDescription description) {
    ensureClosedNot();
    SdpMessage sdp;
    if (!parseSdp(description.sdp, sdp)) {
        throw RtcError(QStringLiteral("Gecersiz oturum tanimi."));
    }
    // Transceivers for the offer's sending video sections must exist before webrtcbin applies it.
    if (description.type == SdpType::Offer) {
        ensureReceiveTransceivers(sdp.message);
    }
    co_await applyDescription("set-remote-description", description.type, sdp.release());
    m_remote = description;
}

// Takes ownership of `sdp`.
QCoro::Task<> GstPeerConnection::applyDescription(const char* signal, SdpType sdpType,
                                                  GstSDPMessage* sdp) {
    const auto type =
        sdpType == SdpType::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
    // The session description takes ownership of the message, so freeing it below also frees the
    // SDP.
    GstWebRTCSessionDescription* gstDescription = gst_webrtc_session_description_new(type, sdp);
    GstPromise* promise = nullptr;
    auto completion = newPromise(&promise, nullptr);
    g_signal_emit_by_name(m_webrtc, signal, gstDescription, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(gstDescription);
    co_await completion;
    // The transports exist once a description is applied; their sockets take the sizes
    // now and every socket libnice opens later.
    sizeTransportBuffers();
    // Both run after every description: shortenRtcpInterval sets the same value again, and the
    // SCTP hold is added at most once.
    shortenRtcpInterval();
    holdSctpInputWhileBacklogged();
}

namespace {

// On the thread that feeds SCTP its packets (the transport's receive thread). Before SCTP
// sees a packet: a packet SCTP has not taken shuts its receive window, while one inside it
// would be acknowledged and delivered at once.
GstPadProbeReturn waitForBacklogRoom(GstPad*, GstPadProbeInfo*, gpointer userData) {
    (*static_cast<std::shared_ptr<ReceiveBacklog>*>(userData))->waitForRoom();
    return GST_PAD_PROBE_OK;
}

} // namespace

void GstPeerConnection::holdSctpInputWhileBacklogged() {
    if (m_closed || m_sctpInputHeld) {
        return;
    }
    // The SCTP decoder exists only once a description with a data channel has been applied;
    // without one, the next description tries again.
    GstElement* decoder = findByFactory(m_webrtc, "sctpdec");
    if (!decoder) {
        return; // no data channels negotiated yet
    }
    if (GstPad* sink = gst_element_get_static_pad(decoder, "sink")) {
        gst_pad_add_probe(
            sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            &waitForBacklogRoom, new std::shared_ptr<ReceiveBacklog>(m_backlog),
            [](gpointer data) { delete static_cast<std::shared_ptr<ReceiveBacklog>*>(data); });
        gst_object_unref(sink);
        // Set only when the probe was added, so a later description neither skips the hold nor
        // adds a second probe.
        m_sctpInputHeld = true;
    }
    gst_object_unref(decoder);
}

void GstPeerConnection::shortenRtcpInterval() {
    if (m_closed) {
        return;
    }
    GstElement* rtpbin = findByFactory(m_webrtc, "rtpbin");
    if (!rtpbin) {
        return;
    }
    // With max-bundle every stream shares session 0; the others are looked at for safety.
    for (guint id = 0; id < 4; ++id) {
        GObject* session = nullptr;
        g_signal_emit_by_name(rtpbin, "get-internal-session", id, &session);
        if (!session) {
            continue;
        }
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(session), "rtcp-min-interval")) {
            // The property is in nanoseconds: 250 ms times GST_MSECOND gives 250,000,000.
            g_object_set(session, "rtcp-min-interval", guint64(kReportIntervalMs * GST_MSECOND),
                         nullptr);
        }
        g_object_unref(session);
    }
    gst_object_unref(rtpbin);
}

void GstPeerConnection::pollReceiverReports() {
    // At most one statistics request at a time, and only while there is a sender and ICE is
    // connected or completed.
    if (m_closed || m_reportPending || m_senders.isEmpty() ||
        (m_iceState != IceConnectionState::Connected &&
         m_iceState != IceConnectionState::Completed)) {
        return;
    }
    m_reportPending = true;
    // The QPointer turns null if the connection is deleted during the wait; the flag is cleared
    // after any outcome, so polling resumes.
    startTask([self = QPointer<GstPeerConnection>(this)]() -> QCoro::Task<> {
        GstStatsReport report;
        try {
            // A refusal leaves the report empty, and applying an empty report changes nothing.
            report = co_await self->getStats();
        } catch (const RtcError&) {
            // Closed meanwhile: nothing to adapt.
        }
        if (!self) {
            co_return;
        }
        self->m_reportPending = false;
        self->applyReceiverReports(report);
    });
}

void GstPeerConnection::applyReceiverReports(const GstStatsReport& report) {
    if (m_closed) {
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto& entry : report) {
        if (entry.type != QLatin1String("remote-inbound-rtp")) {
            continue;
        }
        // Only remote-inbound entries with a loss fraction are used; without one the entry carries
        // no receiver report.
        const QVariant lossValue = entry.values.value(QStringLiteral("fraction-lost"));
        if (!lossValue.isValid()) {
            continue;
        }
        SeenReport current;
        current.loss = lossValue.toDouble();
        const QVariant rttValue = entry.values.value(QStringLiteral("round-trip-time"));
        current.rtt = rttValue.isValid() ? rttValue.toDouble() : -1;
        current.lost = entry.values.value(QStringLiteral("packets-lost")).toLongLong();
        current.atMs = now;
        // The statistics repeat the last receiver report until a new one arrives.
        auto seen = m_seenReports.find(entry.id);
        // Repeated reports are recognised by equal loss, round-trip time and lost count; an entry
        // seen for the first time always counts.
        if (seen != m_seenReports.end() && seen->loss == current.loss && seen->rtt == current.rtt &&
            seen->lost == current.lost) {
            continue;
        }
        // Seconds since the last distinct report, 1 s for the first and at least 1 ms; reports at
        // 10,000 ms and 10,750 ms give 0.75.
        const double seconds =
            seen == m_seenReports.end() ? 1.0 : std::max(0.001, (now - seen->atMs) / 1000.0);
        m_seenReports.insert(entry.id, current);
        // A round-trip time of zero or less, including the -1 for a missing value, is passed as no
        // value.
        const std::optional<double> rtt =
            current.rtt > 0 ? std::optional<double>(current.rtt) : std::nullopt;
        // One video sender per connection in this product; each takes the report.
        for (const auto& sender : m_senders) {
            sender->onReceiverReport(current.loss, rtt, seconds);
        }
    }
}

namespace {

// Null for a null object or a missing property; otherwise a new reference that the caller must
// release.
GObject* objectProperty(gpointer object, const char* name) {
    if (!object || !g_object_class_find_property(G_OBJECT_GET_CLASS(object), name)) {
        return nullptr;
    }
    GObject* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    return value;
}

// The ICE transport under a DTLS transport (both reference-counted; returns a reference).
GObject* iceTransportOf(GObject* dtls) {
    return dtls ? objectProperty(dtls, "transport") : nullptr;
}

} // namespace

// Collects the ICE transports under every transceiver's sender and receiver and under SCTP, each
// one once, then sets both socket buffer sizes on each; a size of zero or less leaves the sockets
// alone.
void GstPeerConnection::sizeTransportBuffers() {
    if (m_closed || m_socketBufferBytes <= 0) {
        return;
    }
    std::vector<GObject*> iceTransports;
    // Takes ownership of the DTLS reference it is given; a transport already collected drops the
    // extra reference, so each is released exactly once at the end.
    auto collect = [&iceTransports](GObject* dtls) {
        if (GObject* ice = iceTransportOf(dtls)) {
            if (std::find(iceTransports.begin(), iceTransports.end(), ice) == iceTransports.end()) {
                iceTransports.push_back(ice);
            } else {
                g_object_unref(ice);
            }
        }
        if (dtls) {
            g_object_unref(dtls);
        }
    };
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(m_webrtc, "get-transceivers", &transceivers);
    if (transceivers) {
        for (guint i = 0; i < transceivers->len; ++i) {
            auto* transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
            for (const char* end : {"receiver", "sender"}) {
                GObject* side = objectProperty(transceiver, end);
                collect(objectProperty(side, "transport"));
                if (side) {
                    g_object_unref(side);
                }
            }
        }
        g_array_unref(transceivers);
    }
    GObject* sctp = objectProperty(m_webrtc, "sctp-transport");
    collect(objectProperty(sctp, "transport"));
    if (sctp) {
        g_object_unref(sctp);
    }
    for (GObject* ice : iceTransports) {
        for (const char* property : {"receive-buffer-size", "send-buffer-size"}) {
            // Set only on a transport whose class has the property; others are left as they are.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), property)) {
                g_object_set(ice, property, gint(m_socketBufferBytes), nullptr);
            }
        }
        g_object_unref(ice);
    }
}

// webrtcbin answers a sending video section inactive unless a receiving transceiver exists
// before the offer is applied; a W3C peer makes one on its own.
void GstPeerConnection::ensureReceiveTransceivers(GstSDPMessage* offer) {
    // Counts video sections that send (neither recvonly nor inactive) and notes the VP8 payload
    // type of each: "a=rtpmap:100 VP8/90000" gives 100, and a section without VP8 keeps 96.
    int sendingVideo = 0;
    QList<int> payloads;
    for (guint i = 0; i < gst_sdp_message_medias_len(offer); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(offer, i);
        if (qstrcmp(gst_sdp_media_get_media(media), "video") != 0) {
            continue;
        }
        if (gst_sdp_media_get_attribute_val(media, "recvonly") ||
            gst_sdp_media_get_attribute_val(media, "inactive")) {
            continue;
        }
        int payload = 96;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            if (qstrcmp(attribute->key, "rtpmap") == 0 && attribute->value) {
                const QString value = QString::fromUtf8(attribute->value);
                if (value.contains(QLatin1String("VP8/90000"), Qt::CaseInsensitive)) {
                    payload = value.section(QLatin1Char(' '), 0, 0).toInt();
                    break;
                }
            }
        }
        ++sendingVideo;
        payloads.append(payload);
    }
    // Senders and receive transceivers added for earlier offers already cover sections; an offer
    // with two sending video sections, one sender and none added before gets one new transceiver
    // for payloads[1].
    const int have = int(m_senders.size()) + m_receiveTransceivers;
    for (int i = have; i < sendingVideo; ++i) {
        const QString capsText =
            QStringLiteral(
                "application/x-rtp,media=video,encoding-name=VP8,payload=%1,clock-rate=90000")
                .arg(payloads.value(i, 96));
        GstCaps* caps = gst_caps_from_string(capsText.toUtf8().constData());
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(m_webrtc, "add-transceiver",
                              GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
        gst_caps_unref(caps);
        if (transceiver) {
            // NACK on, so lost packets are asked for again instead of waiting for a key frame.
            g_object_set(transceiver, "do-nack", TRUE, nullptr);
            gst_object_unref(transceiver);
            ++m_receiveTransceivers;
        }
    }
}

// Expects foundation, component 1 to 256, udp or tcp, a numeric priority, a non-empty address, a
// port up to 65535, the word "typ" and one of four types, after the ten characters of
// "candidate:".
bool GstPeerConnection::isWellFormedCandidate(const QString& candidate) {
    if (!candidate.startsWith(QLatin1String("candidate:"))) {
        return false;
    }
    const QStringList fields = candidate.mid(10).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 8 || fields[0].isEmpty() || fields[6] != QLatin1String("typ")) {
        return false;
    }
    bool ok = false;
    const uint component = fields[1].toUInt(&ok);
    if (!ok || component < 1 || component > 256) {
        return false;
    }
    const QString transport = fields[2].toLower();
    if (transport != QLatin1String("udp") && transport != QLatin1String("tcp")) {
        return false;
    }
    fields[3].toULongLong(&ok);
    if (!ok) {
        return false;
    }
    const uint port = fields[5].toUInt(&ok);
    if (!ok || port > 65535 || fields[4].isEmpty()) {
        return false;
    }
    static const QStringList types{QStringLiteral("host"), QStringLiteral("srflx"),
                                   QStringLiteral("prflx"), QStringLiteral("relay")};
    return types.contains(fields[7]);
}

QCoro::Task<> GstPeerConnection::addIceCandidate(IceCandidate candidate) {
    ensureClosedNot();
    // Without the prefix webrtcbin would take the text as the end of candidates.
    if (!isWellFormedCandidate(candidate.candidate)) {
        throw RtcError(QStringLiteral("Gecersiz ICE adayi."));
    }
    if (!m_remote) {
        throw RtcError(QStringLiteral("ICE adayi icin once uzak oturum tanimi gerekli."));
    }
    SdpMessage sdp;
    // The remote description was checked when it was set; were parsing to fail now, there would be
    // no sections and the candidate would be refused below.
    parseSdp(m_remote->sdp, sdp);
    const guint medias = sdp.message ? gst_sdp_message_medias_len(sdp.message) : 0;
    std::optional<guint> index;
    // The index wins when both are given; an index out of range is refused without trying the mid.
    if (candidate.sdpMLineIndex) {
        if (*candidate.sdpMLineIndex >= 0 && guint(*candidate.sdpMLineIndex) < medias) {
            index = guint(*candidate.sdpMLineIndex);
        }
    } else if (candidate.sdpMid) {
        for (guint i = 0; i < medias; ++i) {
            if (mediaMid(sdp.message, i) == *candidate.sdpMid) {
                index = i;
                break;
            }
        }
    }
    if (!index) {
        throw RtcError(QStringLiteral("ICE adayi hicbir medya bolumune ait degil."));
    }
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", *index,
                          candidate.candidate.toUtf8().constData());
    co_return;
}

QCoro::Task<> GstPeerConnection::close() {
    if (m_closed) {
        co_return;
    }
    // Closing the channels first, and giving the closing a moment to reach the wire, lets
    // the other side see them close at once rather than when its ICE consent runs out.
    for (auto& entry : m_channels) {
        // Only open channels are closed; one already closing is waited for below all the same.
        if (entry.channel && entry.channel->state() == DataChannelState::Open) {
            entry.channel->close();
        }
    }
    m_closed = true;
    std::weak_ptr<int> alive = m_token;
    // Waits at most 300 ms in 20 ms steps while any channel is still closing; the token tells
    // whether the connection was deleted during a sleep.
    for (int waited = 0; waited < 300 && anyChannelClosing(); waited += 20) {
        co_await QCoro::sleepFor(20ms);
        if (alive.expired()) {
            co_return;
        }
    }
    teardown(true);
}

bool GstPeerConnection::anyChannelClosing() const {
    for (const auto& entry : m_channels) {
        if (entry.channel && entry.channel->state() == DataChannelState::Closing) {
            return true;
        }
    }
    return false;
}

// Runs once, from close() or from the destructor. The dispatcher is detached first so no later
// post reaches this object; notify is false from the destructor, so nothing is signalled while it
// is destroyed.
void GstPeerConnection::teardown(bool notify) {
    if (m_tornDown) {
        return;
    }
    m_tornDown = true;
    m_closed = true;
    m_dispatcher->detach();
    for (gulong id : m_handlers) {
        g_signal_handler_disconnect(m_webrtc, id);
    }
    m_handlers.clear();
    // Taken out of the member, so a channel's handlers run during the loops below cannot add to
    // the map being walked.
    auto channels = std::exchange(m_channels, {});
    for (auto& entry : channels) {
        if (entry.channel) {
            for (gulong id : entry.handlers) {
                g_signal_handler_disconnect(entry.channel->handle(), id);
            }
        }
    }
    m_reportTimer->stop();
    for (const auto& sender : m_senders) {
        sender->detach();
    }
    m_completions.rejectAllLater(QStringLiteral("Baglanti kapatildi."));
    // Before the pipeline stops: stopping waits for the transport's receive thread, and the
    // messages it would wait for are no longer handed on.
    m_backlog->release();
    m_pipeline->stop();
    // Set without a signal: a closed connection reports no more changes.
    m_iceState = IceConnectionState::Closed;
    for (auto& entry : channels) {
        if (entry.channel) {
            entry.channel->detachFromConnection(notify);
        }
    }
    for (const auto& weak : std::exchange(m_remoteTracks, {})) {
        if (auto track = weak.lock()) {
            if (notify) {
                track->markEnded();
            }
        }
    }
    qCDebug(lcPeer) << "[PeerConnection] closed";
}

} // namespace kivo::rtc::gst

namespace kivo::rtc::gst {

namespace {

// Converts by fundamental type, so an enum gives its nick and a subtype of string or integer its
// value; structures, flags, objects and the rest give an invalid QVariant.
QVariant variantOf(const GValue* value) {
    const GType type = G_VALUE_TYPE(value);
    switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_STRING:
        return QString::fromUtf8(g_value_get_string(value));
    case G_TYPE_BOOLEAN:
        return bool(g_value_get_boolean(value));
    case G_TYPE_INT:
        return g_value_get_int(value);
    case G_TYPE_UINT:
        return g_value_get_uint(value);
    case G_TYPE_INT64:
        return qint64(g_value_get_int64(value));
    case G_TYPE_UINT64:
        return quint64(g_value_get_uint64(value));
    case G_TYPE_DOUBLE:
        return g_value_get_double(value);
    case G_TYPE_ENUM: {
        GEnumClass* enums = G_ENUM_CLASS(g_type_class_ref(type));
        const GEnumValue* entry = g_enum_get_value(enums, g_value_get_enum(value));
        QVariant nick = entry ? QVariant(QString::fromUtf8(entry->value_nick)) : QVariant();
        g_type_class_unref(enums);
        return nick;
    }
    default:
        return {};
    }
}

struct StatsData {
    std::shared_ptr<Completion<GstStatsReport>> completion;
};

// Runs on webrtcbin's thread: copies the report, then resolves on the Qt thread.
void onStatsReply(GstPromise* promise, gpointer userData) {
    auto* data = static_cast<StatsData*>(userData);
    GstStatsReport report;
    const bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
    const GstStructure* reply = replied ? gst_promise_get_reply(promise) : nullptr;
    if (reply) {
        // Each top-level field holding a structure becomes one entry whose id is the field name;
        // fields of other kinds are skipped.
        gst_structure_foreach(
            reply,
            [](GQuark field, const GValue* value, gpointer out) -> gboolean {
                if (!GST_VALUE_HOLDS_STRUCTURE(value)) {
                    return TRUE;
                }
                const GstStructure* stats = gst_value_get_structure(value);
                GstStatsEntry entry;
                entry.id = QString::fromUtf8(g_quark_to_string(field));
                gst_structure_foreach(
                    stats,
                    [](GQuark name, const GValue* v, gpointer target) -> gboolean {
                        static_cast<GstStatsEntry*>(target)->values.insert(
                            QString::fromUtf8(g_quark_to_string(name)), variantOf(v));
                        return TRUE;
                    },
                    &entry);
                // The entry's "type" is an enum in the statistics, which variantOf turns into its
                // nick, such as "remote-inbound-rtp".
                entry.type = entry.values.value(QStringLiteral("type")).toString();
                static_cast<GstStatsReport*>(out)->append(entry);
                return TRUE;
            },
            &report);
    }
    auto completion = data->completion;
    postToMain([completion, replied, report] {
        if (replied) {
            completion->resolve(report);
        } else {
            completion->reject(QStringLiteral("Islem yarida kaldi."));
        }
    });
}

} // namespace

QCoro::Task<GstStatsReport> GstPeerConnection::getStats() {
    ensureClosedNot();
    auto completion = std::make_shared<Completion<GstStatsReport>>(std::weak_ptr<void>(m_token));
    // Listed so that teardown rejects it; a promise settled after teardown resolves a completion
    // whose token may be gone.
    m_completions.add(completion);
    GstPromise* promise = gst_promise_new_with_change_func(
        &onStatsReply, new StatsData{completion},
        [](gpointer data) { delete static_cast<StatsData*>(data); });
    g_signal_emit_by_name(m_webrtc, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
    co_return co_await completion;
}

QCoro::Task<std::optional<SelectedCandidatePair>> GstPeerConnection::selectedCandidatePair() {
    const GstStatsReport report = co_await getStats();
    QHash<QString, const GstStatsEntry*> byId;
    for (const auto& entry : report) {
        // Keyed by the entry's own "id" value when it has one, otherwise by its field name.
        byId.insert(entry.values.value(QStringLiteral("id"), entry.id).toString(), &entry);
    }
    auto describe = [&byId](const QString& id, QString& type, QString& address) {
        const GstStatsEntry* candidate = byId.value(id);
        if (!candidate) {
            return false;
        }
        type = candidate->values.value(QStringLiteral("candidate-type")).toString();
        // Address and port joined as "address:port"; a missing value leaves its side empty.
        address = candidate->values.value(QStringLiteral("address")).toString() + QLatin1Char(':') +
                  candidate->values.value(QStringLiteral("port")).toString();
        return true;
    };
    for (const auto& transport : report) {
        if (transport.type != QLatin1String("transport")) {
            continue;
        }
        // The first transport whose selected pair and both of that pair's candidates resolve gives
        // the result; if none does, the result is empty.
        const GstStatsEntry* entry = byId.value(
            transport.values.value(QStringLiteral("selected-candidate-pair-id")).toString());
        if (!entry) {
            continue;
        }
        // The types are read from the candidates the pair's ids name: the pair's own type
        // fields are swapped in webrtcbin 1.22.
        SelectedCandidatePair pair;
        if (describe(entry->values.value(QStringLiteral("local-candidate-id")).toString(),
                     pair.localType, pair.localAddress) &&
            describe(entry->values.value(QStringLiteral("remote-candidate-id")).toString(),
                     pair.remoteType, pair.remoteAddress)) {
            co_return pair;
        }
    }
    co_return std::nullopt;
}

} // namespace kivo::rtc::gst
