/*
 * Starts the devserver from the command line: it parses --port and --demo-account, listens,
 * optionally seeds a verified demo account, prints the base URL and runs the event loop. It exits
 * with 1 when listening fails and with 2 on a malformed --demo-account value.
 */
#include "AccountRoutes.h"
#include "AuthRoutes.h"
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
    QCommandLineOption demoOption(QStringLiteral("demo-account"),
                                  QStringLiteral("Seed a verified account (e-mail:password)"),
                                  QStringLiteral("account"));
    parser.addOption(demoOption);
    parser.process(app);

    kivo::devserver::DevServer server;
    // For manual runs: a new account is verified with the code printed here.
    QObject::connect(
        &kivo::devserver::userStore(server), &kivo::devserver::UserStore::verificationCodeIssued,
        &app, [](const QString& email, const QString& code) {
            QTextStream(stdout) << "verification code for " << email << ": " << code << Qt::endl;
        });
    // toUShort gives 0 for text that is not a number, so a bad --port also means any free port; a
    // returned port of 0 means listening failed.
    const quint16 port = server.listen(parser.value(portOption).toUShort());
    if (port == 0) {
        return 1;
    }
    if (parser.isSet(demoOption)) {
        const QString account = parser.value(demoOption);
        const qsizetype colon = account.indexOf(QLatin1Char(':'));
        // A colon at index -1 (none) or 0 (empty e-mail) and a colon at the end (empty password)
        // are rejected; the split is at the first colon, so "a@b:x:y" gets the password "x:y".
        if (colon <= 0 || colon == account.size() - 1) {
            QTextStream(stderr) << "--demo-account wants e-mail:password" << Qt::endl;
            return 2;
        }
        // The last argument marks the account as verified, as the option's help text promises.
        const qint64 id = kivo::devserver::userStore(server).addUser(
            account.left(colon), QStringLiteral("Demo Kullanici"), account.mid(colon + 1), true);
        // Figures for the dashboard; the look-up finds the account's seeded "1 234 567".
        kivo::devserver::accountData(server).setStats(id, 4, 2);
        QTextStream(stdout) << "demo account " << account.left(colon) << Qt::endl;
    }
    // The run script reads this line to learn the port.
    QTextStream(stdout) << "listening " << server.baseUrl() << Qt::endl;
    return app.exec();
}
