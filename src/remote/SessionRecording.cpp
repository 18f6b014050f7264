/*
 * Runs recording with the peer's consent. requestRecording sends a record-request and arms one
 * resend timer, the peer's onRecordRequest asks its user and answers with a record-decision, and
 * onRecordDecision on the asking side starts the local recorder when approved. The pending request
 * id ties each decision to the request it answers. m_generation, raised by takeForTeardown, makes
 * a start that completes late stop its recorder. Recorders being stopped are held in a
 * process-wide set, so shutdown can wait for their files to be finished.
 */
#include "remote/SessionRecording.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "remote/SignalingMessages.h"
#include "remote/WireFields.h"
#include "rtc/MediaRecorder.h"
#include "rtc/RtcEngine.h"
#include "rtc/RtcTypes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>

#include <set>

Q_LOGGING_CATEGORY(lcRecording, "kivo.remote.recording")

namespace kivo {

namespace {

// Process-wide set of recorders whose stop is in progress. Holding the shared_ptr keeps each
// recorder alive until its stop completes, even after its SessionRecording is gone.
std::set<std::shared_ptr<rtc::MediaRecorder>>& finishing() {
    static std::set<std::shared_ptr<rtc::MediaRecorder>> recorders;
    return recorders;
}

} // namespace

QCoro::Task<> finishRecorder(std::shared_ptr<rtc::MediaRecorder> recorder) {
    if (!recorder) {
        co_return;
    }
    // Inserted before the await, so finishingRecorderCount and waitForFinishingRecorders see the
    // recorder for the whole stop. It is erased once the stop completes.
    finishing().insert(recorder);
    try {
        co_await recorder->stop();
    } catch (const std::exception& error) {
        qCWarning(lcRecording).noquote()
            << "[Recording] stopping the recorder failed:" << error.what();
    }
    finishing().erase(recorder);
}

int finishingRecorderCount() {
    return int(finishing().size());
}

// Pumps the event loop in waits of at most 50 ms, skipping user input, so stop coroutines can
// progress. Returns when the set empties or the limit passes, even if recorders remain.
void waitForFinishingRecorders(std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!finishing().empty() && !deadline.hasExpired()) {
        QEventLoop loop;
        loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents, 50);
    }
}

// Fields in RecordingSide order: by, requestMessage, refusalReason, noStreamError, filePrefix,
// peerByDefault, peerStartedSuffix. The host's peerByDefault is "viewer" because a record-state it
// receives comes from the viewer.
RecordingSide RecordingSide::host() {
    return {QStringLiteral("host"),
            QStringLiteral("Host tarafi kayit baslatmak istiyor."),
            QStringLiteral("Host kayit izni vermedi."),
            QStringLiteral("Kaydedilecek goruntu akisi yok."),
            QStringLiteral("kivo-host-record-"),
            QStringLiteral("viewer"),
            QStringLiteral(" tarafi oturumu kayda baslatti.")};
}

RecordingSide RecordingSide::viewer() {
    return {QStringLiteral("viewer"),
            QStringLiteral("Viewer tarafi kayit baslatmak istiyor."),
            QStringLiteral("Viewer kayit izni vermedi."),
            QStringLiteral("Kaydedilecek uzak goruntu akisi yok."),
            QStringLiteral("kivo-viewer-record-"),
            QStringLiteral("host"),
            QStringLiteral(" tarafi kaydi baslatti.")};
}

SessionRecording::SessionRecording(RecordingSide side, RecordingOwner& owner,
                                   SessionDialogs& dialogs, rtc::RtcEngine& engine, Clock& clock,
                                   QObject* parent)
    : QObject(parent), m_side(std::move(side)), m_owner(owner), m_dialogs(dialogs),
      m_engine(engine), m_clock(clock) {}

SessionRecording::~SessionRecording() {
    // The page went while recording: the file is still finished.
    if (std::shared_ptr<rtc::MediaRecorder> recorder = std::move(m_recorder)) {
        // The lambda captures the recorder by value, so the finish does not depend on this object,
        // which is being destroyed.
        startTask([recorder]() { return finishRecorder(recorder); });
    }
}

QString SessionRecording::newRequestId() const {
    // The id is the clock's epoch time in microseconds, written as decimal text.
    return QString::number(m_clock.epochMicros());
}

// Returns the bare file name; existence is tested in the current working folder. For example, with
// epoch ms 1000 the host tries "kivo-host-record-1000.webm", then "kivo-host-record-1000-1.webm",
// and so on.
QString SessionRecording::nextRecordingPath() const {
    const QString stem = m_side.filePrefix + QString::number(m_clock.epochMs());
    const QDir folder(QDir::currentPath());
    for (int number = 0;; ++number) {
        const QString name = number == 0 ? stem + QStringLiteral(".webm")
                                         : QStringLiteral("%1-%2.webm").arg(stem).arg(number);
        if (!QFileInfo::exists(folder.filePath(name))) {
            return name;
        }
    }
}

