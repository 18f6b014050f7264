/*
 * Parses the command line and does one of three things: prints a summary table of a saved
 * JSON-lines file, runs one half of a session as a child process when --role is given, or runs the
 * chosen figures in a fixed order (stages, floor and product passes, a "glass" summary of their
 * ratios, transfer, input). Each figure writes one compact JSON line to stdout, built by merging a
 * "run" tag, the common settings and the figure's own result, while progress text goes to stderr.
 * One full-screen TimeCodeWindow is shared by the floor, the product (which turns its painting on
 * and off through a callback) and the input figure. The exit code is 1 if any figure reported an
 * error.
 */
#include "Driver.h"
#include "FloorBench.h"
#include "InputBench.h"
#include "ProcStats.h"
#include "ProductRoles.h"
#include "Report.h"
#include "RunTask.h"
#include "StageBench.h"
#include "TimeCodeWindow.h"
#include "TransferBench.h"

#include "DevServer.h"
#include "rtc/gst/GstRtcEngine.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

using namespace kivo::bench;

namespace {

// Flushes after every line so a reader of stdout gets each figure as soon as it is done; stdout
// carries only these JSON lines.
void printJson(const QJsonObject& o) {
    std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Progress goes to stderr so that stdout stays a stream of JSON lines that summarize can read
// back.
void progress(const QString& text) {
    std::fprintf(stderr, "kivo-bench: %s\n", qPrintable(text));
}

// Returns a copy of base with every key of more inserted, and on a duplicate key the value from
// more wins. Callers nest it, as in merged(merged({run}, common), result), so a figure's own keys
// override the common ones.
QJsonObject merged(QJsonObject base, const QJsonObject& more) {
    for (auto it = more.begin(); it != more.end(); ++it) {
        base.insert(it.key(), it.value());
    }
    return base;
}

// Works on a sorted copy and returns 0 for an empty vector, which the glass line relies on when no
// ratio was collected. Example: {3,1,2} sorts to {1,2,3}, n=3, giving v[1]=2; {4,1,3,2} sorts to
// {1,2,3,4}, giving (2+3)/2=2.5.
double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rounds to two decimals: 1.236 becomes 123.6, rounds to 124, then gives 1.24.
double rounded(double v) {
    return std::round(v * 100) / 100;
}

// "1920x1080" gives QSize(1920, 1080). Text without exactly one 'x' gives an invalid QSize, and a
// non-numeric part becomes 0 through toInt.
QSize parseSize(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('x'));
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

// Every option of the benchmark and of the roles it starts, in the order --help lists them.
// An option with a value name takes a value; the default is used when it is not given.
struct OptionSpec {
    const char* name;
    const char* description;
    // A null value name makes the option a plain flag, and defaultValue is then ignored.
    const char* valueName = nullptr;
    // A valued option with no default reads as an empty string when not given; main uses that
    // emptiness to mean "absent" for summarize and transfer-mib.
    const char* defaultValue = nullptr;
};

// The names here must match the strings main passes to BenchOptions, because known() checks each
// lookup against this table. transfer-mib has no default because main picks one from --quick.
constexpr OptionSpec kOptions[] = {
    {"quality", "The viewer's quality setting: low, medium or high (the bitrate preset).", "name",
     "high"},
    {"cold-join", "Viewer role: join at once, not when the engine is ready."},
    {"launched-at",
     "Viewer role: monotonic microseconds when the driver started the process (a cold join's "
     "connect time counts from there).",
     "us", "0"},
    {"cold-joins", "Joins at once after the viewer process starts, before the others.", "n", "2"},
    {"content",
     "What changes on the host's screen: code (the time code and a small square) or full (the "
     "whole screen moves every paint).",
     "kind", "code"},
    {"paint-at-once",
     "Experiment: the viewer paints inside frameReady instead of scheduling a paint."},
    {"paint-ms", "Mean period of the time-code window's paints (an application's 60 Hz).", "ms",
     "16.67"},
    {"quick", "A few seconds per figure (CI smoke)."},
    {"seconds", "Measured seconds per figure.", "s", "10"},
    {"figures", "Comma-separated: stages,floor,product,input,transfer", "list",
     "stages,floor,product,input"},
    {"repeat", "Floor and product passes; the ratio is their median (--quick: 1).", "n", "3"},
    {"idle-seconds", "After the first stream, seconds of a still screen (host CPU, frames).", "s",
     "4"},
    {"fps", "Target frame rate.", "n", "30"},
    {"joins", "Viewer joins for the connect time.", "n", "5"},
    {"summarize", "Print the table of a file of JSON lines.", "file"},
    // The two halves of a session, started by the benchmark itself.
    {"role", "host or viewer", "role"},
    {"api", "API base URL", "url"},
    {"code", "Session code", "code"},
    {"password", "Session password", "password"},
    {"screen", "Host screen WxH", "size"},
    {"warmup", "Seconds before measuring", "s", "2"},
    {"enc-threads",
     "Experiment: VP8 encoder threads in the floor and the host (0: the product's settings).", "n",
     "0"},
    {"dec-threads",
     "Experiment: VP8 decoder threads in the floor and the viewer (0: the product's settings).",
     "n", "0"},
    {"folder", "Where a transfer role saves what it receives", "path"},
    {"transfer-mib",
     "Comma-separated file sizes of the transfer figure (default 64,256; --quick 4,16).", "list"},
};

// The parser's values by option name. A name missing from the table is a mistake in this
// file, so it stops the run instead of reading as an option left out.
class BenchOptions {
public:
    // Every option must be registered before process() runs, since the parser only recognises
    // options added before parsing. The parser is held by reference, so it must outlive this
    // object.
    explicit BenchOptions(QCommandLineParser& parser) : m_parser(parser) {
        for (const OptionSpec& spec : kOptions) {
            const QString name = QString::fromLatin1(spec.name);
            const QString description = QString::fromUtf8(spec.description);
            m_parser.addOption(spec.valueName
                                   ? QCommandLineOption(name, description,
                                                        QString::fromLatin1(spec.valueName),
                                                        QString::fromLatin1(spec.defaultValue))
                                   : QCommandLineOption(name, description));
        }
    }
    // QCommandLineParser::process handles --help and unknown options itself, printing and exiting
    // the program.
    void process(const QCoreApplication& app) const { m_parser.process(app); }

    bool isSet(const char* name) const { return m_parser.isSet(known(name)); }
    QString text(const char* name) const { return m_parser.value(known(name)); }
    // toInt yields 0 for text that is not a number, so a malformed value reads as 0; for the
    // thread options that means the product's settings.
    int integer(const char* name) const { return text(name).toInt(); }
    double number(const char* name) const { return text(name).toDouble(); }

private:
    // Does a linear search of the table on each lookup. qFatal aborts the process, so a misspelt
    // name in main fails on the first run instead of quietly reading an empty value.
    static QString known(const char* name) {
        const bool inTable =
            std::any_of(std::begin(kOptions), std::end(kOptions), [name](const OptionSpec& spec) {
                return std::strcmp(spec.name, name) == 0;
            });
        if (!inTable) {
            qFatal("kivo-bench: no option named %s", name);
        }
        return QString::fromLatin1(name);
    }

    QCommandLineParser& m_parser;
};

// Keeps only lines that parse as a JSON object with a "run" key; blank or partial lines are
// skipped. It prints the table, a blank line, then the targets, and returns 1 only when the file
// cannot be opened.
int summarize(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        progress(QStringLiteral("cannot read %1").arg(path));
        return 1;
    }
    QList<QJsonObject> runs;
    while (!file.atEnd()) {
        const QJsonDocument doc = QJsonDocument::fromJson(file.readLine());
        if (doc.isObject() && doc.object().contains(QStringLiteral("run"))) {
            runs.append(doc.object());
        }
    }
    std::fputs(formatTable(runs).toUtf8().constData(), stdout);
    std::fputs("\n", stdout);
    std::fputs(formatTargets(runs).toUtf8().constData(), stdout);
    return 0;
}

} // namespace

