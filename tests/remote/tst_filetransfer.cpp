/*
 * Tests file transfer between the viewer and host sides of a session: sending in both directions,
 * the offer and decision handshake with its 15 s time-out and size limits, and how the receiver
 * handles malformed or hostile peer messages. It also covers name sanitizing and clash naming,
 * sender flow control, the file clipboard and teardown. Most tests build a Pair, which joins two
 * FileTransfer objects through two LinkedChannel ends that deliver each message on a later event
 * loop pass. A ManualClock drives time, so time-outs fire only when a test advances it.
 * Single-side tests push raw text through a FakeDataChannel instead. Results are read from the
 * fake owner's notices and banners, the fake dialogs' records and SHA-256 hashes of files on disk.
 */
#include "FakeDataChannel.h"
#include "FileTree.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "SessionFakes.h"

#include "core/Async.h"
#include "remote/FileTransfer.h"
#include "remote/FileTransferReceiver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace kivo;
using namespace kivo::test;
using namespace std::chrono_literals;

namespace {

// One end of an in-memory channel pair: what one end sends arrives at the other from the
// event loop, like a real channel's message.
class LinkedChannel final : public rtc::DataChannel {
    Q_OBJECT
public:
    // The label is kept only so label() can return it; both ends of a Pair are labelled "files".
    explicit LinkedChannel(QString label) : m_label(std::move(label)) {}
    QString label() const override { return m_label; }
    rtc::DataChannelState state() const override { return m_state; }
    // Returns false without recording anything unless this end is Open and still has a peer, so a
    // test can clear `peer` to make one side's messages vanish while the other side keeps talking.
    bool sendText(const QByteArray& utf8) override {
        if (m_state != rtc::DataChannelState::Open || !peer) {
            return false;
        }
        // The count, type and raw text are recorded before delivery, so a test can tell what went
        // out even when the receiving end drops it.
        ++sentCount;
        // A text that is not a JSON object records an empty type.
        sentTypes.append(QJsonDocument::fromJson(utf8).object().value("type").toString());
        sentTexts.append(utf8);
        // A guarded pointer is captured instead of `this->peer`, so a peer destroyed before the
        // queued call runs is skipped rather than used.
        QPointer<LinkedChannel> target = peer;
        // Delivery is queued, never direct: the receiving side only reacts after the event loop
        // turns, which is why tests wait with QTRY_ or qWait after a send.
        QMetaObject::invokeMethod(
            target,
            [target, text = QString::fromUtf8(utf8)] {
                // Also rechecks that the target is still Open at delivery time, so a message
                // queued just before close() is dropped.
                if (target && target->m_state == rtc::DataChannelState::Open) {
                    Q_EMIT target->textReceived(text);
                }
            },
            Qt::QueuedConnection);
        return true;
    }
    // Binary frames are never carried between linked ends; every message in these tests is text.
    bool sendBinary(const QByteArray&) override { return false; }
    // Tests set `buffered` directly to make the sender's flow control see a backlog that never
    // drains by itself.
    quint64 bufferedAmount() const override { return buffered; }
    // The threshold is ignored, and this class never emits bufferedAmountLow on its own; a test
    // that wants the sender to resume must emit it.
    void setBufferedAmountLowThreshold(quint64) override {}
    // closed() is emitted once, on the first call; after that sendText refuses and queued
    // deliveries to this end are dropped.
    void close() override {
        if (m_state != rtc::DataChannelState::Closed) {
            m_state = rtc::DataChannelState::Closed;
            Q_EMIT closed();
        }
    }
    // Opening emits nothing; an end starts out Connecting, so sendText refuses until the test
    // calls open().
    void open() { m_state = rtc::DataChannelState::Open; }

    // A QPointer, so it clears itself if the other end is destroyed; Pair sets it from the other
    // end's shared pointer.
    QPointer<LinkedChannel> peer;
    int sentCount = 0;
    QStringList sentTypes;
    QList<QByteArray> sentTexts;
    quint64 buffered = 0;

private:
    QString m_label;
    // Starts in Connecting, not Open, so an unopened end behaves like a channel that is still
    // connecting.
    rtc::DataChannelState m_state = rtc::DataChannelState::Connecting;
};

// Returns the lowercase hex digest, or an empty array when the file cannot be opened. A missing
// file therefore never matches a real file, even an empty one: a zero-byte file still hashes to a
// 64-character digest.
QByteArray sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Any failure stops the whole run through qFatal instead of letting a test go on with a missing or
// short source file; the path is returned so callers can pass the result straight on.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// Fresh random content for each call, so a transfer that dropped, doubled or reordered a piece
// yields a different hash; a size of 0 gives an empty array.
QByteArray randomBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

// Lists only the top level of `folder`. Hidden entries are included because partial file names can
// start with a dot, as the ".kivo-" names in abandonedPartFilesGoAtTheNextStart do.
QStringList partFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

// One side: its transfer, owner, dialogs and receive folder.
struct Side {
    // `owner` and `dialogs` are declared before `transfer`, so they already exist when the
    // transfer is given references to them, and they outlive it on destruction. The default-folder
    // callback returns the folder path whether or not it exists yet.
    Side(const FileTransferTexts& texts, ManualClock& clock, const QString& folder)
        : transfer(texts, owner, dialogs, clock), folder(folder) {
        transfer.setDefaultFolder([folder] { return std::optional<QString>(folder); });
    }
    FakeTransferOwner owner;
    FakeSessionDialogs dialogs;
    FileTransfer transfer;
    QString folder;
};

// The two sides of a session linked by a "files" channel pair.
struct Pair {
    // The members are declared in the order dir, clock, viewer, host, so the temporary directory
    // and clock exist before the Sides use them in this initializer list. The receive folders are
    // only paths here and are not created.
    Pair()
        : viewer(FileTransferTexts::viewer(), clock, dir.filePath("viewer-in")),
          host(FileTransferTexts::host(), clock, dir.filePath("host-in")) {
        // Both ends carry the same "files" label, as the two ends of one real channel would.
        auto a = std::make_shared<LinkedChannel>(QStringLiteral("files"));
        auto b = std::make_shared<LinkedChannel>(QStringLiteral("files"));
        // The ends point at each other through raw pointers, while the shared pointers kept below
        // and handed to the transfers keep them alive.
        a->peer = b.get();
        b->peer = a.get();
        // Opened before binding, so each transfer is given a channel that can already send.
        a->open();
        b->open();
        viewerChannel = a;
        hostChannel = b;
        viewer.transfer.bindChannel(a);
        host.transfer.bindChannel(b);
        // Sources are written under "out", apart from both receive folders, so a received file can
        // never be confused with its source.
        QDir().mkpath(dir.filePath("out"));
    }
    // Writes `bytes` as "out/<name>" in the pair's temporary directory and returns that path, for
    // use as the file the picker hands back.
    QString source(const QString& name, const QByteArray& bytes) {
        return writeFile(dir.filePath("out/" + name), bytes);
    }

