// Files both ways over the real engine's "files" channel, through the devserver's relay:
// in one process, and with the host in e2e_host so a test can kill it mid-transfer.

#include "E2eSupport.h"

#include "DevServer.h"
#include "ManualClock.h"
#include "ServerProfile.h"

#include "core/AccessToken.h"
#include "core/Async.h"
#include "core/Preferences.h"
#include "remote/SessionTeardown.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kivo;
using namespace kivo::e2e;

namespace {

// Timeout in milliseconds for every wait in these tests; each poll gives up after 30 s.
constexpr int kLong = 30000;
// Used both for file sizes and for the 1 MB limit, so a kMiB file is reported as 1048576 bytes in
// the offer strings checked below.
constexpr qint64 kMiB = 1024 * 1024;

// Returns the hex SHA-256, or an empty array when the file cannot be opened. A destination that
// does not exist yet therefore stays unequal to an existing source, and a QTRY_COMPARE keeps
// polling until the contents match.
QByteArray sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Whole 32-bit words come from fillRange, and any tail bytes are filled one at a time. For 14337
// bytes, 3584 words cover bytes 0 to 14335 and the loop fills byte 14336. Size 0 fills nothing and
// writes an empty file. A failed open aborts the whole test process through qFatal.
QString writeRandom(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    // Starts at the first byte the words did not cover; runs 0 to 3 times.
    for (qint64 i = size / 4 * 4; i < size; ++i) {
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    }
    file.write(bytes);
    return path;
}

// Everything in a folder, hidden partial files included.
QStringList filesIn(const QString& folder) {
    // Returns names only, not paths; Hidden makes dot-named partial files show up too.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// For toasts whose text ends in a part the test does not pin down.
bool anyStartsWith(const QStringList& texts, const QString& prefix) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const QString& text) { return text.startsWith(prefix); });
}

// Every banner text a side showed, in order, without repeats.
class BannerLog {
public:
    // Ignores a side with no banner, and drops a text equal to the last one logged. A banner
    // repeated on every progress change is logged once, while a text that comes back after another
    // is logged again.
    void add(const std::optional<QString>& text) {
        if (text && (texts.isEmpty() || texts.last() != *text)) {
            texts.append(*text);
        }
    }
    // Read directly by the inOrder checks.
    QStringList texts;
};

// The host controller's banner comes from bannerText(), the viewer's from transferBanner().text.
// In both overloads the controller is the context object, so the connection ends when the
// controller is destroyed.
void logBanners(HostSide& host, BannerLog& log) {
    QObject::connect(&host.controller(), &HostSessionController::changed, &host.controller(),
                     [&host, &log] { log.add(host.controller().bannerText()); });
}

void logBanners(ViewerSide& viewer, BannerLog& log) {
    QObject::connect(&viewer.controller(), &ViewerSessionController::changed, &viewer.controller(),
                     [&viewer, &log] { log.add(viewer.controller().transferBanner().text); });
}

// Checks for a null channel before asking isOpen(), then polls up to kLong. Returns false on
// timeout so that callers can QVERIFY the result.
bool filesChannelOpen(ViewerSide& viewer) {
    return QTest::qWaitFor(
        [&] {
            return viewer.controller().filesChannel() &&
                   viewer.controller().filesChannel()->isOpen();
        },
        kLong);
}

// Waits for the host's peer first, then for the viewer's files channel to open.
void awaitFilesChannel(HostSide& host, ViewerSide& viewer) {
    QTRY_VERIFY_WITH_TIMEOUT(host.controller().peerConnected(), kLong);
    QVERIFY(filesChannelOpen(viewer));
}

