/*
 * Sends and receives files over the files data channel and keeps one file as a clipboard entry the
 * peer can paste. Sending offers the file, waits up to kOfferTimeout for the peer's
 * "file-decision", then streams fileStart, base64 fileChunk and fileEnd texts with buffer-based
 * flow control. Receiving answers offers automatically or after dialogs and hands every other
 * message to a FileTransferReceiver, which looks up accepted offers here. bindChannel must come
 * before any traffic. reset bumps m_generation, so coroutines that are still running see the
 * teardown after their next await and stop.
 */
#include "remote/FileTransfer.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "core/Waiter.h"
#include "core/WireJson.h"
#include "remote/WireFields.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QUuid>

#include <cmath>

Q_LOGGING_CATEGORY(lcFiles, "kivo.remote.files")

namespace kivo {

namespace {

const QString kFallbackName = QStringLiteral("dosya.bin");
const QString kChannelClosed = QStringLiteral("Kanal acik degil");
// Banner redraws go in steps of a fifth of a percent; the last state is always drawn.
constexpr double kProgressStep = 0.002;

std::string s(const QString& text) {
    return text.toStdString();
}

} // namespace

// One offer waiting for its "file-decision"; the time-out leaves it refused.
class FileOfferWaiter {
public:
    bool accepted = false;
    Waiter answered;
    // Only the first wake counts: a decision that arrives after the time-out has already woken the
    // waiter is ignored, so accepted stays false.
    void finish(bool value) {
        if (!answered.woken()) {
            accepted = value;
            answered.wake();
        }
    }
};

// The viewer checks the size limit already when copying to the peer clipboard, and asks for pastes
// quietly with a minimum gap; host() leaves both flags unset.
FileTransferTexts FileTransferTexts::viewer() {
    FileTransferTexts texts;
    texts.channelNotReady = QStringLiteral("Dosya kanali hazir degil.");
    texts.fileUnreadable = QStringLiteral("Dosya okunamadi.");
    texts.peerClipboardSetPrefix = QStringLiteral("Host panoya dosya aldi: ");
    texts.limitOnCopy = true;
    texts.quietPasteRequest = true;
    return texts;
}

FileTransferTexts FileTransferTexts::host() {
    FileTransferTexts texts;
    texts.channelNotReady = QStringLiteral("Dosya kanali hazir degil veya baglanti yok.");
    texts.fileUnreadable = QStringLiteral("Dosya bellegi okunamadi; dosyayi tekrar secin.");
    texts.peerClipboardSetPrefix = QStringLiteral("Karsi taraf panoya dosya aldi: ");
    return texts;
}

FileTransfer::FileTransfer(FileTransferTexts texts, FileTransferOwner& owner,
                           SessionDialogs& dialogs, Clock& clock, QObject* parent)
    : QObject(parent), m_texts(std::move(texts)), m_owner(owner), m_dialogs(dialogs),
      m_clock(clock) {}

FileTransfer::~FileTransfer() = default;

QString FileTransfer::newTransferId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString FileTransfer::kilobytes(qint64 size) {
    return QString::number(double(size) / 1024.0, 'f', 1);
}

void FileTransfer::setDefaultFolder(FileTransferReceiver::DefaultFolder folder) {
    m_defaultFolder = std::move(folder);
}

// Rebinding destroys the old receiver and drops the old signal connections; a null channel leaves
// the object unbound. m_generation is not bumped here, only in reset.
void FileTransfer::bindChannel(rtc::DataChannelPtr channel) {
    if (m_channel) {
        QObject::disconnect(m_channel.get(), nullptr, this, nullptr);
    }
    m_channel = std::move(channel);
    m_receiver.reset();
    if (!m_channel) {
        return;
    }
    FileTransferReceiver::Callbacks callbacks;
    callbacks.onFileReceived = [this](QString id, QString name, QString path) {
        onFileReceived(id, name, path);
    };
    callbacks.onProgress = [this](QString id, QString name, qint64 received, qint64 size) {
        onReceiveProgress(id, name, received, size);
    };
    callbacks.onError = [this](QString text) { onTransferError(text); };
    m_receiver = std::make_unique<FileTransferReceiver>(
        std::move(callbacks),
        [this](const QString& id) -> std::optional<AcceptedOffer> {
            const auto it = m_acceptedOffers.find(id);
            if (it == m_acceptedOffers.end()) {
                return std::nullopt;
            }
            AcceptedOffer offer = it->second;
            m_acceptedOffers.erase(it);
            return offer;
        },
        [this] { return m_owner.maxFileSizeBytes(); },
        [this] {
            // m_defaultFolder is read at every call, so a later setDefaultFolder still applies to
            // a receiver that already exists.
            return m_defaultFolder ? m_defaultFolder()
                                   : FileTransferReceiver::defaultReceiveFolder();
        },
        m_clock);
    QObject::connect(m_channel.get(), &rtc::DataChannel::textReceived, this,
                     &FileTransfer::onFilesChannelMessage);
    QObject::connect(m_channel.get(), &rtc::DataChannel::binaryReceived, this,
                     &FileTransfer::onFilesChannelBinary);
}

void FileTransfer::reset() {
    // Bumping the generation is what stops running senders and offer tasks, because each compares
    // its saved copy after an await; aborted also wakes a sender that is waiting for the buffer to
    // drain.
    ++m_generation;
    if (m_channel) {
        QObject::disconnect(m_channel.get(), nullptr, this, nullptr);
    }
    m_channel.reset();
    m_receiver.reset();
    // Waiting senders see their time-out as a refusal.
    m_pendingOffers.clear();
    m_acceptedOffers.clear();
    m_ownClipboardFile.reset();
    m_peerClipboardName.reset();
    m_peerClipboardSize = 0;
    Q_EMIT aborted();
}

// Fails without a notice on a null or closed channel; the control messages sent here ignore the
// result.
bool FileTransfer::sendMessage(const rtc::DataChannelPtr& channel, const QByteArray& text) {
    return channel && channel->isOpen() && channel->sendText(text);
}

void FileTransfer::warnLimit() {
    m_owner.notice(
        NoticeKind::warning,
        QStringLiteral("Dosya limiti asildi (%1 MB).").arg(m_owner.fileLimitMegabytes()));
}

// Opening the file once proves it is readable before it is offered; the probe closes on return.
// The size and modification time are recorded so that sendClipboardFile can compare them later.
std::optional<FileSource> FileTransfer::openSource(const QString& path) const {
    const QFileInfo info(path);
    QFile probe(path);
    if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return FileSource{info.absoluteFilePath(), info.fileName(), info.size(), info.lastModified()};
}

// ---- sending ----------------------------------------------------------------------------

QCoro::Task<> FileTransfer::sendPickedFile() {
    QPointer self(this);
    if (!channelOpen()) {
        m_owner.notice(NoticeKind::warning, m_texts.channelNotReady);
        co_return;
    }
    // The busy flag is set before the picker opens and covers both the dialog and the whole send.
    m_fileSendBusy = true;
    m_owner.fileStateChanged();
    const std::optional<QString> path = co_await m_dialogs.pickFile();
    // The dialog may outlive this object, so self is checked after every await before any member
    // is touched.
    if (!self) {
        co_return;
    }
    if (path && m_owner.isShown()) {
        if (std::optional<FileSource> file = openSource(*path)) {
            co_await sendAndReport(std::move(*file));
            if (!self) {
                co_return;
            }
        } else {
            m_owner.notice(NoticeKind::error, m_texts.fileUnreadable);
        }
    }
    // While the owner is not shown, the busy flag is left set.
    if (m_owner.isShown()) {
        m_fileSendBusy = false;
        m_owner.fileStateChanged();
    }
}

// Converts any exception from the send into an error notice and an error banner; refusals and
// limit hits report themselves and return normally.
QCoro::Task<> FileTransfer::sendAndReport(FileSource file) {
    QPointer self(this);
    std::optional<QString> failure;
    try {
        co_await sendFileWithOffer(std::move(file));
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (self && failure && m_owner.isShown()) {
        const QString text = QStringLiteral("Gonderilemedi: ") + *failure;
        m_owner.notice(NoticeKind::error, text);
        m_owner.showTransferBanner(text, std::nullopt, true, true);
    }
}

QCoro::Task<> FileTransfer::sendFileWithOffer(FileSource file) {
    QPointer self(this);
    // Checked before the offer so an oversized file is never announced; sendFileChunks checks the
    // limit again when it starts.
    if (file.size > m_owner.maxFileSizeBytes()) {
        warnLimit();
        co_return;
    }
    if (!channelOpen()) {
        m_owner.notice(NoticeKind::warning, m_texts.channelNotReady);
        co_return;
    }
    // Saved before the offer wait: if reset runs while waiting, an acceptance belongs to a channel
    // that is gone, and the send fails with the closed-channel text.
    const quint64 generation = m_generation;
    const QString id = newTransferId();
    const QString name = file.name;
    const bool accepted = co_await offerFile(name, file.size, id);
    if (!self || !m_owner.isShown()) {
        co_return;
    }
    if (!accepted) {
        m_owner.notice(NoticeKind::warning,
                       QStringLiteral("Karsi taraf dosya transferini reddetti."));
        m_owner.showTransferBanner(QStringLiteral("Transfer reddedildi: ") + name, std::nullopt,
                                   true, true);
        co_return;
    }
    if (generation != m_generation) {
        throw std::runtime_error(s(kChannelClosed));
    }
    m_lastShownProgress = -1;
    m_owner.showTransferBanner(QStringLiteral("Gonderiliyor: ") + name, 0.0, false, false);
    QPointer<FileTransfer> guard(this);
    // The callback carries its own guard because sendFileChunks calls it between awaits, after
    // which this object may be gone.
    auto progress = [guard, name](qint64 sent, qint64 size) {
        if (guard) {
            guard->onSendProgress(name, sent, size);
        }
    };
    const std::optional<QString> failure =
        co_await sendFileChunks(file, m_channel, name, progress, id);
    if (!self || !m_owner.isShown()) {
        co_return;
    }
    if (failure) {
        throw std::runtime_error(s(*failure));
    }
    m_owner.showTransferBanner(QStringLiteral("Transfer tamamlandi: ") + name, 1.0, false, true);
    m_owner.notice(NoticeKind::success, QStringLiteral("Gonderildi: ") + name);
}

QCoro::Task<bool> FileTransfer::offerFile(QString name, qint64 size, QString id) {
    QPointer self(this);
    if (!channelOpen()) {
        co_return false;
    }
    auto decision = std::make_shared<FileOfferWaiter>();
    // The waiter is registered under the id before the offer is sent, so even an immediate
    // decision finds it.
    m_pendingOffers[id] = decision;
    WireJson offer = {{"type", "file-offer"}, {"id", s(id)}, {"name", s(name)}, {"size", size}};
    sendMessage(m_channel, toWire(offer));
    decision->answered.after(kOfferTimeout, m_clock);
    co_await decision->answered;
    if (!self) {
        co_return false;
    }
    co_return decision->accepted;
}

// Returns the failure text, or nullopt on success. The channel comes in as a parameter, so a
// rebind during the send does not redirect the stream.
QCoro::Task<std::optional<QString>>
FileTransfer::sendFileChunks(FileSource file, rtc::DataChannelPtr channel, QString name,
                             std::function<void(qint64, qint64)> onProgress, QString id) {
    QPointer self(this);
    const quint64 generation = m_generation;
    if (!channel || !channel->isOpen()) {
        qCWarning(lcFiles).noquote() << "[FileTransfer] Kanal acik degil";
        co_return kChannelClosed;
    }
    if (file.size > m_owner.maxFileSizeBytes()) {
        qCWarning(lcFiles).noquote() << "[FileTransfer] Dosya cok buyuk";
        co_return QStringLiteral("Dosya cok buyuk");
    }
    QFile source(file.path);
    if (!source.open(QIODevice::ReadOnly)) {
        co_return m_texts.fileUnreadable;
    }
    // Why the channel can no longer be used, or none while it can.
    auto broken = [&]() -> std::optional<QString> {
        if (!self || generation != m_generation || !channel->isOpen()) {
            return kChannelClosed;
        }
        return std::nullopt;
    };
    // The low signal fires when the buffer falls to lowWater, the level the drain loop below waits
    // for.
    channel->setBufferedAmountLowThreshold(m_flow.lowWater);
    const qint64 size = file.size;
    WireJson start = {{"type", "fileStart"}, {"id", s(id)}, {"name", s(name)}, {"size", size}};
    if (!channel->sendText(toWire(start))) {
        co_return broken().value_or(QStringLiteral("Gonderim reddedildi"));
    }
    onProgress(0, size);
    const std::string wireId = s(id);
    qint64 index = 0;
    // For example, if kChunkBytes were 16384, a 40000-byte file would go as pieces 0, 1 and 2 of
    // 16384, 16384 and 7232 bytes.
    for (qint64 offset = 0; offset < size; offset += kChunkBytes, ++index) {
        const qint64 want = std::min(kChunkBytes, size - offset);
        const QByteArray piece = source.read(want);
        // A short read means the file shrank after it was opened; the peer then receives no
        // fileEnd.
        if (piece.size() != want) {
            co_return QStringLiteral("Dosya beklenenden kisa okundu");
        }
        const QByteArray data = piece.toBase64();
        WireJson chunk = {{"type", "fileChunk"},
                          {"id", wireId},
                          {"index", index},
                          {"data", std::string(data.constData(), size_t(data.size()))}};
        if (!channel->sendText(toWire(chunk))) {
            co_return broken().value_or(QStringLiteral("Gonderim reddedildi"));
        }
        onProgress(offset + want, size);
        // Above highWater the sender waits until the buffer is at or below lowWater, which leaves
        // room for several pieces at once. Otherwise every piecesPerTurn-th piece yields once to
        // the event loop: with 4, after indices 3, 7, 11 and so on.
        if (channel->bufferedAmount() > m_flow.highWater) {
            while (!broken() && channel->bufferedAmount() > m_flow.lowWater) {
                // A waiter for each wait: the channel may report "low" twice before the
                // wait resumes. It wakes too when the channel closes or the session goes.
                Waiter drained;
                drained.on(channel.get(), &rtc::DataChannel::bufferedAmountLow)
                    .on(channel.get(), &rtc::DataChannel::closed)
                    .on(this, &FileTransfer::aborted);
                co_await drained;
            }
        } else if (m_flow.piecesPerTurn > 0 &&
                   index % m_flow.piecesPerTurn == m_flow.piecesPerTurn - 1) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
        // Checked after every piece, so a reset or a close during a yield or a drain wait ends the
        // send with the closed-channel text.
        if (std::optional<QString> reason = broken()) {
            co_return reason;
        }
    }
    WireJson end = {{"type", "fileEnd"}, {"id", wireId}};
    if (!channel->sendText(toWire(end))) {
        co_return broken().value_or(QStringLiteral("Gonderim reddedildi"));
    }
    onProgress(size, size);
    co_return std::nullopt;
}

void FileTransfer::onSendProgress(const QString& name, qint64 sent, qint64 size) {
    if (!m_owner.isShown()) {
        return;
    }
    const double value = size > 0 ? std::clamp(double(sent) / double(size), 0.0, 1.0) : 0.0;
    // A redraw is skipped while the value has risen less than kProgressStep since the last one
    // drawn. The value 1.0, and the first call after the -1 reset, are always drawn: from 0.300,
    // 0.301 is skipped and 0.3021 is drawn.
    if (value < 1.0 && m_lastShownProgress >= 0 && value - m_lastShownProgress < kProgressStep) {
        return;
    }
    m_lastShownProgress = value;
    m_owner.showTransferBanner(QStringLiteral("Gonderiliyor: ") + name, value, false, false);
}

// ---- receiving --------------------------------------------------------------------------

void FileTransfer::onFilesChannelBinary(const QByteArray& data) {
    // Stateless decoding judges each frame on its own, so a UTF-8 sequence split across two frames
    // is an error and the frame is dropped.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);
    if (decoder.hasError()) {
        qCDebug(lcFiles) << "[FileTransfer] binary frame is not UTF-8; dropped";
        return;
    }
    onFilesChannelMessage(text);
}

void FileTransfer::onFilesChannelMessage(const QString& text) {
    // Text that is not a JSON object gets an empty type and an empty message, so it skips every
    // branch and goes straight to the receiver.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    QString type;
    if (document.isObject()) {
        const QJsonValue value = document.object().value(QLatin1String("type"));
        type = value.isString() ? value.toString() : QString();
    }
    const QJsonObject message = document.object();
    try {
        if (type == QLatin1String("file-offer")) {
            // Read here, where a field of the wrong type drops the message; the task only
            // asks and answers.
            readOffer(message);
            startTask([self = QPointer(this), message]() -> QCoro::Task<> {
                if (self) {
                    co_await self->onFileOffer(message);
                }
            });
            return;
        }
        if (type == QLatin1String("file-decision")) {
            onFileDecision(message);
            return;
        }
        if (type == QLatin1String("file-clipboard-set")) {
            // The name is sanitized before it is stored or shown; a negative size throws and the
            // catch below drops the message.
            const QString name = sanitizeFileName(wire::textOr(message, "name", kFallbackName));
            const qint64 size = byteCount(message);
            m_peerClipboardName = name;
            m_peerClipboardSize = size;
            m_owner.fileStateChanged();
            m_owner.showTransferBanner(m_texts.peerClipboardSetPrefix + name +
                                           QStringLiteral(" (") + kilobytes(m_peerClipboardSize) +
                                           QStringLiteral(" KB)"),
                                       std::nullopt, false, true);
            return;
        }
        // The request is answered by sending the own clipboard file as a normal offer, so the peer
        // still decides on it.
        if (type == QLatin1String("file-clipboard-paste-request")) {
            startTask([self = QPointer(this)]() -> QCoro::Task<> {
                if (self) {
                    co_await self->sendClipboardFile();
                }
            });
            return;
        }
    } catch (const std::exception& error) {
        qCDebug(lcFiles).noquote() << "[FileTransfer] malformed message dropped:" << error.what();
        return;
    }
    // Any other type, including the fileStart, fileChunk and fileEnd stream, reaches the receiver
    // as raw text.
    if (m_receiver) {
        m_receiver->handleTransferMessage(text);
    }
}

// Unknown or already answered ids are ignored. Anything but a JSON true, such as the string "true"
// or the number 1, counts as a refusal.
void FileTransfer::onFileDecision(const QJsonObject& message) {
    const QString id = wire::textOr(message, "id");
    const auto it = m_pendingOffers.find(id);
    if (it == m_pendingOffers.end()) {
        return;
    }
    const std::shared_ptr<FileOfferWaiter> decision = it->second;
    m_pendingOffers.erase(it);
    const QJsonValue accepted = message.value(QLatin1String("accepted"));
    decision->finish(accepted.isBool() && accepted.toBool());
}

qint64 FileTransfer::byteCount(const QJsonObject& message) {
    const qint64 size = fileSizeField(message);
    // A negative result marks an unusable size; it becomes a MessageFormatError so callers drop
    // the message.
    if (size < 0) {
        throw MessageFormatError("\"size\" is out of range");
    }
    return size;
}

FileTransfer::Offer FileTransfer::readOffer(const QJsonObject& message) {
    return {wire::textOr(message, "id"), wire::textOr(message, "name", kFallbackName),
            byteCount(message)};
}

QCoro::Task<> FileTransfer::onFileOffer(QJsonObject message) {
    QPointer self(this);
    Offer offer;
    try {
        offer = readOffer(message);
    } catch (const MessageFormatError& error) {
        qCDebug(lcFiles).noquote() << "[FileTransfer] malformed offer dropped:" << error.what();
        co_return;
    }
    const QString id = offer.id;
    const QString rawName = offer.name;
    const qint64 size = offer.size;
    // An offer without an id, or one that arrives with no bound channel, is dropped without an
    // answer.
    if (id.isEmpty() || !m_channel) {
        co_return;
    }
    // The answer goes to the channel the offer came on, captured now, even if another channel is
    // bound while the user decides.
    const rtc::DataChannelPtr channel = m_channel;
    const quint64 generation = m_generation;
    auto answer = [&](bool accepted) {
        WireJson decision = {{"type", "file-decision"}, {"id", s(id)}, {"accepted", accepted}};
        sendMessage(channel, toWire(decision));
    };
    if (size > m_owner.maxFileSizeBytes()) {
        answer(false);
        m_owner.notice(NoticeKind::warning,
                       QStringLiteral("Dosya reddedildi: boyut limiti asildi."));
        co_return;
    }
    // Every offer taken may hold an open file: beyond the receiver's bound the peer gets
    // the refusal, and the user is not asked.
    const size_t running = m_receiver ? m_receiver->transfers().size() : 0;
    // For example, one dialog open, two accepted offers waiting for their data and one running
    // transfer make four; if the bound were four, this offer would be refused.
    if (m_offersAsked + m_acceptedOffers.size() + running >=
        size_t(FileTransferReceiver::kMaxRunningTransfers)) {
        qCWarning(lcFiles).noquote() << "[FileTransfer] too many incoming transfers; offer of"
                                     << sanitizeFileName(rawName) << "refused";
        answer(false);
        co_return;
    }
    bool accepted = false;
    std::optional<QString> folder;
    if (m_owner.autoAcceptFiles()) {
        accepted = true;
    } else {
        // m_offersAsked counts open dialogs so that concurrent offers see each other against the
        // bound.
        ++m_offersAsked;
        const FileOfferDecision decision = co_await askFileOffer(size, sanitizeFileName(rawName));
        if (!self) {
            co_return;
        }
        --m_offersAsked;
        accepted = decision.accepted;
        folder = decision.folder;
    }
    // A teardown while the user was deciding: the offer belongs to a channel that is gone.
    if (generation != m_generation) {
        co_return;
    }
    if (accepted) {
        // The unsanitized name, the size and the chosen folder (or none) are stored for the
        // receiver's one-time lookup. The entry is stored before the answer goes out, so data that
        // follows the acceptance finds it.
        m_acceptedOffers[id] = AcceptedOffer{rawName, size, folder};
    }
    answer(accepted);
}

QCoro::Task<FileOfferDecision> FileTransfer::askFileOffer(qint64 size, QString name) {
    QPointer self(this);
    const bool accepted = co_await m_dialogs.confirmFileOffer(name, size);
    if (!self || !accepted) {
        co_return FileOfferDecision::refusal();
    }
    const QString title = QStringLiteral("Kaydetme klasoru secin");
    // A cancelled folder dialog still accepts the offer, with the folder left empty.
    std::optional<QString> folder = co_await m_dialogs.pickFolder(title);
    FileOfferDecision decision{true, std::move(folder)};
    co_return decision;
}

void FileTransfer::onReceiveProgress(const QString& id, const QString& name, qint64 received,
                                     qint64 size) {
    if (!m_owner.isShown()) {
        return;
    }
    const double value = size > 0 ? std::clamp(double(received) / double(size), 0.0, 1.0) : 0.0;
    // One redraw per piece costs the receiver throughput; the start, the end and another
    // transfer's progress are always drawn.
    if (id == m_lastReceiveId && value > 0.0 && value < 1.0 &&
        value - m_lastReceiveProgress < kProgressStep) {
        return;
    }
    m_lastReceiveId = id;
    m_lastReceiveProgress = value;
    m_owner.showTransferBanner(QStringLiteral("Aliniyor: ") + name, value, false, false);
}

void FileTransfer::onTransferError(const QString& text) {
    if (!m_owner.isShown()) {
        return;
    }
    m_owner.notice(NoticeKind::warning, text);
    m_owner.showTransferBanner(text, std::nullopt, true, true);
}

void FileTransfer::onFileReceived(const QString&, const QString& name, const QString& path) {
    if (!m_owner.isShown()) {
        return;
    }
    m_owner.notice(NoticeKind::success, QStringLiteral("Dosya alindi: ") + path);
    m_owner.showTransferBanner(QStringLiteral("Dosya alindi: ") + name, 1.0, false, true);
}

// ---- the shareable file clipboard -------------------------------------------------------

QCoro::Task<> FileTransfer::copyFileToPeerClipboard() {
    QPointer self(this);
    if (!channelOpen()) {
        m_owner.notice(NoticeKind::warning, m_texts.channelNotReady);
        co_return;
    }
    const std::optional<QString> path = co_await m_dialogs.pickFile();
    if (!self || !path || !m_owner.isShown()) {
        co_return;
    }
    const std::optional<FileSource> file = openSource(*path);
    if (!file) {
        m_owner.notice(NoticeKind::error, m_texts.fileUnreadable);
        co_return;
    }
    if (m_texts.limitOnCopy && file->size > m_owner.maxFileSizeBytes()) {
        warnLimit();
        co_return;
    }
    // Checked again because the picker was awaited in between and the channel may have closed.
    if (!channelOpen()) {
        m_owner.notice(NoticeKind::error,
                       QStringLiteral("Dosya panoya alinamadi: ") + kChannelClosed);
        co_return;
    }
    m_ownClipboardFile = *file;
    WireJson set = {{"type", "file-clipboard-set"}, {"name", s(file->name)}, {"size", file->size}};
    sendMessage(m_channel, toWire(set));
    m_owner.notice(NoticeKind::info, QStringLiteral("Dosya panoya alindi: ") + file->name);
    m_owner.showTransferBanner(QStringLiteral("Dosya panoya alindi: ") + file->name +
                                   QStringLiteral(" (") + kilobytes(file->size) +
                                   QStringLiteral(" KB)."),
                               std::nullopt, false, true);
}

// Quiet mode reports nothing and drops a request made within kPasteRequestGap of the last one
// sent; if the gap were 1000 ms, requests at 0 and 400 ms would send once. The other mode warns
// about a missing channel or peer file and has no gap.
bool FileTransfer::requestPeerClipboardFile() {
    const bool open = channelOpen();
    if (m_texts.quietPasteRequest) {
        const std::chrono::milliseconds now = m_clock.monotonicNow();
        if (!open || !m_peerClipboardName ||
            (m_lastPasteRequestAt && now - *m_lastPasteRequestAt < kPasteRequestGap)) {
            return false;
        }
        m_lastPasteRequestAt = now;
    } else if (!open) {
        m_owner.notice(NoticeKind::warning, m_texts.channelNotReady);
        return false;
    } else if (!m_peerClipboardName) {
        m_owner.notice(NoticeKind::warning,
                       QStringLiteral("Karsi tarafta panoya alinmis dosya yok."));
        return false;
    }
    const WireJson request = {{"type", "file-clipboard-paste-request"}};
    sendMessage(m_channel, toWire(request));
    m_owner.showTransferBanner(QStringLiteral("Yapistirma istendi: ") + *m_peerClipboardName,
                               std::nullopt, false, false);
    return true;
}

QCoro::Task<> FileTransfer::sendClipboardFile() {
    if (!m_ownClipboardFile || m_ownClipboardFile->name.isEmpty()) {
        co_return;
    }
    const FileSource recorded = *m_ownClipboardFile;
    // The file on disk must still be the one that was announced.
    const QFileInfo now(recorded.path);
    // A changed size or modification time refuses the send, so the peer never receives a file that
    // differs from the one announced.
    if (!now.isFile() || now.size() != recorded.size || now.lastModified() != recorded.modified) {
        m_owner.notice(NoticeKind::error, m_texts.fileUnreadable);
        co_return;
    }
    co_await sendAndReport(recorded);
}

} // namespace kivo
