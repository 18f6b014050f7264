/*
 * Runs the viewer side of one tab's remote session. It validates the code, fetches the ICE
 * servers, opens the signalling channel and asks the host to connect. It then answers the host's
 * offer and wires the incoming data channels to the input, file, clipboard and recording helpers.
 * connectViewer builds the peer connection while signalling proceeds; host messages that arrive
 * earlier are held in m_heldSignals and replayed once it stands. Failure, the host leaving,
 * reconnect and dispose all end in teardownViewerSession, which moves the session's objects into a
 * HeldSession and closes them asynchronously. Coroutines capture a QPointer and recheck it after
 * each await, because the controller can go away while they wait.
 */
#include "remote/ViewerSessionController.h"

#include "core/Async.h"
#include "core/ClientLogger.h"
#include "core/Clock.h"
#include "core/Waiter.h"
#include "platform/KeyboardLayout.h"
#include "remote/DataChannelProtocol.h"
#include "remote/NoticeKinds.h"
#include "remote/RemoteSessionApi.h"
#include "remote/SessionTeardown.h"
#include "remote/SignalingChannel.h"
#include "remote/SignalingMessages.h"
#include "rtc/RtcEngine.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>

Q_LOGGING_CATEGORY(lcViewer, "kivo.remote.viewer")