    QTemporaryDir dir;
    ManualClock clock;
    Side viewer;
    Side host;
    std::shared_ptr<LinkedChannel> viewerChannel;
    std::shared_ptr<LinkedChannel> hostChannel;
};

// Sends `path` from one side with the picker and waits for the sender to finish.
void sendPicked(Side& from, const QString& path) {
    // The fake picker answers with `path` and runTask blocks until the sender's task ends. The
    // receiver may still have queued messages to handle at that point, so callers check its
    // results with QTRY_.
    from.dialogs.pickFileAnswer = path;
    runTask(from.transfer.sendPickedFile());
}

// A pick-and-send the test does not wait for: `done` turns true when it has ended.
QCoro::Task<> startSendPicked(Side& from, const QString& path, bool& done) {
    // The caller must keep the returned task alive, as the tests do with `auto sending = ...`;
    // `done` is set only after sendPickedFile has returned, whether it succeeded or failed.
    from.dialogs.pickFileAnswer = path;
    co_await from.transfer.sendPickedFile();
    done = true;
}

// Compact form, matching the single-line JSON texts the tests compare against.
QString json(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The messages of a whole transfer as a peer sends them: offer, start, padded pieces, end.
QStringList transferOf(const QString& id, const QString& name, const QByteArray& bytes) {
    // The offer and the start carry the same id, name and size, as a cooperating peer would send
    // them.
    QStringList messages{
        json({{"type", "file-offer"}, {"id", id}, {"name", name}, {"size", bytes.size()}}),
        json({{"type", "fileStart"}, {"id", id}, {"name", name}, {"size", bytes.size()}})};
    // Pieces are numbered from 0 and cut at kChunkBytes; empty `bytes` produces no piece. Three
    // bytes give four messages: offer, start, one piece with index 0 holding their base64, and
    // end.
    for (qsizetype offset = 0, index = 0; offset < bytes.size();
         offset += FileTransfer::kChunkBytes, ++index) {
        messages.append(
            json({{"type", "fileChunk"},
                  {"id", id},
                  {"index", index},
                  {"data",
                   QString::fromLatin1(bytes.mid(offset, FileTransfer::kChunkBytes).toBase64())}}));
    }
    messages.append(json({{"type", "fileEnd"}, {"id", id}}));
    return messages;
}

// Errors that escape a task nobody awaits, counted for as long as it lives.
struct UncaughtErrors {
    // While this object lives, every error that escapes an unawaited task is stored as text in
    // `texts`, so a test can assert that none escaped; the destructor removes the handler again.
    UncaughtErrors() {
        setUncaughtErrorHandler(
            [this](std::exception_ptr error) { texts.append(describeException(error)); });
    }
    ~UncaughtErrors() { setUncaughtErrorHandler({}); }
    QStringList texts;
};

} // namespace

// Each private slot is one QTest test function; a slot with a _data partner runs once for each row
// that partner adds.
class TestFileTransfer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendsFilesBothWays_data();
    void sendsFilesBothWays();
    void progressRedrawsAreCoalesced();
    void refusalAndTimeOut();
    void limitBeforeAndAtTheOffer();
    void peerInputIsContained_data();
    void peerInputIsContained();
    void incomingTransfersAreBounded();
    void silentSenderEndsTheTransfer();
    void abandonedPartFilesGoAtTheNextStart();
    void receiverRejectsBadMessages_data();
    void receiverRejectsBadMessages();
    void saveFailureIsReported();
    void namesAreMadeSafe_data();
    void namesAreMadeSafe();
    void clashNeverReplaces();
    void flowControlHoldsAndResumes();
    void closedChannelFailsTheSend();
    void shortSourceFailsTheSend();
    void fileClipboard();
    void fileClipboardChangedFile();
    void teardownForgetsEverything();
};

// The sizes are 0 and 1, then 14335, 14336 and 14337, one byte either side of the 14336 the other
// tests use as a piece size, and 300000. pickFolder alternates with the size's parity, so across
// the sizes each direction saves into both a picked folder and the default one.
void TestFileTransfer::sendsFilesBothWays_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("fromViewer");
    QTest::addColumn<bool>("pickFolder");
    for (const qint64 size : {0LL, 1LL, 14335LL, 14336LL, 14337LL, 300000LL}) {
        QTest::addRow("viewer to host, %lld", size) << size << true << (size % 2 == 0);
        QTest::addRow("host to viewer, %lld", size) << size << false << (size % 2 == 1);
    }
}

// Sends one random file from `from` to `to` and checks the saved bytes, the absence of leftovers,
// each side's dialogs, banners and notices, and that all bookkeeping is empty afterwards.
void TestFileTransfer::sendsFilesBothWays() {
    QFETCH(qint64, size);
    QFETCH(bool, fromViewer);
    QFETCH(bool, pickFolder);
    Pair pair;
    Side& from = fromViewer ? pair.viewer : pair.host;
    Side& to = fromViewer ? pair.host : pair.viewer;
    const QString chosen = pair.dir.filePath("chosen");
    // An empty answer from the folder dialog makes the receiver fall back to its default folder,
    // as the choice of `folder` below expects.
    to.dialogs.pickFolderAnswer = pickFolder ? std::optional(chosen) : std::nullopt;
    const QString path = pair.source(QStringLiteral("data.bin"), randomBytes(size));

    sendPicked(from, path);

    const QString folder = pickFolder ? chosen : to.folder;
    const QString saved = QDir(folder).filePath("data.bin");
    // QTRY_ turns the event loop until the hashes match, because sendPicked returning does not
    // mean the receiver has handled the last queued message.
    QTRY_COMPARE(sha256Of(saved), sha256Of(path));
    QCOMPARE(QFileInfo(saved).size(), size);
    // No partial file may remain next to the saved one once it is complete.
    QVERIFY(partFiles(folder).isEmpty());
    QCOMPARE(to.dialogs.offers, (QList<QPair<QString, qint64>>{{"data.bin", size}}));
    // The folder dialog is shown once in every row, even when its answer is empty.
    QCOMPARE(to.dialogs.folderTitles, QStringList{"Kaydetme klasoru secin"});
    QCOMPARE(from.owner.bannerTexts(),
             (QStringList{"Gonderiliyor: data.bin", "Transfer tamamlandi: data.bin"}));
    QCOMPARE(from.owner.noticeTexts(), QStringList{"Gonderildi: data.bin"});
    // The sender's last banner shows full progress and hides itself.
    QCOMPARE(from.owner.banners.last().progress, std::optional(1.0));
    QVERIFY(from.owner.banners.last().autoHide);
    QCOMPARE(to.owner.bannerTexts(), (QStringList{"Aliniyor: data.bin", "Dosya alindi: data.bin"}));
    QCOMPARE(to.owner.noticeTexts(), QStringList{"Dosya alindi: " + saved});
    QVERIFY(!from.transfer.fileSendBusy());
    // After completion neither side keeps an outstanding offer.
    QCOMPARE(from.transfer.pendingOfferCount(), 0);
    QCOMPARE(to.transfer.acceptedOfferCount(), 0);
}

// 600 pieces of kChunkBytes each make one file; the sender's and receiver's progress banners are
// collected separately and each list is checked.
void TestFileTransfer::progressRedrawsAreCoalesced() {
    Pair pair;
    pair.viewer.owner.autoAccept = true;
    constexpr int kPieces = 600; // each under the redraw step
    const QString path = pair.source("big.bin", randomBytes(kPieces * FileTransfer::kChunkBytes));
    sendPicked(pair.host, path);
    QTRY_VERIFY(pair.viewer.owner.noticeTexts().contains(
        "Dosya alindi: " + QDir(pair.viewer.folder).filePath("big.bin")));
    for (Side* side : {&pair.host, &pair.viewer}) {
        QList<double> drawn;
        for (const BannerState& banner : side->owner.banners) {
            if (banner.text && (banner.text->startsWith("Aliniyor: ") ||
                                banner.text->startsWith("Gonderiliyor: "))) {
                // A progress banner without a value is recorded as -1, so it would fail the first
                // and last checks below.
                drawn.append(banner.progress.value_or(-1));
            }
        }
        // Fewer redraws than pieces, from the start to the very end.
        QVERIFY2(drawn.size() < kPieces * 2 / 3, qPrintable(QString::number(drawn.size())));
        QCOMPARE(drawn.first(), 0.0);
        QCOMPARE(drawn.last(), 1.0);
    }
}

