// The viewer side of a two-process end-to-end test: one viewer view on the real engine,
// joined with the code and password it is given and a 1 s keep-alive, in the clipboard
// mode named by "--clipboard <mode>" (default bidirectional). Its dialogs answer at once
// and consent to a recording. It talks to the test on stdout, one line per event:
//   READY                 the picture shows and the reliable input channel is open
//   HELD                  Shift and "a" went down at the remote view and stay down
//   TOAST <text>          the view raised a toast
//   RECORDING / STOPPED   this side's recorder started / stopped
// and reads commands from stdin: "hold" presses Shift and "a" without releasing them;
// "record" is the tab's record toggle.

#include "E2eSupport.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace kivo;
using namespace kivo::e2e;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fputs("usage: e2e_viewer <api base url> <code> <password> [--clipboard <mode>]\n",
                   stderr);
        return 2;
    }
    QTemporaryDir profile;
    usePrivateProfile(profile.path(), QString::fromLocal8Bit(argv[1]));

    ConnectionSettings settings = defaultConnectionSettings();
    settings.keepAliveSeconds = 1;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (QByteArray(argv[i]) == "--clipboard") {
            settings.clipboardSyncMode =
                clipboardSyncModeFromName(QString::fromLocal8Bit(argv[i + 1])).value();
        }
    }
    ViewerSide viewer(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), false,
                      settings, std::make_shared<AutoDialogs>());
    viewer.view().setToastHandler([](ViewerSessionController::ToastType, const QString& text) {
        sayToTest(QStringLiteral("TOAST ") + text);
    });
    bool recording = false;
    QObject::connect(&viewer.controller(), &ViewerSessionController::changed, &app, [&] {
        if (viewer.controller().recording() != recording) {
            recording = viewer.controller().recording();
            sayToTest(recording ? QStringLiteral("RECORDING") : QStringLiteral("STOPPED"));
        }
    });
    QTimer readyWatch;
    QObject::connect(&readyWatch, &QTimer::timeout, &app, [&] {
        rtc::DataChannel* reliable = viewer.controller().inputReliable();
        if (viewer.controller().showing() && reliable && reliable->isOpen()) {
            readyWatch.stop();
            sayToTest(QStringLiteral("READY"));
        }
    });
    readyWatch.start(20);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
        } else if (QByteArray(buffer, int(n)).contains("hold")) {
            QWidget* remote = viewer.view().remoteScreen();
            QTest::keyPress(remote, Qt::Key_Shift);
            QTest::keyPress(remote, Qt::Key_A, Qt::ShiftModifier);
            sayToTest(QStringLiteral("HELD"));
        } else if (QByteArray(buffer, int(n)).contains("record")) {
            viewer.controller().toggleRecording();
        }
    });
    return app.exec();
}
