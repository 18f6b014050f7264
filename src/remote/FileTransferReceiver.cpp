/*
 * Turns the "fileStart", "fileChunk" and "fileEnd" messages of the "files" channel into files on
 * disk. handleTransferMessage parses each text and hands it to one of the three handlers; any
 * exception they throw fails only the transfer it names. A start consumes an accepted offer and
 * opens a held ".part" file, pieces append to it in index order, and the end moves it under a
 * sanitised, numbered name. The shared `m_transfers` map also drives a silence timer that fails
 * transfers the sender stopped feeding.
 */
#include "remote/FileTransferReceiver.h"

#include "core/Clock.h"
#include "platform/ReceivedFiles.h"
#include "remote/WireFields.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QUuid>

#include <vector>

Q_LOGGING_CATEGORY(lcReceiver, "kivo.remote.files")

namespace kivo {

namespace {

constexpr qsizetype kMaxNameBytes = 200;
const QString kFallbackName = QStringLiteral("dosya.bin");
const QString kPartPattern = QStringLiteral(".kivo-*.part");

// Only characters that are never kept in a name: every other character, non-ASCII included, passes
// through unchanged.
bool isReplacedCharacter(char32_t c) {
    switch (c) {
    case U'\\':
    case U'/':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
        return true;
    default:
        break;
    }
    // Control characters (C0, DEL, C1), and the direction and invisible marks that can make
    // "x<RLO>txt.exe" read as "xexe.txt".
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isReservedDeviceName(const QString& name) {
    // Only the part before the first dot counts, trimmed and upper-cased, so "com3.txt" and " Nul
    // .log" both match.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"),
                                      QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (fixed.contains(stem)) {
        return true;
    }
    // Exactly one digit 1 to 9: "LPT1" matches, while "COM0" and "COM10" do not.
    return stem.size() == 4 &&
           (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
           stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
}

void chopTrailingDotsAndSpaces(QString& name) {
    while (!name.isEmpty() &&
           (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))) {
        name.chop(1);
    }
}

// The extension with its dot, when the name has one that is not the whole name.
qsizetype extensionStart(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 is not an extension, so ".bashrc" counts as a whole name.
    return dot > 0 ? dot : -1;
}

// Cuts whole characters off the end of `stem` until stem + extension fit the byte limit.
QString fitToLimit(const QString& name) {
    if (name.toUtf8().size() <= kMaxNameBytes) {
        return name;
    }
    const qsizetype dot = extensionStart(name);
    QString extension = dot >= 0 ? name.mid(dot) : QString();
    // Past 100 bytes the "extension" is trimmed together with the rest of the name instead of
    // being kept.
    if (extension.toUtf8().size() > kMaxNameBytes / 2) {
        extension.clear(); // an "extension" that long is part of the name
    }
    QString stem = extension.isEmpty() ? name : name.left(dot);
    const qsizetype room = kMaxNameBytes - extension.toUtf8().size();
    QList<uint> codePoints = stem.toUcs4();
    qsizetype bytes = stem.toUtf8().size();
    // Bytes are counted per removed code point using UTF-8 widths, so a multi-byte character is
    // never split. Example: 250 ASCII bytes ending in ".txt" leave room 196, so stem characters
    // drop until the stem is 196 bytes.
    while (!codePoints.isEmpty() && bytes > room) {
        const uint last = codePoints.takeLast();
        bytes -= last < 0x80 ? 1 : last < 0x800 ? 2 : last < 0x10000 ? 3 : 4;
    }
    stem = QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()),
                             codePoints.size());
    return stem + extension;
}

} // namespace

QString sanitizeFileName(const QString& name) {
    QString result;
    result.reserve(name.size());
    for (const char32_t c : name.toUcs4()) {
        if (isReplacedCharacter(c)) {
            result += QLatin1Char('_');
        } else {
            result += QString::fromUcs4(&c, 1);
        }
    }
    // Trailing dots and spaces are chopped before fitting and again after, because cutting at the
    // limit can leave a new trailing dot or space.
    chopTrailingDotsAndSpaces(result);
    result = fitToLimit(result);
    chopTrailingDotsAndSpaces(result);
    const bool onlyDots = !result.isEmpty() && result.count(QLatin1Char('.')) == result.size();
    // Examples: "..." chops to empty and "nul.txt" is a device name, so both become the fallback
    // name.
    if (result.isEmpty() || onlyDots || isReservedDeviceName(result)) {
        return kFallbackName;
    }
    return result;
}

