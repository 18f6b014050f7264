/*
 * Measures file transfer rates between two child processes of this program joined by a real
 * session. runTransfer writes random files, starts a host role and then a viewer role with the
 * host's code, and measureDirection drives each pair with newline-delimited JSON commands, waiting
 * on their JSON events. runTransferRole is the child side: a throwaway preference file, an engine
 * on the loopback address, and a host controller or a viewer view behind Side, reading commands
 * from stdin until it closes. Each file goes once through the product's send path; the largest
 * also goes as prebuilt messages straight onto the files channel, as text and as raw binary,
 * giving the floor rates and the product's ratio to them. RssWatch records the peak resident
 * memory rise around each product transfer.
 */
#include "TransferBench.h"

#include "BenchDialogs.h"
#include "ChildProcess.h"
#include "ProcStats.h"
#include "RawSend.h"
#include "TimeCode.h"

#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Preferences.h"
#include "core/WireJson.h"
#include "remote/FileTransfer.h"
#include "remote/HostSessionController.h"
#include "remote/RemoteSessionApi.h"
#include "remote/views/ViewerSessionView.h"
#include "rtc/gst/GstRtcEngine.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace kivo::bench {

namespace {

// Adds the event name to the given fields; the result is what emitEvent writes out.
QJsonObject event(const QString& name, QJsonObject fields = {}) {
    fields.insert(QStringLiteral("event"), name);
    return fields;
}

// Returns an empty string when the file cannot be opened, which never equals a real hex digest.
QString sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData with a device reads the file through the hash in pieces rather than loading it
    // whole.
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Routes the host controller's toasts to the role's callback, which is how the host side reports a
// received file.
class ToastNotifier final : public HostNotifier {
public:
    void toast(Kind, const QString& message) override { onToast(message); }
    std::function<void(const QString&)> onToast;
};

// The highest VmRSS over a mark, sampled every 100 ms.
class RssWatch {
public:
    // The timer only runs between mark and riseKb.
    RssWatch() {
        m_timer.setInterval(100);
        // The timer is the connection's context, so the connection ends when the timer does.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { sample(); });
    }
    void mark() {
        // Base and peak both start at this process's current VmRSS.
        m_base = rssKb(getpid());
        m_peak = m_base;
        m_timer.start();
    }
    // A last sample before stopping so a peak right at the end counts; the rise is in kilobytes
    // above the mark.
    long riseKb() {
        sample();
        m_timer.stop();
        return m_peak - m_base;
    }

private:
    void sample() { m_peak = std::max(m_peak, rssKb(getpid())); }
    QTimer m_timer;
    long m_base = 0;
    long m_peak = 0;
};

// The floor's messages: what the product would put on the wire for `path` (or its raw
// pieces), all built before the first send.
QList<QByteArray> floorMessages(const QString& path, bool binary) {
    // A file that cannot be opened gives an empty list.
    QFile file(path);
    QList<QByteArray> messages;
    if (!file.open(QIODevice::ReadOnly)) {
        return messages;
    }
    // One fixed id for every message of the floor's file.
    const std::string id = "floor";
    const std::string name = QFileInfo(path).fileName().toStdString();
    const qint64 size = file.size();
    // Text mode wraps the pieces in a start and an end message, so n pieces give n + 2 messages
    // and binary mode gives n, the counts measureDirection arms the receiver with.
    if (!binary) {
        const WireJson start = {{"type", "fileStart"}, {"id", id}, {"name", name}, {"size", size}};
        messages.append(toWire(start));
    }
    for (qint64 index = 0; !file.atEnd(); ++index) {
        // Pieces of FileTransfer::kChunkBytes, the same size measureDirection divides the file by
        // to count them.
        const QByteArray piece = file.read(FileTransfer::kChunkBytes);
        if (binary) {
            messages.append(piece);
            continue;
        }
        // Text mode carries each piece base64-encoded inside a JSON chunk message.
        const QByteArray data = piece.toBase64();
        const WireJson chunk = {{"type", "fileChunk"},
                                {"id", id},
                                {"index", index},
                                {"data", std::string(data.constData(), size_t(data.size()))}};
        messages.append(toWire(chunk));
    }
    if (!binary) {
        const WireJson end = {{"type", "fileEnd"}, {"id", id}};
        messages.append(toWire(end));
    }
    return messages;
}

// The largest file limit the settings allow, so that the figure's sizes all pass.
constexpr int kRoleFileLimitMb = 2048;

// The session side a role runs: a host controller or a viewer view, behind one face.
class Side {
public:
    virtual ~Side() = default;
    // Both the host and the viewer hand out the FileTransfer their session owns.
    virtual FileTransfer& transfer() = 0;
    // The "files" channel while it is open, else null.
    virtual rtc::DataChannel* openFilesChannel() = 0;
};

class HostRoleSide final : public Side {
public:
    HostRoleSide(RemoteSessionApi& api, rtc::RtcEngine& engine,
                 std::shared_ptr<InstantDialogs> dialogs, std::shared_ptr<ToastNotifier> toasts) {
        // The host's services are wired up by hand; its diagnostics go to a callback that drops
        // them.
        HostSessionController::Services services;
        services.api = &api;
        services.engine = &engine;
        services.preferences = &obtainPreferences();
        services.clock = &Clock::system();
        services.dialogs = std::move(dialogs);
        services.notifier = std::move(toasts);
        services.reportDiagnostic = [](WireJson, QString, QString, std::optional<QString>) {};
        controller = HostSessionController::create(std::move(services));
        controller->init();
    }
    ~HostRoleSide() override { controller->dispose(); }
    FileTransfer& transfer() override { return controller->fileTransfer(); }
    rtc::DataChannel* openFilesChannel() override {
        // The host's file limit comes with the viewer's settings, after the channel opened: a
        // send before they arrived meets the 200 MB default, not the role's limit.
        if (controller->maxFileSizeBytes() < qint64(kRoleFileLimitMb) * 1024 * 1024) {
            // Until the viewer's settings lift the limit to the role's 2048 MB, the channel counts
            // as closed, so channel-open is not reported early.
            return nullptr;
        }
        rtc::DataChannel* files = controller->filesChannel();
        return files && files->isOpen() ? files : nullptr;
    }
    std::shared_ptr<HostSessionController> controller;
};

class ViewerRoleSide final : public Side {
public:
    ViewerRoleSide(const TransferRoleOptions& options, RemoteSessionApi& api,
                   rtc::RtcEngine& engine, std::shared_ptr<InstantDialogs> dialogs,
                   std::function<void(const QString&)> onToast) {
        // Auto-accept and the role's limit let every size of the figure arrive without a prompt.
        ConnectionSettings settings = defaultConnectionSettings();
        settings.autoAcceptFiles = true;
        settings.maxFileSizeMb = kRoleFileLimitMb;
        ViewerSessionServices services;
        services.api = &api;
        services.engine = &engine;
        services.dialogs = std::move(dialogs);
        view = std::make_unique<ViewerSessionView>(
            ViewerSessionParams{QStringLiteral("bench"), options.code, options.password, false,
                                settings},
            std::move(services), [] {});
        view->resize(960, 540);
        // Viewer toasts reach the same callback as the host's, whatever their type.
        view->setToastHandler(
            [onToast](ViewerSessionController::ToastType, const QString& text) { onToast(text); });
        view->show();
        const QString folder = options.folder;
        // Received files land in the role's folder given on the command line.
        view->controller().fileTransfer().setDefaultFolder(
            [folder] { return std::optional<QString>(folder); });
    }
    FileTransfer& transfer() override { return view->controller().fileTransfer(); }
    rtc::DataChannel* openFilesChannel() override {
        rtc::DataChannel* files = view->controller().filesChannel();
        return files && files->isOpen() ? files : nullptr;
    }
    std::unique_ptr<ViewerSessionView> view;
};

// Counts the next `expected` messages on the channel in place of the product's handler.
class FloorReceiver : public QObject {
public:
    FloorReceiver(rtc::DataChannel* channel, FileTransfer& transfer, int expected)
        : m_channel(channel), m_transfer(transfer), m_expected(expected) {
        // The product's handlers are unhooked, so the floor's messages are only counted and never
        // parsed or written.
        QObject::disconnect(m_channel, &rtc::DataChannel::textReceived, &m_transfer,
                            &FileTransfer::onFilesChannelMessage);
        QObject::disconnect(m_channel, &rtc::DataChannel::binaryReceived, &m_transfer,
                            &FileTransfer::onFilesChannelBinary);
        QObject::connect(m_channel, &rtc::DataChannel::textReceived, this,
                         [this](const QString&) { count(); });
        QObject::connect(m_channel, &rtc::DataChannel::binaryReceived, this,
                         [this](const QByteArray&) { count(); });
    }
    // The channel may already be gone, which the QPointer shows as null; otherwise the product's
    // handlers are restored so later product sends work.
    ~FloorReceiver() override {
        if (!m_channel) {
            return;
        }
        // Drops only this receiver's connections, leaving any others on the channel.
        QObject::disconnect(m_channel, nullptr, this, nullptr);
        QObject::connect(m_channel, &rtc::DataChannel::textReceived, &m_transfer,
                         &FileTransfer::onFilesChannelMessage);
        QObject::connect(m_channel, &rtc::DataChannel::binaryReceived, &m_transfer,
                         &FileTransfer::onFilesChannelBinary);
    }
    std::function<void()> onDone;

private:
    void count() {
        // onDone fires once, when the count first equals the expected number; messages beyond it
        // do not fire it again.
        if (++m_seen == m_expected && onDone) {
            onDone();
        }
    }
    QPointer<rtc::DataChannel> m_channel;
    FileTransfer& m_transfer;
    int m_expected;
    int m_seen = 0;
};

} // namespace

