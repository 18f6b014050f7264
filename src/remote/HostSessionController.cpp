/*
 * Drives the host side of a remote session: it creates a session through the API, listens on the
 * signalling socket, asks the user about each connect request, captures the chosen screen and
 * builds the peer connection whose offer goes to the viewer. Signals that arrive before a peer
 * connection exists are held while a share is pending and replayed once the connection is built.
 * Two counters guard every await: m_shareGeneration cancels a share start that a stop or a
 * departure overtook, and m_peerSerial makes callbacks of an older peer connection and its
 * channels inert. stopSharing tears everything down in a fixed order, and dispose runs it
 * detached.
 */
#include "remote/HostSessionController.h"

#include "core/Async.h"
#include "core/ClientLogger.h"
#include "core/Clock.h"
#include "core/Preferences.h"
#include "remote/DataChannelProtocol.h"
#include "remote/HostInputChannels.h"
#include "remote/InputInjector.h"
#include "remote/NoticeKinds.h"
#include "remote/RemoteSessionApi.h"
#include "remote/SessionTeardown.h"
#include "remote/SignalingChannel.h"
#include "remote/SignalingMessages.h"
#include "remote/WireFields.h"
#include "rtc/DisplayCapture.h"
#include "rtc/MediaRecorder.h"
#include "rtc/RtcEngine.h"
#include "rtc/VideoQuality.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcHost, "kivo.remote.host")

namespace kivo {

namespace {

// Status for a controller without a session; init and resetSessionState both return to it.
const QString kIdleStatus = QStringLiteral("Paylasima baslamak icin oturum olusturun.");
const QString kWaitingStatus = QStringLiteral("Kod ve sifreyi karsi tarafa verin.");
const QString kRefusedReason = QStringLiteral("Host baglanti istegini reddetti.");
// What the viewer hears for a request with another code: the same as for a wrong password.
const QString kWrongCodeReason = QStringLiteral("Kod veya sifre hatali!");
// Bytes per mebibyte: the file limit is kept in bytes and shown to the features in whole
// megabytes.
constexpr qint64 kMiB = 1048576;
// A negotiation holds a few dozen messages; a peer that floods the host while the request
// dialog is open must not grow its memory without end.

WireJson sessionContext(const std::optional<QString>& sessionId) {
    // The sessionId key is always present, as JSON null when there is no session, so every
    // diagnostic keeps the same shape.
    WireJson context = WireJson::object();
    context["sessionId"] = sessionId ? WireJson(toStd(*sessionId)) : WireJson(nullptr);
    return context;
}

// Stops every track before disposing of the stream; a null stream is ignored, so callers can pass
// whatever std::exchange took out without checking first.
void releaseStream(const rtc::MediaStreamPtr& stream) {
    if (!stream) {
        return;
    }
    for (const rtc::MediaStreamTrackPtr& track : stream->getTracks()) {
        track->stop();
    }
    stream->dispose();
}

// A settings value of the wrong JSON type stops applying the settings at that key.
[[noreturn]] void wrongSettingType(const char* key) {
    // The exception leaves applySessionSettings at this key, so settings read before it stay
    // applied and those after it are not read at all.
    throw MessageFormatError(std::string("session-settings: \"") + key + "\" has the wrong type");
}

// An absent key and a JSON null both count as not set, so a null never replaces the current value.
std::optional<QJsonValue> settingOf(const QJsonObject& settings, const char* key) {
    const QJsonValue value = settings.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    return value;
}

template <typename T>
std::optional<T> typedSetting(const QJsonObject& settings, const char* key,
                              bool (QJsonValue::*hasType)() const, T (*read)(const QJsonValue&)) {
    const std::optional<QJsonValue> value = settingOf(settings, key);
    if (!value) {
        return std::nullopt;
    }
    // Calls the QJsonValue type test through the member pointer, e.g. &QJsonValue::isBool; a
    // present value of another type throws instead of being converted.
    if (!((*value).*hasType)()) {
        wrongSettingType(key);
    }
    return read(*value);
}

std::optional<QString> textSetting(const QJsonObject& settings, const char* key) {
    return typedSetting<QString>(settings, key, &QJsonValue::isString,
                                 [](const QJsonValue& v) { return v.toString(); });
}

std::optional<bool> boolSetting(const QJsonObject& settings, const char* key) {
    return typedSetting<bool>(settings, key, &QJsonValue::isBool,
                              [](const QJsonValue& v) { return v.toBool(); });
}

std::optional<double> numberSetting(const QJsonObject& settings, const char* key) {
    return typedSetting<double>(settings, key, &QJsonValue::isDouble,
                                [](const QJsonValue& v) { return v.toDouble(); });
}

// A message that only lets go of something (or shows the cursor): it may arrive while ICE
// is briefly down, and dropping it would leave a key or button held on the host.
bool releasesInput(const QString& json) {
    // Parses the whole message; text that is not a JSON object gives an undefined type and so
    // counts as not releasing anything.
    const QJsonValue type =
        QJsonDocument::fromJson(json.toUtf8()).object().value(QLatin1String("type"));
    return type == QLatin1String("keyUp") || type == QLatin1String("mouseUp") ||
           type == QLatin1String("cursorVisibility");
}

// What a "cursorVisibility" message asks of the shared picture; nothing for other messages.
// The injector hides the host's own pointer, but the capture draws it into every frame
// unless it is told too.
std::optional<bool> askedPointerDrawing(const QString& json) {
    // A cheap substring test first, so most input messages skip the second JSON parse.
    if (!json.contains(QLatin1String("cursorVisibility"))) {
        return std::nullopt;
    }
    const QJsonObject message = QJsonDocument::fromJson(json.toUtf8()).object();
    if (message.value(QLatin1String("type")) != QLatin1String("cursorVisibility")) {
        return std::nullopt;
    }
    const QJsonValue visible = message.value(QLatin1String("visible"));
    // A cursorVisibility without a visible field counts as visible: true; a visible value that is
    // not a bool asks nothing of the capture.
    if (visible.isUndefined()) {
        return true;
    }
    return visible.isBool() ? std::optional(visible.toBool()) : std::nullopt;
}

// The shared injector maps pointer positions onto the shared screen or window.
class InjectorInputHandler final : public HostInputHandler {
public:
    void beginShare(const rtc::CaptureSource& source) override {
        // Each share tells the shared injector which screen or window pointer positions refer to,
        // taken from the capture source id.
        InputInjector::shared().beginShare(shareTargetOf(source));
    }
    void handleInputMessage(const QString& json) override {
        InputInjector::shared().handleInputMessage(json);
    }
    void releaseAll() override { InputInjector::shared().releaseAll(); }

