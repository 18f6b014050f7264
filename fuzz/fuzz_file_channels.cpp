// The "files" and "clipboard" channels of one side, fed by a peer that sends what it likes,
// beside a real peer that sends and receives whole files. Each line is one step: a JSON
// frame for the files channel, '#' and a frame for the clipboard channel, 'b' and a binary
// frame, or a letter for something a user or the clock does. Everything happens in a
// temporary folder that holds, beside the receive folder, a file outside it that a link in
// the folder points to, a dangling link and a folder under names a peer may send.
//
// After every step: nothing outside the receive folders changed, nothing that was there
// changed (links are not followed, entries not replaced), a file appears under its final
// name only in the step whose "fileEnd" completed it and holds exactly the bytes that
// arrived for it, a clipboard is written only in a mode that lets its side receive, and no
// error escapes to the top.

#include "FuzzSupport.h"

#include "FakeDataChannel.h"
#include "FileTree.h"
#include "ManualClock.h"
#include "SessionFakes.h"

#include "core/Async.h"
#include "remote/ClipboardSync.h"
#include "remote/FileTransfer.h"
#include "remote/FileTransferReceiver.h"

#include <QDir>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <map>
#include <optional>

using namespace kivo;
using namespace std::chrono_literals;

namespace {

bool uncaughtError = false;

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool isPartFile(const QString& name) {
    return name.startsWith(QLatin1String(".kivo-")) && name.endsWith(QLatin1String(".part"));
}

class CheckedClipboard final : public SystemClipboard {
public:
    explicit CheckedClipboard(std::function<bool()> mayReceive)
        : m_mayReceive(std::move(mayReceive)) {}
    QString text() override { return content; }
    bool setText(const QString& text) override {
        KIVO_FUZZ_CHECK(m_mayReceive());
        KIVO_FUZZ_CHECK(!text.isEmpty());
        content = text;
        return true;
    }
    QString content;

private:
    std::function<bool()> m_mayReceive;
};

// One side: its transfer with the test's owner and dialogs.
struct Side {
    Side(const FileTransferTexts& texts, test::ManualClock& clock, const QString& folder)
        : transfer(texts, owner, dialogs, clock) {
        transfer.setDefaultFolder([folder] { return std::optional<QString>(folder); });
    }
    test::FakeTransferOwner owner;
    test::FakeSessionDialogs dialogs;
    FileTransfer transfer;
};

// What arrived for a transfer the side under test runs.
struct Arrived {
    qint64 size = 0;
    QByteArray bytes;
};

struct Harness {
    QTemporaryDir root;
    QString in, sub, peerIn;
    test::ManualClock clock;
    Side local;
    Side peer;
    std::shared_ptr<test::FakeDataChannel> localFiles =
        std::make_shared<test::FakeDataChannel>(QStringLiteral("files"));
    std::shared_ptr<test::FakeDataChannel> peerFiles =
        std::make_shared<test::FakeDataChannel>(QStringLiteral("files"));
    std::shared_ptr<test::FakeDataChannel> localClipboardChannel =
        std::make_shared<test::FakeDataChannel>(QStringLiteral("clipboard"));
    int clipboardMode = 1; // an index into kModes
    std::shared_ptr<CheckedClipboard> clipboard;
    std::unique_ptr<ClipboardSync> clipboardSync;
    qsizetype deliveredToLocal = 0;
    qsizetype deliveredToPeer = 0;
    QList<QString> sources;
    QList<QByteArray> sourceBytes;

    std::map<QString, Arrived> arrived;
    // The bytes of each transfer that completed in this step.
    QList<QByteArray> completedNow;
    std::map<QString, QString> known;

    static constexpr ClipboardSyncMode kModes[] = {
        ClipboardSyncMode::disabled, ClipboardSyncMode::bidirectional,
        ClipboardSyncMode::hostToViewer, ClipboardSyncMode::viewerToHost};

