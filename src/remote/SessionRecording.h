#pragma once

#include "core/WireJson.h"
#include "remote/SessionDialogs.h"
#include "rtc/MediaStream.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace kivo {

class Clock;
class Timer;

namespace rtc {
class MediaRecorder;
class RtcEngine;
} // namespace rtc

// The texts and names in which the host's and the viewer's recording differ.
struct RecordingSide {
    QString by;             // "host" or "viewer"
    QString requestMessage; // the "message" of a record-request
    QString refusalReason;  // the "reason" of a refusal this side sends
    QString noStreamError;
    QString filePrefix; // "kivo-host-record-" ...
    // A record-state the peer sent: the "by" when it is missing, and the started text.
    QString peerByDefault;
    QString peerStartedSuffix;

    static RecordingSide host();
    static RecordingSide viewer();
};

// What a session controller gives its recording.
class RecordingOwner {
public:
    virtual ~RecordingOwner() = default;
    virtual bool isShown() const = 0;
    virtual void notice(NoticeKind kind, const QString& text) = 0;
    virtual void recordingChanged() = 0;
    virtual void sendSignal(const WireJson& message) = 0;
    // Why this side cannot ask now (a warning text), or none.
    virtual std::optional<QString> recordRequestBlocker() const = 0;
    // The peer that would record was approved in this session and is there: only then is
    // its request shown to the user.
    virtual bool consentPeerApproved() const = 0;
    // The stream this side records: the capture (host) or the shown remote stream.
    virtual rtc::MediaStreamPtr recordedStream() const = 0;
};

// Recording with the other side's consent: the request and its single resend over the
// signalling channel, the consent dialog, the decision, and the local WebM recorder.
class SessionRecording : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kResendDelay{3000};

    SessionRecording(RecordingSide side, RecordingOwner& owner, SessionDialogs& dialogs,
                     rtc::RtcEngine& engine, Clock& clock, QObject* parent = nullptr);
    ~SessionRecording() override;

    QCoro::Task<> toggleRecording();
    void requestRecording();
    void sendRecordRequest(const QString& requestId);
    QCoro::Task<> onRecordRequest(QJsonObject message);
    QCoro::Task<> onRecordDecision(QJsonObject message);
    // A received "record-state": only a toast.
    void onRecordState(const QJsonObject& message);
    // False when a teardown began while the recorder started: it is stopped again at once.
    // Throws when no form of the start is accepted.
    QCoro::Task<bool> startLocalRecording();
    QCoro::Task<> stopLocalRecording();
    // The session ends: the request is forgotten and the recorder handed out so the caller
    // can finish its file before the media goes away (null when none runs).
    std::shared_ptr<rtc::MediaRecorder> takeForTeardown();

    QString newRequestId() const;
    // The file a recording started now would go to, in the current working folder: the
    // first of "<prefix><ms>.webm", "<prefix><ms>-1.webm" ... that does not exist.
    QString nextRecordingPath() const;

    bool recording() const { return m_recording; }
    bool recordRequestPending() const { return m_recordRequestPending; }
    const std::optional<QString>& pendingRecordRequestId() const { return m_pendingRequestId; }
    int recordRequestResends() const { return m_resends; }
    QString recordingPath() const { return m_path; }

private:
    RecordingSide m_side;
    RecordingOwner& m_owner;
    SessionDialogs& m_dialogs;
    rtc::RtcEngine& m_engine;
    Clock& m_clock;
    std::shared_ptr<rtc::MediaRecorder> m_recorder;
    bool m_recording = false;
    bool m_recordRequestPending = false;
    std::optional<QString> m_pendingRequestId;
    int m_resends = 0;
    QString m_path;
    // Counts teardowns: a start that finishes after one began stops its recorder at once.
    quint64 m_generation = 0;
    std::vector<std::unique_ptr<Timer>> m_resendTimers;
};

// Finishes a recorder's file; errors are logged and swallowed. While it runs the recorder
// counts as finishing: the application waits for those (a few seconds at most) before it
// exits, so no recording is left without its end.
QCoro::Task<> finishRecorder(std::shared_ptr<rtc::MediaRecorder> recorder);
int finishingRecorderCount();
void waitForFinishingRecorders(std::chrono::milliseconds limit);

} // namespace kivo