QString numberedFileName(const QString& name, int number) {
    if (number <= 0) {
        return name;
    }
    const qsizetype dot = extensionStart(name);
    const QString suffix = QStringLiteral(" (%1)").arg(number);
    // "rapor.pdf" with 2 gives "rapor (2).pdf"; ".bashrc" with 1 gives ".bashrc (1)".
    return dot >= 0 ? name.left(dot) + suffix + name.mid(dot) : name + suffix;
}

namespace {

// Partial files of a receiver that was killed: those of living receivers, in this process
// or another, are held and stay.
void removeAbandonedParts(const QString& folder) {
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({kPartPattern}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        // The platform call decides whether a part file is abandoned; a part still held by a
        // living receiver is left in place.
        if (platform::removeAbandonedPartFile(dir.filePath(name))) {
            qCInfo(lcReceiver).noquote() << "[FileTransfer] removed the abandoned" << name;
        }
    }
}

} // namespace

std::optional<QString> FileTransferReceiver::defaultReceiveFolder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty()) {
        return std::nullopt;
    }
    return QDir(downloads).filePath(QStringLiteral("KivoTransfers"));
}

FileTransferReceiver::FileTransferReceiver(Callbacks callbacks, TakeAcceptedOffer takeAccepted,
                                           std::function<qint64()> maxFileSizeBytes,
                                           DefaultFolder defaultFolder, Clock& clock)
    : m_callbacks(std::move(callbacks)), m_takeAccepted(std::move(takeAccepted)),
      m_maxFileSizeBytes(std::move(maxFileSizeBytes)), m_defaultFolder(std::move(defaultFolder)),
      m_clock(clock) {
    // An empty function is replaced, so m_defaultFolder can always be called.
    if (!m_defaultFolder) {
        m_defaultFolder = &FileTransferReceiver::defaultReceiveFolder;
    }
}

FileTransferReceiver::~FileTransferReceiver() {
    // drop erases the entry, so taking begin() each round ends the loop; each part file is deleted
    // on the way.
    while (!m_transfers.empty()) {
        drop(m_transfers.begin()->first);
    }
}

void FileTransferReceiver::drop(const QString& id) {
    const auto it = m_transfers.find(id);
    if (it == m_transfers.end()) {
        return;
    }
    if (it->second.part) {
        // QFile::remove closes the file and deletes it from disk, so a failed transfer leaves no
        // partial data behind.
        it->second.part->remove();
    }
    m_transfers.erase(it);
}

void FileTransferReceiver::fail(const QString& id, const QString& text) {
    drop(id);
    if (m_callbacks.onError) {
        m_callbacks.onError(text);
    }
}

void FileTransferReceiver::watchSilence() {
    // Stopped, never destroyed here: this may run inside the timer's own tick.
    if (m_transfers.empty()) {
        if (m_silenceTimer) {
            m_silenceTimer->stop();
        }
        return;
    }
    if (!m_silenceTimer) {
        // Created lazily on the first transfer and kept afterwards, so that later calls only
        // restart it.
        m_silenceTimer = m_clock.createTimer();
    }
    if (!m_silenceTimer->isActive()) {
        m_silenceTimer->start(kSilenceCheck, false, [this] { endSilentTransfers(); });
    }
}

void FileTransferReceiver::endSilentTransfers() {
    const std::chrono::milliseconds now = m_clock.monotonicNow();
    std::vector<QString> silent;
    // The ids are gathered first because fail erases entries, and erasing while iterating the map
    // would invalidate the loop.
    for (const auto& [id, transfer] : m_transfers) {
        if (now - transfer.lastHeard >= kSilenceLimit) {
            silent.push_back(id);
        }
    }
    for (const QString& id : silent) {
        const QString name = m_transfers.at(id).name;
        qCWarning(lcReceiver).noquote() << "[FileTransfer] nothing heard of" << name << "for"
                                        << kSilenceLimit.count() << "s; the transfer ends";
        fail(id, QStringLiteral("Dosya boyutu uyusmadi: ") + name);
    }
    // Stops the timer once no transfer is left, or keeps the check running for those that remain.
    watchSilence();
}