QCoro::Task<> SessionRecording::toggleRecording() {
    // self turns null if this object is deleted while a co_await is suspended. After such a wait,
    // no member is touched.
    QPointer self(this);
    // While a request waits for its decision a toggle does nothing. Otherwise it asks when idle
    // and stops when recording.
    if (m_recordRequestPending) {
        co_return;
    }
    if (!m_recording) {
        requestRecording();
        co_return;
    }
    co_await stopLocalRecording();
    if (!self) {
        co_return;
    }
    // The peer is told only after the local file is finished.
    m_owner.sendSignal(signaling::recordState(QStringLiteral("stopped"), m_side.by));
    m_owner.notice(NoticeKind::info, QStringLiteral("Kayit durduruldu."));
    m_owner.recordingChanged();
}

void SessionRecording::requestRecording() {
    if (m_recording || m_recordRequestPending) {
        return;
    }
    // A blocked request changes no state and sends nothing; only the warning is shown.
    if (const std::optional<QString> blocker = m_owner.recordRequestBlocker()) {
        m_owner.notice(NoticeKind::warning, *blocker);
        return;
    }
    const QString id = newRequestId();
    m_pendingRequestId = id;
    m_recordRequestPending = true;
    m_resends = 0;
    // The pending state is visible to the owner before the request goes out.
    m_owner.recordingChanged();
    sendRecordRequest(id);
    m_owner.notice(NoticeKind::info, QStringLiteral("Kayit izni bekleniyor..."));
}

void SessionRecording::sendRecordRequest(const QString& requestId) {
    m_owner.sendSignal(signaling::recordRequest(requestId, m_side.by, m_side.requestMessage));
    // Never cancelled: when it runs it checks that this request is still the one waited for.
    std::unique_ptr<Timer> timer = m_clock.createTimer();
    // The timer is owned by m_resendTimers, so it lives no longer than this object, which the
    // lambda's captured this relies on. Each request adds one timer.
    timer->start(kResendDelay, true, [this, requestId] {
        // Runs once after kResendDelay (3000 ms). It resends only if the owner is still shown, the
        // same id is still pending and no resend was made, so a decision, teardown or newer
        // request in between silences it.
        if (m_owner.isShown() && m_recordRequestPending && m_pendingRequestId == requestId &&
            m_resends < 1) {
            m_resends = 1;
            m_owner.sendSignal(signaling::recordRequest(
                requestId, m_side.by, QStringLiteral("Kayit izni tekrar istendi.")));
        }
    });
    m_resendTimers.push_back(std::move(timer));
}

QCoro::Task<> SessionRecording::onRecordRequest(QJsonObject message) {
    QPointer self(this);
    // A "requestId" that is not a text drops the request, as a missing one does.
    const QJsonValue idValue = message.value(QLatin1String("requestId"));
    const QString requestId = idValue.isString() ? idValue.toString() : QString();
    // Nothing is answered when the owner is hidden or no text id came.
    if (!m_owner.isShown() || requestId.isEmpty()) {
        co_return;
    }
    bool approved = false;
    // Only the peer this side let in may ask; anyone else is refused without a dialog.
    if (m_owner.consentPeerApproved()) {
        // Without an approved peer, approved stays false and the refusal is sent without asking
        // the user.
        approved = co_await m_dialogs.confirmRecording();
        if (!self) {
            co_return;
        }
    }
    // A refusal carries this side's refusalReason; an approval carries no reason.
    m_owner.sendSignal(signaling::recordDecision(
        requestId, approved, m_side.by,
        approved ? std::nullopt : std::optional<QString>(m_side.refusalReason)));
    // isShown is checked again because the dialog may have been open a while.
    if (approved && m_owner.isShown()) {
        m_owner.notice(NoticeKind::success, QStringLiteral("Kayit talebi onaylandi."));
    }
}

QCoro::Task<> SessionRecording::onRecordDecision(QJsonObject message) {
    QPointer self(this);
    const QJsonValue idValue = message.value(QLatin1String("requestId"));
    const QString requestId = idValue.isString() ? idValue.toString() : QString();
    // A decision whose id is not the pending one, or is not text, is ignored. This covers a late
    // reply to a request that was already answered or torn down.
    if (!m_pendingRequestId || *m_pendingRequestId != requestId) {
        co_return;
    }
    // The pending state is cleared before the visibility check, so a hidden owner also stops
    // waiting.
    m_pendingRequestId.reset();
    m_recordRequestPending = false;
    m_resends = 0;
    if (!m_owner.isShown()) {
        co_return;
    }
    const QJsonValue approved = message.value(QLatin1String("approved"));
    // Only a JSON true approves. A missing, text or numeric "approved" is handled as a refusal.
    if (approved.isBool() && approved.toBool()) {
        std::optional<QString> failure;
        bool started = false;
        try {
            started = co_await startLocalRecording();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self || !m_owner.isShown()) {
            co_return;
        }
        // When startLocalRecording returned false because a teardown came during the start,
        // neither the notice nor the started state is sent, but recordingChanged still is.
        if (failure) {
            m_owner.notice(NoticeKind::error, QStringLiteral("Kayit baslatilamadi: ") + *failure);
        } else if (started) {
            m_owner.sendSignal(signaling::recordState(QStringLiteral("started"), m_side.by));
            m_owner.notice(NoticeKind::success, QStringLiteral("Kayit basladi."));
        }
        m_owner.recordingChanged();
        co_return;
    }
    const QJsonValue reason = message.value(QLatin1String("reason"));
    // A peer's text reason is shown as sent; without one a generic refusal text is used.
    m_owner.notice(NoticeKind::warning, reason.isString()
                                            ? reason.toString()
                                            : QStringLiteral("Karsi taraf kaydi reddetti."));
    m_owner.recordingChanged();
}