    explicit Harness(bool localIsHost)
        : in(root.filePath("in")), sub(root.filePath("in/sub")), peerIn(root.filePath("peer-in")),
          local(localIsHost ? FileTransferTexts::host() : FileTransferTexts::viewer(), clock, in),
          peer(localIsHost ? FileTransferTexts::viewer() : FileTransferTexts::host(), clock,
               peerIn) {
        QDir().mkpath(sub);
        QDir().mkpath(peerIn);
        QDir().mkpath(root.filePath("outside"));
        QDir().mkpath(root.filePath("source"));
        QDir().mkpath(root.filePath("in/folder.txt"));
        write(root.filePath("outside/target.txt"), "outside");
        write(root.filePath("in/folder.txt/inside"), "inside");
        write(root.filePath("in/kept.txt"), "kept");
        QFile::link(QStringLiteral("../outside/target.txt"), root.filePath("in/link.txt"));
        QFile::link(QStringLiteral("../outside/new.txt"), root.filePath("in/dangling.txt"));
        // Empty, small, one whole piece and one byte more: base64 and JSON of the pieces is
        // most of a run's time, so no larger file.
        for (const qint64 size : {0, 3, 200, 14336, 14337}) {
            QByteArray bytes(size, Qt::Uninitialized);
            for (qint64 i = 0; i < size; ++i) {
                bytes[i] = char((i * 131 + size) & 0xff);
            }
            const QString path = root.filePath(QStringLiteral("source/%1.bin").arg(size));
            write(path, bytes);
            sources.append(path);
            sourceBytes.append(bytes);
        }
        known = test::fileTreeOf(root.path());

        localFiles->open();
        peerFiles->open();
        localClipboardChannel->open();
        local.transfer.bindChannel(localFiles);
        peer.transfer.bindChannel(peerFiles);
        peer.owner.autoAccept = true;
        clipboard = std::make_shared<CheckedClipboard>([this] { return mayReceiveClipboard(); });
        clipboardSync = std::make_unique<ClipboardSync>(
            clipboard, clock,
            [this] { return viewerCanSendClipboard(kModes[clipboardMode % std::size(kModes)]); },
            [this] { return mayReceiveClipboard(); });
        clipboardSync->bindChannel(localClipboardChannel);
        clipboardSync->startClipboardPolling();
    }

    bool mayReceiveClipboard() const {
        return viewerCanReceiveClipboard(kModes[clipboardMode % std::size(kModes)]);
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            fuzz::fail("cannot write a fixture", __FILE__, __LINE__);
        }
    }