// The mode checks come before any window or server is created, so a role process started by the
// benchmark with --role never opens the time-code window.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Latency, frame rate, connect time and cost of a real session on this display."));
    parser.addHelpOption();
    const BenchOptions args(parser);
    args.process(app);

    // --summarize takes precedence over every other option.
    if (args.isSet("summarize")) {
        return summarize(args.text("summarize"));
    }
    if (args.text("role") == QLatin1String("host")) {
        return runHostRole(args.text("api"), args.integer("enc-threads"));
    }
    // Any role starting with "transfer-" is a transfer role: exactly "transfer-host" makes the
    // host side, and every other such value makes the viewer side.
    if (args.text("role").startsWith(QLatin1String("transfer-"))) {
        TransferRoleOptions options;
        options.host = args.text("role") == QLatin1String("transfer-host");
        options.apiUrl = args.text("api");
        options.code = args.text("code");
        options.password = args.text("password");
        options.folder = args.text("folder");
        return runTransferRole(options);
    }
    if (args.text("role") == QLatin1String("viewer")) {
        ViewerRoleOptions options;
        options.apiUrl = args.text("api");
        options.code = args.text("code");
        options.password = args.text("password");
        options.hostScreen = parseSize(args.text("screen"));
        options.targetFps = args.integer("fps");
        options.warmupSeconds = args.number("warmup");
        options.streamSeconds = args.number("seconds");
        options.decoderThreads = args.integer("dec-threads");
        options.paintAtOnce = args.isSet("paint-at-once");
        options.idleSeconds = args.number("idle-seconds");
        options.coldJoin = args.isSet("cold-join");
        options.launchedAtMicros = args.text("launched-at").toLongLong();
        options.quality = args.text("quality");
        return runViewerRole(options);
    }

    // --quick replaces seconds, warmup, joins, repeat and idle-seconds with small fixed values,
    // but leaves fps, paint-ms, cold-joins handling and the figure list as given.
    const bool isQuick = args.isSet("quick");
    const double runSeconds = isQuick ? 4.0 : args.number("seconds");
    const double warmupSeconds = isQuick ? 1.0 : args.number("warmup");
    const int targetFps = args.integer("fps");
    const CodecThreads threads{args.integer("enc-threads"), args.integer("dec-threads")};
    // A thread count of 0 or less is written as "product" in the JSON, so runs using the product's
    // settings stand apart from thread experiments.
    const auto threadsJson = [](int n) {
        return n > 0 ? QJsonValue(n) : QJsonValue(QStringLiteral("product"));
    };
    // std::max(1, …) keeps at least one join and one pass even when 0 or a negative number is
    // given.
    const int joinCount = isQuick ? 2 : std::max(1, args.integer("joins"));
    const int repeats = isQuick ? 1 : std::max(1, args.integer("repeat"));
    const double idleSeconds = isQuick ? 1.0 : args.number("idle-seconds");
    const double paintPeriod = args.number("paint-ms");
    // Entries are compared exactly, so "floor, product" with a space would not match "product".
    // "idle" is honoured here although the help text does not list it.
    const QStringList wanted = args.text("figures").split(QLatin1Char(','));
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const QString resolution = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
    // These fields go into every JSON line so each line describes its own run. rate_control is
    // true unless KIVO_RTC_RATE_CONTROL is exactly "0", so an unset variable counts as on.
    const QJsonObject common{
        {QStringLiteral("resolution"), resolution},
        {QStringLiteral("target_fps"), targetFps},
        {QStringLiteral("cores"), QThread::idealThreadCount()},
        {QStringLiteral("quick"), isQuick},
        {QStringLiteral("vp8enc_threads"), threadsJson(threads.encoder)},
        {QStringLiteral("vp8dec_threads"), threadsJson(threads.decoder)},
        {QStringLiteral("content"), args.text("content")},
        {QStringLiteral("quality"), args.text("quality")},
        {QStringLiteral("rate_control"),
         qEnvironmentVariable("KIVO_RTC_RATE_CONTROL") != QLatin1String("0")},
        {QStringLiteral("path_limit"), qEnvironmentVariable("KIVO_BENCH_LIMIT")},
        // The host's video road (the product's region road, or KIVO_VIDEO_ROAD=full).
        {QStringLiteral("road"), qEnvironmentVariable("KIVO_VIDEO_ROAD") == QLatin1String("full")
                                     ? QStringLiteral("full")
                                     : QStringLiteral("region")},
        {QStringLiteral("viewer_paint"),
         args.isSet("paint-at-once") ? QStringLiteral("at once") : QStringLiteral("scheduled")}};

    // The host's screen: the time code on top of a still desktop, over the whole screen.
    TimeCodeWindow window;
    // The window covers the whole primary screen from the origin, the same size that is passed to
    // the stage, floor and product figures.
    window.setGeometry(QRect(QPoint(0, 0), screen));
    window.setFullMotion(args.text("content") == QLatin1String("full"));
    window.show();
    // Painting starts before any figure, and the product figure may stop and restart it through
    // setPainting.
    window.startPainting(paintPeriod);

    int failures = 0;
    // Runs only the event loop for runSeconds, so the window keeps painting with no measurement
    // attached.
    if (wanted.contains(QStringLiteral("idle"))) {
        // Only the time-code window, for looking at the screen with other tools.
        QEventLoop still;
        QTimer::singleShot(static_cast<int>(runSeconds * 1000), &still, &QEventLoop::quit);
        still.exec();
    }
    std::optional<StageCosts> stages;
    if (wanted.contains(QStringLiteral("stages"))) {
        progress(QStringLiteral("stage costs at %1").arg(resolution));
        // Uses the same 20'000'000 argument as runFloor below, so the stage costs and the floor
        // share that setting. Quick runs use 20 in place of 60 for the count argument.
        stages = runStages(screen, targetFps, 20'000'000, isQuick ? 20 : 60, threads);
        printJson(merged(merged({{QStringLiteral("run"), QStringLiteral("stages")}}, common),
                         stages->toJson()));
        failures += stages->error ? 1 : 0;
    }

    // The server is always constructed, but it listens only when the product figure is wanted;
    // listen() returning 0 means failure. The transfer figure later listens on its own if the port
    // is still 0.
    kivo::devserver::DevServer server;
    const bool wantProduct = wanted.contains(QStringLiteral("product"));
    if (wantProduct && server.listen() == 0) {
        progress(QStringLiteral("the devserver could not listen on 127.0.0.1"));
        return 1;
    }
    // Floor and product in pairs, each pair's ratio its own: the machine's load moves both.
    std::vector<double> floorP50s;
    std::vector<double> ratiosP50;
    std::vector<double> ratiosP95;
    for (int repeat = 1; repeat <= repeats; ++repeat) {
        const QJsonObject pass =
            merged(common, {{QStringLiteral("repeat"), repeat}, {QStringLiteral("of"), repeats}});
        std::optional<ChainResult> floor;
        if (wanted.contains(QStringLiteral("floor"))) {
            progress(QStringLiteral("floor at %1 for %2 s (%3 of %4)")
                         .arg(resolution)
                         .arg(runSeconds)
                         .arg(repeat)
                         .arg(repeats));
            // The floor gets window.layout() so it reads the same time code the product's viewer
            // reads.
            floor = runFloor(screen, targetFps, 20'000'000, warmupSeconds, runSeconds,
                             window.layout(), threads);
            printJson(merged(merged({{QStringLiteral("run"), QStringLiteral("floor")}}, pass),
                             floor->toJson()));
            failures += floor->error ? 1 : 0;
            if (!floor->error) {
                floorP50s.push_back(floor->latency.p50);
            }
        }
        // With only the floor wanted, each pass still prints its floor line and skips the product.
        if (!wantProduct) {
            continue;
        }
        // The connect time and the idle screen are taken once, in the first pass.
        const bool first = repeat == 1;
        progress(QStringLiteral("product at %1: %2 joins, %3 s streaming (%4 of %5)")
                     .arg(resolution)
                     .arg(first ? joinCount : 1)
                     .arg(runSeconds)
                     .arg(repeat)
                     .arg(repeats));
        ProductOptions options;
        options.program = QCoreApplication::applicationFilePath();
        options.apiUrl = server.baseUrl();
        options.screen = screen;
        options.targetFps = targetFps;
        options.quality = args.text("quality");
        // Later passes make a single warm join and no cold joins, so connect samples come only
        // from the first pass.
        options.joins = first ? joinCount : 1;
        options.coldJoins = first ? (isQuick ? 1 : args.integer("cold-joins")) : 0;
        options.warmupSeconds = warmupSeconds;
        options.streamSeconds = runSeconds;
        options.encoderThreads = threads.encoder;
        options.decoderThreads = threads.decoder;
        options.paintAtOnce = args.isSet("paint-at-once");
        // An idle time of 0 in later passes leaves hostIdleCpuPerSecond negative, which the check
        // on host idle fields below treats as not measured.
        options.idleSeconds = first ? idleSeconds : 0;
        // Captures window by reference, so runProduct can stop the paints, for example for the
        // still-screen measurement, and start them again at the same period.
        options.setPainting = [&](bool on) {
            if (on) {
                window.startPainting(paintPeriod);
            } else {
                window.stopPainting();
            }
        };
        const ProductResult product = runProduct(options);
        QJsonObject o = merged({{QStringLiteral("run"), QStringLiteral("product")}}, pass);
        // An empty sample list gives a median of 0 through median().
        if (first) {
            QJsonArray connects;
            for (double c : product.connectMs) {
                connects.append(std::round(c));
            }
            o.insert(
                QStringLiteral("connect"),
                QJsonObject{{QStringLiteral("median_ms"), std::round(median(product.connectMs))},
                            {QStringLiteral("samples_ms"), connects}});
            QJsonArray cold;
            for (double c : product.coldConnectMs) {
                cold.append(std::round(c));
            }
            o.insert(QStringLiteral("connect_cold"),
                     QJsonObject{
                         {QStringLiteral("median_ms"), std::round(median(product.coldConnectMs))},
                         {QStringLiteral("samples_ms"), cold}});
        }
        // Without a stream result the line carries only the pass fields, any connect times and the
        // error.
        if (product.stream) {
            const QJsonObject s = *product.stream;
            const QJsonObject latency = s.value(QStringLiteral("latency")).toObject();
            o.insert(QStringLiteral("latency"), latency);
            // QJsonObject::insert removes the key when given an undefined value, so a field the
            // viewer did not report is left out instead of written as null.
            o.insert(QStringLiteral("latency_at_frame_ready"),
                     s.value(QStringLiteral("at_frame_ready")));
            o.insert(QStringLiteral("fps"), s.value(QStringLiteral("fps")));
            o.insert(QStringLiteral("unreadable"), s.value(QStringLiteral("unreadable")));
            o.insert(QStringLiteral("seconds"), s.value(QStringLiteral("seconds")));
            // The age of a change at each point, host first: where its time goes.
            QJsonObject stages = product.hostStages;
            const QJsonObject viewerStages = s.value(QStringLiteral("stages")).toObject();
            for (auto it = viewerStages.begin(); it != viewerStages.end(); ++it) {
                stages.insert(it.key(), it.value());
            }
            stages.insert(QStringLiteral("viewer_frame_ready"),
                          s.value(QStringLiteral("at_frame_ready")));
            stages.insert(QStringLiteral("viewer_painted"), latency);
            o.insert(QStringLiteral("stages"), stages);
            o.insert(QStringLiteral("target_kbps"), product.hostTargetKbps);
            for (const char* key : {"longest_freeze_ms", "key_frames", "key_frames_in_join",
                                    "udp_rcvbuf_errors", "received_kbps"}) {
                o.insert(QLatin1String(key), s.value(QLatin1String(key)));
            }
            o.insert(QStringLiteral("viewer"),
                     QJsonObject{
                         {QStringLiteral("cpu_per_s"), s.value(QStringLiteral("cpu_per_s"))},
                         {QStringLiteral("peak_rss_kb"), s.value(QStringLiteral("peak_rss_kb"))}});
            // Rounds to three decimals: 0.12345 becomes 123.45, rounds to 123, then gives 0.123.
            QJsonObject host{
                {QStringLiteral("cpu_per_s"), std::round(product.hostCpuPerSecond * 1000) / 1000},
                {QStringLiteral("peak_rss_kb"), double(product.hostPeakRssKb)}};
            // A negative idle CPU means no idle measurement was made in this pass, so both idle
            // fields are left out.
            if (product.hostIdleCpuPerSecond >= 0) {
                host.insert(QStringLiteral("idle_cpu_per_s"),
                            std::round(product.hostIdleCpuPerSecond * 1000) / 1000);
                o.insert(QStringLiteral("idle_frames_per_s"), product.idleFramesPerSecond);
            }
            o.insert(QStringLiteral("host"), host);
            // The ratio uses the floor of the same pass, so load that moves both cancels out.
            // Example: a product p50 of 45 ms over a floor p50 of 30 ms gives 1.5.
            if (floor && !floor->error && floor->latency.p50 > 0) {
                const double r50 = rounded(latency.value(QStringLiteral("p50_ms")).toDouble() /
                                           floor->latency.p50);
                const double r95 = rounded(latency.value(QStringLiteral("p95_ms")).toDouble() /
                                           floor->latency.p95);
                o.insert(QStringLiteral("ratio_p50"), r50);
                o.insert(QStringLiteral("ratio_p95"), r95);
                // A pass with a product error still prints its ratios but does not count toward
                // the medians.
                if (!product.error) {
                    ratiosP50.push_back(r50);
                    ratiosP95.push_back(r95);
                }
            }
        }
        if (product.error) {
            o.insert(QStringLiteral("error"), *product.error);
            ++failures;
        }
        printJson(o);
    }
    // The glass line is printed when any ratio was collected, or when the stages ran and at least
    // one floor pass succeeded.
    if (!ratiosP50.empty() || (stages && !floorP50s.empty())) {
        const auto array = [](const std::vector<double>& v) {
            QJsonArray a;
            for (double x : v) {
                a.append(x);
            }
            return a;
        };
        // The spread is the range of the values: {1.4, 1.6, 1.5} gives 1.6 - 1.4 = 0.2, and an
        // empty list gives 0.
        const auto spread = [](const std::vector<double>& v) {
            return v.empty() ? 0.0
                             : rounded(*std::max_element(v.begin(), v.end()) -
                                       *std::min_element(v.begin(), v.end()));
        };
        QJsonObject o = merged({{QStringLiteral("run"), QStringLiteral("glass")}}, common);
        o.insert(QStringLiteral("ratios_p50"), array(ratiosP50));
        o.insert(QStringLiteral("ratios_p95"), array(ratiosP95));
        o.insert(QStringLiteral("median_ratio_p50"), median(ratiosP50));
        o.insert(QStringLiteral("median_ratio_p95"), median(ratiosP95));
        o.insert(QStringLiteral("spread_p50"), spread(ratiosP50));
        o.insert(QStringLiteral("spread_p95"), spread(ratiosP95));
        // Compares the end-to-end floor with the sum of its stage costs. Example: a floor median
        // of 30 ms over a stage sum of 20 ms gives 1.5.
        if (stages && !stages->error && stages->sum() > 0 && !floorP50s.empty()) {
            o.insert(QStringLiteral("floor_p50_ms"), median(floorP50s));
            o.insert(QStringLiteral("stage_sum_ms"), rounded(stages->sum()));
            o.insert(QStringLiteral("floor_over_stages"),
                     rounded(median(floorP50s) / stages->sum()));
        }
        printJson(o);
    }

    if (wanted.contains(QStringLiteral("transfer"))) {
        // Port 0 means the server is not yet listening, because the product figure was not run; a
        // failed listen ends the whole run with 1.
        if (server.port() == 0 && server.listen() == 0) {
            progress(QStringLiteral("the devserver could not listen on 127.0.0.1"));
            return 1;
        }
        TransferOptions options;
        options.program = QCoreApplication::applicationFilePath();
        options.apiUrl = server.baseUrl();
        constexpr qint64 kMiB = 1024 * 1024;
        options.sizes =
            isQuick ? QList<qint64>{4 * kMiB, 16 * kMiB} : QList<qint64>{64 * kMiB, 256 * kMiB};
        // "8, 32" is split and trimmed into 8 and 32 MiB. Any part that is not a positive whole
        // number, such as "0" or "x", ends the run with 1 before any transfer starts.
        if (!args.text("transfer-mib").isEmpty()) {
            options.sizes.clear();
            for (const QString& part : args.text("transfer-mib").split(QLatin1Char(','))) {
                bool ok = false;
                const qint64 mib = part.trimmed().toLongLong(&ok);
                if (!ok || mib <= 0) {
                    progress(QStringLiteral("--transfer-mib: not a size in MiB: %1").arg(part));
                    return 1;
                }
                options.sizes.append(mib * kMiB);
            }
        }
        // The message reports the last size in the list.
        progress(
            QStringLiteral("transfer both ways, %1 MiB at most").arg(options.sizes.last() / kMiB));
        const QJsonObject transfer = runTransfer(options);
        // The transfer figure counts as failed when its result has an "error" key.
        failures += transfer.contains(QStringLiteral("error")) ? 1 : 0;
        printJson(merged(merged({{QStringLiteral("run"), QStringLiteral("transfer")}}, common),
                         transfer));
    }

    // The input figure makes its own engine limited to loopback ICE addresses, independent of the
    // devserver.
    if (wanted.contains(QStringLiteral("input"))) {
        progress(QStringLiteral("input for %1 s").arg(runSeconds));
        kivo::rtc::gst::GstRtcOptions options;
        options.iceAddresses = {QStringLiteral("127.0.0.1")};
        auto created = kivo::rtc::gst::GstRtcEngine::create(options);
        QJsonObject o = merged({{QStringLiteral("run"), QStringLiteral("input")}}, common);
        if (!created.engine) {
            o.insert(QStringLiteral("error"), created.error);
            ++failures;
        } else {
            // The task may run for runSeconds plus 60 s. Any std::exception thrown while it runs
            // is caught and written as the line's error, so the remaining output and the exit code
            // are still produced.
            try {
                const InputResult input = kivo::test::runTask(
                    runInputBench(*created.engine, window, runSeconds),
                    std::chrono::milliseconds(static_cast<int>(runSeconds * 1000) + 60000));
                o = merged(o, input.toJson());
                failures += input.error ? 1 : 0;
            } catch (const std::exception& e) {
                o.insert(QStringLiteral("error"), QString::fromUtf8(e.what()));
                ++failures;
            }
        }
        printJson(o);
    }
    // Returns 1 if any figure counted a failure, even when later figures succeeded.
    return failures == 0 ? 0 : 1;
}