void TestFileTransfer::refusalAndTimeOut() {
    Pair pair;
    const QString path = pair.source("a.txt", "abc");
    // Refused by the user.
    pair.host.dialogs.offerAnswer = false;
    // The host's dialog refuses the offer: the viewer gets the refusal notice and an error banner,
    // and the host never asks for a folder.
    sendPicked(pair.viewer, path);
    QCOMPARE(pair.viewer.owner.noticeTexts(),
             QStringList{"Karsi taraf dosya transferini reddetti."});
    QCOMPARE(pair.viewer.owner.bannerTexts(), QStringList{"Transfer reddedildi: a.txt"});
    QVERIFY(pair.viewer.owner.banners.last().isError);
    QVERIFY(pair.host.dialogs.folderTitles.isEmpty());
    QCOMPARE(pair.host.transfer.acceptedOfferCount(), 0);

    // No answer within 15 s, then a late acceptance: nothing starts.
    Pair quiet;
    // With no peer, the host's sendText returns false, so its decision never reaches the viewer
    // while the viewer's offer still reaches the host.
    quiet.hostChannel->peer = nullptr; // the decision never arrives...
    bool done = false;
    // The coroutine captures by reference; `sending` keeps its task alive for the rest of the
    // test.
    auto sendingBody = [&]() -> QCoro::Task<> {
        quiet.viewer.dialogs.pickFileAnswer = quiet.source("b.txt", "abc");
        co_await quiet.viewer.transfer.sendPickedFile();
        done = true;
    };
    auto sending = sendingBody();
    // Waiting for the host's offer dialog ensures the offer went out before the clock is moved.
    QTRY_COMPARE(quiet.host.dialogs.offers.size(), 1);
    // The manual clock only moves when advanced here: at 14999 ms the wait is still running, and
    // the next 1 ms reaches exactly 15 s, which ends it.
    quiet.clock.advance(14999ms);
    QVERIFY(!done);
    quiet.clock.advance(1ms);
    QTRY_VERIFY(done);
    // A time-out is reported to the user with the same text as a refusal.
    QCOMPARE(quiet.viewer.owner.noticeTexts(),
             QStringList{"Karsi taraf dosya transferini reddetti."});
    // ...until after the time-out: it changes nothing.
    QCOMPARE(quiet.viewer.transfer.pendingOfferCount(), 1); // kept after the time-out
    // Anything the viewer sends after this point would raise sentCount; the late acceptance must
    // send nothing.
    const int sentBefore = quiet.viewerChannel->sentCount;
    // The first text the viewer sent is its offer, which holds the id the late decision has to
    // name.
    const QString id = QJsonDocument::fromJson(quiet.viewerChannel->sentTexts.first())
                           .object()
                           .value("id")
                           .toString();
    // The decision is handed to the viewer directly, since the host's end cannot deliver it.
    quiet.viewer.transfer.onFilesChannelMessage(
        QStringLiteral(R"({"type":"file-decision","id":"%1","accepted":true})").arg(id));
    // Gives any queued work a chance to run before checking that nothing was sent.
    QTest::qWait(20);
    QCOMPARE(quiet.viewerChannel->sentCount, sentBefore);
    QCOMPARE(quiet.viewer.transfer.pendingOfferCount(), 0);
    QCOMPARE(quiet.viewer.owner.noticeTexts(),
             QStringList{"Karsi taraf dosya transferini reddetti."});

    // "accepted" as the text "true" is a refusal.
    Pair textual;
    // As above, the host's own reply cannot arrive, so only the hand-made decision reaches the
    // viewer.
    textual.hostChannel->peer = nullptr;
    bool accepted = true;
    auto offeringBody = [&]() -> QCoro::Task<> {
        // offerFile is called directly with a name, a size and an id; its result is whether the
        // offer was accepted.
        accepted = co_await textual.viewer.transfer.offerFile("c.txt", 3, "id-1");
        done = false;
    };
    auto offering = offeringBody();
    // "accepted" holds the text "true" rather than the JSON value true; the checks below show it
    // is taken as a refusal and the offer is removed.
    textual.viewer.transfer.onFilesChannelMessage(
        QStringLiteral(R"({"type":"file-decision","id":"id-1","accepted":"true"})"));
    QTRY_VERIFY(!accepted);
    QCOMPARE(textual.viewer.transfer.pendingOfferCount(), 0);
}

void TestFileTransfer::limitBeforeAndAtTheOffer() {
    Pair pair;
    // maxBytes is the byte limit checked before sending, and limitMb only feeds the number shown
    // in the notice.
    pair.viewer.owner.maxBytes = 1000;
    pair.viewer.owner.limitMb = 7;
    pair.host.owner.maxBytes = 1000;
    // Exactly 1000 bytes against a 1000-byte limit on both sides still goes through.
    sendPicked(pair.viewer, pair.source("limit.bin", randomBytes(1000)));
    QTRY_COMPARE(sha256Of(QDir(pair.host.folder).filePath("limit.bin")),
                 sha256Of(pair.dir.filePath("out/limit.bin")));

    pair.viewer.owner.notices.clear();
    const int sent = pair.viewerChannel->sentCount;
    // One byte over the sender's limit stops the send before any offer goes out.
    sendPicked(pair.viewer, pair.source("over.bin", randomBytes(1001)));
    // The notice shows the 7 from limitMb, not a value worked out from maxBytes.
    QCOMPARE(pair.viewer.owner.noticeTexts(), QStringList{"Dosya limiti asildi (7 MB)."});
    QCOMPARE(pair.viewerChannel->sentCount, sent); // no offer went out

    // An offer over the receiver's own limit is refused without asking.
    pair.viewer.owner.maxBytes = 5000;
    // The viewer's limit now lets the 1001-byte file through, but the host's limit is still 1000.
    sendPicked(pair.viewer, pair.dir.filePath("out/over.bin"));
    // The single dialog entry is the one for limit.bin; the over-limit offer never reached the
    // host's dialog.
    QCOMPARE(pair.host.dialogs.offers.size(), 1);
    QCOMPARE(pair.host.owner.noticeTexts().last(),
             QStringLiteral("Dosya reddedildi: boyut limiti asildi."));
    QCOMPARE(pair.viewer.owner.noticeTexts().last(),
             QStringLiteral("Karsi taraf dosya transferini reddetti."));
}