int runTransferRole(const TransferRoleOptions& options) {
    // The role reads and writes its preferences in a file under this temporary directory, removed
    // when the role returns.
    QTemporaryDir profileDir;
    resetPreferenceCachesForTesting();
    setPreferencesFileForTesting(profileDir.path() + QStringLiteral("/preferences.ini"));
    ensurePreferencesCache();
    obtainPreferences().setString(QLatin1String(prefkeys::apiBaseUrl), options.apiUrl);
    rtc::gst::GstRtcOptions engineOptions;
    // Both roles run on one machine, so ICE is given only the loopback address.
    engineOptions.iceAddresses = {QStringLiteral("127.0.0.1")};
    auto created = rtc::gst::GstRtcEngine::create(engineOptions);
    // An engine that cannot be created is reported as an error event and the role exits with 1.
    if (!created.engine) {
        emitEvent(event(QStringLiteral("error"), {{QStringLiteral("error"), created.error}}));
        return 1;
    }
    auto client = createApiClient();
    RemoteSessionApi api(*client);
    auto dialogs = std::make_shared<InstantDialogs>(created.engine->desktopCapturer());
    dialogs->folder = options.folder;

    QStringList toasts;
    const auto onToast = [&toasts](const QString& text) {
        toasts.append(text);
        // A toast beginning with this prefix carries the received file's path after it.
        const QString received = QStringLiteral("Dosya alindi: ");
        if (text.startsWith(received)) {
            // The arrival stamp is taken before hashing, so the hash's time is not part of the
            // transfer's rate.
            const std::int64_t at = monotonicMicros();
            const QString path = text.mid(received.size());
            emitEvent(
                event(QStringLiteral("received"), {{QStringLiteral("t_us"), double(at)},
                                                   {QStringLiteral("path"), path},
                                                   {QStringLiteral("sha256"), sha256Of(path)}}));
            // The received file is deleted once its digest has been reported.
            QFile::remove(path);
        } else {
            // Every other toast goes to stderr.
            std::fprintf(stderr, "toast: %s\n", qPrintable(text));
        }
    };
    std::unique_ptr<Side> side;
    if (options.host) {
        auto notifier = std::make_shared<ToastNotifier>();
        notifier->onToast = onToast;
        auto host = std::make_unique<HostRoleSide>(api, *created.engine, dialogs, notifier);
        std::shared_ptr<HostSessionController> controller = host->controller;
        side = std::move(host);
        // Sharing starts asynchronously; on success the ready event carries the code and password
        // the viewer is started with, else an error with the controller's status text.
        startTask([controller]() -> QCoro::Task<> {
            co_await controller->toggleSharing();
            if (controller->code()) {
                emitEvent(event(
                    QStringLiteral("ready"),
                    {{QStringLiteral("code"), *controller->code()},
                     {QStringLiteral("password"), controller->password().value_or(QString())}}));
            } else {
                emitEvent(event(QStringLiteral("error"),
                                {{QStringLiteral("error"), controller->statusText()}}));
            }
        });
    } else {
        side = std::make_unique<ViewerRoleSide>(options, api, *created.engine, dialogs, onToast);
    }
    QTimer channelWatch;
    // Polled every 20 ms until the files channel is open, then channel-open is reported once and
    // polling stops.
    QObject::connect(&channelWatch, &QTimer::timeout, &channelWatch, [&] {
        if (side->openFilesChannel()) {
            channelWatch.stop();
            emitEvent(event(QStringLiteral("channel-open")));
        }
    });
    channelWatch.start(20);

    RssWatch rss;
    std::unique_ptr<FloorReceiver> floor;
    // Handles send, floor-send, floor-receive, rss-mark and rss-report; any other command is
    // ignored.
    const auto onCommand = [&](const QJsonObject& command) {
        const QString cmd = command.value(QStringLiteral("cmd")).toString();
        const QString path = command.value(QStringLiteral("path")).toString();
        if (cmd == QLatin1String("send")) {
            // The dialogs object answers the product's file pick with this path.
            dialogs->file = path;
            startTask([&, path]() -> QCoro::Task<> {
                // The start stamp precedes sendPickedFile, so the product's rate covers its whole
                // send path.
                const std::int64_t start = monotonicMicros();
                co_await side->transfer().sendPickedFile();
                // ok is whether the product's sent toast for this file name has been seen.
                const QString done = QStringLiteral("Gonderildi: ") + QFileInfo(path).fileName();
                emitEvent(
                    event(QStringLiteral("sent"), {{QStringLiteral("t0_us"), double(start)},
                                                   {QStringLiteral("ok"), toasts.contains(done)}}));
            });
        } else if (cmd == QLatin1String("floor-send")) {
            const bool binary = command.value(QStringLiteral("binary")).toBool();
            startTask([&, path, binary]() -> QCoro::Task<> {
                // The messages are built before the start stamp, so the floor's rate leaves out
                // reading and encoding the file.
                QList<QByteArray> messages = floorMessages(path, binary);
                QPointer<rtc::DataChannel> channel = side->openFilesChannel();
                const std::int64_t start = monotonicMicros();
                bool ok = false;
                // A channel that is not open gives no send and ok false.
                if (channel) {
                    ok = co_await sendRaw(channel, std::move(messages), binary);
                }
                emitEvent(
                    event(QStringLiteral("floor-sent"),
                          {{QStringLiteral("t0_us"), double(start)}, {QStringLiteral("ok"), ok}}));
            });
        } else if (cmd == QLatin1String("floor-receive")) {
            // Replaces any earlier receiver; the message count to wait for comes with the command.
            floor =
                std::make_unique<FloorReceiver>(side->openFilesChannel(), side->transfer(),
                                                command.value(QStringLiteral("messages")).toInt());
            floor->onDone = [&] {
                const std::int64_t at = monotonicMicros();
                emitEvent(event(QStringLiteral("floor-received"),
                                {{QStringLiteral("t_us"), double(at)}}));
                // The reset is deferred to the next turn of the loop because onDone runs inside
                // the receiver's own count(), and deleting it there would destroy the object
                // mid-call.
                QTimer::singleShot(0, &channelWatch, [&] { floor.reset(); });
            };
            emitEvent(event(QStringLiteral("armed")));
        } else if (cmd == QLatin1String("rss-mark")) {
            rss.mark();
            emitEvent(event(QStringLiteral("marked")));
        } else if (cmd == QLatin1String("rss-report")) {
            emitEvent(
                event(QStringLiteral("rss"), {{QStringLiteral("rise_kb"), double(rss.riseKb())}}));
        }
    };
    // Commands arrive on stdin; end of input or a read error quits the role.
    QSocketNotifier stdinWatch(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&stdinWatch, &QSocketNotifier::activated, &stdinWatch, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            stdinWatch.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, int(n));
        // Splits on newlines and keeps an unfinished line in pending for the next read; lines that
        // are not JSON objects are skipped.
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QJsonDocument doc = QJsonDocument::fromJson(pending.left(end));
            pending.remove(0, end + 1);
            if (doc.isObject()) {
                onCommand(doc.object());
            }
        }
    });
    const int rc = QCoreApplication::exec();
    // The receiver goes first, restoring the product's handlers while the side's FileTransfer
    // still exists.
    floor.reset();
    side.reset();
    // Let the teardown close the pipelines before the engine goes.
    QEventLoop drain;
    // Half a second of event loop after the teardown, then the role returns.
    QTimer::singleShot(500, &drain, &QEventLoop::quit);
    drain.exec();
    return rc;
}