// Kills `pid` from the viewer's progress report itself, as soon as its banner starting
// with `prefix` passes a quarter: three quarters of the file are still to come then.
void killPastAQuarter(ViewerSide& viewer, const QString& prefix, pid_t pid, bool& killed) {
    // The killed flag makes the SIGKILL happen once, although changed keeps firing. A banner with
    // no value counts as 0 progress. With a 64 MiB file, the kill lands once more than 16 MiB is
    // reported. SIGKILL gives the host no chance to end the transfer itself.
    QObject::connect(&viewer.controller(), &ViewerSessionController::changed, &viewer.controller(),
                     [&viewer, prefix, pid, &killed] {
                         const TransferBanner& banner = viewer.controller().transferBanner();
                         if (!killed && banner.text && banner.text->startsWith(prefix) &&
                             banner.value.value_or(0) > 0.25) {
                             killed = true;
                             ::kill(pid, SIGKILL);
                         }
                     });
}

// Fire-and-forget: the caller waits on the outcome through banners, toasts and fileSendBusy().
// `transfer` is captured by reference and must outlive the task.
void startSend(FileTransfer& transfer) {
    startTask([&transfer]() -> QCoro::Task<> { co_await transfer.sendPickedFile(); });
}

} // namespace

// All slots share one devserver profile and one temporary home. m_host is used only by the tests
// that put the host in its own process.
class TestE2eTransfer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void filesBothWays();
    void limitsRefusalAndTimeOut();
    void killedSenderLeavesNoFile();
    void killedReceiverFailsTheSend();

private:
    // Starts e2e_host and returns its code and password.
    QStringList startHostProcess();
    // Waits until the host process wrote `line` (or a line starting with it when `prefix`).
    bool awaitHostLine(const QString& line, bool prefix = false);

    // Created in initTestCase and released in cleanupTestCase; its server's baseUrl is passed to
    // e2e_host.
    std::unique_ptr<test::ServerProfile> m_profile;
    // Its Downloads/KivoTransfers folder is where a received file goes when the host's folder
    // picker is cancelled.
    QTemporaryDir m_home;
    QProcess m_host;
    // Every trimmed stdout line of the host process read so far. It is kept across awaitHostLine
    // calls so that a line read during an earlier wait still matches, and it is cleared in
    // cleanup.
    QStringList m_hostLines;
};

void TestE2eTransfer::initTestCase() {
    m_profile = std::make_unique<test::ServerProfile>();
    QVERIFY(m_profile->ok());
    loopbackEngine();
    // The downloads folder lies in a home of our own (after the engine read its registry).
    qputenv("HOME", m_home.path().toLocal8Bit());
    // The config directory moves into the temporary home as well.
    qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toLocal8Bit());
}

void TestE2eTransfer::cleanup() {
    // A test that failed before its host ended leaves the process running; it is killed and given
    // up to 5 s to exit.
    if (m_host.state() != QProcess::NotRunning) {
        m_host.kill();
        m_host.waitForFinished(5000);
    }
    // Without this, the next startHostProcess could match the previous test's SESSION line.
    m_hostLines.clear();
    // A viewer whose host went away is still closing its socket and peer connection when
    // its test ends; the next test, or the exit, must not cut that short.
    QTRY_COMPARE_WITH_TIMEOUT(runningSessionTeardownCount(), 0, kLong);
}

void TestE2eTransfer::cleanupTestCase() {
    m_profile.reset();
}

// Each poll drains every complete line that is waiting, then searches all lines seen so far, by
// exact match or by prefix. Returns false after kLong.
bool TestE2eTransfer::awaitHostLine(const QString& line, bool prefix) {
    return QTest::qWaitFor(
        [&] {
            while (m_host.canReadLine()) {
                m_hostLines.append(QString::fromUtf8(m_host.readLine()).trimmed());
            }
            return std::any_of(m_hostLines.begin(), m_hostLines.end(), [&](const QString& seen) {
                return prefix ? seen.startsWith(line) : seen == line;
            });
        },
        kLong);
}

// Stderr is forwarded to the test's own stderr, so readLine only sees stdout. Returns the words
// after "SESSION "; for example, "SESSION abc xyz" gives {"abc", "xyz"}. It returns an empty list
// when the start or the wait fails, which is why callers check for two entries.
QStringList TestE2eTransfer::startHostProcess() {
    m_host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_host.start(QStringLiteral(KIVO_E2E_HOST_PATH), {m_profile->server->baseUrl()});
    if (!m_host.waitForStarted(10000) || !awaitHostLine(QStringLiteral("SESSION "), true)) {
        return {};
    }
    for (const QString& line : m_hostLines) {
        if (line.startsWith(QLatin1String("SESSION "))) {
            // mid(1) drops the keyword itself.
            return line.split(QLatin1Char(' ')).mid(1);
        }
    }
    return {};
}