// Whatever the peer sends on the "files" channel: nothing is written outside the receive
// folder, nothing there is replaced or followed, nothing escapes as an uncaught error, and
// the user sees the Part's text. The folder holds a link to a file outside, a dangling
// link to outside and a folder, each under a name a peer may send.
void TestFileTransfer::peerInputIsContained_data() {
    // Each row is run against one side with automatic acceptance, on a folder prepared with traps
    // by the test body.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("answers"); // decisions sent back
    QTest::addColumn<QString>("warning");     // the start of the one warning, or none
    QTest::addColumn<QStringList>("saved");   // new files in the folder: "name contents"
    QTest::addColumn<QString>("peerClipboard");

    // The acceptance the side sends back for id "t".
    const QString decisionTrue = R"({"type":"file-decision","id":"t","accepted":true})";
    // A complete three-byte transfer under id "t", sent under the given name.
    auto file = [](const QString& name) { return transferOf("t", name, "abc"); };
    const QStringList none;

    // Offers and decisions with fields of the wrong type or out of range: dropped unread.
    for (const char* offer : {R"({"type":"file-offer","id":5,"name":"a","size":1})",
                              R"({"type":"file-offer","id":"t","name":7,"size":1})",
                              R"({"type":"file-offer","id":"t","name":"a","size":"12"})",
                              R"({"type":"file-offer","id":"t","name":"a","size":-1})",
                              R"({"type":"file-offer","id":"t","name":"a","size":1e300})",
                              R"({"type":"file-offer","id":"t","name":"a","size":[1]})",
                              R"({"type":"file-offer","name":"a","size":1})",
                              R"({"type":"file-offer","id":"","name":"a","size":1})"}) {
        // Each malformed offer gets no decision, no warning and no saved file.
        QTest::newRow(offer) << QStringList{offer} << none << QString() << none << QString();
    }
    // An offer with an id but no size or name is still accepted.
    QTest::newRow("offer without size or name")
        << QStringList{R"({"type":"file-offer","id":"t"})"} << QStringList{decisionTrue}
        << QString() << none << QString();
    // A decision whose id is a number is ignored without a warning.
    QTest::newRow("decision with a numeric id")
        << QStringList{R"({"type":"file-decision","id":1,"accepted":true})"} << none << QString()
        << none << QString();
    // The file clipboard's announcement.
    for (const char* set : {R"({"type":"file-clipboard-set","name":"a","size":-5000})",
                            R"({"type":"file-clipboard-set","name":"a","size":1e300})",
                            R"({"type":"file-clipboard-set","name":"a","size":"1"})",
                            R"({"type":"file-clipboard-set","name":3,"size":1})"}) {
        // A clipboard announcement with a bad size or a non-text name leaves no peer clipboard
        // name.
        QTest::newRow(set) << QStringList{set} << none << QString() << none << QString();
    }
    // With no name the announcement still sets a clipboard name, the fallback "dosya.bin".
    QTest::newRow("clipboard file without size or name")
        << QStringList{R"({"type":"file-clipboard-set"})"} << none << QString() << none
        << "dosya.bin";
    // The announced name is sanitized like a received file name, its slash becoming an underscore.
    QTest::newRow("clipboard file with a path")
        << QStringList{R"({"type":"file-clipboard-set","name":"../x"})"} << none << QString()
        << none << ".._x";

    // Names: every one lands directly in the folder, under a name nothing else has.
    struct Name {
        // `tag` names the row, `sent` is the offered name and `saved` is the name expected on
        // disk.
        const char* tag;
        QString sent;
        QString saved;
    };
    // Path separators and NUL become underscores, and names that cannot be kept fall back to
    // "dosya.bin". 300 n's plus ".txt" are cut to 196 n's plus ".txt", 200 characters. A name
    // already taken by a link, a dangling link or a folder gets " (1)" instead of being followed
    // or replaced.
    const QList<Name> names = {
        {"slash", "a/b.txt", "a_b.txt"},
        {"backslash", "..\\..\\x.txt", ".._.._x.txt"},
        {"parent steps", "../../outside/target.txt", ".._.._outside_target.txt"},
        {"two dots", "..", "dosya.bin"},
        {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt"), "a_b.txt"},
        {"300 characters", QString(300, 'n') + ".txt", QString(196, 'n') + ".txt"},
        {"device name", "COM1.txt", "dosya.bin"},
        {"a link to a file outside", "link.txt", "link (1).txt"},
        {"a dangling link to outside", "dangling.txt", "dangling (1).txt"},
        {"a folder", "folder.txt", "folder (1).txt"},
    };
    // Every name row expects the acceptance back, no warning and one saved file holding "abc".
    for (const Name& name : names) {
        QTest::newRow(name.tag) << file(name.sent) << QStringList{decisionTrue} << QString()
                                << QStringList{name.saved + " abc"} << QString();
    }
    // Transfer messages with fields of the wrong type: the Part's message error.
    const QString offer = R"({"type":"file-offer","id":"t","name":"a.txt","size":3})";
    // The start matching the offer above, used by the piece rows.
    const QString start = R"({"type":"fileStart","id":"t","name":"a.txt","size":3})";
    // A start or end with a mistyped field, once the offer was accepted, yields one warning that
    // starts with the message-error text.
    QTest::newRow("start with a numeric id")
        << QStringList{offer, R"({"type":"fileStart","id":1,"size":3})"}
        << QStringList{decisionTrue} << "Dosya mesaji hatasi: " << none << QString();
    QTest::newRow("start with a numeric name")
        << QStringList{offer, R"({"type":"fileStart","id":"t","name":1,"size":3})"}
        << QStringList{decisionTrue} << "Dosya mesaji hatasi: " << none << QString();
    QTest::newRow("start with a text size")
        << QStringList{offer, R"({"type":"fileStart","id":"t","name":"a.txt","size":"3"})"}
        << QStringList{decisionTrue} << "Dosya mesaji hatasi: " << none << QString();
    // A size too large to be a byte count is refused as an invalid start rather than as a message
    // error.
    QTest::newRow("start with a huge size")
        << QStringList{offer, R"({"type":"fileStart","id":"t","name":"a.txt","size":1e300})"}
        << QStringList{decisionTrue} << "Gecersiz dosya baslatma" << none << QString();
    // Base64 without its padding is rejected.
    QTest::newRow("piece without padding")
        << QStringList{offer, start, R"({"type":"fileChunk","id":"t","index":0,"data":"YWI"})"}
        << QStringList{decisionTrue} << "Dosya mesaji hatasi: bad base64" << none << QString();
    // An index sent as text is treated as out of order.
    QTest::newRow("piece with a text index")
        << QStringList{offer, start, R"({"type":"fileChunk","id":"t","index":"0","data":"YWJj"})"}
        << QStringList{decisionTrue} << "Dosya mesaji hatasi: parca sirasi bozuk" << none
        << QString();
    QTest::newRow("piece with a numeric id")
        << QStringList{offer, start, R"({"type":"fileChunk","id":2,"index":0,"data":"YWJj"})"}
        << QStringList{decisionTrue} << "Dosya mesaji hatasi: " << none << QString();
    QTest::newRow("end with a numeric id")
        << QStringList{offer, start, R"({"type":"fileChunk","id":"t","index":0,"data":"YWJj"})",
                       R"({"type":"fileEnd","id":[1]})"}
        << QStringList{decisionTrue} << "Dosya mesaji hatasi: " << none << QString();
    QTest::newRow("type a number")
        << QStringList{offer, start, R"({"type":3,"id":"t"})"} << QStringList{decisionTrue}
        << "Dosya mesaji hatasi: " << none << QString();
}

// Feeds the row's messages into one side and checks that no error escaped, the decisions sent
// back, the single warning if any, the peer clipboard name, and that the directory tree changed
// only by the expected files.
void TestFileTransfer::peerInputIsContained() {
    QFETCH(QStringList, messages);
    QFETCH(QStringList, answers);
    QFETCH(QString, warning);
    QFETCH(QStringList, saved);
    QFETCH(QString, peerClipboard);
    // Declared first, so it is destroyed last and still counts errors raised while the side is
    // torn down.
    UncaughtErrors uncaught;
    ManualClock clock;
    // The receive folder "in" sits beside "outside", so a name that climbs out of "in" would land
    // where the checks can see it.
    QTemporaryDir dir;
    const QString folder = dir.filePath("in");
    QDir().mkpath(folder);
    QDir().mkpath(dir.filePath("outside"));
    writeFile(dir.filePath("outside/target.txt"), "outside");
    // The link and the dangling link both point outside "in", and "folder.txt" is a directory with
    // a file inside; received names that match them must go elsewhere.
    QVERIFY(QFile::link("../outside/target.txt", dir.filePath("in/link.txt")));
    QVERIFY(QFile::link("../outside/new.txt", dir.filePath("in/dangling.txt")));
    QDir().mkpath(dir.filePath("in/folder.txt"));
    writeFile(dir.filePath("in/folder.txt/inside"), "kept");
    // Snapshot of the whole temporary directory; with the received files removed, the tree
    // afterwards must match it exactly.
    const std::map<QString, QString> before = fileTreeOf(dir.path());

    Side side(FileTransferTexts::viewer(), clock, folder);
    side.owner.autoAccept = true;
    // A FakeDataChannel lets the test inject raw text with receive() and read back everything the
    // side sent.
    auto channel = std::make_shared<FakeDataChannel>(QStringLiteral("files"));
    channel->open();
    side.transfer.bindChannel(channel);
    // Events are processed after each message so the side has handled one before the next arrives.
    for (const QString& message : messages) {
        channel->receive(message);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();

    // No error may escape an unawaited task, whatever the peer sent.
    QCOMPARE(uncaught.texts, QStringList());
    QStringList sent;
    for (const QByteArray& text : channel->sentTexts) {
        sent.append(QString::fromUtf8(text));
    }
    QCOMPARE(sent, answers);
    QStringList warnings;
    for (const auto& [kind, text] : side.owner.notices) {
        if (kind == NoticeKind::warning) {
            warnings.append(text);
        }
    }
    // An empty expected warning means none at all; otherwise there is exactly one, and the last
    // banner shows that same text.
    if (warning.isEmpty()) {
        QCOMPARE(warnings, QStringList());
    } else {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(warning), qPrintable(warnings.first()));
        QCOMPARE(side.owner.banners.last().text, std::optional(warnings.first()));
    }
    QCOMPARE(side.transfer.peerClipboardFileName().value_or(QString()), peerClipboard);
    // This lists only the top level of the temporary directory, the parent of "in", so any partial
    // file there escaped the folder.
    for (const QString& part : partFiles(dir.path())) {
        QFAIL(qPrintable("a partial file outside the folder: " + part));
    }
    // The reset runs before the tree is compared, so a transfer left running removes its partial
    // file first.
    side.transfer.reset(); // a transfer still running goes with its partial file
    // Everything that was there is as it was, and only the received files were added.
    std::map<QString, QString> after = fileTreeOf(dir.path());
    for (const QString& entry : saved) {
        // The entry is split at its last space, so names holding spaces work: "link (1).txt abc"
        // gives the name "link (1).txt" and the contents "abc".
        const QString name = entry.section(' ', 0, -2);
        QFile file(QDir(folder).filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(file.readAll(), entry.section(' ', -1).toUtf8());
        // The tree maps a path relative to the temporary directory to "file " plus the file's
        // hash; each received file is checked and then removed from the map.
        QCOMPARE(after["in/" + name], "file " + sha256Of(file.fileName()));
        after.erase("in/" + name);
        // The completion notice naming the saved path is checked only for rows that save a single
        // file.
        if (saved.size() == 1) {
            QCOMPARE(side.owner.noticeTexts().last(), "Dosya alindi: " + file.fileName());
        }
    }
    // With the received files taken out, nothing was added, changed or removed.
    QVERIFY(after == before);
}

// Sends 200 offers, each followed at once by its start, and checks that only kMaxRunningTransfers
// run, each with one partial file, while the rest are refused and their starts rejected.
void TestFileTransfer::incomingTransfersAreBounded() {
    ManualClock clock;
    QTemporaryDir dir;
    Side side(FileTransferTexts::host(), clock, dir.path());
    side.owner.autoAccept = true;
    auto channel = std::make_shared<FakeDataChannel>(QStringLiteral("files"));
    channel->open();
    side.transfer.bindChannel(channel);
    // Each offer gets its own id from 0 to 199, all with the same name and a size of 3.
    constexpr int kOffers = 200;
    for (int i = 0; i < kOffers; ++i) {
        const QString id = QString::number(i);
        channel->receive(json({{"type", "file-offer"}, {"id", id}, {"name", "f"}, {"size", 3}}));
        // Processing events between offer and start lets the decision be made before the start
        // arrives.
        QCoreApplication::processEvents();
        channel->receive(json({{"type", "fileStart"}, {"id", id}, {"name", "f"}, {"size", 3}}));
    }
    QCoreApplication::processEvents();
    // The number of transfers running equals the bound, and so does the number of partial files.
    const int bound = FileTransferReceiver::kMaxRunningTransfers;
    QCOMPARE(int(side.transfer.receiver()->transfers().size()), bound);
    QCOMPARE(partFiles(dir.path()).size(), bound);
    int accepted = 0;
    for (const QByteArray& text : channel->sentTexts) {
        accepted += QJsonDocument::fromJson(text).object().value("accepted").toBool() ? 1 : 0;
    }
    // Every offer was answered: one decision per offer, and exactly `bound` of them accept.
    QCOMPARE(channel->sentTexts.size(), kOffers);
    QCOMPARE(accepted, bound);
    // Each start past the bound was refused with its own invalid-start notice.
    QCOMPARE(side.owner.noticeTexts().count("Gecersiz dosya baslatma"), kOffers - bound);
    // A real transfer still goes through once one of the running ones has ended.
    channel->receive(R"({"type":"fileChunk","id":"0","index":0,"data":"YWJj"})");
    // Completing transfer "0" with its three bytes frees a slot, so the later "real" transfer can
    // start.
    channel->receive(R"({"type":"fileEnd","id":"0"})");
    for (const QString& message : transferOf("real", "real.txt", "real")) {
        channel->receive(message);
        QCoreApplication::processEvents();
    }
    // The last notice names the saved "real.txt", so the new transfer completed after the slot was
    // freed.
    QCOMPARE(side.owner.noticeTexts().last(),
             "Dosya alindi: " + QDir(dir.path()).filePath("real.txt"));
}

void TestFileTransfer::silentSenderEndsTheTransfer() {
    Pair pair;
    pair.host.owner.autoAccept = true;
    // A limit of 50 with a backlog of 100 that never drains makes the sender stop after its first
    // piece and never resume.
    pair.viewer.transfer.setFlowControl({50, 0});
    pair.viewerChannel->buffered = 100; // the sender holds after its first piece, for good
    bool done = false;
    auto sending =
        startSendPicked(pair.viewer, pair.source("held.bin", randomBytes(4 * 14336)), done);
    // One partial file means the receiver has started and is waiting for pieces.
    QTRY_COMPARE(partFiles(pair.host.folder).size(), 1);
    QCOMPARE(pair.host.owner.bannerTexts().last(), QStringLiteral("Aliniyor: held.bin"));
    // Converted to milliseconds for the manual clock.
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(FileTransferReceiver::kSilenceLimit);
    // Ten seconds short of the silence limit the partial file is still there; the next 10 s reach
    // the limit.
    pair.clock.advance(limit - 10s);
    QCOMPARE(partFiles(pair.host.folder).size(), 1);
    // At the limit the receiver removes the partial file, reports a size mismatch as an error and
    // forgets the transfer.
    pair.clock.advance(10s);
    QCOMPARE(partFiles(pair.host.folder), QStringList());
    QCOMPARE(pair.host.owner.noticeTexts(), QStringList{"Dosya boyutu uyusmadi: held.bin"});
    QCOMPARE(pair.host.owner.bannerTexts().last(),
             QStringLiteral("Dosya boyutu uyusmadi: held.bin"));
    QVERIFY(pair.host.owner.banners.last().isError);
    QVERIFY(pair.host.transfer.receiver()->transfers().empty());
    // The held sender only ends once its own side is reset.
    pair.viewer.transfer.reset();
    QTRY_VERIFY(done);
}

// Checks that the start of a new receive clears a partial file left by an earlier run, while
// leaving alone the partial file of a transfer still running, a user's own ".part" file and a
// symlink with a partial-style name.
void TestFileTransfer::abandonedPartFilesGoAtTheNextStart() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("in");
    // A receiver that still runs holds its partial file...
    Pair running;
    // The running host saves into the shared folder, so its partial file sits beside the planted
    // ones.
    running.host.owner.autoAccept = true;
    running.host.transfer.setDefaultFolder([folder] { return std::optional<QString>(folder); });
    // As in silentSenderEndsTheTransfer, the sender holds after its first piece, so the transfer
    // stays running.
    running.viewer.transfer.setFlowControl({50, 0});
    running.viewerChannel->buffered = 100;
    bool done = false;
    auto slow =
        startSendPicked(running.viewer, running.source("slow.bin", randomBytes(3 * 14336)), done);
    QTRY_COMPARE(running.host.transfer.receiver()->transfers().size(), size_t(1));
    // The running partial file's path is read from the receiver's map of transfers.
    const QString runningPart =
        running.host.transfer.receiver()->transfers().begin()->second.part->fileName();
    // ...one that was killed left its own behind.
    writeFile(QDir(folder).filePath(".kivo-0123456789abcdef.part"), "left");
    // A ".part" file without the ".kivo-" prefix stands for a file of the user's and must survive.
    writeFile(QDir(folder).filePath("notes.part"), "the user's");
    // A symlink with a partial-style name must be left as a link and not be followed or removed.
    QVERIFY(QFile::link("../kept.txt", QDir(folder).filePath(".kivo-link.part")));

    // A second pair whose host receives into the same folder; its start is what clears the
    // leftover.
    Pair next;
    next.host.transfer.setDefaultFolder([folder] { return std::optional<QString>(folder); });
    sendPicked(next.viewer, next.source("a.txt", "abc"));
    QTRY_VERIFY(QFileInfo::exists(QDir(folder).filePath("a.txt")));
    // Only the plain leftover with the ".kivo-" prefix is gone.
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(".kivo-0123456789abcdef.part")));
    QVERIFY(QFileInfo::exists(runningPart));
    QVERIFY(QFileInfo::exists(QDir(folder).filePath("notes.part")));
    QVERIFY(QFileInfo(QDir(folder).filePath(".kivo-link.part")).isSymLink());
    running.viewer.transfer.reset();
    QTRY_VERIFY(done);
}