    static ShareTarget shareTargetOf(const rtc::CaptureSource& source) {
        return ShareTarget::fromSourceId(source.id());
    }
};

} // namespace

// Makes a new handler object on each call, but every one of them forwards to the single
// InputInjector::shared().
std::shared_ptr<HostInputHandler> sharedInjectorInputHandler() {
    return std::make_shared<InjectorInputHandler>();
}

DiagnosticReporter clientLogReporter() {
    return [](WireJson context, QString level, QString message, std::optional<QString> stack) {
        // Each report starts its own task and returns at once; the arguments are moved into the
        // task so they outlive the caller's copies.
        startTask([context = std::move(context), level = std::move(level),
                   message = std::move(message), stack = std::move(stack)]() {
            return logClientEvent(context, level, message, stack);
        });
    };
}

// What the file transfer and the recording see of the host controller.
class HostSessionController::FeatureOwner final : public FileTransferOwner, public RecordingOwner {
public:
    explicit FeatureOwner(HostSessionController& host) : m_host(host) {}

    // The features treat the host as shown until dispose sets m_disposed.
    bool isShown() const override { return !m_host.m_disposed; }
    void notice(NoticeKind kind, const QString& text) override {
        m_host.toast(sameKind<HostNotifier::Kind>(kind), text);
    }
    void showTransferBanner(std::optional<QString> text, std::optional<double> progress,
                            bool isError, bool autoHide) override {
        m_host.setTransferProgress(std::move(text), progress, isError, autoHide);
    }
    void fileStateChanged() override { m_host.notify(); }
    qint64 maxFileSizeBytes() const override { return m_host.m_maxFileSizeBytes; }
    qint64 fileLimitMegabytes() const override {
        // Rounds the byte limit to whole megabytes, e.g. 200 * 1048576 bytes gives 200.
        return std::llround(double(m_host.m_maxFileSizeBytes) / double(kMiB));
    }
    // The host's user decides about every file: a viewer's "autoAcceptFiles" is kept but
    // never lets the viewer write to this disk unasked.
    bool autoAcceptFiles() const override { return false; }