void FileTransferReceiver::handleTransferMessage(const QString& text) {
    // An error in a piece or the end ends that transfer; a bad start touches none.
    QString transferId;
    try {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            // Malformed JSON lands in the catch below with an empty id, so it fails no transfer
            // and only reports the error.
            throw MessageFormatError(parseError.errorString().toStdString());
        }
        if (!document.isObject()) {
            return;
        }
        const QJsonObject message = document.object();
        const std::optional<QString> type = wire::optionalText(message, "type");
        if (!type) {
            return;
        }
        // The id is read before dispatch so that an exception thrown from a piece or an end fails
        // that transfer. A start keeps the id empty because its own rejections already report
        // without dropping anything.
        if (*type != QLatin1String("fileStart")) {
            transferId = wire::textOr(message, "id");
        }
        if (*type == QLatin1String("fileStart")) {
            onFileStart(message);
        } else if (*type == QLatin1String("fileChunk")) {
            onFileChunk(message);
        } else if (*type == QLatin1String("fileEnd")) {
            onFileEnd(message);
        }
    } catch (const std::exception& error) {
        fail(transferId, QStringLiteral("Dosya mesaji hatasi: ") + QString::fromUtf8(error.what()));
    }
}

qint64 fileSizeField(const QJsonObject& message) {
    const QJsonValue value = message.value(QLatin1String("size"));
    if (value.isUndefined() || value.isNull()) {
        return 0;
    }
    if (!value.isDouble()) {
        throw MessageFormatError("\"size\" is not a number");
    }
    const double size = value.toDouble();
    // Written as a negation so that NaN also gives -1, since every comparison with NaN is false.
    if (!(size >= 0 && size <= 9007199254740992.0)) {
        return -1;
    }
    return static_cast<qint64>(size);
}

void FileTransferReceiver::onFileStart(const QJsonObject& message) {
    const QString id = wire::textOr(message, "id");
    const QString name = wire::textOr(message, "name", kFallbackName);
    const qint64 size = fileSizeField(message);
    // A duplicate id is rejected before the offer is taken, so the running transfer and the unused
    // offer both stay.
    if (id.isEmpty() || m_transfers.count(id)) {
        fail(QString(), QStringLiteral("Gecersiz dosya baslatma"));
        return;
    }
    // Taking the offer consumes it, so a start that is rejected below cannot be retried under the
    // same id.
    const std::optional<AcceptedOffer> offer = m_takeAccepted(id);
    // size < 0 catches the -1 that fileSizeField returns for an impossible number. The size and
    // name must match the offer exactly, so a peer cannot start a larger file than the user
    // accepted.
    if (!offer || offer->name != name || offer->size != size || size < 0 ||
        size > m_maxFileSizeBytes() || int(m_transfers.size()) >= kMaxRunningTransfers) {
        fail(QString(), QStringLiteral("Gecersiz dosya baslatma"));
        return;
    }
    const QString shownName = sanitizeFileName(name);
    // A folder of only whitespace counts as none and falls back to the default folder; a non-blank
    // folder is used untrimmed.
    const QString blankFolder = offer->folder ? offer->folder->trimmed() : QString();
    const std::optional<QString> folder =
        blankFolder.isEmpty() ? m_defaultFolder() : std::optional(*offer->folder);
    const QString cannotSave = QStringLiteral("Dosya kaydedilemedi: ") + shownName;
    if (!folder || !QDir().mkpath(*folder)) {
        fail(QString(), cannotSave);
        return;
    }
    // Runs before this transfer's own part file exists and is held, so it can never remove that
    // file.
    removeAbandonedParts(*folder);
    // The part file's name is derived from a fresh UUID, cut to 16 characters, so concurrent
    // transfers in one folder get different part files.
    auto part = std::make_unique<QFile>(QDir(*folder).filePath(
        QStringLiteral(".kivo-%1.part").arg(QUuid::createUuid().toString(QUuid::Id128).left(16))));
    // A new name only, never one through a link; held so that a clean-up leaves it.
    if (!part->open(QIODevice::WriteOnly | QIODevice::NewOnly) || !platform::holdPartFile(*part)) {
        qCWarning(lcReceiver).noquote()
            << "[FileTransfer] cannot create" << part->fileName() << part->errorString();
        fail(QString(), cannotSave);
        return;
    }
    IncomingFileTransfer transfer;
    transfer.name = shownName;
    transfer.size = size;
    transfer.folder = *folder;
    transfer.part = std::move(part);
    transfer.lastHeard = m_clock.monotonicNow();
    m_transfers.emplace(id, std::move(transfer));
    watchSilence();
    if (m_callbacks.onProgress) {
        m_callbacks.onProgress(id, shownName, 0, size);
    }
}