void TestE2eTransfer::filesBothWays() {
    QTemporaryDir dir;
    const QString hostIn = dir.filePath("host-in");
    const QString viewerIn = dir.filePath("viewer-in");
    const QString kivoTransfers = m_home.filePath("Downloads/KivoTransfers");
    HostSide host;
    host.openSession();
    ConnectionSettings settings = defaultConnectionSettings();
    // Only the viewer auto-accepts, so offer dialogs are counted on the host side alone.
    settings.autoAcceptFiles = true;
    ViewerSide viewer(host.code(), host.password(), false, settings);
    awaitFilesChannel(host, viewer);
    // The folder is looked up through this callback on every receive and always gives viewerIn.
    viewer.controller().fileTransfer().setDefaultFolder(
        [viewerIn] { return std::optional<QString>(viewerIn); });
    BannerLog hostBanners;
    BannerLog viewerBanners;
    logBanners(host, hostBanners);
    logBanners(viewer, viewerBanners);

    // Includes the empty file, a single byte, one byte either side of 14336, and a larger 5 MiB
    // file.
    const QList<qint64> sizes = {0, 1, 14335, 14336, 14337, 5 * kMiB};
    for (const qint64 size : sizes) {
        // Host to viewer through the picker; the viewer accepts on its own setting.
        const QString fromHost =
            writeRandom(dir.filePath(QStringLiteral("h%1.bin").arg(size)), size);
        const QString hostName = QFileInfo(fromHost).fileName();
        // The host's file picker returns this path when sendPickedFile asks for one.
        host.dialogs->file = fromHost;
        host.controller().sendPickedFile();
        const QString atViewer = QDir(viewerIn).filePath(hostName);
        QTRY_COMPARE_WITH_TIMEOUT(sha256Of(atViewer), sha256Of(fromHost), kLong);
        // The host's send must be finished before this round's reverse transfer and the next
        // round's send.
        QTRY_VERIFY_WITH_TIMEOUT(!host.controller().fileSendBusy(), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(host.notifier->messages.contains("Gonderildi: " + hostName),
                                 kLong);
        QVERIFY(viewer.toasts.contains("Dosya alindi: " + atViewer));

        // Viewer to host; the host's user is asked and picks a folder, or cancels the
        // picker for the one-byte file, which then goes to KivoTransfers.
        const QString fromViewer =
            writeRandom(dir.filePath(QStringLiteral("v%1.bin").arg(size)), size);
        const QString viewerName = QFileInfo(fromViewer).fileName();
        host.dialogs->folder = size == 1 ? std::nullopt : std::optional(hostIn);
        const FileSource source{fromViewer, viewerName, size, {}};
        // Blocks up to kLong until the viewer's offer and send have both completed.
        test::runTask(viewer.controller().fileTransfer().sendFileWithOffer(source),
                      std::chrono::milliseconds(kLong));
        const QString atHost = QDir(size == 1 ? kivoTransfers : hostIn).filePath(viewerName);
        QTRY_COMPARE_WITH_TIMEOUT(sha256Of(atHost), sha256Of(fromViewer), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(host.notifier->messages.contains("Dosya alindi: " + atHost),
                                 kLong);
        QVERIFY(viewer.toasts.contains("Gonderildi: " + viewerName));

        // The log keeps growing across rounds, but each round's names are unique to that round, so
        // these four texts can only come from the current round.
        QVERIFY(inOrder(hostBanners.texts,
                        {"Gonderiliyor: " + hostName, "Transfer tamamlandi: " + hostName,
                         "Aliniyor: " + viewerName, "Dosya alindi: " + viewerName}));
        QVERIFY(inOrder(viewerBanners.texts,
                        {"Aliniyor: " + hostName, "Dosya alindi: " + hostName,
                         "Gonderiliyor: " + viewerName, "Transfer tamamlandi: " + viewerName}));
    }
    // The viewer's settings auto-accept, but the host's user is asked every time.
    QCOMPARE(host.dialogs->offers.size(), sizes.size());
    // No partial file may remain in any destination once all rounds are done.
    for (const QString& folder : {hostIn, viewerIn, kivoTransfers}) {
        QVERIFY2(filesIn(folder).filter(".part").isEmpty(), qPrintable(folder));
    }
    // Each round puts exactly one file on the host side, five in hostIn and one in KivoTransfers.
    QCOMPARE(filesIn(hostIn).size() + filesIn(kivoTransfers).size(), sizes.size());
    QCOMPARE(filesIn(viewerIn).size(), sizes.size());
}

void TestE2eTransfer::limitsRefusalAndTimeOut() {
    QTemporaryDir dir;
    const QString hostIn = dir.filePath("host-in");
    const QString viewerIn = dir.filePath("viewer-in");
    test::ManualClock viewerClock;
    auto viewerDialogs = std::make_shared<AutoDialogs>();
    viewerDialogs->folder = viewerIn;
    HostSide host;
    host.dialogs->folder = hostIn;
    host.openSession();
    ConnectionSettings settings = defaultConnectionSettings();
    settings.maxFileSizeMb = 1;
    ViewerSide viewer(host.code(), host.password(), false, settings, viewerDialogs, &viewerClock);
    awaitFilesChannel(host, viewer);
    QTRY_COMPARE_WITH_TIMEOUT(host.controller().maxFileSizeBytes(), kMiB, kLong);
    FileTransfer& hostFiles = host.controller().fileTransfer();
    FileTransfer& viewerFiles = viewer.controller().fileTransfer();

    // A file of exactly the limit goes both ways, the receiver asking its user each time.
    host.dialogs->file = writeRandom(dir.filePath("host-limit.bin"), kMiB);
    host.controller().sendPickedFile();
    QTRY_COMPARE_WITH_TIMEOUT(sha256Of(QDir(viewerIn).filePath("host-limit.bin")),
                              sha256Of(*host.dialogs->file), kLong);
    viewerDialogs->file = writeRandom(dir.filePath("viewer-limit.bin"), kMiB);
    startSend(viewerFiles);
    QTRY_COMPARE_WITH_TIMEOUT(sha256Of(QDir(hostIn).filePath("viewer-limit.bin")),
                              sha256Of(*viewerDialogs->file), kLong);
    // Offers are recorded as "name:size"; each side's user was asked exactly once.
    QCOMPARE(viewerDialogs->offers, QStringList{"host-limit.bin:1048576"});
    QCOMPARE(host.dialogs->offers, QStringList{"viewer-limit.bin:1048576"});

    // One byte more is refused before any offer, on either side.
    QTRY_VERIFY_WITH_TIMEOUT(!host.controller().fileSendBusy() && !viewerFiles.fileSendBusy(),
                             kLong);
    // kMiB + 1 is 1048577 bytes, one over the limit; the sender's own check stops it, so no offer
    // is made.
    host.dialogs->file = writeRandom(dir.filePath("host-over.bin"), kMiB + 1);
    host.controller().sendPickedFile();
    QTRY_VERIFY_WITH_TIMEOUT(host.notifier->messages.contains("Dosya limiti asildi (1 MB)."),
                             kLong);
    viewerDialogs->file = writeRandom(dir.filePath("viewer-over.bin"), kMiB + 1);
    startSend(viewerFiles);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.toasts.contains("Dosya limiti asildi (1 MB)."), kLong);
    // A peer whose own check let it through meets the receiver's check at the offer.
    const bool accepted =
        test::runTask(hostFiles.offerFile("big.bin", kMiB + 1, FileTransfer::newTransferId()),
                      std::chrono::milliseconds(kLong));
    QVERIFY(!accepted);
    QVERIFY(viewer.toasts.contains("Dosya reddedildi: boyut limiti asildi."));
    QCOMPARE(viewerDialogs->offers.size(), 1);
    QCOMPARE(host.dialogs->offers.size(), 1);

    const QString refused = QStringLiteral("Karsi taraf dosya transferini reddetti.");
    // The host's user refuses.
    host.dialogs->acceptFiles = false;
    viewerDialogs->file = writeRandom(dir.filePath("no.bin"), 100);
    startSend(viewerFiles);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.toasts.count(refused) == 1, kLong);
    QCOMPARE(viewer.controller().transferBanner().text, "Transfer reddedildi: no.bin");
    QVERIFY(viewer.controller().transferBanner().isError);

    // "accepted" as the text "true" is a refusal.
    host.dialogs->holdOffers = true;
    QString offeredId;
    // Watches raw text on the host's files channel to learn the id of the viewer's offer. The
    // connection stays for the rest of the test.
    QObject::connect(host.controller().filesChannel(), &rtc::DataChannel::textReceived,
                     &host.controller(), [&offeredId](const QString& text) {
                         const QJsonObject message =
                             QJsonDocument::fromJson(text.toUtf8()).object();
                         if (message.value("type") == "file-offer") {
                             offeredId = message.value("id").toString();
                         }
                     });
    QTRY_VERIFY_WITH_TIMEOUT(!viewerFiles.fileSendBusy(), kLong);
    viewerDialogs->file = writeRandom(dir.filePath("text.bin"), 100);
    startSend(viewerFiles);
    QTRY_VERIFY_WITH_TIMEOUT(!offeredId.isEmpty(), kLong);
    // Sends a decision whose accepted field is the string "true" rather than a JSON boolean.
    QVERIFY(host.controller().filesChannel()->sendText(
        QStringLiteral(R"({"type":"file-decision","id":"%1","accepted":"true"})")
            .arg(offeredId)
            .toUtf8()));
    QTRY_VERIFY_WITH_TIMEOUT(viewer.toasts.count(refused) == 2, kLong);
    QCOMPARE(viewer.controller().transferBanner().text, "Transfer reddedildi: text.bin");
    host.dialogs->holdOffers = false;

    // No answer within 15 s on the viewer's clock is a refusal; the late "yes" changes
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!viewerFiles.fileSendBusy() && host.dialogs->offers.size() == 3,
                             kLong);
    host.dialogs->acceptFiles = true;
    host.dialogs->holdOffers = true;
    viewerDialogs->file = writeRandom(dir.filePath("late.bin"), 100);
    startSend(viewerFiles);
    QTRY_COMPARE_WITH_TIMEOUT(host.dialogs->offers.size(), 4, kLong);
    // The offer is still waiting for an answer when the clock is advanced.
    QCOMPARE(viewerFiles.pendingOfferCount(), 1);
    // Advances by exactly the offer timeout, which is enough to expire the pending offer.
    viewerClock.advance(FileTransfer::kOfferTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.toasts.count(refused) == 3, kLong);
    QCOMPARE(viewer.controller().transferBanner().text, "Transfer reddedildi: late.bin");
    QVERIFY(!viewerFiles.fileSendBusy());
    // Releasing the held offer lets the host's late yes go out. The pending count drops to 0 once
    // it is handled, and the banner and toasts stay as the timeout left them.
    host.dialogs->holdOffers = false;
    QTRY_COMPARE_WITH_TIMEOUT(viewerFiles.pendingOfferCount(), 0, kLong);
    QCOMPARE(viewer.controller().transferBanner().text, "Transfer reddedildi: late.bin");
    QVERIFY(!anyStartsWith(viewer.toasts, "Gonderildi: late.bin"));
    // Only the two files of exactly the limit arrived; every refused or timed-out file left
    // nothing behind.
    QCOMPARE(filesIn(hostIn), QStringList{"viewer-limit.bin"});
    QCOMPARE(filesIn(viewerIn), QStringList{"host-limit.bin"});
}