// Each bad message goes in while a good transfer runs; the good one still completes and
// nothing of the bad one is left.
void TestFileTransfer::receiverRejectsBadMessages_data() {
    // Each row adds messages that go in between the good transfer's first and second pieces.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("error");
    // The start for the accepted transfer "b", used by several rows.
    const QString start = R"({"type":"fileStart","id":"b","name":"b.txt","size":3})";
    // A piece for an id that was never offered is dropped without a warning.
    QTest::addRow("unknown id piece")
        << QStringList{R"({"type":"fileChunk","id":"zz","index":0,"data":"YWJj"})"} << QString();
    QTest::addRow("start never accepted")
        << QStringList{R"({"type":"fileStart","id":"zz","name":"b.txt","size":3})"}
        << "Gecersiz dosya baslatma";
    QTest::addRow("start with another name")
        << QStringList{R"({"type":"fileStart","id":"b","name":"c.exe","size":3})"}
        << "Gecersiz dosya baslatma";
    QTest::addRow("start with another size")
        << QStringList{R"({"type":"fileStart","id":"b","name":"b.txt","size":4000})"}
        << "Gecersiz dosya baslatma";
    // A second start for the running "g" is refused, and "g" still completes.
    QTest::addRow("start of the running id")
        << QStringList{R"({"type":"fileStart","id":"g","name":"good.bin","size":6})"}
        << "Gecersiz dosya baslatma";
    QTest::addRow("bad base64")
        << QStringList{start, R"({"type":"fileChunk","id":"b","index":0,"data":"!!!"})"}
        << "Dosya mesaji hatasi: bad base64";
    QTest::addRow("wrong index")
        << QStringList{start, R"({"type":"fileChunk","id":"b","index":1,"data":"YWJj"})"}
        << "Dosya mesaji hatasi: parca sirasi bozuk (beklenen 0)";
    QTest::addRow("missing index")
        << QStringList{start, R"({"type":"fileChunk","id":"b","data":"YWJj"})"}
        << "Dosya mesaji hatasi: parca sirasi bozuk (beklenen 0)";
    // After one piece, index 1 is expected next, and the warning names that expected index.
    QTest::addRow("piece sent twice")
        << QStringList{start, R"({"type":"fileChunk","id":"b","index":0,"data":"YQ=="})",
                       R"({"type":"fileChunk","id":"b","index":0,"data":"YQ=="})"}
        << "Dosya mesaji hatasi: parca sirasi bozuk (beklenen 1)";
    // Four bytes for a three-byte file overrun it and are reported as a size mismatch.
    QTest::addRow("overrun")
        << QStringList{start, R"({"type":"fileChunk","id":"b","index":0,"data":"YWJjZA=="})"}
        << "Dosya boyutu uyusmadi: b.txt";
    // One byte and then the end falls short of the three announced bytes.
    QTest::addRow("short end")
        << QStringList{start, R"({"type":"fileChunk","id":"b","index":0,"data":"YQ=="})",
                       R"({"type":"fileEnd","id":"b"})"}
        << "Dosya boyutu uyusmadi: b.txt";
    QTest::addRow("data not text")
        << QStringList{start, R"({"type":"fileChunk","id":"b","index":0,"data":5})"}
        << "Dosya mesaji hatasi: \"data\"";
    // Text that is not JSON gives a message-error warning.
    QTest::addRow("not JSON") << QStringList{"{nope"} << "Dosya mesaji hatasi: ";
    // A JSON array instead of an object is ignored silently.
    QTest::addRow("a list") << QStringList{"[1,2]"} << QString();
    // "b" completes and the repeated start is refused; this is the only row where "b.txt" is
    // saved.
    QTest::addRow("second start after the end")
        << QStringList{start, R"({"type":"fileChunk","id":"b","index":0,"data":"YWJj"})",
                       R"({"type":"fileEnd","id":"b"})", start}
        << "Gecersiz dosya baslatma";
}