void FileTransferReceiver::onFileChunk(const QJsonObject& message) {
    const QString id = wire::textOr(message, "id");
    const auto it = m_transfers.find(id);
    if (it == m_transfers.end()) {
        return;
    }
    const QString data = wire::textOr(message, "data");
    if (data.isEmpty()) {
        return;
    }
    IncomingFileTransfer& transfer = it->second;
    // Any message for a known id counts as activity, even one rejected just below.
    transfer.lastHeard = m_clock.monotonicNow();
    const QJsonValue index = message.value(QLatin1String("index"));
    // An out-of-order or missing index throws, and handleTransferMessage then fails this transfer
    // by its id.
    if (!index.isDouble() || index.toDouble() != double(transfer.nextIndex)) {
        throw MessageFormatError(QStringLiteral("parca sirasi bozuk (beklenen %1)")
                                     .arg(transfer.nextIndex)
                                     .toStdString());
    }
    // Padded, as RFC 4648 asks: a text whose length is no multiple of four was cut short.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        data.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Example: "QUJD" decodes to 3 bytes, while "QUI" (length 3) is rejected even though Qt could
    // decode it.
    if (!decoded || data.size() % 4 != 0) {
        throw MessageFormatError("bad base64");
    }
    const QByteArray& bytes = *decoded;
    // Checked before writing, so the part file never grows past the size accepted in the offer.
    if (transfer.received + bytes.size() > transfer.size) {
        fail(id, QStringLiteral("Dosya boyutu uyusmadi: ") + transfer.name);
        return;
    }
    if (transfer.part->write(bytes) != bytes.size()) {
        qCWarning(lcReceiver).noquote()
            << "[FileTransfer] write failed:" << transfer.part->errorString();
        fail(id, QStringLiteral("Dosya kaydedilemedi: ") + transfer.name);
        return;
    }
    transfer.received += bytes.size();
    ++transfer.nextIndex;
    if (m_callbacks.onProgress) {
        m_callbacks.onProgress(id, transfer.name, transfer.received, transfer.size);
    }
}

void FileTransferReceiver::onFileEnd(const QJsonObject& message) {
    const QString id = wire::textOr(message, "id");
    const auto it = m_transfers.find(id);
    if (it == m_transfers.end()) {
        return;
    }
    IncomingFileTransfer& transfer = it->second;
    // Copies are taken because fail and erase destroy the transfer these fields belong to.
    const QString name = transfer.name;
    const qint64 size = transfer.size;
    if (transfer.received != transfer.size) {
        fail(id, QStringLiteral("Dosya boyutu uyusmadi: ") + name);
        return;
    }
    QFile& part = *transfer.part;
    if (!part.flush() || part.error() != QFileDevice::NoError) {
        fail(id, QStringLiteral("Dosya kaydedilemedi: ") + name);
        return;
    }
    // A name is free only when no entry of any kind has it (a dangling link included), and
    // the move neither follows nor replaces what may appear there meanwhile: a taken name
    // moves on to the next number.
    const QDir folder(transfer.folder);
    std::optional<QString> saved;
    // Tries "name", then "name (1)" and so on: with "rapor.pdf" taken, the file is saved as "rapor
    // (1).pdf". The search stops after 10000 names.
    for (int number = 0; number < 10000 && !saved; ++number) {
        const QString target = folder.filePath(numberedFileName(name, number));
        if (platform::entryExists(target)) {
            continue;
        }
        const platform::MoveOutcome outcome = platform::moveWithoutReplacing(part, target);
        if (outcome == platform::MoveOutcome::moved) {
            saved = target;
        } else if (outcome == platform::MoveOutcome::failed) {
            break; // not a clash: the folder refuses the file
        } else if (!part.isOpen() &&
                   !(part.open(QIODevice::Append) && platform::holdPartFile(part))) {
            break;
        }
    }
    if (!saved) {
        fail(id, QStringLiteral("Dosya kaydedilemedi: ") + name);
        return;
    }
    // The part file has been moved to its final name by now, so the QFile is released without
    // removing anything.
    transfer.part.reset();
    m_transfers.erase(it);
    watchSilence();
    if (m_callbacks.onProgress) {
        // A last 100% progress report is sent before the received notice, since pieces alone never
        // report completion.
        m_callbacks.onProgress(id, name, size, size);
    }
    if (m_callbacks.onFileReceived) {
        m_callbacks.onFileReceived(id, name, *saved);
    }
}

} // namespace kivo
