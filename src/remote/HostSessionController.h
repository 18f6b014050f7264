#pragma once

#include "core/WireJson.h"
#include "remote/ClipboardSync.h"
#include "remote/FileTransfer.h"
#include "remote/HeldSignals.h"
#include "remote/IceConfig.h"
#include "remote/SessionDialogs.h"
#include "remote/SessionRecording.h"
#include "remote/SignalingChannel.h"
#include "rtc/DesktopCapturer.h"
#include "rtc/PeerConnection.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class Clock;
class HostInputChannels;
class PreferencesStore;
class RemoteSessionApi;
class Timer;

namespace rtc {
class MediaRecorder;
class RtcEngine;
} // namespace rtc

// What the host's user answered in the connection-request dialog.
struct ConnectionRequestDecision {
    bool approved = false;
    std::optional<QString> reason;

    static ConnectionRequestDecision accept() { return {true, std::nullopt}; }
    static ConnectionRequestDecision refuse() {
        return {false, QStringLiteral("Host baglanti istegini reddetti.")};
    }
    bool operator==(const ConnectionRequestDecision&) const = default;
};

// The dialogs the host controller opens, besides the session dialogs of files and
// recording. The page hands in the real ones; tests answer them directly.
class HostDialogs : public SessionDialogs {
public:
    // The "Paylasimi Durdur" confirmation: true only when the user confirmed.
    virtual QCoro::Task<bool> confirmStopSharing() = 0;
    // The connection-request dialog; none when it was closed without a decision.
    virtual QCoro::Task<std::optional<ConnectionRequestDecision>> askConnectionRequest() = 0;
    // The share-source picker; null when the user cancelled.
    virtual QCoro::Task<rtc::CaptureSourcePtr> pickShareSource() = 0;
    // The viewer left while its request was being answered: the request dialog and the
    // picker end without a result.
    virtual void dismissShareDialogs() = 0;
    // The page closes: every open dialog ends without a result.
    virtual void dismissAll() = 0;
};

// Toasts raised by the host controller.
class HostNotifier {
public:
    enum class Kind { success, error, warning, info };
    virtual ~HostNotifier() = default;
    virtual void toast(Kind kind, const QString& message) = 0;
};

// Where the viewer's input events end up on the host (the input injector in the product).
class HostInputHandler {
public:
    virtual ~HostInputHandler() = default;
    // A share of `source` starts: pointer positions map onto it from now on.
    virtual void beginShare(const rtc::CaptureSource& source) = 0;
    // One input-channel text that was not session control.
    virtual void handleInputMessage(const QString& json) = 0;
    // Lets go of every key and button the viewer still holds down.
    virtual void releaseAll() = 0;
};
// The process-wide input injector behind the interface above.
std::shared_ptr<HostInputHandler> sharedInjectorInputHandler();

// A diagnostic record: context, level, message, stack trace.
using DiagnosticReporter =
    std::function<void(WireJson context, QString level, QString message, std::optional<QString>)>;
// Sends records through logClientEvent without waiting for the upload.
DiagnosticReporter clientLogReporter();