// Offers "g" (six bytes) and "b" (three bytes), sends the first half of "g", the row's messages,
// then the rest of "g", and checks that "g" is intact and "b" left nothing behind.
void TestFileTransfer::receiverRejectsBadMessages() {
    QFETCH(QStringList, messages);
    QFETCH(QString, error);
    ManualClock clock;
    QTemporaryDir dir;
    Side side(FileTransferTexts::viewer(), clock, dir.path());
    side.owner.autoAccept = true;
    auto channel = std::make_shared<FakeDataChannel>(QStringLiteral("files"));
    channel->open();
    side.transfer.bindChannel(channel);
    // Each message is pushed in as if the peer had sent it.
    auto feed = [&](const QString& text) { channel->receive(text); };
    feed(R"({"type":"file-offer","id":"g","name":"good.bin","size":6})");
    feed(R"({"type":"file-offer","id":"b","name":"b.txt","size":3})");
    // Waits until both offers are accepted, so the starts below meet accepted offers.
    QTRY_COMPARE(side.transfer.acceptedOfferCount(), 2);
    // "g" is sent as two three-byte pieces, with the row's messages in between.
    feed(R"({"type":"fileStart","id":"g","name":"good.bin","size":6})");
    feed(R"({"type":"fileChunk","id":"g","index":0,"data":"MTIz"})");
    for (const QString& message : messages) {
        feed(message);
    }
    feed(R"({"type":"fileChunk","id":"g","index":1,"data":"NDU2"})");
    feed(R"({"type":"fileEnd","id":"g"})");
    // An invalid UTF-8 binary frame is dropped without a word.
    Q_EMIT channel->binaryReceived(QByteArray("\xff\xfe{", 3));

    // The good file holds all six bytes in order, whatever the row injected.
    QFile good(dir.filePath("good.bin"));
    QVERIFY(good.open(QIODevice::ReadOnly));
    QCOMPARE(good.readAll(), QByteArray("123456"));
    // No partial file is left from either transfer.
    QVERIFY(partFiles(dir.path()).isEmpty());
    QStringList warnings;
    for (const auto& [kind, text] : side.owner.notices) {
        if (kind == NoticeKind::warning) {
            warnings.append(text);
        }
    }
    if (error.isEmpty()) {
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('|')));
    } else {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(error), qPrintable(warnings.first()));
    }
    // Only the "second start after the end" row saves "b.txt"; every other row must leave it
    // absent.
    const bool completed = QByteArray(QTest::currentDataTag()) == "second start after the end";
    QCOMPARE(QFileInfo::exists(dir.filePath("b.txt")), completed);
    // Hidden entries are counted, so a leftover partial file would raise the count above 1, or
    // above 2 for the completing row.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), completed ? 2 : 1);
}

void TestFileTransfer::saveFailureIsReported() {
    Pair pair;
    // A plain file where the receive folder should be: the folder cannot be made.
    writeFile(pair.host.folder, "in the way");
    // The host's default folder path is taken by a regular file, so the receive folder cannot be
    // created.
    sendPicked(pair.viewer, pair.source("a.txt", "abc"));
    QTRY_COMPARE(pair.host.owner.noticeTexts(), QStringList{"Dosya kaydedilemedi: a.txt"});
    // The only banner is the failure, so no receiving banner was drawn before it.
    QCOMPARE(pair.host.owner.bannerTexts(), QStringList{"Dosya kaydedilemedi: a.txt"});
    QVERIFY(pair.host.owner.banners.last().isError);
    // Nothing was written, in the way or beside it, and the state is ready for the next one.
    QTest::qWait(20);
    // The file in the way was left as it was.
    QFile inTheWay(pair.host.folder);
    QVERIFY(inTheWay.open(QIODevice::ReadOnly));
    QCOMPARE(inTheWay.readAll(), QByteArray("in the way"));
    // The temporary directory holds only that file and "out"; nothing was created beside it.
    QCOMPARE(
        QDir(pair.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList{"host-in", "out"}));
    // No accepted offer or running transfer is left, so the next send below starts from a clean
    // state.
    QCOMPARE(pair.host.transfer.acceptedOfferCount(), 0);
    QVERIFY(pair.host.transfer.receiver()->transfers().empty());
    // With the obstacle removed, the next send saves normally.
    QFile::remove(pair.host.folder);
    sendPicked(pair.viewer, pair.source("b.txt", "def"));
    QTRY_COMPARE(pair.host.owner.noticeTexts().last(),
                 "Dosya alindi: " + QDir(pair.host.folder).filePath("b.txt"));

    // The name cannot be given at the end.
    Pair late;
    // The sender holds after its first piece, keeping the partial file open in the receive folder.
    late.host.owner.autoAccept = true;
    // Same held-sender setup: a limit of 50 with a backlog of 100 stops the sender after its first
    // piece.
    late.viewer.transfer.setFlowControl({50, 0});
    late.viewerChannel->buffered = 100; // holds after the first piece
    bool done = false;
    auto sending = startSendPicked(late.viewer, late.source("c.bin", randomBytes(2 * 14336)), done);
    QTRY_COMPARE(partFiles(late.host.folder).size(), 1);
    // The folder goes while the pieces arrive: the name cannot be given at the end.
    QVERIFY(QDir(late.host.folder).removeRecursively());
    // Clearing the backlog and emitting the low-water signal lets the held sender continue to the
    // end.
    late.viewerChannel->buffered = 0;
    Q_EMIT late.viewerChannel->bufferedAmountLow();
    QTRY_VERIFY(done);
    // The receiver cannot move the finished data into the removed folder and reports a save
    // failure.
    QTRY_COMPARE(late.host.owner.noticeTexts(), QStringList{"Dosya kaydedilemedi: c.bin"});
    // The removed folder is not created again.
    QVERIFY(!QFileInfo::exists(late.host.folder));
}