namespace kivo {

namespace {

using namespace std::chrono_literals;

// The wait between an ICE failure or disconnect and the teardown that comes before a fresh join.
constexpr auto kReconnectDelay = 2s;
// One pulse cycle lasts 2 × 1800 = 3600 ms, rising to 1 at the midpoint and falling back to 0.
constexpr int kPulseHalfPeriodMs = 1800;
constexpr int kEntranceMs = 540;

// Each configured entry becomes one engine ICE server. An absent username or credential becomes an
// empty string.
rtc::RtcConfiguration viewerRtcConfiguration(const IceServerConfig& config) {
    rtc::RtcConfiguration result;
    for (const IceServerEntry& entry : config.iceServers) {
        rtc::IceServer server;
        server.urls = IceServerConfig::urlsOf(entry);
        server.username = entry.username.value_or(QString());
        server.credential = entry.credential.value_or(QString());
        result.iceServers.append(server);
    }
    return result;
}

rtc::IceCandidate viewerRtcCandidate(const PendingIceCandidate& candidate) {
    return rtc::IceCandidate{candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex};
}

// A free coroutine, so nothing of a lambda's captures is needed once it runs.
QCoro::Task<> addToPeer(rtc::PeerConnection* peer, PendingIceCandidate candidate) {
    co_await peer->addIceCandidate(viewerRtcCandidate(candidate));
}

// The callable keeps only the raw peer pointer, not ownership. handleOffer compares m_peer with
// that pointer after its awaits.
IceCandidateBuffer::AddCandidate adderFor(rtc::PeerConnection* peer) {
    return [peer](const PendingIceCandidate& candidate) { return addToPeer(peer, candidate); };
}

// Everything one session held, taken out of the controller at the start of a teardown so
// the closing finishes even when the controller goes away while it waits.
struct HeldSession {
    std::shared_ptr<rtc::MediaRecorder> recorder;
    rtc::PeerConnectionPtr peer;
    rtc::DataChannelPtr inputReliable;
    rtc::DataChannelPtr inputRealtime;
    rtc::DataChannelPtr files;
    rtc::DataChannelPtr clipboard;
};

// disconnect() with no arguments cuts every connection from the channel first. That keeps its
// close from reaching onHostChannelClosed and being read as the host leaving.
void closeChannel(rtc::DataChannelPtr& channel) {
    if (channel) {
        channel->disconnect();
        channel->close();
        channel.reset();
    }
}

// Takes the signalling channel as a shared pointer and the session by value, so the coroutine owns
// everything it closes. The order is recorder, signalling, the four channels, then the peer.
QCoro::Task<> closeHeldSession(std::shared_ptr<SignalingChannel> signaling, HeldSession held) {
    // The recording's file is finished while its stream still runs.
    co_await finishRecorder(std::move(held.recorder));
    co_await signaling->close();
    closeChannel(held.inputReliable);
    closeChannel(held.inputRealtime);
    closeChannel(held.files);
    closeChannel(held.clipboard);
    if (held.peer) {
        // Only the peer close is wrapped in try. Its failure is logged, and the peer is still
        // released.
        try {
            co_await held.peer->close();
        } catch (const std::exception& error) {
            qCWarning(lcViewer).noquote()
                << "[Viewer] closing the peer connection failed:" << error.what();
        }
        held.peer.reset();
    }
}

} // namespace

// What the file transfer and the recording see of the viewer controller.
class ViewerSessionController::FeatureOwner final : public FileTransferOwner,
                                                    public RecordingOwner {
public:
    explicit FeatureOwner(ViewerSessionController& viewer) : m_viewer(viewer) {}

    bool isShown() const override { return m_viewer.isShown(); }
    void notice(NoticeKind kind, const QString& text) override {
        m_viewer.toast(sameKind<ToastType>(kind), text);
    }
    void showTransferBanner(std::optional<QString> text, std::optional<double> progress,
                            bool isError, bool autoHide) override {
        m_viewer.showTransferBanner(std::move(text), progress, isError, autoHide);
    }
    void fileStateChanged() override {
        if (m_viewer.isShown()) {
            Q_EMIT m_viewer.changed();
        }
    }
    // The byte limit set by applyConnectionSettings, already clamped to 1..2048 MB.
    qint64 maxFileSizeBytes() const override { return m_viewer.m_maxFileSizeBytes; }
    // The tab's setting as it was given; 200 when the tab has none.
    qint64 fileLimitMegabytes() const override {
        return m_viewer.m_params.settings ? m_viewer.m_params.settings->maxFileSizeMb : 200;
    }
    bool autoAcceptFiles() const override { return m_viewer.m_autoAcceptFiles; }

    void recordingChanged() override { fileStateChanged(); }
    // Goes out whether or not the socket is open; SignalingChannel::send drops it when no socket
    // is open.
    void sendSignal(const WireJson& message) override { m_viewer.m_signaling->send(message); }
    std::optional<QString> recordRequestBlocker() const override {
        // Recording needs a session id, a stream that has been shown and a remote stream. The
        // returned text is the refusal, and nullopt allows recording.
        if (!m_viewer.m_sessionId || !m_viewer.m_showing || !m_viewer.m_remoteStream) {
            return QStringLiteral("Kayit icin aktif baglanti gerekli.");
        }
        return std::nullopt;
    }
    bool consentPeerApproved() const override { return m_viewer.m_joinApproved; }
    rtc::MediaStreamPtr recordedStream() const override { return m_viewer.m_remoteStream; }

private:
    ViewerSessionController& m_viewer;
};

// Input capture sends through the channels' queues, and only while the view is shown.
class ViewerSessionController::CaptureSink final : public InputMessageSink {
public:
    explicit CaptureSink(ViewerSessionController& owner) : m_owner(owner) {}
    void sendReliable(const WireJson& message) override {
        // Input from a hidden view is dropped here, not queued.
        if (m_owner.isShown()) {
            m_owner.m_input.sendReliable(message);
        }
    }
    void sendRealtime(const WireJson& message) override {
        if (m_owner.isShown()) {
            m_owner.m_input.sendRealtime(message);
        }
    }

private:
    ViewerSessionController& m_owner;
};

// Missing optional services fall back to defaults: a new SignalingChannel, the system clock, the
// system keyboard layout and refusing dialogs. api and engine are dereferenced without a check.
ViewerSessionController::ViewerSessionController(ViewerSessionParams params,
                                                 ViewerSessionServices services, QObject* parent)
    : QObject(parent), m_params(std::move(params)), m_api(*services.api),
      m_signaling(services.signaling ? std::move(services.signaling)
                                     : std::make_unique<SignalingChannel>()),
      m_engine(*services.engine), m_clock(services.clock ? *services.clock : Clock::system()),
      m_heldSignals(lcViewer, QStringLiteral("[Viewer] Too many signalling messages held before "
                                             "the connection: dropping more")),
      m_input(m_clock), m_captureSink(std::make_unique<CaptureSink>(*this)) {
    // InputCapture is handed the sink by reference, so m_captureSink is built first in the
    // initialiser list.
    m_capture = std::make_unique<InputCapture>(
        *m_captureSink, m_clock,
        services.keyboardLayout ? *services.keyboardLayout : platform::systemKeyboardLayout());
    m_dialogs = services.dialogs ? std::move(services.dialogs) : refusingSessionDialogs();
    // Created before FileTransfer and SessionRecording, which are both handed it by reference.
    m_featureOwner = std::make_unique<FeatureOwner>(*this);
    m_fileTransfer = std::make_unique<FileTransfer>(FileTransferTexts::viewer(), *m_featureOwner,
                                                    *m_dialogs, m_clock);
    // The two predicates are evaluated on each call, so a sync mode changed through
    // applyConnectionSettings takes effect without rebinding.
    m_clipboardSync = std::make_unique<ClipboardSync>(
        std::move(services.clipboard), m_clock,
        [this] { return isShown() && viewerCanSendClipboard(m_clipboardSyncMode); },
        [this] { return isShown() && viewerCanReceiveClipboard(m_clipboardSyncMode); });
    m_recording = std::make_unique<SessionRecording>(RecordingSide::viewer(), *m_featureOwner,
                                                     *m_dialogs, m_engine, m_clock);
    // These hooks start controller tasks, so the capture never awaits the file transfer itself.
    m_capture->copyFileToPeerClipboard = [this] { copyFileToPeerClipboard(); };
    m_capture->requestPeerClipboardFile = [this] { requestPeerClipboardFile(); };
}

ViewerSessionController::~ViewerSessionController() {
    dispose();
}

void ViewerSessionController::start() {
    // start runs once. After dispose it does nothing, so a disposed controller cannot be started
    // again.
    if (m_started || m_disposed) {
        return;
    }
    m_started = true;

    // The pulse runs forward and back for the controller's whole life; the view reads its
    // value (0..1) and applies the curves.
    m_pulse = new QVariantAnimation(this);
    m_pulse->setDuration(2 * kPulseHalfPeriodMs);
    m_pulse->setStartValue(0.0);
    m_pulse->setKeyValueAt(0.5, 1.0);
    m_pulse->setEndValue(0.0);
    // -1 repeats the animation until dispose deletes it.
    m_pulse->setLoopCount(-1);
    m_pulse->start();
    m_entrance = new QVariantAnimation(this);
    m_entrance->setDuration(kEntranceMs);
    m_entrance->setStartValue(0.0);
    m_entrance->setEndValue(1.0);
    m_entrance->start();

    // false applies the settings locally only. No channel exists yet; onReliableChannelOpen sends
    // cursor visibility and settings once the reliable channel opens.
    applyConnectionSettings(m_params.settings.value_or(defaultConnectionSettings()), false);
    // Kept in m_busSubscription; dispose resets it, which cancels the subscription.
    m_busSubscription = viewerEvents().subscribe(
        [this](const ViewerSessionEvent& event) { onViewerCommand(event); });
    // The join runs on a task, so start returns at once.
    startTask([self = QPointer(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->startViewerSession();
        }
    });
}

QCoro::Task<> ViewerSessionController::startViewerSession() {
    m_renderer = m_engine.createVideoRenderer();
    // A null renderer is allowed. m_rendererReady stays false, and showStream then only keeps the
    // stream.
    m_rendererReady = m_renderer != nullptr;
    co_await connectViewer();
}

void ViewerSessionController::settingsChanged(std::optional<ConnectionSettings> settings) {
    const ConnectionSettings& before = m_params.settings.value_or(defaultConnectionSettings());
    const ConnectionSettings& after = settings.value_or(defaultConnectionSettings());
    // Compares the settings in effect, so swapping none for an explicit copy of the defaults
    // applies nothing. Changes made while hidden are stored but not applied.
    const bool different = !(before == after);
    m_params.settings = std::move(settings);
    if (different && isShown()) {
        applyConnectionSettings(after, true);
    }
}

void ViewerSessionController::dispose() {
    // dispose runs once. The synchronous part stops the banner, animations, bus subscription,
    // capture, clipboard polling and keep-alive immediately; the closing of connections is left to
    // the task.
    if (m_disposed) {
        return;
    }
    const bool wasStarted = m_started;
    m_disposed = true;
    m_bannerTimer.reset();
    // Deleting a child QObject removes it from this object's children, so it is not freed twice.
    // The pointers are null if start never ran.
    delete m_pulse;
    delete m_entrance;
    m_busSubscription.reset();
    m_capture->reset();
    m_clipboardSync->stopClipboardPolling();
    m_input.stopKeepAlive();
    // A controller that never started has no session to close.
    if (wasStarted) {
        startTask([self = QPointer(this)]() -> QCoro::Task<> {
            const RunningSessionTeardown running;
            if (self) {
                co_await self->teardownViewerSession();
            }
        });
    }
    if (m_rendererReady && m_renderer) {
        // The renderer is detached synchronously, because it is released right after and cannot
        // wait for the teardown task.
        m_renderer->setSource(nullptr);
    }
    m_renderer.reset();
    m_rendererReady = false;
}

void ViewerSessionController::sendPickedFile() {
    startTask([self = QPointer(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->m_fileTransfer->sendPickedFile();
        }
    });
}

void ViewerSessionController::copyFileToPeerClipboard() {
    startTask([self = QPointer(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->m_fileTransfer->copyFileToPeerClipboard();
        }
    });
}

bool ViewerSessionController::requestPeerClipboardFile() {
    // Returns false without asking when the view is hidden.
    return isShown() && m_fileTransfer->requestPeerClipboardFile();
}

void ViewerSessionController::toggleRecording() {
    startTask([self = QPointer(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->m_recording->toggleRecording();
        }
    });
}

void ViewerSessionController::onViewerCommand(const ViewerSessionEvent& event) {
    // Commands for other tabs, or for a hidden view, are ignored. viewerCommandRun is emitted only
    // for a command that is actually started.
    if (!isShown() || event.tabId != m_params.id) {
        return;
    }
    switch (event.command) {
    case ViewerSessionCommand::toggleRecord:
        Q_EMIT viewerCommandRun(event.command);
        toggleRecording();
        break;
    case ViewerSessionCommand::sendFile:
        // A file is already being picked or sent.
        if (fileSendBusy()) {
            return;
        }
        Q_EMIT viewerCommandRun(event.command);
        sendPickedFile();
        break;
    }
}

void ViewerSessionController::setStatus(const QString& text) {
    m_statusText = text;
    Q_EMIT changed();
}

void ViewerSessionController::toast(ToastType type, const QString& text) {
    Q_EMIT toastRequested(type, text);
}

WireJson ViewerSessionController::diagnosticContext() const {
    WireJson context = WireJson::object();
    context["code"] = toStd(m_params.code);
    // Before validation there is no session id, and it is written as null.
    context["sessionId"] = m_sessionId ? WireJson(toStd(*m_sessionId)) : WireJson(nullptr);
    return context;
}

QCoro::Task<> ViewerSessionController::connectViewer() {
    QPointer self(this);
    // Each await below is followed by a check of self and isShown, because the view may close or
    // the controller may be destroyed while waiting.
    if (!isShown()) {
        co_return;
    }
    // Only m_joinApproved is cleared. m_approved keeps its value, and reconnectViewer reads it to
    // ask for a silent rejoin.
    m_joinApproved = false;
    m_connecting = true;
    setStatus(QStringLiteral("Dogrulanıyor..."));
    // Drops reliable texts queued for an earlier session.
    m_input.clearReliableQueue();

    // A resumed tab, or a rejoin after an earlier approval, asks silently. m_joinIsSilent later
    // makes handleViewerSignal skip a replayed snapshot.
    const bool silentReconnect = m_params.resumed || m_rejoinApproved;
    m_joinIsSilent = silentReconnect;
    std::exception_ptr failure;
    try {
        const SessionValidation validation =
            co_await m_api.validateSession(m_params.code, m_params.password);
        if (!self || !isShown()) {
            co_return;
        }
        if (!validation.valid) {
            // Nothing has been opened yet, so this refusal needs no teardown.
            m_connecting = false;
            m_error = true;
            setStatus(QStringLiteral("Kod veya sifre hatali!"));
            toast(ToastType::error, QStringLiteral("Kod veya sifre hatali!"));
            co_return;
        }
        m_sessionId = validation.sessionId;

        setStatus(QStringLiteral("Baglanti hazirlaniyor..."));
        const IceServerConfig iceConfig = co_await m_api.fetchIceConfig();
        if (!self || !isShown()) {
            co_return;
        }
        // Building the peer connection is the longest step of a join: it runs while the
        // signalling channel opens and the host approves. What the host sends before the
        // connection stands is held and handled in arrival order once it does, as if it had
        // stood first.
        const quint64 join = ++m_joinNumber;
        m_heldSignals.clear();
        m_peerPending = true;
        // The task is awaited only after the connect request is sent.
        QCoro::Task<rtc::PeerConnectionPtr> building =
            m_engine.createPeerConnection(viewerRtcConfiguration(iceConfig));

        setStatus(QStringLiteral("Sinyal kanali aciliyor..."));
        // Named, not temporaries: g++ 12 destroys a lambda temporary inside co_await twice.
        SignalingChannel::MessageCallback onMessage = [self](const QJsonObject& message) {
            if (self) {
                self->handleViewerSignal(message);
            }
        };
        SignalingChannel::ErrorCallback onError = [self](const QString& error) {
            if (self) {
                self->onViewerSignalError(error);
            }
        };
        // A failed open throws SignalingError, which the catch below treats as a join failure.
        co_await m_signaling->connect(*m_sessionId, QString::fromLatin1(signaling::role::viewer),
                                      std::move(onMessage), std::move(onError));
        if (!self || !isShown()) {
            // A connection still being built is dropped when its building ends.
            co_return;
        }
        // The request goes out before the peer connection is awaited, so the host can decide while
        // it builds.
        m_signaling->send(signaling::connectRequest(m_params.code, silentReconnect));
        m_connecting = false;
        setStatus(m_params.resumed ? QStringLiteral("Baglanti devam ettiriliyor...")
                                   : QStringLiteral("Host onayi bekleniyor..."));

        rtc::PeerConnectionPtr peer = co_await std::move(building);
        if (!self || !isShown() || m_joinNumber != join) {
            if (peer) {
                // Built after the view went away or the join was torn down: it must not
                // outlive either.
                startTask([peer = std::shared_ptr<rtc::PeerConnection>(
                               std::move(peer))]() -> QCoro::Task<> { co_await peer->close(); });
            }
            co_return;
        }
        m_peerPending = false;
        m_peer = std::move(peer);
        attachPeerConnection(m_peer.get());
        // Reset for the new peer before the replay, so this join's candidates start without a
        // remote description applied.
        m_candidates.reset();
        // take empties the holder. Messages that arrive during the replay go directly to the
        // handlers, because m_peer is now set.
        const QList<QJsonObject> held = m_heldSignals.take();
        for (const QJsonObject& message : held) {
            handleViewerSignal(message);
            if (!self || !m_peer) {
                break; // the host refused or left: the rest has nothing to act on
            }
        }
        co_return;
    } catch (...) {
        // The exception is stored and handled after the try, because a handler body cannot contain
        // co_await.
        failure = std::current_exception();
    }

    // A join cut short by the view going away is no failure worth reporting.
    if (!self || !isShown()) {
        co_return;
    }
    const QString errorText = describeException(failure);
    qCWarning(lcViewer).noquote() << "[Viewer] join failed:" << errorText;
    // The log runs on its own task with copied values, so it does not depend on the controller.
    startTask([context = diagnosticContext(), errorText]() -> QCoro::Task<> {
        co_await logClientEvent(context, QStringLiteral("error"),
                                QStringLiteral("Viewer baglanti hatasi: ") + errorText, errorText);
    });
    // Closes whatever the partial join opened before the error is shown.
    co_await teardownViewerSession();
    if (!self || !isShown()) {
        co_return;
    }
    m_connecting = false;
    m_error = true;
    setStatus(QStringLiteral("Baglanamadi: ") + errorText);
    toast(ToastType::error, QStringLiteral("Baglanti hatasi!"));
}

// Each connection uses this controller as its context, so it ends when the controller is
// destroyed. teardownViewerSession disconnects the peer from this controller sooner.
void ViewerSessionController::attachPeerConnection(rtc::PeerConnection* peer) {
    connect(peer, &rtc::PeerConnection::dataChannel, this,
            &ViewerSessionController::onViewerDataChannel);
    connect(peer, &rtc::PeerConnection::track, this, &ViewerSessionController::onRemoteTrack);
    connect(peer, &rtc::PeerConnection::iceCandidate, this,
            &ViewerSessionController::sendLocalCandidate);
    connect(peer, &rtc::PeerConnection::iceConnectionStateChanged, this,
            &ViewerSessionController::onViewerIceState);
}

void ViewerSessionController::handleViewerSignal(const QJsonObject& message) {
    if (!isShown()) {
        return;
    }
    // Without a peer, messages are held only while one is being built. Outside a join they are
    // dropped.
    if (!m_peer) {
        if (m_peerPending) {
            m_heldSignals.hold(message);
        }
        return;
    }
    const std::optional<QString> type = signaling::messageType(message);
    if (!type) {
        return;
    }
    const QString& t = *type;
    if (t == QLatin1String(signaling::type::offer)) {
        // handleOffer runs on its own task and rechecks the peer, the view and approval itself.
        startTask([self = QPointer(this), sdp = signaling::readSdp(message)]() -> QCoro::Task<> {
            if (self) {
                co_await self->handleOffer(sdp);
            }
        });
    } else if (t == QLatin1String(signaling::type::connectDecision)) {
        const signaling::ConnectDecision decision = signaling::readConnectDecision(message);
        // Approval sets m_approved, which handleOffer needs before it applies an offer, and starts
        // clipboard polling.
        if (decision.approved) {
            m_approved = true;
            m_joinApproved = true;
            setStatus(m_params.resumed ? QStringLiteral("Mevcut oturum geri aliniyor...")
                                       : QStringLiteral("Onaylandi. Host ekran secimi yapiyor..."));
            m_clipboardSync->startClipboardPolling();
        } else {
            failViewerSession(
                decision.reason.value_or(QStringLiteral("Baglanti host tarafindan reddedildi.")));
        }
    } else if (t == QLatin1String(signaling::type::shareState)) {
        const signaling::ShareState share = signaling::readShareState(message);
        // Only "failed" and "rejected" end the session. Other share states are ignored.
        if (share.state == QLatin1String("failed") || share.state == QLatin1String("rejected")) {
            failViewerSession(share.reason.value_or(QStringLiteral("Paylasim baslatilmadi.")));
        }
    } else if (t == QLatin1String(signaling::type::recordState)) {
        m_recording->onRecordState(message);
    } else if (t == QLatin1String(signaling::type::recordRequest)) {
        startTask([self = QPointer(this), message]() -> QCoro::Task<> {
            if (self) {
                co_await self->m_recording->onRecordRequest(message);
            }
        });
    } else if (t == QLatin1String(signaling::type::recordDecision)) {
        startTask([self = QPointer(this), message]() -> QCoro::Task<> {
            if (self) {
                co_await self->m_recording->onRecordDecision(message);
            }
        });
    } else if (t == QLatin1String(signaling::type::peerDisconnected)) {
        // A peer-disconnected message for any other role leaves this session running.
        if (signaling::readPeerDisconnectedRole(message) == QLatin1String(signaling::role::host)) {
            endHostLeft();
        }
    } else if (t == QLatin1String(signaling::type::snapshot)) {
        const signaling::Snapshot snapshot = signaling::readSnapshot(message);
        if (snapshot.offer.isEmpty()) {
            return;
        }
        if (m_joinIsSilent) {
            // A host that takes a viewer back builds a new peer connection and sends a new
            // offer; the replayed one belongs to the connection it closed, and answering it
            // would make the host apply an answer to the wrong offer.
            qCInfo(lcViewer) << "[Viewer] snapshot ignored: the host sends a new offer";
            return;
        }
        // The offer and each candidate get separate tasks. The candidates take the same path as
        // live ice messages.
        startTask([self = QPointer(this), sdp = snapshot.offer]() -> QCoro::Task<> {
            if (self) {
                co_await self->handleOffer(sdp);
            }
        });
        for (const PendingIceCandidate& candidate : snapshot.hostIce) {
            startTask([self = QPointer(this), candidate]() -> QCoro::Task<> {
                if (self) {
                    co_await self->addRemoteCandidate(candidate);
                }
            });
        }
    } else if (t == QLatin1String(signaling::type::ice)) {
        // readIceForViewer drops candidates marked as not from the host, which is how this
        // viewer's own candidates are echoed.
        if (std::optional<PendingIceCandidate> candidate = signaling::readIceForViewer(message)) {
            startTask([self = QPointer(this), c = *candidate]() -> QCoro::Task<> {
                if (self) {
                    co_await self->addRemoteCandidate(c);
                }
            });
        }
    }
    // Other types are not ours.
}

void ViewerSessionController::endHostLeft() {
    // m_failed stops reconnectViewer from retrying and makes onHostChannelClosed ignore later
    // closes.
    m_failed = true;
    m_error = true;
    setStatus(QStringLiteral("Host baglantiyi kapatti."));
    startTask([self = QPointer(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->teardownViewerSession();
        }
    });
    toast(ToastType::warning, QStringLiteral("Host baglantidan ayrildi."));
}

// A host that stops sharing closes its channels and its relay socket, and the relay tells us
// it left. With the relay away that word never comes, and the ICE transport may well stay up
// (nothing else needs to go on the wire): every channel closed by the host while the relay is
// away is the host leaving. With the relay there, its word decides.
void ViewerSessionController::onHostChannelClosed() {
    // For example, with reliable input and files bound, both Closed and the relay down, the host
    // has left. If realtime input is also bound and still open, the method returns.
    if (!isShown() || m_failed || !m_peer) {
        return;
    }
    // With no channel bound at all, nothing can be concluded.
    bool any = false;
    for (const rtc::DataChannelPtr* channel :
         {&m_inputReliable, &m_inputRealtime, &m_files, &m_clipboard}) {
        if (!*channel) {
            continue;
        }
        if ((*channel)->state() != rtc::DataChannelState::Closed) {
            return;
        }
        any = true;
    }
    if (!any || m_signaling->isConnected()) {
        return;
    }
    qCInfo(lcViewer) << "[Viewer] every channel closed while the relay is away: the host left";
    endHostLeft();
}

void ViewerSessionController::failViewerSession(const QString& reason) {
    // The reason becomes both the status and the toast. m_failed prevents a reconnect.
    m_failed = true;
    m_error = true;
    setStatus(reason);
    startTask([self = QPointer(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->teardownViewerSession();
        }
    });
    toast(ToastType::warning, reason);
}

QCoro::Task<> ViewerSessionController::handleOffer(QString sdp) {
    QPointer self(this);
    // Only the first offer per peer is applied. Once the remote description is set, later offers
    // and snapshots are ignored.
    if (!m_peer || !isShown() || m_candidates.remoteDescriptionApplied()) {
        co_return;
    }
    if (!m_approved) {
        // A later offer or snapshot after approval can still be applied.
        setStatus(QStringLiteral("Onay bekleniyor..."));
        co_return;
    }
    // After each await, m_peer is compared with this pointer, so a teardown or a new join during
    // the wait ends this handler.
    rtc::PeerConnection* peer = m_peer.get();
    // Errors of the engine from here on are not caught: the state stays as it was.
    // Built apart: g++ 12 destroys a braced temporary inside co_await twice.
    const rtc::SessionDescription offer{rtc::SdpType::Offer, sdp};
    co_await peer->setRemoteDescription(offer);
    if (!self || m_peer.get() != peer) {
        co_return;
    }
    co_await m_candidates.flush(adderFor(peer));
    if (!self || m_peer.get() != peer) {
        co_return;
    }
    // A track that arrived before the remote description was parked by onRemoteTrack and is shown
    // now.
    if (m_pendingStream) {
        rtc::MediaStreamPtr stream = std::move(m_pendingStream);
        m_pendingStream.reset();
        showStream(stream);
        if (isShown()) {
            m_clipboardSync->startClipboardPolling();
        }
    }
    // The answer is created only after the buffered candidates are flushed and the parked stream
    // is shown.
    const rtc::SessionDescription answer = co_await peer->createAnswer();
    if (!self || m_peer.get() != peer) {
        co_return;
    }
    co_await peer->setLocalDescription(answer);
    if (!self || m_peer.get() != peer) {
        co_return;
    }
    m_signaling->send(signaling::answer(answer.sdp));
    if (isShown()) {
        setStatus(QStringLiteral("ICE baglantisi bekleniyor..."));
    }
}

QCoro::Task<> ViewerSessionController::addRemoteCandidate(PendingIceCandidate candidate) {
    if (!m_peer || !isShown()) {
        co_return;
    }
    // The buffer's state outlives us if the controller goes away mid-addition.
    co_await m_candidates.add(std::move(candidate), adderFor(m_peer.get()));
}

void ViewerSessionController::sendLocalCandidate(const rtc::IceCandidate& candidate) {
    // An empty candidate is not forwarded, and nothing is sent before validation has given a
    // session id.
    if (candidate.candidate.isEmpty() || !m_sessionId) {
        return;
    }
    // false marks the candidate as the viewer's, which the host's readIceForHost accepts.
    m_signaling->send(signaling::ice(
        PendingIceCandidate{candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex},
        false));
}

void ViewerSessionController::onRemoteTrack(const rtc::TrackEvent& event) {
    // Only the first stream of a track event is used.
    if (event.streams.isEmpty()) {
        return;
    }
    const rtc::MediaStreamPtr& stream = event.streams.first();
    // Before the offer is applied, the stream waits in m_pendingStream, and handleOffer shows it.
    if (!m_candidates.remoteDescriptionApplied()) {
        m_pendingStream = stream;
        return;
    }
    showStream(stream);
}

void ViewerSessionController::showStream(const rtc::MediaStreamPtr& stream) {
    if (m_renderer) {
        m_renderer->setSource(stream);
    }
    // Kept even without a renderer, so recording can still use it.
    m_remoteStream = stream;
    applyAudioEnabled();
    if (isShown()) {
        // m_showing is set only while the view is shown. It is one of the conditions in
        // recordRequestBlocker.
        m_showing = true;
        setStatus(QStringLiteral("Ekran goruntuleniyor."));
    }
}

void ViewerSessionController::applyAudioEnabled() {
    // Falls back to the parked stream, so an audio choice made before the offer is applied to it
    // too.
    const rtc::MediaStreamPtr& stream = m_remoteStream ? m_remoteStream : m_pendingStream;
    if (!stream) {
        return;
    }
    for (const rtc::MediaStreamTrackPtr& track : stream->audioTracks()) {
        track->setEnabled(m_audioEnabled);
    }
}

void ViewerSessionController::onViewerDataChannel(const rtc::DataChannelPtr& channel) {
    if (!channel) {
        return;
    }
    const std::optional<channels::ChannelRole> role =
        channels::viewerChannelRoleOf(channel->label());
    // A channel with an unrecognised label is ignored and gets no closed connection.
    if (!role) {
        return;
    }
    // Our own teardown disconnects a channel before it closes it.
    connect(channel.get(), &rtc::DataChannel::closed, this,
            &ViewerSessionController::onHostChannelClosed);
    switch (*role) {
    case channels::ChannelRole::reliableInput:
        m_inputReliable = channel;
        m_input.bindReliableChannel(channel.get());
        break;
    case channels::ChannelRole::realtimeInput:
        m_inputRealtime = channel;
        m_input.bindRealtimeChannel(channel.get());
        break;
    case channels::ChannelRole::files:
        m_files = channel;
        m_fileTransfer->bindChannel(channel);
        break;
    case channels::ChannelRole::clipboard:
        m_clipboard = channel;
        m_clipboardSync->bindChannel(channel);
        break;
    }
}

void ViewerSessionController::onViewerIceState(rtc::IceConnectionState state) {
    if (!isShown()) {
        return;
    }
    qCInfo(lcViewer).noquote() << "[Viewer] ICE state:" << rtc::iceConnectionStateName(state);
    // Connected and Completed clear m_reconnecting. Failed and Disconnected both start
    // reconnectViewer, which returns at once when a reconnect is already running or auto-reconnect
    // is off.
    switch (state) {
    case rtc::IceConnectionState::Connected:
    case rtc::IceConnectionState::Completed:
        m_reconnecting = false;
        setStatus(QStringLiteral("Ekran goruntuleniyor."));
        toast(ToastType::success, m_params.code + QStringLiteral(" baglandi!"));
        break;
    case rtc::IceConnectionState::Failed:
        // The failure is recorded as a client event on a task with a copied context.
        startTask([context = diagnosticContext()]() -> QCoro::Task<> {
            co_await logClientEvent(context, QStringLiteral("error"),
                                    QStringLiteral("WebRTC ICE failed (viewer)"));
        });
        setStatus(QStringLiteral("Baglanti basarisiz!"));
        toast(ToastType::error, QStringLiteral("Baglanti kurulamadi!"));
        startTask([self = QPointer(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->reconnectViewer();
            }
        });
        break;
    case rtc::IceConnectionState::Disconnected:
        setStatus(QStringLiteral("Baglanti kesildi."));
        toast(ToastType::warning, QStringLiteral("Baglanti kesildi."));
        startTask([self = QPointer(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->reconnectViewer();
            }
        });
        break;
    case rtc::IceConnectionState::New:
    case rtc::IceConnectionState::Checking:
    case rtc::IceConnectionState::Closed:
        break;
    }
}

QCoro::Task<> ViewerSessionController::reconnectViewer() {
    QPointer self(this);
    // The guard runs before the wait, so repeated ICE failures start at most one reconnect at a
    // time.
    if (!m_autoReconnect || m_reconnecting || !isShown() || m_failed) {
        co_return;
    }
    m_reconnecting = true;
    // Clears m_error so the status shows the reconnect rather than an error.
    m_error = false;
    setStatus(QStringLiteral("Baglanti yeniden kuruluyor..."));
    // The wait is on the controller's clock so tests need not sleep.
    {
        Waiter wait;
        // A controller that goes meanwhile ends the wait, so no reconnect is left pending.
        wait.on(this, &QObject::destroyed).after(kReconnectDelay, m_clock);
        co_await wait;
    }
    // A session that failed meanwhile keeps its error and is not retried.
    if (!self) {
        co_return;
    }
    if (!isShown() || m_failed) {
        // m_reconnecting is cleared so a later ICE failure can try again.
        m_reconnecting = false;
        co_return;
    }
    co_await teardownViewerSession();
    if (!self) {
        co_return;
    }
    if (!isShown() || m_failed) {
        m_reconnecting = false;
        co_return;
    }
    // The host approved this join before: ask to resume so a sharing host takes us back
    // instead of refusing us as busy.
    m_rejoinApproved = m_rejoinApproved || m_approved;
    co_await connectViewer();
}

void ViewerSessionController::onViewerSignalError(const QString& error) {
    // Stream errors are only logged. They neither end the session nor start a reconnect.
    startTask([context = diagnosticContext(), error]() -> QCoro::Task<> {
        co_await logClientEvent(context, QStringLiteral("warning"),
                                QStringLiteral("Signaling WebSocket stream error (viewer): ") +
                                    error);
    });
}

// Everything is moved out of the members before the first await. A join started while the close is
// still running therefore begins from empty members. For example, reconnectViewer awaits this and
// then calls connectViewer.
QCoro::Task<> ViewerSessionController::teardownViewerSession() {
    // Whatever started it (the page closing, the host leaving, a reconnect), a teardown
    // runs to its end before the process exits.
    const RunningSessionTeardown running;
    // A peer connection still being built belongs to a join that ends here.
    ++m_joinNumber;
    m_peerPending = false;
    m_heldSignals.clear();
    HeldSession held;
    held.recorder = m_recording->takeForTeardown();
    held.peer = std::move(m_peer);
    held.inputReliable = std::move(m_inputReliable);
    held.inputRealtime = std::move(m_inputRealtime);
    held.files = std::move(m_files);
    held.clipboard = std::move(m_clipboard);
    if (held.peer) {
        // Disconnected from this controller before closing, so a late ICE change such as
        // Disconnected cannot start a reconnect.
        held.peer->disconnect(this);
    }
    // Queues are cleared before the lanes are unbound, so nothing is flushed into a channel that
    // is closing.
    m_input.clearQueues();
    m_capture->reset();
    m_input.unbindChannels();
    m_input.stopKeepAlive();
    // Offers, the receiver with its partial files and both clipboard files go; a send
    // still running fails. The clipboard guards stay.
    m_fileTransfer->reset();
    m_clipboardSync->unbindChannel();
    m_clipboardSync->stopClipboardPolling();
    m_bannerTimer.reset();
    m_banner = TransferBanner{};
    m_pendingStream.reset();
    m_remoteStream.reset();
    if (m_rendererReady && m_renderer) {
        m_renderer->setSource(nullptr);
    }
    // m_signaling is copied into the task, which keeps the channel alive until it is closed.
    co_await closeHeldSession(m_signaling, std::move(held));
}

void ViewerSessionController::showTransferBanner(std::optional<QString> text,
                                                 std::optional<double> value, bool isError,
                                                 bool autoHide) {
    // Ignored while hidden. Each call replaces the banner and cancels any earlier auto-hide timer.
    if (!isShown()) {
        return;
    }
    m_bannerTimer.reset();
    m_banner = TransferBanner{std::move(text), value, isError};
    if (autoHide) {
        m_bannerTimer = m_clock.createTimer();
        // The timer is owned by m_bannerTimer, and a reset there cancels it. A banner set to
        // auto-hide clears after 4 s, if the view is still shown then.
        m_bannerTimer->start(4s, true, [this] {
            if (isShown()) {
                m_banner = TransferBanner{};
                Q_EMIT changed();
            }
        });
    }
    Q_EMIT changed();
}

void ViewerSessionController::applyConnectionSettings(const ConnectionSettings& settings,
                                                      bool send) {
    m_fitContain = settings.fitContain;
    m_audioEnabled = settings.audioEnabled;
    m_showRemoteCursor = settings.showRemoteCursor;
    m_hideHostCursor = settings.hideHostCursor;
    m_relativeMouseMode = settings.relativeMouseMode;
    m_suppressLocalShortcuts = settings.suppressLocalShortcuts;
    m_clipboardSyncMode = settings.clipboardSyncMode;
    m_autoAcceptFiles = settings.autoAcceptFiles;
    m_autoReconnect = settings.autoReconnect;
    // Out-of-range values are clamped. For example, a pointerSpeed of 2.0 becomes 1.7.
    m_pointerSpeed = std::clamp(settings.pointerSpeed, 0.7, 1.7);
    m_relativePointerSensitivity = std::clamp(settings.relativePointerSensitivity, 0.2, 2.5);
    m_scrollSensitivity = std::clamp(settings.scrollSensitivity, 0.2, 3.0);
    // For example, 5000 MB clamps to 2048, which is 2048 × 1048576 = 2147483648 bytes. 0 clamps to
    // 1 MB, which is 1048576 bytes.
    m_maxFileSizeBytes = qint64(std::clamp(settings.maxFileSizeMb, 1, 2048)) * 1048576;
    m_keepAliveSeconds = std::clamp(settings.keepAliveSeconds, 0, 60);
    applyAudioEnabled();
    InputCaptureSettings capture;
    capture.fitContain = m_fitContain;
    capture.pointerSpeed = m_pointerSpeed;
    capture.relativeMouseMode = m_relativeMouseMode;
    capture.relativePointerSensitivity = m_relativePointerSensitivity;
    capture.scrollSensitivity = m_scrollSensitivity;
    capture.suppressLocalShortcuts = m_suppressLocalShortcuts;
    capture.showRemoteCursor = m_showRemoteCursor;
    m_capture->setSettings(capture);
    m_input.setSettings(settings);
    // Restarts even before a channel exists. Ticks then queue on the reliable lane, and
    // onReliableChannelOpen restarts the timer again.
    m_input.restartKeepAlive();
    // Only settingsChanged passes true. At start no channel exists, and the open handler sends
    // these messages instead.
    if (send) {
        m_input.sendCursorVisibility();
        m_input.sendSessionSettings();
    }
    Q_EMIT changed();
}

} // namespace kivo
