#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kivo {

class Clock;
class Timer;

// The name a received file is saved under: path separators, reserved characters, control
// and invisible format characters become "_", trailing dots and spaces go, names Windows
// reserves for devices become "dosya.bin", and the result fits 200 bytes of UTF-8 with its
// extension kept. The file therefore always lies directly in the folder it is saved to.
QString sanitizeFileName(const QString& name);

// The "size" of a file message: 0 when absent or null, -1 for a number no file can have
// (negative, or past 2^53, where a double no longer counts bytes exactly), else the number
// cut to an integer. Another type throws `MessageFormatError`.
qint64 fileSizeField(const QJsonObject& message);

// "<name>" for 0, else "<name> (<number>)" with the number before the extension.
QString numberedFileName(const QString& name, int number);

// An offer this side accepted and whose data has not started yet.
struct AcceptedOffer {
    QString name; // as the peer sent it
    qint64 size = 0;
    std::optional<QString> folder; // none: the default folder
};

// One file whose pieces are arriving. The pieces go straight to a ".part" file in the
// target folder; the file gets its name only once every byte is there.
struct IncomingFileTransfer {
    QString name; // sanitised: what the user sees and the final file name
    qint64 size = 0;
    qint64 received = 0;
    qint64 nextIndex = 0;
    QString folder;
    std::unique_ptr<QFile> part;
    std::chrono::milliseconds lastHeard{0}; // monotonic: the start or the last piece
};

// Reads "fileStart", "fileChunk" and "fileEnd" on the "files" channel and writes the
// files. Only an offer this side accepted may start, once, with the accepted name and size;
// pieces must come in order. Whatever goes wrong ends only the transfer concerned and
// deletes its partial file. A transfer whose sender falls silent ends too, and a start
// clears the partial files that a receiver which was killed left in its folder.
class FileTransferReceiver {
public:
    // Each running transfer holds an open file: far more than a user starts at once, far
    // fewer than the descriptors a process has.
    static constexpr int kMaxRunningTransfers = 16;
    // Nothing from the sender for this long ends a transfer; a sender waits for its
    // channel to drain, which takes seconds, never a minute.
    static constexpr std::chrono::seconds kSilenceLimit{60};
    static constexpr std::chrono::seconds kSilenceCheck{5};

    struct Callbacks {
        // The file is complete under `path`.
        std::function<void(QString id, QString name, QString path)> onFileReceived;
        std::function<void(QString id, QString name, qint64 received, qint64 size)> onProgress;
        std::function<void(QString text)> onError;
    };
    // Hands out (and forgets) the accepted offer of an id; none when there is none.
    using TakeAcceptedOffer = std::function<std::optional<AcceptedOffer>(const QString& id)>;
    // The folder files go to when the user chose none; none when there is no such folder.
    using DefaultFolder = std::function<std::optional<QString>()>;

    FileTransferReceiver(Callbacks callbacks, TakeAcceptedOffer takeAccepted,
                         std::function<qint64()> maxFileSizeBytes, DefaultFolder defaultFolder,
                         Clock& clock);
    // Running transfers end; their partial files are deleted.
    ~FileTransferReceiver();
    FileTransferReceiver(const FileTransferReceiver&) = delete;
    FileTransferReceiver& operator=(const FileTransferReceiver&) = delete;

    void handleTransferMessage(const QString& text);
    void onFileStart(const QJsonObject& message);
    void onFileChunk(const QJsonObject& message);
    void onFileEnd(const QJsonObject& message);

    const std::map<QString, IncomingFileTransfer>& transfers() const { return m_transfers; }

    // "<downloads>/KivoTransfers", or none without a downloads folder.
    static std::optional<QString> defaultReceiveFolder();

private:
    void fail(const QString& id, const QString& text);
    void drop(const QString& id);
    void endSilentTransfers();
    void watchSilence();

    Callbacks m_callbacks;
    TakeAcceptedOffer m_takeAccepted;
    std::function<qint64()> m_maxFileSizeBytes;
    DefaultFolder m_defaultFolder;
    Clock& m_clock;
    std::unique_ptr<Timer> m_silenceTimer;
    std::map<QString, IncomingFileTransfer> m_transfers;
};

} // namespace kivo
