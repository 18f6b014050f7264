#pragma once

#include "remote/ClipboardSync.h"
#include "remote/ConnectionSettings.h"
#include "remote/FileTransfer.h"
#include "remote/HeldSignals.h"
#include "remote/IceConfig.h"
#include "remote/InputCapture.h"
#include "remote/SessionDialogs.h"
#include "remote/SessionRecording.h"
#include "remote/SignalingChannel.h"
#include "remote/ViewerEventBus.h"
#include "remote/ViewerInputSender.h"
#include "rtc/DataChannel.h"
#include "rtc/MediaStream.h"
#include "rtc/PeerConnection.h"
#include "rtc/VideoRenderer.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

#include <QVariantAnimation>

namespace kivo {

class Clock;
class RemoteSessionApi;

namespace rtc {
class RtcEngine;
}
namespace platform {
class KeyboardLayout;
}

// What the viewer view is built with (its key is the tab id, or "detached-<id>").
struct ViewerSessionParams {
    QString id;
    QString code;
    QString password;
    bool resumed = false;
    std::optional<ConnectionSettings> settings;
};

// The transfer banner the view draws over the remote picture.
struct TransferBanner {
    std::optional<QString> text;
    std::optional<double> value; // 0..1; none: indeterminate
    bool isError = false;
};

// What the controller works with; tests hand in fakes.
struct ViewerSessionServices {
    RemoteSessionApi* api = nullptr;
    rtc::RtcEngine* engine = nullptr;
    Clock* clock = nullptr;                             // null: Clock::system()
    std::unique_ptr<SignalingChannel> signaling;        // null: a new SignalingChannel
    platform::KeyboardLayout* keyboardLayout = nullptr; // null: the system's
    std::shared_ptr<SessionDialogs> dialogs;            // null: every question refused
    std::shared_ptr<SystemClipboard> clipboard;         // null: the application's
};

// The viewer side of one remote session: joins with code and password, answers the
// host's offer, shows the remote stream, reconnects after an ICE loss and tears the session
// down. The view draws its state and forwards user input; nothing here owns a widget.
//
// "The view is shown" means start() ran and dispose() did not: every asynchronous step
// checks it after each wait and stops without touching anything when it is gone.
class ViewerSessionController : public QObject {
    Q_OBJECT
public:
    enum class ToastType { success, error, warning, info };
    Q_ENUM(ToastType)

    ViewerSessionController(ViewerSessionParams params, ViewerSessionServices services,
                            QObject* parent = nullptr);
    // Disposes when the owner did not.
    ~ViewerSessionController() override;

    // Life of the view.
    void start();
    void settingsChanged(std::optional<ConnectionSettings> settings);
    void dispose();

    // ---- read by the view ----
    const ViewerSessionParams& params() const { return m_params; }
    const QString& statusText() const { return m_statusText; }
    bool connecting() const { return m_connecting; }
    bool error() const { return m_error; }
    bool showing() const { return m_showing; }
    bool approved() const { return m_approved; }
    bool reconnecting() const { return m_reconnecting; }
    bool fileSendBusy() const { return m_fileTransfer->fileSendBusy(); }
    bool recording() const { return m_recording->recording(); }
    bool recordRequestPending() const { return m_recording->recordRequestPending(); }
    bool fitContain() const { return m_fitContain; }
    bool showRemoteCursor() const { return m_showRemoteCursor; }
    bool isShown() const { return m_started && !m_disposed; }
    rtc::VideoRenderer* renderer() const { return m_renderer.get(); }
    bool rendererReady() const { return m_rendererReady; }
    const TransferBanner& transferBanner() const { return m_banner; }
    QVariantAnimation* pulseAnimation() const { return m_pulse; }
    QVariantAnimation* entranceAnimation() const { return m_entrance; }

    // ---- offered to the input, file, clipboard and recording parts ----
    const std::optional<QString>& sessionId() const { return m_sessionId; }
    ViewerInputSender& inputSender() { return m_input; }
    // The handlers of the remote view's keyboard, pointer and wheel events.
    InputCapture& inputCapture() { return *m_capture; }
    SignalingChannel& signaling() { return *m_signaling; }
    rtc::PeerConnection* peerConnection() const { return m_peer.get(); }
    rtc::DataChannel* inputReliable() const { return m_inputReliable.get(); }
    rtc::DataChannel* inputRealtime() const { return m_inputRealtime.get(); }
    rtc::DataChannel* filesChannel() const { return m_files.get(); }
    rtc::DataChannel* clipboardChannel() const { return m_clipboard.get(); }
    const rtc::MediaStreamPtr& remoteStream() const { return m_remoteStream; }
    const rtc::MediaStreamPtr& pendingStream() const { return m_pendingStream; }
    bool offerApplied() const { return m_candidates.remoteDescriptionApplied(); }
    // The host's messages waiting for the peer connection of the join.
    const QList<QJsonObject>& heldSignals() const { return m_heldSignals.messages(); }

    // Settings copies the viewer uses itself, clamped.
    double pointerSpeed() const { return m_pointerSpeed; }
    bool audioEnabled() const { return m_audioEnabled; }
    bool hideHostCursor() const { return m_hideHostCursor; }
    bool relativeMouseMode() const { return m_relativeMouseMode; }
    double relativePointerSensitivity() const { return m_relativePointerSensitivity; }
    double scrollSensitivity() const { return m_scrollSensitivity; }
    bool suppressLocalShortcuts() const { return m_suppressLocalShortcuts; }
    ClipboardSyncMode clipboardSyncMode() const { return m_clipboardSyncMode; }
    bool autoAcceptFiles() const { return m_autoAcceptFiles; }
    qint64 maxFileSizeBytes() const { return m_maxFileSizeBytes; }
    bool autoReconnect() const { return m_autoReconnect; }
    int keepAliveSeconds() const { return m_keepAliveSeconds; }

