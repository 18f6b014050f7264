#pragma once

#include "remote/FileTransferReceiver.h"
#include "remote/SessionDialogs.h"
#include "rtc/PeerConnection.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kivo {

class Clock;
class FileOfferWaiter;
class Timer;

// The texts and rules in which the host and the viewer differ; everything else of file
// transfer is the same on both sides.
struct FileTransferTexts {
    QString channelNotReady;
    QString fileUnreadable;
    QString peerClipboardSetPrefix; // "... panoya dosya aldi: "
    bool limitOnCopy = false;       // the file clipboard refuses a file over the limit
    bool quietPasteRequest = false; // a paste request shows nothing and waits 900 ms

    static FileTransferTexts viewer();
    static FileTransferTexts host();
};

// How much a sender keeps queued on the channel: it stops above `highWater` and goes on
// when the channel reports it has drained below `lowWater`.
struct FileFlowControl {
    quint64 highWater = 1024 * 1024;
    quint64 lowWater = 256 * 1024;
    // Pieces sent in one go before the event loop gets a turn, while the channel keeps up.
    int piecesPerTurn = 32;
};

// What a session controller gives its file transfer.
class FileTransferOwner {
public:
    virtual ~FileTransferOwner() = default;
    virtual bool isShown() const = 0;
    virtual void notice(NoticeKind kind, const QString& text) = 0;
    // The viewer's showTransferBanner / the host's setTransferProgress.
    virtual void showTransferBanner(std::optional<QString> text, std::optional<double> progress,
                                    bool isError, bool autoHide) = 0;
    // fileSendBusy or the peer's clipboard file changed.
    virtual void fileStateChanged() = 0;
    virtual qint64 maxFileSizeBytes() const = 0;
    // The N of "Dosya limiti asildi (<N> MB).".
    virtual qint64 fileLimitMegabytes() const = 0;
    virtual bool autoAcceptFiles() const = 0;
};

// What the user answered to an incoming offer.
struct FileOfferDecision {
    bool accepted = false;
    std::optional<QString> folder; // none: the default folder

    static FileOfferDecision refusal() { return {}; }
};

// A file on disk that is to be sent: read piece by piece, never held whole.
struct FileSource {
    QString path;
    QString name;
    qint64 size = 0;
    QDateTime modified;
};

// Files both ways over the "files" channel: offers and decisions, the pieces, the
// receiver, and the shareable file clipboard. One per session controller.
class FileTransfer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kChunkBytes = 14336;
    static constexpr std::chrono::milliseconds kOfferTimeout{15000};
    static constexpr std::chrono::milliseconds kPasteRequestGap{900};

    FileTransfer(FileTransferTexts texts, FileTransferOwner& owner, SessionDialogs& dialogs,
                 Clock& clock, QObject* parent = nullptr);
    ~FileTransfer() override;

    // The "files" channel arrived (viewer) or was made (host): a new receiver goes with it.
    void bindChannel(rtc::DataChannelPtr channel);
    // The teardown: the channel and every offer, transfer and clipboard file are forgotten;
    // a send still running fails.
    void reset();
    void setFlowControl(FileFlowControl flow) { m_flow = flow; }
    // Where received files go when the user picked no folder (tests).
    void setDefaultFolder(FileTransferReceiver::DefaultFolder folder);

    // ---- operations -----------------------------------------------------------------
    QCoro::Task<> sendPickedFile();
    QCoro::Task<> sendFileWithOffer(FileSource file);
    QCoro::Task<bool> offerFile(QString name, qint64 size, QString id);
    // Empty when every piece went out; else why the send broke off.
    QCoro::Task<std::optional<QString>>
    sendFileChunks(FileSource file, rtc::DataChannelPtr channel, QString name,
                   std::function<void(qint64 sent, qint64 size)> onProgress, QString id);
    void onFilesChannelMessage(const QString& text);
    void onFilesChannelBinary(const QByteArray& data);
    QCoro::Task<> onFileOffer(QJsonObject message);
    void onFileDecision(const QJsonObject& message);
    QCoro::Task<FileOfferDecision> askFileOffer(qint64 size, QString name);
    QCoro::Task<> copyFileToPeerClipboard();
    // True when a request went out (the viewer's rule; the host shows its warnings).
    bool requestPeerClipboardFile();
    QCoro::Task<> sendClipboardFile();

    void onFileReceived(const QString& id, const QString& name, const QString& path);
    void onReceiveProgress(const QString& id, const QString& name, qint64 received, qint64 size);
    void onTransferError(const QString& text);
    void onSendProgress(const QString& name, qint64 sent, qint64 size);

    static QString newTransferId();
    static QString kilobytes(qint64 size);

    // ---- state ------------------------------------------------------------------------
    bool fileSendBusy() const { return m_fileSendBusy; }
    bool channelOpen() const { return m_channel && m_channel->isOpen(); }
    const std::optional<QString>& peerClipboardFileName() const { return m_peerClipboardName; }
    qint64 peerClipboardFileSize() const { return m_peerClipboardSize; }
    const std::optional<FileSource>& ownClipboardFile() const { return m_ownClipboardFile; }
    int pendingOfferCount() const { return int(m_pendingOffers.size()); }
    int acceptedOfferCount() const { return int(m_acceptedOffers.size()); }
    FileTransferReceiver* receiver() const { return m_receiver.get(); }

Q_SIGNALS:
    // The teardown ran: sends and waits of the old channel stop.
    void aborted();

private:
    struct Offer {
        QString id;
        QString name;
        qint64 size = 0;
    };
    // The fields of a "file-offer"; a field of the wrong type or a size no file can have
    // throws `MessageFormatError`.
    static Offer readOffer(const QJsonObject& message);
    // "size": 0 when absent; a whole number of bytes, else `MessageFormatError`.
    static qint64 byteCount(const QJsonObject& message);

    QCoro::Task<> sendAndReport(FileSource file);
    std::optional<FileSource> openSource(const QString& path) const;
    bool sendMessage(const rtc::DataChannelPtr& channel, const QByteArray& text);
    void warnLimit();

    FileTransferTexts m_texts;
    FileTransferOwner& m_owner;
    SessionDialogs& m_dialogs;
    Clock& m_clock;
    FileFlowControl m_flow;
    FileTransferReceiver::DefaultFolder m_defaultFolder;

    rtc::DataChannelPtr m_channel;
    std::unique_ptr<FileTransferReceiver> m_receiver;
    // Counts teardowns: work that sees it change belongs to a session that is gone.
    quint64 m_generation = 0;
    bool m_fileSendBusy = false;
    std::map<QString, std::shared_ptr<FileOfferWaiter>> m_pendingOffers;
    std::map<QString, AcceptedOffer> m_acceptedOffers;
    size_t m_offersAsked = 0; // offers whose dialog is open
    std::optional<FileSource> m_ownClipboardFile;
    std::optional<QString> m_peerClipboardName;
    qint64 m_peerClipboardSize = 0;
    std::optional<std::chrono::milliseconds> m_lastPasteRequestAt;
    double m_lastShownProgress = -1;
    // The receive banner last drawn: which transfer, and how far.
    QString m_lastReceiveId;
    double m_lastReceiveProgress = -1;
};

} // namespace kivo