void TestE2eTransfer::killedSenderLeavesNoFile() {
    QTemporaryDir dir;
    const QString viewerIn = dir.filePath("viewer-in");
    // A file this big keeps the transfer running long enough for the kill to land part way
    // through.
    const QString big = writeRandom(dir.filePath("big.bin"), 64 * kMiB);
    const QStringList session = startHostProcess();
    QCOMPARE(session.size(), 2);
    ConnectionSettings settings = defaultConnectionSettings();
    settings.autoAcceptFiles = true;
    ViewerSide viewer(session.at(0), session.at(1), false, settings);
    QVERIFY(filesChannelOpen(viewer));
    viewer.controller().fileTransfer().setDefaultFolder(
        [viewerIn] { return std::optional<QString>(viewerIn); });

    bool killed = false;
    killPastAQuarter(viewer, "Aliniyor: ", pid_t(m_host.processId()), killed);
    // The host process reads commands from its stdin; "send <path>" makes it send that file.
    m_host.write(("send " + big + "\n").toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT(killed, kLong);
    // A partial file exists at the moment of the kill, so the cleanup checked below has something
    // to remove.
    QVERIFY(!filesIn(viewerIn).filter(".part").isEmpty());
    // The relay tells the viewer that the host went, and the teardown drops the receiver.
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().fileTransfer().receiver() == nullptr, kLong);
    // Once the receiver is gone, the partial file has been removed as well.
    QCOMPARE(filesIn(viewerIn), QStringList());
    QVERIFY(!anyStartsWith(viewer.toasts, "Dosya alindi"));
    // The teardown has closed the peer connection before the viewer goes.
    QTRY_COMPARE_WITH_TIMEOUT(rtc::gst::livePipelineCount(), 0, kLong);
}

