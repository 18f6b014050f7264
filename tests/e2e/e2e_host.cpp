// The host side of the two-process end-to-end test: a host controller on the real engine
// and input injector whose dialogs answer themselves (approve, share the first screen),
// and a window of a known colour with a text field. It talks to the test on stdout, one
// line per event, and quits when stdin says "quit" or closes:
//   SESSION <code> <password>   the session is open
//   STATUS <text>               the host's status text changed
//   CLICK                       the text field was clicked
//   TEXT <text>                 the text field's text changed
//   TOAST <text>                the host raised a toast
//   DONE                        the page was disposed and its teardown ran
// Other commands on stdin, one a line:
//   folder <path>               offers are accepted into this folder (answered by
//                               FOLDER <path>)
//   send <path>                 "Dosya Gonder" with this file picked

#include "E2eSupport.h"

#include "core/AccessToken.h"
#include "core/Async.h"
#include "core/Preferences.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace kivo;
using namespace kivo::e2e;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: e2e_host <api base url>\n", stderr);
        return 2;
    }
    QTemporaryDir profile;
    usePrivateProfile(profile.path(), QString::fromLocal8Bit(argv[1]));

    TargetWindow target(QColor(40, 200, 220));
    target.show();
    QObject::connect(target.edit(), &QLineEdit::textChanged, &target,
                     [](const QString& text) { sayToTest(QStringLiteral("TEXT ") + text); });
    QObject::connect(&app, &QApplication::focusChanged, &target, [&target](QWidget*, QWidget* now) {
        if (now == target.edit()) {
            sayToTest(QStringLiteral("FOCUS"));
        }
    });
    int clicks = 0;
    QTimer clickWatch;
    QObject::connect(&clickWatch, &QTimer::timeout, &target, [&] {
        for (; clicks < target.clicks(); ++clicks) {
            sayToTest(QStringLiteral("CLICK"));
        }
    });
    clickWatch.start(20);

    auto host = std::make_unique<HostSide>();
    host->notifier->onToast = [](const QString& text) {
        sayToTest(QStringLiteral("TOAST ") + text);
    };
    QObject::connect(&host->controller(), &HostSessionController::changed, &app, [&host] {
        static QString last;
        const QString text = host->controller().statusText();
        if (text != last) {
            last = text;
            sayToTest(QStringLiteral("STATUS ") + text);
        }
    });
    kivo::startTask([&host]() -> QCoro::Task<> {
        co_await host->controller().toggleSharing();
        if (host->controller().code()) {
            sayToTest(QStringLiteral("SESSION %1 %2").arg(host->code(), host->password()));
        } else {
            sayToTest(QStringLiteral("FAILED ") + host->controller().statusText());
        }
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        bool quit = n <= 0;
        pending.append(buffer, n > 0 ? int(n) : 0);
        for (qsizetype end; !quit && (end = pending.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (line == QLatin1String("quit")) {
                quit = true;
            } else if (line.startsWith(QLatin1String("folder "))) {
                host->dialogs->folder = line.mid(7);
                sayToTest(QStringLiteral("FOLDER ") + line.mid(7));
            } else if (line.startsWith(QLatin1String("send "))) {
                host->dialogs->file = line.mid(5);
                host->controller().sendPickedFile();
            }
        }
        if (quit) {
            input.setEnabled(false);
            host->close();
            host.reset();
            sayToTest(QStringLiteral("DONE"));
            app.quit();
        }
    });
    return app.exec();
}
