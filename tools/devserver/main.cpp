#include "DevServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kivo local API server and relay"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0: any free)"),
                                  QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(portOption);
    parser.process(app);

    kivo::devserver::DevServer server;
    const quint16 port = server.listen(parser.value(portOption).toUShort());
    if (port == 0) {
        return 1;
    }
    // The run script reads this line to learn the port.
    QTextStream(stdout) << "listening " << server.baseUrl() << Qt::endl;
    return app.exec();
}