namespace {

// MiB per second to one decimal: 100 MiB over 2 s gives 50.0; 0 when the end stamp is not after
// the start.
double mibPerSecond(qint64 bytes, double t0us, double t1us) {
    return t1us > t0us
               ? std::round(double(bytes) / (1024.0 * 1024.0) / ((t1us - t0us) / 1e6) * 10) / 10
               : 0;
}

// Random content; returns an empty path if the file cannot be created.
QString writeRandomFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    // One 4 MiB block is refilled on every pass and the last write is trimmed: 10 MiB is written
    // as 4, 4 and 2.
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()),
                                              block.size() / 4);
        const qint64 n = std::min<qint64>(left, block.size());
        file.write(block.constData(), n);
        left -= n;
    }
    return path;
}

// One direction of the figure: every size through the product, then the largest as the
// floor and as raw binary pieces.
QJsonObject measureDirection(Child& sender, Child& receiver, const QMap<qint64, QString>& files,
                             std::optional<QString>& error) {
    // A command's answer comes at once; a transfer's within a generous bound of its size (the
    // slowest rate seen on a loaded machine was 3 MiB/s), so a lost message ends the figure
    // with an error instead of outliving the run.
    constexpr int kWait = 30000;
    const auto transferWait = [](qint64 bytes) {
        // For 100 MiB: 30000 + 100 * 2000 = 230000 ms.
        return kWait + static_cast<int>(bytes / (1024 * 1024)) * 2000;
    };
    QJsonObject result;
    QJsonObject rss;
    bool shaOk = true;
    double productLargest = 0;
    // QMap iterates sizes in ascending order; the loop stops at the first error.
    for (auto it = files.begin(); it != files.end() && !error; ++it) {
        // Both sides are marked before the send, so each rise covers the transfer.
        for (Child* c : {&sender, &receiver}) {
            c->send({{QStringLiteral("cmd"), QStringLiteral("rss-mark")}});
            awaitEvent(*c, QStringLiteral("marked"), kWait, error);
        }
        sender.send({{QStringLiteral("cmd"), QStringLiteral("send")},
                     {QStringLiteral("path"), it.value()}});
        const auto received = awaitEvent(receiver, QStringLiteral("received"),
                                         transferWait(it.key()), error, &sender);
        const auto sent = awaitEvent(sender, QStringLiteral("sent"), kWait, error, &receiver);
        // A transfer fails when either event is missing or the sender never saw its sent toast.
        if (!received || !sent || !sent->value(QStringLiteral("ok")).toBool()) {
            error = error.value_or(
                QStringLiteral("a product transfer of %1 bytes failed").arg(it.key()));
            break;
        }
        // The receiver's digest of what arrived is compared with the digest of the file sent.
        shaOk =
            shaOk && received->value(QStringLiteral("sha256")).toString() == sha256Of(it.value());
        QJsonObject rise;
        for (auto [c, name] :
             {std::pair{&sender, "sender_kb"}, std::pair{&receiver, "receiver_kb"}}) {
            c->send({{QStringLiteral("cmd"), QStringLiteral("rss-report")}});
            const auto report = awaitEvent(*c, QStringLiteral("rss"), kWait, error);
            rise.insert(QLatin1String(name),
                        report ? report->value(QStringLiteral("rise_kb")) : QJsonValue());
        }
        const QString mib = QString::number(it.key() / (1024 * 1024));
        rss.insert(mib, rise);
        // Overwritten on every size, so after the loop it holds the largest file's rate, the one
        // compared with the floor; both stamps come from the one monotonic clock.
        productLargest = mibPerSecond(it.key(), sent->value(QStringLiteral("t0_us")).toDouble(),
                                      received->value(QStringLiteral("t_us")).toDouble());
        result.insert(QStringLiteral("product_mib_s_") + mib, productLargest);
    }
    const qint64 largest = files.isEmpty() ? 0 : files.lastKey();
    // Rounded up: a file of two and a half chunks is three pieces.
    const qint64 pieces = (largest + FileTransfer::kChunkBytes - 1) / FileTransfer::kChunkBytes;
    for (const bool binary : {false, true}) {
        if (error) {
            break;
        }
        receiver.send({{QStringLiteral("cmd"), QStringLiteral("floor-receive")},
                       {QStringLiteral("messages"), double(binary ? pieces : pieces + 2)}});
        // The receiver is armed before the send starts, so every message of the floor is counted.
        awaitEvent(receiver, QStringLiteral("armed"), kWait, error);
        sender.send({{QStringLiteral("cmd"), QStringLiteral("floor-send")},
                     {QStringLiteral("path"), files.value(largest)},
                     {QStringLiteral("binary"), binary}});
        const auto got = awaitEvent(receiver, QStringLiteral("floor-received"),
                                    transferWait(largest), error, &sender);
        const auto sent = awaitEvent(sender, QStringLiteral("floor-sent"), kWait, error, &receiver);
        if (!got || !sent) {
            error = error.value_or(QStringLiteral("the floor's send did not arrive"));
            break;
        }
        const double rate = mibPerSecond(largest, sent->value(QStringLiteral("t0_us")).toDouble(),
                                         got->value(QStringLiteral("t_us")).toDouble());
        result.insert(binary ? QStringLiteral("raw_binary_mib_s") : QStringLiteral("floor_mib_s"),
                      rate);
        if (!binary && rate > 0) {
            // Product rate over the floor's text rate to hundredths: 40 against 80 MiB/s gives
            // 0.5.
            result.insert(QStringLiteral("ratio"), std::round(productLargest / rate * 100) / 100);
        }
    }
    result.insert(QStringLiteral("sha256_ok"), shaOk);
    result.insert(QStringLiteral("rss_rise"), rss);
    return result;
}

} // namespace