    // ---- the session ----
    QCoro::Task<> connectViewer();
    void handleViewerSignal(const QJsonObject& message);
    void failViewerSession(const QString& reason);
    QCoro::Task<> handleOffer(QString sdp);
    QCoro::Task<> addRemoteCandidate(PendingIceCandidate candidate);
    QCoro::Task<> reconnectViewer();
    QCoro::Task<> teardownViewerSession();
    void applyConnectionSettings(const ConnectionSettings& settings, bool send);
    void applyAudioEnabled();
    // A tab command from the event bus: acts only while shown and only for this tab's id.
    void onViewerCommand(const ViewerSessionEvent& event);
    // File send, the file clipboard and the recording toggle of this tab; each runs
    // without being awaited.
    void sendPickedFile();
    void copyFileToPeerClipboard();
    // True when a request went out.
    bool requestPeerClipboardFile();
    void toggleRecording();
    FileTransfer& fileTransfer() { return *m_fileTransfer; }
    ClipboardSync& clipboardSync() { return *m_clipboardSync; }
    SessionRecording& recordingSession() { return *m_recording; }
    // Sets or (text none) clears the banner; autoHide clears it 4 s later.
    void showTransferBanner(std::optional<QString> text, std::optional<double> progress = {},
                            bool isError = false, bool autoHide = false);

Q_SIGNALS:
    // Any state the view draws changed.
    void changed();
    void toastRequested(kivo::ViewerSessionController::ToastType type, const QString& text);
    // A bus command reached this controller and its action is about to run.
    void viewerCommandRun(kivo::ViewerSessionCommand command);

private:
    QCoro::Task<> startViewerSession();
    void attachPeerConnection(rtc::PeerConnection* peer);
    void onViewerDataChannel(const rtc::DataChannelPtr& channel);
    void onRemoteTrack(const rtc::TrackEvent& event);
    void sendLocalCandidate(const rtc::IceCandidate& candidate);
    void onViewerIceState(rtc::IceConnectionState state);
    void onViewerSignalError(const QString& error);
    // "Host baglantiyi kapatti.": the session ends for good.
    void endHostLeft();
    void onHostChannelClosed();
    void showStream(const rtc::MediaStreamPtr& stream);
    void setStatus(const QString& text);
    void toast(ToastType type, const QString& text);
    WireJson diagnosticContext() const;

    ViewerSessionParams m_params;
    RemoteSessionApi& m_api;
    // Shared with a running teardown, which may outlive the controller.
    std::shared_ptr<SignalingChannel> m_signaling;
    rtc::RtcEngine& m_engine;
    Clock& m_clock;

    std::optional<QString> m_sessionId;
    rtc::PeerConnectionPtr m_peer;
    rtc::DataChannelPtr m_inputReliable;
    rtc::DataChannelPtr m_inputRealtime;
    rtc::DataChannelPtr m_files;
    rtc::DataChannelPtr m_clipboard;
    std::unique_ptr<rtc::VideoRenderer> m_renderer;
    bool m_rendererReady = false;
    rtc::MediaStreamPtr m_pendingStream;
    rtc::MediaStreamPtr m_remoteStream;
    IceCandidateBuffer m_candidates;
    // The peer connection of the current join is being built; the host's messages wait in
    // m_heldSignals meanwhile.
    bool m_peerPending = false;
    HeldSignals m_heldSignals;
    // Counts joins and teardowns: a connection built for an earlier one is dropped.
    quint64 m_joinNumber = 0;

    QString m_statusText = QStringLiteral("Baglaniyor...");
    bool m_connecting = true;
    bool m_error = false;
    bool m_showing = false;
    bool m_approved = false;
    bool m_reconnecting = false;
    // The host approved this join: only then may it ask to record.
    bool m_joinApproved = false;
    // The next join is an automatic reconnect of a join the host had approved.
    bool m_rejoinApproved = false;
    // This join asked with "silentReconnect".
    bool m_joinIsSilent = false;
    // The host refused, the share failed or the host left: the session is over for good.
    bool m_failed = false;

    bool m_fitContain = true;
    double m_pointerSpeed = 1.0;
    bool m_audioEnabled = true;
    bool m_showRemoteCursor = true;
    bool m_hideHostCursor = true;
    bool m_relativeMouseMode = false;
    double m_relativePointerSensitivity = 1.0;
    double m_scrollSensitivity = 1.0;
    bool m_suppressLocalShortcuts = true;
    ClipboardSyncMode m_clipboardSyncMode = ClipboardSyncMode::bidirectional;
    bool m_autoAcceptFiles = false;
    qint64 m_maxFileSizeBytes = 209715200;
    bool m_autoReconnect = true;
    int m_keepAliveSeconds = 15;

    TransferBanner m_banner;
    std::unique_ptr<Timer> m_bannerTimer;
    ViewerInputSender m_input;
    class CaptureSink;
    std::unique_ptr<CaptureSink> m_captureSink;
    std::unique_ptr<InputCapture> m_capture;
    QPointer<QVariantAnimation> m_pulse;
    QPointer<QVariantAnimation> m_entrance;
    std::unique_ptr<ViewerEventBus::Subscription> m_busSubscription;
    bool m_started = false;
    bool m_disposed = false;

    class FeatureOwner;
    std::shared_ptr<SessionDialogs> m_dialogs;
    std::unique_ptr<FeatureOwner> m_featureOwner;
    std::unique_ptr<FileTransfer> m_fileTransfer;
    std::unique_ptr<ClipboardSync> m_clipboardSync;
    std::unique_ptr<SessionRecording> m_recording;
};

} // namespace kivo
