#include "app/Bootstrap.h"

#include "app/AppWindow.h"
#include "app/BootstrapErrorApp.h"
#include "app/RootApp.h"
#include "app/ServiceLocator.h"
#include "app/SessionRuntime.h"
#include "app/SubWindowLaunch.h"
#include "app/WindowBridgePipe.h"
#include "core/AccessToken.h"
#include "core/Async.h"
#include "core/ClientLogger.h"
#include "core/Clock.h"
#include "core/ErrorHooks.h"
#include "remote/SessionRecording.h"
#include "remote/SessionTeardown.h"
#include "rtc/gst/GstRtcEngine.h"
#include "ui/KivoApplication.h"

#include <QLoggingCategory>

#include <cstdio>
#include <cstring>
#include <memory>

Q_LOGGING_CATEGORY(lcBootstrap, "kivo.bootstrap")

namespace kivo {

void logBootstrapCrash(std::exception_ptr error) {
    // C++ exceptions carry no stack trace; the error's text is what there is. A warning,
    // not a critical message: critical ones are forwarded to the server by the error hooks.
    qCWarning(lcBootstrap).noquote() << "Kivo bootstrap crashed:" << describeException(error);
}

QCoro::Task<> bootstrap(BootstrapOptions options, AppWindow& window) {
    QPointer<AppWindow> target(&window);
    std::exception_ptr failure;
    try {
        std::optional<DetachedWindowLaunch> launch = detectSubWindowLaunch(
            options.arguments, options.argumentInput, options.argumentTimeout);
        if (launch) {
            MultiWindow::instance().attachToMainWindow(launch->windowId);
        }
        configureWindow(window, launch.has_value());
        loadPreferencesAndToken();
        ensurePreferencesCache();
        installErrorHooks();
        registerServices();
        Clock& clock = options.clock ? *options.clock : Clock::system();
        window.setRootView(new RootApp(std::move(launch), clock));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    const QString errorText = describeException(failure);
    WireJson context = WireJson::object();
    context["stage"] = "main-bootstrap";
    // The error view comes only after the upload attempt has ended, either way.
    co_await logClientEvent(std::move(context), QStringLiteral("error"),
                            QStringLiteral("Bootstrap failed: ") + errorText, std::nullopt);
    if (!target) {
        co_return;
    }
    if (!target->isVisible()) {
        // The failure came before the window was shaped: show it with the system's own
        // frame, so the error can be read and the window closed.
        const QSize size = windowSettingsFor(false).initialSize;
        target->resize(size);
        centreOnScreen(*target, size);
        showAndFocusWindow(*target);
    }
    target->setRootView(new BootstrapErrorApp(errorText));
}

int runApplication(int argc, char** argv) {
    // Everything started from here on ends in the guarded zone's handler when nobody else
    // handles it.
    setUncaughtErrorHandler(logBootstrapCrash);
    if (argc > 1 && std::strcmp(argv[1], kMultiWindowArgument) == 0) {
        // Before the toolkit: nothing it prints may reach the window bridge.
        std::string error;
        if (!takeWindowBridgePipe(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
        }
    }
    std::unique_ptr<KivoApplication> app;
    try {
        app = std::make_unique<KivoApplication>(argc, argv);
    } catch (...) {
        logBootstrapCrash(std::current_exception());
        return 1;
    }
    // The first join of the process waits for its DTLS key (a few hundred milliseconds):
    // made from the start, in the background, it is ready when a session asks, even for a
    // detached window that joins as soon as it shows.
    rtc::gst::GstRtcEngine::prepareDtlsCertificate();
    int exitCode = 0;
    {
        AppWindow window;
        BootstrapOptions options;
        options.arguments = QCoreApplication::arguments().mid(1);
        startTask([&options, &window]() -> QCoro::Task<> { co_await bootstrap(options, window); });
        exitCode = app->exec();
    }
    // A page closed while recording finishes its file first (a few seconds at most), and a
    // session closed with the window closes its socket and peer connection.
    waitForFinishingRecorders(std::chrono::seconds(5));
    waitForSessionTeardowns(std::chrono::seconds(2));
    // Services may hold network objects that must go before the application object; the
    // engine's pipelines run on the application's event loop.
    // Detached windows end with the process that started them.
    MultiWindow::shutdown();
    SessionRuntime::instance().reset();
    ServiceLocator::instance().reset();
    return exitCode;
}

} // namespace kivo