// The host side of one session at a time: session and credentials, the signalling channel
// as role "host", the approval of a viewer, the capture of the chosen source, the peer
// connection with its video track and four data channels, and the teardown.
//
// Owned through a shared pointer: the page's teardown runs after the page is gone, and
// every task the controller starts keeps it alive until it ends.
class HostSessionController : public QObject,
                              public std::enable_shared_from_this<HostSessionController> {
    Q_OBJECT
public:
    struct Services {
        RemoteSessionApi* api = nullptr;
        rtc::RtcEngine* engine = nullptr;
        PreferencesStore* preferences = nullptr;
        Clock* clock = nullptr;
        std::unique_ptr<SignalingChannel> signaling; // null: a new SignalingChannel
        std::shared_ptr<HostDialogs> dialogs;
        std::shared_ptr<HostNotifier> notifier;
        std::shared_ptr<HostInputHandler> input;    // null: the shared injector
        DiagnosticReporter reportDiagnostic;        // null: clientLogReporter()
        std::shared_ptr<SystemClipboard> clipboard; // null: the application's clipboard
    };

    static std::shared_ptr<HostSessionController> create(Services services);
    ~HostSessionController() override;

    static QString idleStatusText();

    // ---- operations -----------------------------------------------------------------
    // Page opened: the idle status; no session yet.
    void init();
    // The main button: stop after confirmation, or open a new session.
    QCoro::Task<> toggleSharing();
    QCoro::Task<> openSession();
    QCoro::Task<> refreshCredentials();
    // Every message of the signalling channel.
    void onHostSignal(const QJsonObject& message);
    QCoro::Task<> handleConnectRequest(QJsonObject message);
    QCoro::Task<> stopSharing(bool resetUi = true);
    // Takes over a viewer's "session-settings" object; throws at a key of the wrong type
    // (the keys before it stay applied, no quality pass runs).
    void applySessionSettings(const QJsonObject& settings);
    void setTransferProgress(std::optional<QString> text, std::optional<double> value = {},
                             bool isError = false, bool autoHide = false);
    void setPasswordVisible(bool visible);
    // Page closes: the teardown starts without a reset and without being awaited.
    void dispose();

    // File, clipboard and recording actions of the page; each runs without being awaited.
    void sendPickedFile();
    void copyFileToPeerClipboard();
    void requestPeerClipboardFile();
    void toggleRecording();
    FileTransfer& fileTransfer() { return *m_fileTransfer; }
    ClipboardSync& clipboardSync() { return *m_clipboardSync; }
    SessionRecording& recordingSession() { return *m_recording; }

    // ---- state the page draws ----------------------------------------------------------
    bool isDisposed() const { return m_disposed; }
    const std::optional<QString>& sessionId() const { return m_sessionId; }
    const std::optional<QString>& code() const { return m_code; }
    const std::optional<QString>& password() const { return m_password; }
    const QString& statusText() const { return m_statusText; }
    bool sharing() const { return m_sharing; }
    bool peerConnected() const { return m_peerConnected; }
    bool approvalDialogOpen() const { return m_approvalDialogOpen; }
    bool passwordVisible() const { return m_passwordVisible; }
    bool creatingSession() const { return m_creatingSession; }
    // A session exists, or a share is being prepared or runs.
    bool active() const { return m_sessionId.has_value() || m_sharing; }
    bool connected() const { return m_sessionId.has_value() && m_sharing && m_peerConnected; }

    const std::optional<QString>& bannerText() const { return m_bannerText; }
    std::optional<double> bannerValue() const { return m_bannerValue; }
    bool bannerIsError() const { return m_bannerIsError; }

    bool fileSendBusy() const { return m_fileTransfer->fileSendBusy(); }
    bool peerClipboardFileAnnounced() const {
        return m_fileTransfer->peerClipboardFileName().has_value();
    }
    bool recording() const { return m_recording->recording(); }
    bool recordRequestPending() const { return m_recording->recordRequestPending(); }

    // ---- state for tests and diagnostics ----------------------------------------------
    bool answerApplied() const { return m_answerApplied; }
    const QList<QJsonObject>& queuedSignals() const { return m_queuedSignals.messages(); }
    const IceCandidateBuffer& candidateBuffer() const { return m_candidates; }
    rtc::PeerConnection* peerConnection() const { return m_peerConnection.get(); }
    const rtc::MediaStreamPtr& captureStream() const { return m_captureStream; }
    const rtc::CaptureSourcePtr& shareSource() const { return m_shareSource; }
    rtc::DataChannel* inputReliable() const { return m_inputReliable.get(); }
    rtc::DataChannel* inputRealtime() const { return m_inputRealtime.get(); }
    rtc::DataChannel* filesChannel() const { return m_files.get(); }
    rtc::DataChannel* clipboardChannel() const { return m_clipboard.get(); }
    const std::optional<IceServerConfig>& iceConfig() const { return m_iceConfig; }
    const QString& hostKey() const { return m_hostKey; }

    const QString& clipboardSyncMode() const { return m_clipboardSyncMode; }
    bool autoAcceptFiles() const { return m_autoAcceptFiles; }
    qint64 maxFileSizeBytes() const { return m_maxFileSizeBytes; }
    bool adaptiveQuality() const { return m_adaptiveQuality; }
    int targetFps() const { return m_targetFps; }
    double resolutionScale() const { return m_resolutionScale; }
    const QString& audioQuality() const { return m_audioQuality; }

Q_SIGNALS:
    // Any field the page draws changed.
    void changed();

private:
    explicit HostSessionController(Services services);

    void setStatus(const QString& text);
    void notify();
    void toast(HostNotifier::Kind kind, const QString& message);
    void send(const WireJson& message);
    QCoro::Task<> connectSignaling();
    void handleHostSignal(const QJsonObject& message);
    void holdSignal(const QJsonObject& message);
    void clearQueuedSignals();
    void replayQueuedSignals();
    bool shareViewerStillConnected() const;
    QCoro::Task<> startSharing();
    QCoro::Task<> renegotiateShare();
    QCoro::Task<bool> buildPeerConnection(quint64 generation);
    QCoro::Task<> failShareStart(QString error, QString stackTrace);
    QCoro::Task<> applyAnswer(QString sdp);
    QCoro::Task<> addRemoteCandidate(PendingIceCandidate candidate);
    void sendLocalCandidate(const rtc::IceCandidate& candidate);
    void onHostIceState(rtc::IceConnectionState state);
    void startQualityPass();
    QCoro::Task<> closePeerSide();
    void releaseCapture();
    void abortPendingStart();
    bool sharePending() const;
    bool startCancelled(quint64 generation) const;
    void resetSessionState();
    QCoro::Task<> addCandidateToPeer(PendingIceCandidate candidate);
    IceCandidateBuffer::AddCandidate candidateAdder();
    void bindChannels(rtc::PeerConnection& connection);
    void armInputWatchdog();
    void closeInputAndFileChannels();
    void closeClipboardChannel();
    void clearBanner();
    class FeatureOwner;
    // Starts `work(*this)` without awaiting it, keeping the controller alive meanwhile.
    template <typename F> void runDetached(F work);

    Services m_services;

    // session
    QString m_hostKey;
    std::optional<QString> m_sessionId;
    std::optional<QString> m_code;
    std::optional<QString> m_password;
    std::optional<IceServerConfig> m_iceConfig;
    // The user approved the viewer of the share being started or running: only then may a
    // "silentReconnect" request skip the dialog. It ends with that share, a cancelled
    // picker, an aborted start, a refusal and new credentials.
    bool m_shareApproved = false;
    // A request was refused while the current share ran: the relay may then report that
    // refused viewer's leaving as the viewer's. The next such report uses it up.
    bool m_refusedDuringShare = false;

    // progress
    QString m_statusText;
    bool m_sharing = false;
    bool m_peerConnected = false;
    bool m_approvalDialogOpen = false;
    bool m_passwordVisible = true;
    bool m_creatingSession = false;
    bool m_disposed = false;
    // A share start (or the rebuild of its peer connection) is running.
    bool m_startRunning = false;
    bool m_tearingDown = false;
    // Numbers the peer connections of this page, so late events of a replaced one are told
    // apart from the current one's.
    quint64 m_peerSerial = 0;
    // Counts teardowns and aborted starts: a start that sees it change stops and releases
    // what it made itself.
    quint64 m_shareGeneration = 0;

    // negotiation
    bool m_answerApplied = false;
    IceCandidateBuffer m_candidates;
    HeldSignals m_queuedSignals;

    // media
    rtc::CaptureSourcePtr m_shareSource;
    rtc::MediaStreamPtr m_captureStream;
    rtc::PeerConnectionPtr m_peerConnection;
    rtc::DataChannelPtr m_inputReliable;
    rtc::DataChannelPtr m_inputRealtime;
    rtc::DataChannelPtr m_files;
    rtc::DataChannelPtr m_clipboard;
    std::unique_ptr<HostInputChannels> m_inputChannels;
    // Releases what the viewer holds once its input channels have gone silent.
    std::unique_ptr<Timer> m_inputWatchdog;

    // viewer settings
    QString m_clipboardSyncMode = QStringLiteral("bidirectional");
    bool m_autoAcceptFiles = false;
    qint64 m_maxFileSizeBytes = 209715200;
    bool m_adaptiveQuality = true;
    int m_targetFps = 60;
    double m_resolutionScale = 1.0;
    QString m_audioQuality = QStringLiteral("high");
    int m_viewerKeepAliveSeconds = 15;

    // banner
    std::optional<QString> m_bannerText;
    std::optional<double> m_bannerValue;
    bool m_bannerIsError = false;
    std::unique_ptr<Timer> m_bannerTimer;

    // files, clipboard text and recording
    std::unique_ptr<FeatureOwner> m_featureOwner;
    std::unique_ptr<FileTransfer> m_fileTransfer;
    std::unique_ptr<ClipboardSync> m_clipboardSync;
    std::unique_ptr<SessionRecording> m_recording;
};

} // namespace kivo