    // A frame for the side under test, read alongside it: what arrived for each transfer it
    // runs, and which transfers its "fileEnd" completed.
    // A binary frame is read as strict UTF-8, or dropped.
    void toLocal(const QString& text, const std::optional<QByteArray>& binary = std::nullopt) {
        QString readable = text;
        if (binary) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            readable = decoder.decode(*binary);
            if (decoder.hasError()) {
                readable.clear();
            }
        }
        const QJsonObject message = QJsonDocument::fromJson(readable.toUtf8()).object();
        const QString type = message.value(QLatin1String("type")).toString();
        const QJsonValue idValue = message.value(QLatin1String("id"));
        const QString id = idValue.toString();
        FileTransferReceiver* receiver = local.transfer.receiver();
        const bool runningBefore =
            idValue.isString() && receiver && receiver->transfers().count(id);
        const qint64 receivedBefore =
            runningBefore ? receiver->transfers().at(id).received : qint64(-1);
        if (binary) {
            Q_EMIT localFiles->binaryReceived(*binary);
        } else {
            localFiles->receive(text);
        }
        receiver = local.transfer.receiver();
        const bool runningAfter = idValue.isString() && receiver && receiver->transfers().count(id);
        if (type == QLatin1String("fileStart") && !runningBefore && runningAfter) {
            arrived[id] = Arrived{receiver->transfers().at(id).size, {}};
        } else if (type == QLatin1String("fileChunk") && runningBefore && arrived.count(id)) {
            arrived[id].bytes +=
                QByteArray::fromBase64(message.value(QLatin1String("data")).toString().toLatin1());
            if (runningAfter) {
                KIVO_FUZZ_CHECK(receiver->transfers().at(id).received == arrived[id].bytes.size());
            }
        } else if (type == QLatin1String("fileEnd") && runningBefore && arrived.count(id)) {
            if (receivedBefore == arrived[id].size) {
                completedNow.append(arrived[id].bytes);
            }
            arrived.erase(id);
        }
    }

    // Hands every frame each side sent to the other until neither sends more.
    void pump() {
        for (int round = 0; round < 64; ++round) {
            fuzz::settle();
            bool moved = false;
            while (deliveredToPeer < localFiles->sentTexts.size()) {
                peerFiles->receive(QString::fromUtf8(localFiles->sentTexts[deliveredToPeer++]));
                moved = true;
            }
            while (deliveredToLocal < peerFiles->sentTexts.size()) {
                toLocal(QString::fromUtf8(peerFiles->sentTexts[deliveredToLocal++]));
                moved = true;
            }
            if (!moved) {
                break;
            }
        }
    }

    static unsigned byteAt(const QByteArray& line, qsizetype at) {
        return line.size() > at ? static_cast<unsigned char>(line[at]) : 0;
    }

    QString sendName(unsigned which) const {
        static const char* const names[] = {
            "a.txt",     "link.txt", "dangling.txt", "folder.txt", "kept.txt",  "../outside/x",
            "..\\..\\x", "..",       "CON.txt",      "a/b",        "sub/c.txt", ""};
        return QString::fromUtf8(names[which % std::size(names)]);
    }

    FileSource source(unsigned which, const QString& name) const {
        const qsizetype index = qsizetype(which % unsigned(sources.size()));
        return FileSource{sources[index], name, sourceBytes[index].size(), {}};
    }

    void step(const QByteArray& line) {
        completedNow.clear();
        switch (line.front()) {
        case '{':
            toLocal(QString::fromUtf8(line));
            break;
        case '#':
            localClipboardChannel->receive(QString::fromUtf8(line.mid(1)));
            break;
        case 'b':
            toLocal(QString(), line.mid(1));
            break;
        case 'c':
            Q_EMIT localClipboardChannel->binaryReceived(line.mid(1));
            break;
        case 'S': { // the peer sends a file
            const FileSource file = source(byteAt(line, 1), sendName(byteAt(line, 2)));
            startTask([this, file]() -> QCoro::Task<> {
                co_await peer.transfer.sendFileWithOffer(file);
            });
            break;
        }
        case 'A': { // this side sends a file
            const FileSource file = source(byteAt(line, 1), sendName(byteAt(line, 2)));
            startTask([this, file]() -> QCoro::Task<> {
                co_await local.transfer.sendFileWithOffer(file);
            });
            break;
        }
        case 'C': // the peer puts a file on its file clipboard
            peer.dialogs.pickFileAnswer = sources[qsizetype(byteAt(line, 1) % sources.size())];
            startTask(
                [this]() -> QCoro::Task<> { co_await peer.transfer.copyFileToPeerClipboard(); });
            break;
        case 'P':
            local.transfer.requestPeerClipboardFile();
            break;
        case 'u':
            local.owner.autoAccept = !local.owner.autoAccept;
            break;
        case 'd': { // how this side's user answers offers
            const unsigned answer = byteAt(line, 1);
            local.dialogs.offerAnswer = (answer & 1) != 0;
            local.dialogs.pickFolderAnswer = (answer & 2) ? std::optional(sub) : std::nullopt;
            break;
        }
        case 'l':
            local.owner.maxBytes = qint64(byteAt(line, 1)) * 256;
            break;
        case 'm':
            clipboardMode = int(byteAt(line, 1));
            break;
        case 'x': // text copied on this side
            clipboard->content = QString::fromUtf8(line.mid(1));
            break;
        case 't':
            clock.advance(20s);
            break;
        case 'T':
            clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(
                FileTransferReceiver::kSilenceLimit + FileTransferReceiver::kSilenceCheck));
            break;
        case 'k': // this side's session ends and a new one binds the channel
            local.transfer.reset();
            local.transfer.bindChannel(localFiles);
            arrived.clear();
            break;
        default:
            break;
        }
        pump();
        checkTree();
    }

    void checkTree() {
        KIVO_FUZZ_CHECK(!uncaughtError);
        const std::map<QString, QString> now = test::fileTreeOf(root.path());
        for (const auto& [path, entry] : known) {
            const auto it = now.find(path);
            KIVO_FUZZ_CHECK(it != now.end());
            KIVO_FUZZ_CHECK(it->second == entry);
        }
        int parts = 0;
        for (const auto& [path, entry] : now) {
            if (known.count(path)) {
                continue;
            }
            const QFileInfo info(root.filePath(path));
            const QString folder = info.absolutePath();
            const bool intoLocal = folder == in || folder == sub;
            // Only plain files, and only directly in a receive folder.
            KIVO_FUZZ_CHECK(entry.startsWith(QLatin1String("file ")));
            KIVO_FUZZ_CHECK(intoLocal || folder == peerIn);
            if (isPartFile(info.fileName())) {
                parts += intoLocal ? 1 : 0;
                continue;
            }
            const QByteArray bytes = contentsOf(info.filePath());
            if (intoLocal) {
                // Under its name only once its end arrived, with exactly what arrived.
                KIVO_FUZZ_CHECK(completedNow.removeOne(bytes));
            } else {
                KIVO_FUZZ_CHECK(sourceBytes.contains(bytes));
            }
            known[path] = entry;
        }
        KIVO_FUZZ_CHECK(parts <= FileTransferReceiver::kMaxRunningTransfers);
    }

    void finish() {
        local.transfer.reset();
        peer.transfer.reset();
        // Offers still waiting for a decision time out, so their senders end.
        clock.advance(FileTransfer::kOfferTimeout + 1s);
        clipboardSync->stopClipboardPolling();
        fuzz::settle();
        checkTree();
        // The session's end takes every partial file with it.
        for (const auto& [path, entry] : test::fileTreeOf(root.path())) {
            KIVO_FUZZ_CHECK(!isPartFile(QFileInfo(path).fileName()));
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    setUncaughtErrorHandler([](std::exception_ptr) { uncaughtError = true; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    uncaughtError = false;
    // The first byte says which side is under test.
    Harness h(size > 0 && (data[0] & 1));
    int steps = 0;
    for (const QByteArray& line : fuzz::messagesOf(data, size)) {
        if (++steps > 200) {
            break;
        }
        h.step(line);
    }
    h.finish();
    return 0;
}