// Each row pairs a name as the peer sends it with the name sanitizeFileName must return.
void TestFileTransfer::namesAreMadeSafe_data() {
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("saved");
    QTest::addRow("parent steps") << "../../x"
                                  << ".._.._x";
    QTest::addRow("slash and colon") << "a/b:c.txt"
                                     << "a_b_c.txt";
    QTest::addRow("two dots") << ".."
                              << "dosya.bin";
    // An empty name falls back to "dosya.bin".
    QTest::addRow("empty") << ""
                           << "dosya.bin";
    // Reserved device names fall back to "dosya.bin", with or without an extension and in any
    // letter case.
    QTest::addRow("CON") << "CON"
                         << "dosya.bin";
    QTest::addRow("con.txt") << "con.txt"
                             << "dosya.bin";
    QTest::addRow("Lpt9.log") << "Lpt9.log"
                              << "dosya.bin";
    // A right-to-left override character is replaced with an underscore like other unsafe
    // characters.
    QTest::addRow("right-to-left override") << QString::fromUtf8("x\u202Etxt.exe") << "x_txt.exe";
    QTest::addRow("tab") << "tab\tname"
                         << "tab_name";
    // A trailing dot and space are stripped.
    QTest::addRow("trailing dot and space") << "name. "
                                            << "name";
    // DEL and the C1 control U+0085 both become underscores.
    QTest::addRow("DEL and C1") << QString::fromUtf8("a\x7f"
                                                     "b\u0085c")
                                << "a_b_c";
}

void TestFileTransfer::namesAreMadeSafe() {
    QFETCH(QString, sent);
    QFETCH(QString, saved);
    // The sanitizer is called directly, with no transfer involved.
    QCOMPARE(sanitizeFileName(sent), saved);
}