void SessionRecording::onRecordState(const QJsonObject& message) {
    const QJsonValue stateValue = message.value(QLatin1String("state"));
    const QJsonValue byValue = message.value(QLatin1String("by"));
    const QString state = stateValue.isString() ? stateValue.toString() : QString();
    // "by" defaults to the peer's side. A state other than "started" or "stopped" shows nothing.
    const QString by = byValue.isString() ? byValue.toString() : m_side.peerByDefault;
    if (state == QLatin1String("started")) {
        m_owner.notice(NoticeKind::info, by + m_side.peerStartedSuffix);
    } else if (state == QLatin1String("stopped")) {
        m_owner.notice(NoticeKind::info, by + QStringLiteral(" tarafi kaydi durdurdu."));
    }
}

QCoro::Task<bool> SessionRecording::startLocalRecording() {
    QPointer self(this);
    // Already recording counts as success, without a second recorder.
    if (m_recording) {
        co_return true;
    }
    const rtc::MediaStreamPtr stream = m_owner.recordedStream();
    const QList<rtc::MediaStreamTrackPtr> videos =
        stream ? stream->videoTracks() : QList<rtc::MediaStreamTrackPtr>();
    // No stream, or a stream without video, throws before any recorder is created.
    if (videos.isEmpty()) {
        throw rtc::RtcError(m_side.noStreamError);
    }
    const QList<rtc::MediaStreamTrackPtr> audios = stream->audioTracks();
    const rtc::MediaStreamTrackPtr video = videos.first();
    const rtc::MediaStreamTrackPtr audio = audios.isEmpty() ? nullptr : audios.first();
    // Read before the first await, so a teardown during the start is detected afterwards.
    const quint64 generation = m_generation;
    std::shared_ptr<rtc::MediaRecorder> recorder = m_engine.createMediaRecorder();
    if (!recorder) {
        throw rtc::RtcError(m_side.noStreamError);
    }
    const QString path = nextRecordingPath();
    // The forms in order: with the audio input (none when the stream has no audio), with
    // the video only, with the path alone. The last one's error is the one reported.
    const rtc::MediaStreamTrackPtr none;
    std::exception_ptr lastError;
    bool started = false;
    // With video V and audio A the tries are (V, A), (V, none), (none, none). Without audio the
    // first two tries are identical. The loop stops at the first try that starts.
    for (int form = 0; form < 3 && !started; ++form) {
        try {
            const rtc::MediaStreamTrackPtr formVideo = form < 2 ? video : none;
            const rtc::MediaStreamTrackPtr formAudio = form == 0 ? audio : none;
            co_await recorder->start(path, formVideo, formAudio);
            started = true;
        } catch (...) {
            lastError = std::current_exception();
        }
        // If this object is gone after a try, a recorder that did start is finished in a detached
        // task, and the start reports false.
        if (!self) {
            if (started) {
                startTask([recorder]() { return finishRecorder(recorder); });
            }
            co_return false;
        }
    }
    if (!started) {
        // Reached only after all three tries threw, so lastError holds the third failure.
        std::rethrow_exception(lastError);
    }
    if (generation != m_generation) {
        // The session ended while the recorder started.
        co_await finishRecorder(recorder);
        co_return false;
    }
    // The recorder becomes this object's only here. m_path keeps the last file even after
    // recording stops.
    m_recorder = std::move(recorder);
    m_recording = true;
    m_path = path;
    qCInfo(lcRecording).noquote() << "[Recording] recording to" << path;
    co_return true;
}

QCoro::Task<> SessionRecording::stopLocalRecording() {
    // The state is cleared before the await, so a second stop during the wait finds no recorder.
    std::shared_ptr<rtc::MediaRecorder> recorder = std::exchange(m_recorder, nullptr);
    const bool wasRecording = m_recording;
    m_recording = false;
    if (wasRecording && recorder) {
        co_await finishRecorder(recorder);
    }
}

std::shared_ptr<rtc::MediaRecorder> SessionRecording::takeForTeardown() {
    // Raising the generation makes a start in progress stop its recorder. Clearing the pending id
    // makes a late decision be ignored. Finishing the returned recorder is left to the caller.
    ++m_generation;
    m_recording = false;
    m_recordRequestPending = false;
    m_pendingRequestId.reset();
    m_resends = 0;
    return std::exchange(m_recorder, nullptr);
}

} // namespace kivo
