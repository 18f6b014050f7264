#include "FloorBench.h"
#include "TimeCodeWindow.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>
#include <QTextStream>

#include <cstdio>

using namespace kivo::bench;

namespace {

void printJson(const QJsonObject& o) {
    std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption quick(QStringLiteral("quick"), QStringLiteral("A few seconds per figure."));
    QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Seconds per figure."),
                               QStringLiteral("s"), QStringLiteral("20"));
    QCommandLineOption figures(QStringLiteral("figures"),
                               QStringLiteral("Comma-separated: floor,product,input,connect,cost"),
                               QStringLiteral("list"),
                               QStringLiteral("floor,product,input,connect,cost"));
    QCommandLineOption fps(QStringLiteral("fps"), QStringLiteral("Target frame rate."),
                           QStringLiteral("n"), QStringLiteral("30"));
    parser.addOptions({quick, seconds, figures, fps});
    parser.process(app);

    const bool isQuick = parser.isSet(quick);
    const double runSeconds = isQuick ? 4.0 : parser.value(seconds).toDouble();
    const double warmup = isQuick ? 1.0 : 2.0;
    const int targetFps = parser.value(fps).toInt();
    const QStringList wanted = parser.value(figures).split(QLatin1Char(','));
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const QString resolution = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());

    TimeCodeWindow window;
    window.setGeometry(QRect(QPoint(0, 0), screen));
    window.show();
    window.startPainting(4);

    int failures = 0;
    if (wanted.contains(QStringLiteral("floor"))) {
        const ChainResult floor =
            runFloor(screen, targetFps, 20'000'000, warmup, runSeconds, window.layout());
        QJsonObject o{{QStringLiteral("run"), QStringLiteral("floor")},
                      {QStringLiteral("resolution"), resolution},
                      {QStringLiteral("target_fps"), targetFps}};
        const QJsonObject figures = floor.toJson();
        for (auto it = figures.begin(); it != figures.end(); ++it) {
            o.insert(it.key(), it.value());
        }
        printJson(o);
        failures += floor.error ? 1 : 0;
    }
    return failures == 0 ? 0 : 1;
}