void TestE2eTransfer::killedReceiverFailsTheSend() {
    QTemporaryDir dir;
    const QString hostIn = dir.filePath("host-in");
    const QString big = writeRandom(dir.filePath("big.bin"), 64 * kMiB);
    const QStringList session = startHostProcess();
    QCOMPARE(session.size(), 2);
    // The host answers with "FOLDER <path>" once it will save received files there.
    m_host.write(("folder " + hostIn + "\n").toUtf8());
    QVERIFY(awaitHostLine("FOLDER " + hostIn));
    auto viewerDialogs = std::make_shared<AutoDialogs>();
    viewerDialogs->file = big;
    // A clock that stands still: the error banner stays until the test has looked at it.
    test::ManualClock viewerClock;
    // {} gives default settings for this viewer.
    ViewerSide viewer(session.at(0), session.at(1), false, {}, viewerDialogs, &viewerClock);
    QVERIFY(filesChannelOpen(viewer));
    BannerLog banners;
    logBanners(viewer, banners);

    bool killed = false;
    // Watches the viewer's own send banner, because here the viewer sends and the host receives.
    killPastAQuarter(viewer, "Gonderiliyor: ", pid_t(m_host.processId()), killed);
    startSend(viewer.controller().fileTransfer());
    QTRY_VERIFY_WITH_TIMEOUT(killed, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.controller().fileSendBusy(), kLong);
    // On failure, the message lists every toast that was shown.
    QVERIFY2(viewer.toasts.contains("Gonderilemedi: Kanal acik degil"),
             qPrintable(viewer.toasts.join(" | ")));
    // The teardown that broke the send off must not wipe its error banner.
    QCOMPARE(viewer.controller().transferBanner().text, "Gonderilemedi: Kanal acik degil");
    QVERIFY(viewer.controller().transferBanner().isError);
    QVERIFY(!anyStartsWith(viewer.toasts, "Gonderildi"));
    QVERIFY(!banners.texts.contains("Transfer tamamlandi: big.bin"));
    // The killed receiver never wrote the finished file.
    QVERIFY(!QFileInfo::exists(QDir(hostIn).filePath("big.bin")));
    // Every pipeline of the broken session must be closed before the test ends.
    QTRY_COMPARE_WITH_TIMEOUT(rtc::gst::livePipelineCount(), 0, kLong);
}

// Creates the application and runs the slots in declaration order, calling cleanup after each one.
QTEST_MAIN(TestE2eTransfer)
#include "tst_e2e_transfer.moc"