QJsonObject runTransfer(const TransferOptions& options) {
    QJsonObject o;
    std::optional<QString> error;
    QTemporaryDir dir;
    QMap<qint64, QString> files;
    QJsonArray sizes;
    for (const qint64 size : options.sizes) {
        // The map keeps sizes sorted, so measureDirection's lastKey is the largest file.
        files.insert(size,
                     writeRandomFile(dir.filePath(QStringLiteral("send-%1.bin").arg(size)), size));
        // Reported in whole MiB.
        sizes.append(double(size / (1024 * 1024)));
    }
    o.insert(QStringLiteral("sizes_mib"), sizes);
    const QString hostIn = dir.filePath(QStringLiteral("host-in"));
    const QString viewerIn = dir.filePath(QStringLiteral("viewer-in"));
    QDir().mkpath(hostIn);
    QDir().mkpath(viewerIn);
    // The host runs on the xcb platform and the viewer offscreen.
    Child host(options.program,
               {QStringLiteral("--role"), QStringLiteral("transfer-host"), QStringLiteral("--api"),
                options.apiUrl, QStringLiteral("--folder"), hostIn},
               QStringLiteral("xcb"), QStringLiteral("[host]"));
    // The viewer is only started once the host reports its code and password.
    const auto ready = awaitEvent(host, QStringLiteral("ready"), 30000, error);
    if (ready) {
        Child viewer(options.program,
                     {QStringLiteral("--role"), QStringLiteral("transfer-viewer"),
                      QStringLiteral("--api"), options.apiUrl, QStringLiteral("--code"),
                      ready->value(QStringLiteral("code")).toString(), QStringLiteral("--password"),
                      ready->value(QStringLiteral("password")).toString(),
                      QStringLiteral("--folder"), viewerIn},
                     QStringLiteral("offscreen"), QStringLiteral("[viewer]"));
        // Both sides must report the files channel open before any measurement; the host's report
        // waits for the role's file limit.
        if (awaitEvent(viewer, QStringLiteral("channel-open"), 30000, error) &&
            awaitEvent(host, QStringLiteral("channel-open"), 30000, error)) {
            // Host to viewer first; an error there is shared, so the second direction's loops end
            // at once.
            o.insert(QStringLiteral("host_to_viewer"),
                     measureDirection(host, viewer, files, error));
            o.insert(QStringLiteral("viewer_to_host"),
                     measureDirection(viewer, host, files, error));
        }
        // The viewer is finished before the host.
        viewer.finish(5000);
    }
    host.finish(5000);
    if (error) {
        o.insert(QStringLiteral("error"), *error);
    }
    return o;
}

} // namespace kivo::bench