    void recordingChanged() override { m_host.notify(); }
    void sendSignal(const WireJson& message) override { m_host.send(message); }
    // Gives the reason a recording cannot start, or nothing once a session exists and a viewer is
    // connected.
    std::optional<QString> recordRequestBlocker() const override {
        if (!m_host.m_sessionId) {
            return QStringLiteral("Kayit icin once oturum acik olmali.");
        }
        if (!m_host.connected()) {
            return QStringLiteral("Kayit sadece bagli izleyici varken baslatilabilir.");
        }
        return std::nullopt;
    }
    // Consent counts only while the user's approval stands and a share runs; stopSharing,
    // abortPendingStart, a refresh and a refusal all clear the approval.
    bool consentPeerApproved() const override { return m_host.m_shareApproved && m_host.m_sharing; }
    rtc::MediaStreamPtr recordedStream() const override { return m_host.m_captureStream; }

private:
    HostSessionController& m_host;
};

namespace {

// Answers nothing: a controller made without dialogs refuses what it would ask.
class RefusingDialogs final : public HostDialogs {
public:
    QCoro::Task<bool> confirmStopSharing() override { co_return false; }
    QCoro::Task<std::optional<ConnectionRequestDecision>> askConnectionRequest() override {
        co_return std::nullopt;
    }
    QCoro::Task<rtc::CaptureSourcePtr> pickShareSource() override {
        co_return rtc::CaptureSourcePtr();
    }
    void dismissShareDialogs() override {}
    void dismissAll() override {}
    QCoro::Task<std::optional<QString>> pickFile() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> confirmFileOffer(QString, qint64) override { co_return false; }
    QCoro::Task<bool> confirmRecording() override { co_return false; }
};

} // namespace

// ---- construction -----------------------------------------------------------------------

std::shared_ptr<HostSessionController> HostSessionController::create(Services services) {
    // The controller lives in a shared_ptr, which runDetached and connectSignaling rely on through
    // shared_from_this and weak_from_this.
    return std::shared_ptr<HostSessionController>(new HostSessionController(std::move(services)));
}

// Each missing service gets a default before the features are built, since those keep references
// to the dialogs, the clock and the engine.
HostSessionController::HostSessionController(Services services)
    : m_services(std::move(services)), m_statusText(kIdleStatus),
      m_queuedSignals(lcHost, QStringLiteral("[Host] Too many signalling messages held before the "
                                             "share: dropping more")) {
    if (!m_services.signaling) {
        m_services.signaling = std::make_unique<SignalingChannel>();
    }
    if (!m_services.input) {
        m_services.input = sharedInjectorInputHandler();
    }
    if (!m_services.reportDiagnostic) {
        m_services.reportDiagnostic = clientLogReporter();
    }
    if (!m_services.clock) {
        m_services.clock = &Clock::system();
    }
    if (!m_services.dialogs) {
        m_services.dialogs = std::make_shared<RefusingDialogs>();
    }
    // The feature owner must exist before FileTransfer and SessionRecording, which hold a
    // reference to it for their whole life.
    m_featureOwner = std::make_unique<FeatureOwner>(*this);
    m_fileTransfer = std::make_unique<FileTransfer>(FileTransferTexts::host(), *m_featureOwner,
                                                    *m_services.dialogs, *m_services.clock);
    // ClipboardSync asks about m_clipboardSyncMode each time it needs to, so a later settings
    // change takes effect without binding again.
    m_clipboardSync = std::make_unique<ClipboardSync>(
        m_services.clipboard, *m_services.clock,
        [this] { return hostCanSendClipboard(m_clipboardSyncMode); },
        [this] { return hostCanReceiveClipboard(m_clipboardSyncMode); });
    // Without an engine there is no recording; every recording path below checks m_recording for
    // null first.
    if (m_services.engine) {
        m_recording = std::make_unique<SessionRecording>(RecordingSide::host(), *m_featureOwner,
                                                         *m_services.dialogs, *m_services.engine,
                                                         *m_services.clock);
    }
}

HostSessionController::~HostSessionController() = default;

QString HostSessionController::idleStatusText() {
    return kIdleStatus;
}

template <typename F> void HostSessionController::runDetached(F work) {
    // The task holds a shared_ptr to the controller, so the controller stays alive until the work
    // finishes even if its owner lets go meanwhile.
    startTask([self = shared_from_this(), work = std::move(work)]() -> QCoro::Task<> {
        co_await work(*self);
    });
}

// ---- small helpers ----------------------------------------------------------------------

void HostSessionController::notify() {
    // After dispose no changed signal is emitted, which also silences setStatus and the feature
    // callbacks that go through here.
    if (!m_disposed) {
        Q_EMIT changed();
    }
}

void HostSessionController::setStatus(const QString& text) {
    if (m_disposed) {
        return;
    }
    m_statusText = text;
    notify();
}

void HostSessionController::toast(HostNotifier::Kind kind, const QString& message) {
    if (!m_disposed && m_services.notifier) {
        m_services.notifier->toast(kind, message);
    }
}

void HostSessionController::send(const WireJson& message) {
    // Sends on the signalling channel whether or not it is connected; what happens to a message on
    // a closed socket is up to SignalingChannel.
    m_services.signaling->send(message);
}

bool HostSessionController::sharePending() const {
    // A share counts as pending while the approval dialog is open or a start runs; only then are
    // early signals held instead of dropped.
    return m_approvalDialogOpen || m_startRunning;
}

bool HostSessionController::startCancelled(quint64 generation) const {
    // A start is cancelled once dispose ran or once stopSharing or abortPendingStart bumped
    // m_shareGeneration after the start read it.
    return m_disposed || generation != m_shareGeneration;
}

void HostSessionController::init() {
    m_statusText = kIdleStatus;
    notify();
}

void HostSessionController::setPasswordVisible(bool visible) {
    // Emits changed only on a real change, so repeated calls with the same value cause no redraw.
    if (m_passwordVisible != visible) {
        m_passwordVisible = visible;
        notify();
    }
}

// ---- session ----------------------------------------------------------------------------

QCoro::Task<> HostSessionController::toggleSharing() {
    // A second press while the server creates the session would leave that session orphaned.
    if (m_disposed || m_creatingSession) {
        co_return;
    }
    // While a session exists the button asks to stop; a confirmed stop also resets the session to
    // idle.
    if (active()) {
        const bool confirmed = co_await m_services.dialogs->confirmStopSharing();
        if (m_disposed || !confirmed) {
            co_return;
        }
        co_await stopSharing(true);
        co_return;
    }
    co_await openSession();
}

QCoro::Task<> HostSessionController::openSession() {
    // Stays set while the server call and the socket connect run, so toggleSharing ignores further
    // presses until the session exists or fails.
    m_creatingSession = true;
    setStatus(QStringLiteral("Oturum olusturuluyor..."));
    std::optional<QString> failure;
    try {
        PreferencesStore& preferences =
            m_services.preferences ? *m_services.preferences : obtainPreferences();
        // obtainHostKey gets the key from m_hostKey, the preferences and the clock; any exception
        // from it or from the server call ends in the catch below.
        const QString hostKey = obtainHostKey(m_hostKey, preferences, *m_services.clock);
        const RemoteSessionInfo info = co_await m_services.api->createSession(hostKey);
        if (m_disposed) {
            co_return;
        }
        m_sessionId = info.sessionId;
        m_code = info.code;
        m_password = info.password;
        // A new session starts with no approved viewer, so its first connect request always asks
        // the user.
        m_shareApproved = false;
        setStatus(kWaitingStatus);
        co_await connectSignaling();
        if (m_disposed) {
            // The teardown already ran: the socket this step opened must not outlive the page.
            co_await m_services.signaling->close();
            co_return;
        }
        toast(HostNotifier::Kind::success, QStringLiteral("Oturum olusturuldu!"));
    } catch (...) {
        // Only the message is kept here: a co_await cannot appear inside a catch handler, so the
        // status and the toast follow after the try.
        failure = describeException(std::current_exception());
    }
    m_creatingSession = false;
    if (m_disposed) {
        co_return;
    }
    if (failure) {
        qCWarning(lcHost).noquote() << "[Host] Session could not be opened:" << *failure;
        setStatus(QStringLiteral("Oturum acilamadi: ") + *failure);
        toast(HostNotifier::Kind::error, QStringLiteral("Oturum acilamadi!"));
    }
    notify();
}

QCoro::Task<> HostSessionController::connectSignaling() {
    if (!m_sessionId) {
        co_return;
    }
    const QString sessionId = *m_sessionId;
    // The callbacks hold only a weak pointer, so the socket never keeps a released controller
    // alive, and messages arriving after that are dropped.
    std::weak_ptr<HostSessionController> weak = weak_from_this();
    auto onMessage = [weak](const QJsonObject& message) {
        if (auto self = weak.lock()) {
            self->onHostSignal(message);
        }
    };
    // The session id is copied in, so an error is reported under the session that opened the
    // socket even after a new session replaced it.
    auto onError = [weak, sessionId](const QString& error) {
        if (auto self = weak.lock()) {
            self->m_services.reportDiagnostic(
                sessionContext(sessionId), QStringLiteral("warning"),
                QStringLiteral("Signaling WebSocket stream error (host): ") + error, std::nullopt);
        }
    };
    co_await m_services.signaling->connect(sessionId, QString::fromLatin1(signaling::role::host),
                                           onMessage, onError);
}

QCoro::Task<> HostSessionController::refreshCredentials() {
    if (!m_sessionId || m_disposed) {
        co_return;
    }
    const QString sessionId = *m_sessionId;
    std::optional<QString> failure;
    try {
        const SessionCredentials credentials = co_await m_services.api->refreshSession(sessionId);
        // A session stopped or replaced meanwhile keeps its own credentials.
        if (m_disposed || m_sessionId != sessionId) {
            co_return;
        }
        m_code = credentials.code;
        m_password = credentials.password;
        // Whoever learnt the old credentials must ask again.
        m_shareApproved = false;
        notify();
        toast(HostNotifier::Kind::success, QStringLiteral("Kod ve sifre yenilendi!"));
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (failure && !m_disposed) {
        toast(HostNotifier::Kind::error, QStringLiteral("Yenileme basarisiz: ") + *failure);
    }
}

// ---- signalling -------------------------------------------------------------------------

void HostSessionController::onHostSignal(const QJsonObject& message) {
    if (m_disposed) {
        return;
    }
    // A message without a type gives an empty string and matches none of the branches below.
    const QString type = signaling::messageType(message).value_or(QString());
    if (type == QLatin1String(signaling::type::connectRequest)) {
        // Run detached so the signalling callback returns at once while the approval dialog may
        // stay open for a long time.
        runDetached(
            [message](HostSessionController& self) { return self.handleConnectRequest(message); });
        return;
    }
    // Answered at once whatever the share does: a peer this page did not let in is refused.
    if (type == QLatin1String(signaling::type::recordRequest) && m_recording) {
        runDetached([message](HostSessionController& self) {
            return self.m_recording->onRecordRequest(message);
        });
        return;
    }
    // Before a peer connection exists a message is held only while a share is pending; a viewer
    // departure then ends just that pending start, and anything else is dropped with a log line.
    if (!m_peerConnection) {
        const bool viewerLeft =
            type == QLatin1String(signaling::type::peerDisconnected) &&
            signaling::readPeerDisconnectedRole(message) == QLatin1String(signaling::role::viewer);
        if (viewerLeft && sharePending()) {
            abortPendingStart();
        } else if (sharePending()) {
            holdSignal(message);
        } else {
            qCInfo(lcHost).noquote() << "[Host] Dropped without a pending share: type=" << type;
        }
        return;
    }
    handleHostSignal(message);
}

void HostSessionController::holdSignal(const QJsonObject& message) {
    m_queuedSignals.hold(message);
}

void HostSessionController::clearQueuedSignals() {
    m_queuedSignals.clear();
}

void HostSessionController::handleHostSignal(const QJsonObject& message) {
    if (m_disposed || !m_peerConnection) {
        return;
    }
    const QString type = signaling::messageType(message).value_or(QString());
    qCInfo(lcHost).noquote() << "[Host] onSignal: type=" + type;
    if (type == QLatin1String(signaling::type::answer)) {
        const QString sdp = signaling::readSdp(message);
        // Only the first answer to the current offer is applied; buildPeerConnection clears
        // m_answerApplied each time it sends an offer.
        if (!sdp.isEmpty() && !m_answerApplied) {
            runDetached([sdp](HostSessionController& self) { return self.applyAnswer(sdp); });
        }
    } else if (type == QLatin1String(signaling::type::ice)) {
        // A message that does not read as a candidate for the host is ignored.
        if (std::optional<PendingIceCandidate> candidate = signaling::readIceForHost(message)) {
            runDetached([c = *candidate](HostSessionController& self) {
                return self.addRemoteCandidate(c);
            });
        }
    } else if (type == QLatin1String(signaling::type::recordDecision) && m_recording) {
        runDetached([message](HostSessionController& self) {
            return self.m_recording->onRecordDecision(message);
        });
    } else if (type == QLatin1String(signaling::type::recordState) && m_recording) {
        m_recording->onRecordState(message);
    } else if (type == QLatin1String(signaling::type::peerDisconnected)) {
        if (signaling::readPeerDisconnectedRole(message) ==
            QLatin1String(signaling::role::viewer)) {
            if (m_startRunning) {
                // The viewer left before the offer went out: only that start ends.
                abortPendingStart();
                return;
            }
            // The relay lets a newer viewer socket replace the older one, so this may be the
            // refused one leaving. One refusal accounts for one departure, and only while the
            // share's own viewer is evidently still there: a viewer that really leaves closes
            // its channels before the relay reports it gone.
            if (std::exchange(m_refusedDuringShare, false) && shareViewerStillConnected()) {
                qCInfo(lcHost).noquote()
                    << "[Host] A viewer left after a refusal; the connected share stays";
                return;
            }
            toast(HostNotifier::Kind::warning, QStringLiteral("Viewer baglantidan ayrildi."));
            runDetached([](HostSessionController& self) { return self.stopSharing(true); });
        }
    }
}

bool HostSessionController::shareViewerStillConnected() const {
    // Counts as still there only with ICE connected and the share's reliable input channel open.
    return m_peerConnected && m_inputReliable && m_inputReliable->isOpen();
}

void HostSessionController::replayQueuedSignals() {
    if (!m_peerConnection || m_disposed) {
        return;
    }
    // The queue is taken whole and emptied before handling, so no held message stays behind for a
    // later connection.
    const QList<QJsonObject> queued = m_queuedSignals.take();
    for (const QJsonObject& message : queued) {
        // An answer held from before this connection existed answers an older offer (the
        // relay replays that one to a viewer that joins): applied here it would fail the
        // negotiation, so it waits for the answer to the offer made below.
        if (message.value(QLatin1String("type")).toString() ==
            QLatin1String(signaling::type::answer)) {
            qCInfo(lcHost).noquote() << "[Host] Dropped an answer held from before this offer";
            continue;
        }
        // One malformed message must not cost the whole share.
        try {
            // handleHostSignal may throw while reading a malformed message; only that message is
            // lost.
            handleHostSignal(message);
        } catch (const std::exception& e) {
            qCWarning(lcHost).noquote() << "[Host] Dropped a malformed queued message:" << e.what();
        }
    }
}

void HostSessionController::abortPendingStart() {
    qCInfo(lcHost).noquote() << "[Host] Viewer left before the share started";
    toast(HostNotifier::Kind::warning, QStringLiteral("Viewer baglantidan ayrildi."));
    // Bumping the generation makes a start that awaits a dialog, the capture or the peer
    // connection stop at its next startCancelled check.
    ++m_shareGeneration;
    m_startRunning = false;
    m_shareApproved = false;
    clearQueuedSignals();
    m_services.dialogs->dismissShareDialogs();
    const bool hadShare = m_sharing;
    m_sharing = false;
    setStatus(kWaitingStatus);
    // Only a start that had set m_sharing can own a capture or a peer connection; releaseStream
    // and closePeerSide both cope with finding nothing.
    if (hadShare) {
        releaseCapture();
        runDetached([](HostSessionController& self) { return self.closePeerSide(); });
    }
}

// ---- approval ---------------------------------------------------------------------------

QCoro::Task<> HostSessionController::handleConnectRequest(QJsonObject message) {
    // A second request while the dialog is open is dropped without any answer.
    if (m_disposed || m_approvalDialogOpen) {
        co_return;
    }
    const signaling::ConnectRequest request = signaling::readConnectRequest(message);
    // The relay lets in any socket that knows the session id, and the id survives a refresh:
    // only the current code proves the viewer passed the server's check.
    if (!request.code || !m_code ||
        normalizeSessionCode(*request.code) != normalizeSessionCode(*m_code)) {
        qCInfo(lcHost).noquote() << "[Host] connect-request without the current code: refused";
        send(signaling::connectDecision(false, kWrongCodeReason));
        // Remembered only while a share runs, so the later departure of this refused socket does
        // not end that share.
        m_refusedDuringShare = m_refusedDuringShare || m_sharing;
        co_return;
    }
    const bool silentReconnect = request.silentReconnect;
    // Only the viewer of the share the user approved may come back without asking again.
    if (silentReconnect && m_shareApproved) {
        send(signaling::connectDecision(true));
        if (m_sharing) {
            setStatus(QStringLiteral("Bagli viewer oturumu detached pencereye tasindi."));
            // The old offer cannot serve a new peer: a new connection from the running capture.
            // A start still running makes its own offer.
            if (m_captureStream && !m_startRunning) {
                co_await renegotiateShare();
            }
        } else {
            setStatus(QStringLiteral("Paylasim basliyor..."));
            co_await startSharing();
        }
        co_return;
    }
    if (silentReconnect) {
        qCInfo(lcHost).noquote() << "[Host] silentReconnect without an earlier approval: asking";
    }
    if (m_sharing) {
        send(signaling::connectDecision(false, QStringLiteral("Host su an baska bir paylasimda.")));
        m_refusedDuringShare = true;
        co_return;
    }
    // The generation read before the dialog shows afterwards whether the viewer left or the share
    // was stopped while the user decided.
    const quint64 generation = m_shareGeneration;
    m_approvalDialogOpen = true;
    notify();
    const std::optional<ConnectionRequestDecision> decision =
        co_await m_services.dialogs->askConnectionRequest();
    m_approvalDialogOpen = false;
    if (m_disposed) {
        co_return;
    }
    if (generation != m_shareGeneration || !m_sessionId) {
        // The viewer left or the session ended while the dialog was open.
        notify();
        co_return;
    }
    // A dismissed dialog (no decision at all) is a refusal with the default reason, e.g. reason
    // stays kRefusedReason when the decision has none.
    if (!decision || !decision->approved) {
        const QString reason = decision && decision->reason ? *decision->reason : kRefusedReason;
        send(signaling::connectDecision(false, reason));
        m_shareApproved = false;
        clearQueuedSignals();
        setStatus(reason);
        co_return;
    }
    m_shareApproved = true;
    send(signaling::connectDecision(true));
    setStatus(QStringLiteral("Paylasim basliyor..."));
    co_await startSharing();
}

// ---- share start ------------------------------------------------------------------------

QCoro::Task<> HostSessionController::startSharing() {
    if (!m_sessionId || m_disposed) {
        co_return;
    }
    // Every await below is followed by startCancelled(generation), so a stop or a departing viewer
    // ends this start at its next step.
    const quint64 generation = m_shareGeneration;
    m_sharing = true;
    m_startRunning = true;
    m_refusedDuringShare = false;
    setStatus(QStringLiteral("Ekran hazirlaniyor..."));

    std::optional<QString> failure;
    try {
        const rtc::CaptureSourcePtr source = co_await m_services.dialogs->pickShareSource();
        if (startCancelled(generation)) {
            co_return;
        }
        // No source chosen: the viewer is told the share was rejected and the controller goes back
        // to waiting, keeping the session and its credentials.
        if (!source) {
            send(signaling::shareState(
                QStringLiteral("rejected"),
                QStringLiteral("Host ekran paylasimini secmedi veya iptal etti.")));
            m_sharing = false;
            m_startRunning = false;
            m_shareApproved = false;
            clearQueuedSignals();
            setStatus(QStringLiteral("Ekran paylasimi iptal edildi."));
            co_return;
        }
        rtc::MediaStreamPtr stream = co_await rtc::openDisplayCapture(
            m_services.engine->desktopCapturer(), static_cast<double>(m_targetFps), source);
        if (startCancelled(generation)) {
            // The teardown has run already; this capture is ours to release.
            releaseStream(stream);
            co_return;
        }
        m_captureStream = std::move(stream);
        m_shareSource = source;
        // The input handler learns the share target before any input channel exists, so no input
        // arrives without it.
        m_services.input->beginShare(*source);
        // m_startRunning is cleared here only once the offer went out; on cancellation, whoever
        // bumped the generation has already cleared it.
        if (co_await buildPeerConnection(generation)) {
            m_startRunning = false;
        }
    } catch (...) {
        // An error after a cancellation is dropped: the teardown that cancelled the start already
        // owns the cleanup.
        if (!startCancelled(generation)) {
            failure = describeException(std::current_exception());
        }
    }
    if (failure) {
        m_startRunning = false;
        // Called after the try because co_await is not allowed inside a catch handler.
        co_await failShareStart(*failure, QString());
    }
}

QCoro::Task<> HostSessionController::renegotiateShare() {
    // A renegotiation keeps the running capture: only the peer side is closed and built again,
    // under the same generation checks as a start.
    const quint64 generation = m_shareGeneration;
    m_startRunning = true;
    std::optional<QString> failure;
    try {
        co_await closePeerSide();
        if (startCancelled(generation)) {
            co_return;
        }
        if (!m_captureStream) {
            throw std::runtime_error("no capture to share");
        }
        if (co_await buildPeerConnection(generation)) {
            m_startRunning = false;
        }
    } catch (...) {
        if (!startCancelled(generation)) {
            failure = describeException(std::current_exception());
        }
    }
    if (failure) {
        m_startRunning = false;
        co_await failShareStart(*failure, QString());
    }
}

QCoro::Task<bool> HostSessionController::buildPeerConnection(quint64 generation) {
    // The ICE config is fetched once and then reused for every later peer connection of this
    // controller.
    if (!m_iceConfig) {
        IceServerConfig config = co_await m_services.api->fetchIceConfig();
        m_iceConfig = std::move(config);
        if (startCancelled(generation)) {
            co_return false;
        }
    }
    rtc::PeerConnectionPtr created =
        co_await m_services.engine->createPeerConnection(toEngineConfiguration(*m_iceConfig));
    if (startCancelled(generation)) {
        // A connection made after a cancellation is closed here, since nothing else refers to it.
        co_await created->close();
        co_return false;
    }
    m_peerConnection = std::move(created);
    // A new serial makes callbacks of any earlier connection and its channels stop counting.
    ++m_peerSerial;
    rtc::PeerConnection* pc = m_peerConnection.get();

    // Held signals are replayed now that a peer exists; a held viewer departure calls
    // abortPendingStart, which bumps the generation, and the check below then stops this start.
    replayQueuedSignals();
    if (startCancelled(generation) || m_peerConnection.get() != pc) {
        co_return false;
    }

    // Data channels are created before createOffer, so the offer already describes them.
    bindChannels(*pc);
    m_clipboardSync->startClipboardPolling();

    const quint64 serial = m_peerSerial;
    // The serial captured here is compared on each call; closePeerSide and stopSharing bump it and
    // disconnect pc, so late candidates or states of this connection are ignored.
    QObject::connect(pc, &rtc::PeerConnection::iceCandidate, this,
                     [this, serial](const rtc::IceCandidate& candidate) {
                         if (serial == m_peerSerial) {
                             sendLocalCandidate(candidate);
                         }
                     });
    QObject::connect(pc, &rtc::PeerConnection::iceConnectionStateChanged, this,
                     [this, serial](rtc::IceConnectionState state) {
                         if (serial == m_peerSerial) {
                             onHostIceState(state);
                         }
                     });

    // A local copy keeps the stream alive across the awaits even if a teardown clears
    // m_captureStream meanwhile.
    const rtc::MediaStreamPtr stream = m_captureStream;
    for (const rtc::MediaStreamTrackPtr& track : stream->getTracks()) {
        co_await pc->addTrack(track, stream);
        if (startCancelled(generation)) {
            co_return false;
        }
    }
    // Named, not braced inside the co_await: g++ 12 destroys such temporaries twice.
    const rtc::VideoQualitySettings quality{m_targetFps, m_resolutionScale, m_adaptiveQuality,
                                            m_audioQuality};
    co_await rtc::applyVideoQuality(pc, quality);
    if (startCancelled(generation)) {
        co_return false;
    }
    const rtc::SessionDescription offer = co_await pc->createOffer();
    if (startCancelled(generation)) {
        co_return false;
    }
    co_await pc->setLocalDescription(offer);
    if (startCancelled(generation)) {
        co_return false;
    }
    send(signaling::offer(offer.sdp));
    m_answerApplied = false;
    // The answer flag and the candidate buffer start fresh for this offer, ready for the viewer's
    // answer and candidates.
    m_candidates.reset();
    setStatus(QStringLiteral("Karsi taraf bekleniyor..."));
    co_return true;
}

void HostSessionController::bindChannels(rtc::PeerConnection& connection) {
    const quint64 serial = m_peerSerial;
    // Input counts only from the channels of the current, connected peer connection and
    // ends the moment a teardown starts.
    auto applySettings = [this, serial](const QJsonObject& settings) {
        // Settings count only from the current connection and never during a teardown or after
        // dispose.
        if (serial == m_peerSerial && !m_tearingDown && !m_disposed) {
            applySessionSettings(settings);
        }
    };
    auto inputHandler = [this, serial](const QString& json) {
        // Before ICE connects only releasing messages pass: a keyUp arriving while the connection
        // is briefly down still lets the key go, while a keyDown is dropped.
        if (serial != m_peerSerial || m_tearingDown || m_disposed ||
            (!m_peerConnected && !releasesInput(json))) {
            qCDebug(lcHost).noquote() << "[Host] Input dropped outside a connected share";
            return;
        }
        m_services.input->handleInputMessage(json);
        // For a cursorVisibility message every video track is told too, so the viewer's choice
        // also shows in the captured frames.
        if (const std::optional<bool> drawn = askedPointerDrawing(json); drawn && m_captureStream) {
            for (const rtc::MediaStreamTrackPtr& track : m_captureStream->videoTracks()) {
                track->setPointerDrawn(*drawn);
            }
        }
    };
    // Replacing m_inputChannels destroys the previous object, whose destructor disconnects all its
    // handlers.
    m_inputChannels = std::make_unique<HostInputChannels>(applySettings, inputHandler);
    auto bindInput = [this, serial](rtc::DataChannel* channel) {
        m_inputChannels->bind(channel);
        // Every message on an input channel of the current peer restarts the watchdog.
        auto heard = [this, serial] {
            if (serial == m_peerSerial && !m_tearingDown && !m_disposed) {
                armInputWatchdog();
            }
        };
        // These connections use the controller as context, so closeInputAndFileChannels removes
        // them when it disconnects the channel from this.
        QObject::connect(channel, &rtc::DataChannel::textReceived, this, heard);
        QObject::connect(channel, &rtc::DataChannel::binaryReceived, this, heard);
    };
    // The label decides where each channel goes; a channel whose label matches none of the four is
    // created but not kept.
    for (const channels::DataChannelSpec& spec : channels::hostDataChannelSpecs()) {
        rtc::DataChannelPtr channel =
            connection.createDataChannel(spec.label, channels::toEngineChannelInit(spec));
        if (spec.label == QLatin1String(channels::label::inputReliable)) {
            m_inputReliable = channel;
            bindInput(channel.get());
        } else if (spec.label == QLatin1String(channels::label::inputRealtime)) {
            m_inputRealtime = channel;
            bindInput(channel.get());
        } else if (spec.label == QLatin1String(channels::label::files)) {
            m_files = channel;
            m_fileTransfer->bindChannel(channel);
        } else if (spec.label == QLatin1String(channels::label::clipboard)) {
            m_clipboard = channel;
            m_clipboardSync->bindChannel(channel);
        }
    }
    // Armed once at binding, so a viewer that never sends anything still has its input released
    // after the bound.
    armInputWatchdog();
}

void HostSessionController::armInputWatchdog() {
    // The viewer sends a keep-alive every interval; three missed ones (and at least 10 s)
    // mean it has gone silent, and nothing it held down may stay pressed. The share itself
    // stays: ICE and the relay decide about that.
    if (m_viewerKeepAliveSeconds <= 0) {
        m_inputWatchdog.reset();
        return;
    }
    // e.g. a 2 s keep-alive gives max(6 s, 10 s) = 10 s and a 5 s one gives 15 s; a keep-alive of
    // 0 or less turns the watchdog off above.
    const auto bound = std::max<std::chrono::milliseconds>(
        std::chrono::seconds(3 * m_viewerKeepAliveSeconds), std::chrono::seconds(10));
    if (!m_inputWatchdog) {
        m_inputWatchdog = m_services.clock->createTimer();
    }
    // Each call starts the same timer again with the full bound, so the release happens only after
    // that long without any message.
    m_inputWatchdog->start(bound, true, [this, bound] {
        if (m_disposed || m_tearingDown) {
            return;
        }
        qCInfo(lcHost).noquote() << "[Host] Nothing heard from the viewer for"
                                 << bound.count() / 1000 << "s: releasing its keys and buttons";
        m_services.input->releaseAll();
    });
}

QCoro::Task<> HostSessionController::failShareStart(QString error, QString stackTrace) {
    // The phase key tells this failure apart from other diagnostics of the same session.
    WireJson context = sessionContext(m_sessionId);
    context["phase"] = "startShare";
    m_services.reportDiagnostic(context, QStringLiteral("error"),
                                QStringLiteral("Paylasim baslatilamadi: ") + error,
                                stackTrace.isEmpty() ? std::nullopt : std::optional(stackTrace));
    send(signaling::shareState(
        QStringLiteral("failed"),
        QStringLiteral("Host ekran paylasimini baslatmadi veya iptal etti.")));
    // stopSharing(true) also resets the session to idle; m_sharing and the status are set after it
    // so the failure message is what stays shown.
    co_await stopSharing(true);
    if (!m_disposed) {
        m_sharing = false;
        setStatus(QStringLiteral("Basarilamadi: ") + error);
        toast(HostNotifier::Kind::error, QStringLiteral("Paylasim baslatilamadi!"));
    }
}

// ---- negotiation ------------------------------------------------------------------------

QCoro::Task<> HostSessionController::applyAnswer(QString sdp) {
    if (!m_peerConnection || m_disposed) {
        co_return;
    }
    // The serial read before the await tells afterwards whether the connection was replaced or
    // closed meanwhile.
    const quint64 serial = m_peerSerial;
    const rtc::SessionDescription answer{rtc::SdpType::Answer, sdp};
    co_await m_peerConnection->setRemoteDescription(answer);
    if (m_disposed || serial != m_peerSerial || !m_peerConnection) {
        co_return;
    }
    m_answerApplied = true;
    // Before the flush: ICE may connect while queued candidates are still being added, and
    // that later status must not be overwritten.
    setStatus(QStringLiteral("Baglanti kuruluyor..."));
    // Adds, through candidateAdder, the candidates that the buffer held while no answer was
    // applied.
    co_await m_candidates.flush(candidateAdder());
}

IceCandidateBuffer::AddCandidate HostSessionController::candidateAdder() {
    return [this](const PendingIceCandidate& candidate) { return addCandidateToPeer(candidate); };
}

QCoro::Task<> HostSessionController::addCandidateToPeer(PendingIceCandidate candidate) {
    if (!m_peerConnection) {
        // Throws when the connection is gone, so the failure reaches the buffer's caller instead
        // of being silently lost.
        throw rtc::RtcError(QStringLiteral("no peer connection"));
    }
    const rtc::IceCandidate ice{candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex};
    co_await m_peerConnection->addIceCandidate(ice);
}

QCoro::Task<> HostSessionController::addRemoteCandidate(PendingIceCandidate candidate) {
    if (!m_peerConnection || m_disposed) {
        co_return;
    }
    // Once the answer is applied the buffer passes candidates straight on; before that it keeps
    // them for the flush in applyAnswer.
    m_candidates.setRemoteDescriptionApplied(m_answerApplied);
    co_await m_candidates.add(std::move(candidate), candidateAdder());
}

void HostSessionController::sendLocalCandidate(const rtc::IceCandidate& candidate) {
    // An empty candidate, which marks the end of gathering, and a candidate without a session are
    // not sent.
    if (candidate.candidate.isEmpty() || !m_sessionId) {
        return;
    }
    send(signaling::ice(
        PendingIceCandidate{candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex}, true));
}

void HostSessionController::onHostIceState(rtc::IceConnectionState state) {
    if (m_disposed) {
        return;
    }
    switch (state) {
    case rtc::IceConnectionState::New:
    case rtc::IceConnectionState::Checking:
        break;
    case rtc::IceConnectionState::Connected:
    case rtc::IceConnectionState::Completed:
        // Each connect applies the current quality settings again to the live connection.
        startQualityPass();
        m_peerConnected = true;
        setStatus(QStringLiteral("Baglanti kuruldu, ekran paylasiliyor."));
        toast(HostNotifier::Kind::success, QStringLiteral("Uzak baglanti kuruldu!"));
        break;
    case rtc::IceConnectionState::Failed:
        m_services.reportDiagnostic(sessionContext(m_sessionId), QStringLiteral("error"),
                                    QStringLiteral("WebRTC ICE failed (host)"), std::nullopt);
        m_peerConnected = false;
        // No release can come through a failed connection.
        m_services.input->releaseAll();
        setStatus(QStringLiteral("ICE baglantisi basarisiz!"));
        toast(HostNotifier::Kind::error, QStringLiteral("Baglanti kurulamadi!"));
        break;
    case rtc::IceConnectionState::Disconnected:
        // Disconnected may recover on its own, so the share stays; from now on input is limited to
        // releases until ICE connects again.
        m_peerConnected = false;
        setStatus(QStringLiteral("Baglanti kesildi."));
        toast(HostNotifier::Kind::warning, QStringLiteral("Baglanti kesildi."));
        break;
    case rtc::IceConnectionState::Closed:
        m_peerConnected = false;
        // A closed connection can bring no further release, so everything held is let go now.
        m_services.input->releaseAll();
        notify();
        break;
    }
}

void HostSessionController::startQualityPass() {
    rtc::PeerConnection* pc = m_peerConnection.get();
    if (!pc) {
        return;
    }
    // The settings are copied now, so the detached pass uses the values current at this call.
    const rtc::VideoQualitySettings settings{m_targetFps, m_resolutionScale, m_adaptiveQuality,
                                             m_audioQuality};
    runDetached(
        [pc, settings](HostSessionController&) { return rtc::applyVideoQuality(pc, settings); });
}

// ---- viewer settings and banner ---------------------------------------------------------

void HostSessionController::applySessionSettings(const QJsonObject& settings) {
    if (std::optional<QString> mode = textSetting(settings, "clipboardSyncMode")) {
        m_clipboardSyncMode = *mode;
    }
    if (std::optional<bool> autoAccept = boolSetting(settings, "autoAcceptFiles")) {
        m_autoAcceptFiles = *autoAccept;
    }
    const std::optional<double> maxMb = numberSetting(settings, "maxFileSizeMb");
    // A missing maxFileSizeMb resets the limit to 200 MiB on every settings message; a value is
    // clamped to 1..2048 and widened before the multiply, e.g. 5000 gives 2048 * 1048576 =
    // 2147483648 bytes.
    m_maxFileSizeBytes =
        static_cast<qint64>(maxMb ? wire::clampedInt(*maxMb, 1, 2048) : 200) * kMiB;
    if (std::optional<bool> adaptive = boolSetting(settings, "adaptiveQuality")) {
        m_adaptiveQuality = *adaptive;
    }
    if (std::optional<double> fps = numberSetting(settings, "targetFps")) {
        // Frame rates are clamped to 15..60, e.g. 120 gives 60.
        m_targetFps = wire::clampedInt(*fps, 15, 60);
    }
    if (std::optional<double> scale = numberSetting(settings, "resolutionScale")) {
        // The scale is clamped to 0.4..1.0, e.g. 0.2 gives 0.4.
        m_resolutionScale = std::clamp(*scale, 0.4, 1.0);
    }
    if (std::optional<QString> audio = textSetting(settings, "audioQuality")) {
        m_audioQuality = *audio;
    }
    // Only the input watchdog uses it, so a value of another type is passed over.
    if (const QJsonValue keepAlive = settings.value(QLatin1String("keepAliveSeconds"));
        keepAlive.isDouble()) {
        // Clamped to 0..60 seconds; 0 turns the watchdog off at its next arming.
        m_viewerKeepAliveSeconds = wire::clampedInt(keepAlive.toDouble(), 0, 60);
        // Rearmed only while running, so a change neither starts a stopped watchdog nor leaves a
        // running one on its old bound.
        if (m_inputWatchdog && m_inputWatchdog->isActive()) {
            armInputWatchdog();
        }
    }
    // Every settings message ends with a quality pass on the current connection.
    startQualityPass();
}

void HostSessionController::clearBanner() {
    m_bannerText.reset();
    m_bannerValue.reset();
    m_bannerIsError = false;
}

void HostSessionController::setTransferProgress(std::optional<QString> text,
                                                std::optional<double> value, bool isError,
                                                bool autoHide) {
    if (m_disposed) {
        return;
    }
    // Any earlier auto-hide is cancelled first, so an old timer cannot clear the new text.
    if (m_bannerTimer) {
        m_bannerTimer->stop();
    }
    m_bannerText = std::move(text);
    // Progress is clamped to 0..1, e.g. 1.3 shows as 1.0; no value shows no bar.
    m_bannerValue = value ? std::optional(std::clamp(*value, 0.0, 1.0)) : std::nullopt;
    m_bannerIsError = isError;
    if (autoHide) {
        if (!m_bannerTimer) {
            m_bannerTimer = m_services.clock->createTimer();
        }
        // An auto-hidden banner clears four seconds after its last update, unless disposed
        // meanwhile.
        m_bannerTimer->start(std::chrono::seconds(4), true, [this] {
            if (!m_disposed) {
                clearBanner();
                notify();
            }
        });
    }
    notify();
}

// ---- files, clipboard, recording --------------------------------------------------------

void HostSessionController::sendPickedFile() {
    // Run detached, so the file dialog and the send do not block the caller.
    runDetached([](HostSessionController& self) { return self.m_fileTransfer->sendPickedFile(); });
}

void HostSessionController::copyFileToPeerClipboard() {
    runDetached(
        [](HostSessionController& self) { return self.m_fileTransfer->copyFileToPeerClipboard(); });
}

void HostSessionController::requestPeerClipboardFile() {
    m_fileTransfer->requestPeerClipboardFile();
}

void HostSessionController::toggleRecording() {
    if (m_recording) {
        runDetached(
            [](HostSessionController& self) { return self.m_recording->toggleRecording(); });
    }
}

// ---- teardown ---------------------------------------------------------------------------

void HostSessionController::closeInputAndFileChannels() {
    // Each pointer is cleared before its channel closes, and the controller's own connections on
    // it are removed first, so close events never reach this controller.
    for (rtc::DataChannelPtr* channel : {&m_inputReliable, &m_inputRealtime, &m_files}) {
        if (rtc::DataChannelPtr closing = std::exchange(*channel, nullptr)) {
            QObject::disconnect(closing.get(), nullptr, this, nullptr);
            closing->close();
        }
    }
}

void HostSessionController::closeClipboardChannel() {
    if (rtc::DataChannelPtr closing = std::exchange(m_clipboard, nullptr)) {
        QObject::disconnect(closing.get(), nullptr, this, nullptr);
        closing->close();
    }
}

QCoro::Task<> HostSessionController::closePeerSide() {
    // Counted like every teardown: the window may close meanwhile and end the process.
    const RunningSessionTeardown running;
    // Everything is taken before the first wait: a share that starts meanwhile owns what is
    // current by the time the close resumes.
    m_inputChannels.reset();
    m_inputWatchdog.reset();
    closeInputAndFileChannels();
    m_fileTransfer->reset();
    m_clipboardSync->unbindChannel();
    closeClipboardChannel();
    m_services.input->releaseAll();
    m_peerConnected = false;
    // The serial changes before the await, so every callback bound to the old connection is
    // ignored from here on.
    ++m_peerSerial;
    if (rtc::PeerConnectionPtr pc = std::exchange(m_peerConnection, nullptr)) {
        QObject::disconnect(pc.get(), nullptr, this, nullptr);
        try {
            co_await pc->close();
        } catch (const std::exception& e) {
            qCWarning(lcHost).noquote() << "[Host] Closing the peer connection failed:" << e.what();
        }
    }
}

void HostSessionController::releaseCapture() {
    releaseStream(std::exchange(m_captureStream, nullptr));
    m_shareSource.reset();
}

QCoro::Task<> HostSessionController::stopSharing(bool resetUi) {
    // Whatever started it (the page closing with the main window, the viewer leaving), the
    // socket and the peer connection are closed before the process exits.
    const RunningSessionTeardown running;
    // A share start still running stops at its next step and releases what it makes.
    ++m_shareGeneration;
    m_startRunning = false;
    m_shareApproved = false;
    m_refusedDuringShare = false;
    // Blocks settings, input and watchdog work while the awaits below run, and is cleared only at
    // the end of the teardown.
    m_tearingDown = true;
    m_inputWatchdog.reset();
    if (m_inputChannels) {
        m_inputChannels->unbindAll();
    }

    // 1-2: recording ends, its file finished, while the viewer can still be told.
    if (m_recording) {
        const bool wasRecording = m_recording->recording();
        // takeForTeardown hands over the recorder, and finishRecorder ends it before the
        // signalling socket closes in step 3, so the stopped state can still be sent.
        co_await finishRecorder(m_recording->takeForTeardown());
        if (wasRecording) {
            send(signaling::recordState(QStringLiteral("stopped"), QStringLiteral("host")));
        }
    }

    // 3
    co_await m_services.signaling->close();

    // 4
    if (rtc::MediaStreamPtr stream = std::exchange(m_captureStream, nullptr)) {
        for (const rtc::MediaStreamTrackPtr& track : stream->getTracks()) {
            track->stop();
        }
        stream->dispose();
    }
    m_shareSource.reset();

    // 5
    if (rtc::PeerConnection* pc = m_peerConnection.get()) {
        // Removing senders stops once the connection was replaced or closed during one of the
        // awaits.
        const quint64 serial = m_peerSerial;
        for (const rtc::RtpSenderPtr& sender : pc->getSenders()) {
            try {
                co_await pc->removeTrack(sender);
            } catch (const std::exception& e) {
                qCWarning(lcHost).noquote() << "[Host] Removing a sender failed:" << e.what();
            }
            if (serial != m_peerSerial || m_peerConnection.get() != pc) {
                break;
            }
        }
    }

    // 6-9
    closeInputAndFileChannels();
    // Offers, the receiver with its partial files and both clipboard files go; a send
    // still running fails.
    m_fileTransfer->reset();
    m_clipboardSync->unbindChannel();
    closeClipboardChannel();
    m_clipboardSync->stopClipboardPolling();

    // 10: the host's own cursor comes back, and nothing the viewer pressed stays down.
    m_services.input->handleInputMessage(
        QStringLiteral(R"({"type":"cursorVisibility","visible":true})"));
    // Released after the cursor message so that nothing pressed stays down.
    m_services.input->releaseAll();

    // 11
    if (m_bannerTimer) {
        m_bannerTimer->stop();
    }
    clearBanner();

    // 12
    ++m_peerSerial;
    // Taken out before the await, so a share that starts meanwhile can install its own connection
    // untouched.
    if (rtc::PeerConnectionPtr pc = std::exchange(m_peerConnection, nullptr)) {
        QObject::disconnect(pc.get(), nullptr, this, nullptr);
        try {
            co_await pc->close();
        } catch (const std::exception& e) {
            qCWarning(lcHost).noquote() << "[Host] Closing the peer connection failed:" << e.what();
        }
    }
    // Dropped only after the close; its handlers were already disconnected by unbindAll at the
    // start.
    m_inputChannels.reset();
    m_peerConnected = false;
    m_tearingDown = false;

    // 13
    if (resetUi && !m_disposed) {
        // Only a stop meant to show idle clears the session; dispose passes false, and a disposed
        // controller is left as it is.
        resetSessionState();
    }
}

// The session ends with its id and credentials, so the next toggle must create a new one.
void HostSessionController::resetSessionState() {
    m_sharing = false;
    m_peerConnected = false;
    m_sessionId.reset();
    m_code.reset();
    m_password.reset();
    m_shareApproved = false;
    m_answerApplied = false;
    m_candidates.reset();
    clearQueuedSignals();
    m_statusText = kIdleStatus;
    notify();
}

void HostSessionController::dispose() {
    if (m_disposed) {
        return;
    }
    // Set first, so notify, toast and the features go silent and every running await sees the
    // cancellation.
    m_disposed = true;
    if (m_bannerTimer) {
        m_bannerTimer->stop();
    }
    if (m_services.dialogs) {
        m_services.dialogs->dismissAll();
    }
    // The teardown runs detached, kept alive by runDetached's shared pointer, and leaves the shown
    // state alone.
    runDetached([](HostSessionController& self) { return self.stopSharing(false); });
}

} // namespace kivo