void TestFileTransfer::clashNeverReplaces() {
    // A long name keeps its extension within 200 bytes and is saved through the real path.
    const QString longName = QString(300, QChar(0x00E9)) + ".pdf";
    // 300 copies of é take 600 UTF-8 bytes plus ".pdf"; the result must fit in 200 bytes and keep
    // the extension.
    const QString safe = sanitizeFileName(longName);
    QVERIFY(safe.toUtf8().size() <= 200);
    QVERIFY(safe.endsWith(".pdf"));
    // The cut falls on a whole character, so the name still starts with é and holds no replacement
    // character.
    QVERIFY(safe.startsWith(QChar(0x00E9)) && !safe.contains(QChar::ReplacementCharacter));

    // The receive folder already holds "report.pdf" and "report (1).pdf" with their own contents.
    Pair pair;
    QDir().mkpath(pair.host.folder);
    // These two existing files must keep their contents after the next send.
    writeFile(QDir(pair.host.folder).filePath("report.pdf"), "first");
    writeFile(QDir(pair.host.folder).filePath("report (1).pdf"), "second");
    // The new "report.pdf" must go to the next free name, "report (2).pdf", leaving both existing
    // files as they were.
    sendPicked(pair.viewer, pair.source("report.pdf", "third"));
    // No disk takes a 600-byte name: the long name only travels in the offer.
    FileSource longFile{pair.source("long.txt", "long"), longName, 4, {}};
    // The file is read from "long.txt" on disk but offered under the long name, which the receiver
    // shortens.
    runTask(pair.viewer.transfer.sendFileWithOffer(longFile));
    auto read = [&](const QString& name) {
        QFile file(QDir(pair.host.folder).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    // QTRY_ waits for the long-named transfer, which ends last, before the other files are read.
    QTRY_COMPARE(read(safe), QByteArray("long"));
    QCOMPARE(read("report.pdf"), QByteArray("first"));
    QCOMPARE(read("report (1).pdf"), QByteArray("second"));
    QCOMPARE(read("report (2).pdf"), QByteArray("third"));
    QCOMPARE(read(safe), QByteArray("long"));
}

// Calls sendFileChunks directly on one side with a FakeDataChannel, so no offer is made, and
// checks that the sender waits while the backlog is high and resumes only when it has drained.
void TestFileTransfer::flowControlHoldsAndResumes() {
    ManualClock clock;
    QTemporaryDir dir;
    Side side(FileTransferTexts::viewer(), clock, dir.path());
    auto channel = std::make_shared<FakeDataChannel>(QStringLiteral("files"));
    channel->open();
    side.transfer.bindChannel(channel);
    // The second value, 10000, is passed to the channel as its low threshold, as the check on
    // `threshold` below shows.
    side.transfer.setFlowControl({40000, 10000});
    const QString path = writeFile(dir.filePath("big.bin"), randomBytes(10 * 14336));
    // 50000 is above the 40000 mark, so the sender stops after its first piece.
    channel->setBuffered(50000); // above the high-water mark and never draining by itself
    bool finished = false;
    std::optional<QString> failure;
    auto sendingBody = [&]() -> QCoro::Task<> {
        // Named first: g++ 12 destroys braced temporaries inside co_await twice.
        const FileSource file{path, "big.bin", 10 * 14336, {}};
        // A progress callback that does nothing, held in a named std::function before the
        // co_await.
        const std::function<void(qint64, qint64)> progress = [](qint64, qint64) {};
        // Returns no value on success and a failure text otherwise.
        failure = co_await side.transfer.sendFileChunks(file, channel, "big.bin", progress, "id-1");
        finished = true;
    };
    auto sending = sendingBody();
    // Gives the sender time to send as much as it will before the checks.
    QTest::qWait(20);
    // fileStart and the first piece, then it holds.
    QCOMPARE(channel->sentTexts.size(), 2);
    // The low threshold given above was handed to the channel.
    QCOMPARE(channel->threshold, quint64(10000));
    // Low-water signals while still above the mark do not release it, also two in one turn:
    // the second must not resume the wait that the first one ended.
    Q_EMIT channel->bufferedAmountLow();
    // The two low-water signals arrive while the backlog is still 50000; the count staying at 2
    // shows neither let the sender go on.
    Q_EMIT channel->bufferedAmountLow();
    QTest::qWait(20);
    QCOMPARE(channel->sentTexts.size(), 2);
    // Draining the backlog and signalling once lets the sender run to the end.
    channel->setBuffered(0);
    Q_EMIT channel->bufferedAmountLow();
    QTRY_VERIFY(finished);
    QCOMPARE(failure, std::nullopt);
    // 12 texts: fileStart, ten pieces of the 10 * 14336 bytes, and fileEnd.
    QCOMPARE(channel->sentTexts.size(), 12);
    QCOMPARE(QJsonDocument::fromJson(channel->sentTexts.last()).object().value("type").toString(),
             QStringLiteral("fileEnd"));
}

void TestFileTransfer::closedChannelFailsTheSend() {
    Pair pair;
    // The sender holds after its first piece and nothing drains the backlog.
    pair.viewer.transfer.setFlowControl({50, 0});
    pair.viewerChannel->buffered = 100; // never drains
    pair.host.owner.autoAccept = true;
    const QString path = pair.source("stuck.bin", randomBytes(5 * 14336));
    bool done = false;
    auto sending = startSendPicked(pair.viewer, path, done);
    // The send counts as busy as soon as it starts, before the event loop has turned.
    QVERIFY(pair.viewer.transfer.fileSendBusy());
    // Waits until a piece has gone out, so the close below happens mid-send.
    QTRY_VERIFY(pair.viewerChannel->sentTypes.contains("fileChunk"));
    QVERIFY(!done);
    // close() emits closed, which ends the held send instead of leaving it waiting forever.
    pair.viewerChannel->close();
    QTRY_VERIFY(done);
    // The busy state clears and the failure is reported as both a notice and an error banner.
    QVERIFY(!pair.viewer.transfer.fileSendBusy());
    QCOMPARE(pair.viewer.owner.noticeTexts(), QStringList{"Gonderilemedi: Kanal acik degil"});
    QCOMPARE(pair.viewer.owner.banners.last().text,
             std::optional<QString>("Gonderilemedi: Kanal acik degil"));
    QVERIFY(pair.viewer.owner.banners.last().isError);
}

// Shrinks the source after its size was announced and checks that the sender fails with a
// short-read error, sends no end and leaves the receiver without a saved file.
void TestFileTransfer::shortSourceFailsTheSend() {
    Pair pair;
    pair.host.owner.autoAccept = true;
    // The host's automatic acceptance cannot reach the viewer, which leaves time to shrink the
    // file.
    pair.hostChannel->peer = nullptr; // the decision is handed over by the test
    const QString path = pair.source("short.bin", randomBytes(3 * 14336));
    bool done = false;
    auto sending = startSendPicked(pair.viewer, path, done);
    // One pending offer means the offer went out and the viewer is waiting for a decision.
    QTRY_COMPARE(pair.viewer.transfer.pendingOfferCount(), 1);
    // The size was taken when the file was picked; the file shrinks before it is read.
    QFile::resize(path, 14336);
    // The offer is the first text the viewer sent, and holds the id the decision must name.
    const QString id = QJsonDocument::fromJson(pair.viewerChannel->sentTexts.first())
                           .object()
                           .value("id")
                           .toString();
    // The link back to the viewer is restored, so the host's later messages are delivered again.
    pair.hostChannel->peer = pair.viewerChannel.get();
    // The acceptance is handed to the viewer directly, and its send starts reading the shrunken
    // file.
    pair.viewer.transfer.onFilesChannelMessage(
        QStringLiteral(R"({"type":"file-decision","id":"%1","accepted":true})").arg(id));
    QTRY_VERIFY(done);
    QVERIFY(!pair.viewer.transfer.fileSendBusy());
    const QString text = QStringLiteral("Gonderilemedi: Dosya beklenenden kisa okundu");
    QCOMPARE(pair.viewer.owner.noticeTexts(), QStringList{text});
    QCOMPARE(pair.viewer.owner.banners.last().text, std::optional(text));
    QVERIFY(pair.viewer.owner.banners.last().isError);
    // No end message goes out after a short read.
    QVERIFY(!pair.viewerChannel->sentTypes.contains("fileEnd"));
    // Gives queued messages time to reach the host before checking that no file was saved.
    QTest::qWait(20);
    QVERIFY(!QFileInfo::exists(QDir(pair.host.folder).filePath("short.bin")));
}

// Puts a host file on the viewer's clipboard list, checks the announcement on both sides, the
// spacing of paste requests, the size limit at paste time, a successful paste, and a request when
// nothing was announced.
void TestFileTransfer::fileClipboard() {
    Pair pair;
    // A 10-byte limit against the 28-byte file: the copy itself still succeeds, and the limit only
    // bites when the viewer asks to paste.
    pair.host.owner.maxBytes = 10;
    pair.host.owner.limitMb = 1;
    const QString path = pair.source("shared.txt", "shared text, longer than ten");
    pair.host.dialogs.pickFileAnswer = path;
    // The size shown is 28 bytes / 1024, about 0.027 KB, which prints as "0.0 KB".
    runTask(pair.host.transfer.copyFileToPeerClipboard());
    QCOMPARE(pair.host.owner.noticeTexts(), QStringList{"Dosya panoya alindi: shared.txt"});
    QCOMPARE(pair.host.owner.bannerTexts(),
             QStringList{"Dosya panoya alindi: shared.txt (0.0 KB)."});
    // The viewer learns the file's name through the announcement that crosses the channel.
    QTRY_COMPARE(pair.viewer.transfer.peerClipboardFileName(),
                 std::optional<QString>("shared.txt"));
    QCOMPARE(pair.viewer.owner.bannerTexts(),
             QStringList{"Host panoya dosya aldi: shared.txt (0.0 KB)"});

    // Two requests 500 ms apart send one message, 900 ms apart two.
    QVERIFY(pair.viewer.transfer.requestPeerClipboardFile());
    // 500 ms after a sent request, a new one is refused and sends nothing.
    pair.clock.advance(500ms);
    // This refusal does not restart the interval: the next request, 400 ms later, is 900 ms after
    // the sent one and goes out.
    QVERIFY(!pair.viewer.transfer.requestPeerClipboardFile());
    pair.clock.advance(400ms);
    QVERIFY(pair.viewer.transfer.requestPeerClipboardFile());
    QCOMPARE(pair.viewerChannel->sentTypes,
             (QStringList{"file-clipboard-paste-request", "file-clipboard-paste-request"}));
    QCOMPARE(pair.viewer.owner.bannerTexts().last(),
             QStringLiteral("Yapistirma istendi: shared.txt"));
    // The host's file is over its limit: the paste ends in its limit warning.
    QTRY_COMPARE(pair.host.owner.noticeTexts().count("Dosya limiti asildi (1 MB)."), 2);

    // With the limit raised to 1000 bytes, a paste request handed to the host directly delivers
    // the file to the viewer's folder.
    pair.host.owner.maxBytes = 1000;
    pair.host.transfer.onFilesChannelMessage(R"({"type":"file-clipboard-paste-request"})");
    QTRY_VERIFY(QFileInfo::exists(QDir(pair.viewer.folder).filePath("shared.txt")));

    // The host asks without an announced file.
    Pair quiet;
    // When nothing was announced, the host gets a notice saying so, while the viewer's request
    // fails without a notice.
    QVERIFY(!quiet.host.transfer.requestPeerClipboardFile());
    QCOMPARE(quiet.host.owner.noticeTexts(),
             QStringList{"Karsi tarafta panoya alinmis dosya yok."});
    QVERIFY(!quiet.viewer.transfer.requestPeerClipboardFile());
    QVERIFY(quiet.viewer.owner.notices.isEmpty());
}

// Announces a file, changes it and then deletes it, and checks that each paste request ends in a
// read failure on the announcing side and no offer is ever made.
void TestFileTransfer::fileClipboardChangedFile() {
    Pair pair;
    const QString path = pair.source("moving.txt", "v1");
    pair.viewer.dialogs.pickFileAnswer = path;
    // The viewer announces "moving.txt" holding "v1".
    runTask(pair.viewer.transfer.copyFileToPeerClipboard());
    QTRY_VERIFY(pair.host.transfer.peerClipboardFileName());
    // The file is rewritten with different contents and a different size after it was announced.
    writeFile(path, "version two");
    // The paste request for the changed file ends in the viewer's read failure notice.
    QVERIFY(pair.host.transfer.requestPeerClipboardFile());
    QTRY_VERIFY(pair.viewer.owner.noticeTexts().contains("Dosya okunamadi."));
    QFile::remove(path);
    // The return value is not checked here; the second read-failure notice below shows this
    // request was handled too.
    pair.host.transfer.requestPeerClipboardFile();
    QTRY_COMPARE(pair.viewer.owner.noticeTexts().count("Dosya okunamadi."), 2);
    // Neither failed paste led to an offer.
    QVERIFY(!pair.viewerChannel->sentTypes.contains("file-offer"));
}

// Resets the receiving side in the middle of a transfer and then the sending side, and checks that
// each reset drops its own part of the transfer.
void TestFileTransfer::teardownForgetsEverything() {
    Pair pair;
    pair.host.owner.autoAccept = true;
    pair.viewer.transfer.setFlowControl({50, 0});
    pair.viewerChannel->buffered = 100; // the sender holds after its first piece
    const QString path = pair.source("long.bin", randomBytes(6 * 14336));
    bool done = false;
    auto sending = startSendPicked(pair.viewer, path, done);
    QTRY_COMPARE(pair.host.transfer.receiver()->transfers().size(), size_t(1));
    // The receiving side's teardown drops the running transfer and its partial file.
    pair.host.transfer.reset();
    // The receiver's partial file is removed and its receiver object released.
    QVERIFY(partFiles(pair.host.folder).isEmpty());
    QCOMPARE(pair.host.transfer.receiver(), nullptr);
    // The sending side's teardown fails its send at once.
    pair.viewer.transfer.reset();
    // The sender's reset ends its held send, reported as a closed channel.
    QTRY_VERIFY(done);
    QCOMPARE(pair.viewer.owner.noticeTexts(), QStringList{"Gonderilemedi: Kanal acik degil"});
    // Nothing was saved under the file's name on the receiving side.
    QVERIFY(!QFileInfo::exists(QDir(pair.host.folder).filePath("long.bin")));
}

// Runs the tests with a QCoreApplication, so an event loop is available for the queued deliveries
// and QTRY_ waits without any GUI.
QTEST_GUILESS_MAIN(TestFileTransfer)
#include "tst_filetransfer.moc"
