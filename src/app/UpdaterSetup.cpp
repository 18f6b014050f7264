/*
 * Builds the process's update service once and registers it, so every later call returns that same
 * instance, whatever clock that call passes.
 */
#include "app/UpdaterSetup.h"

#include "core/UpdateService.h"
#include "platform/InstallerStarter.h"
#include "platform/SignatureVerifier.h"
#include "ui/UpdateDialogViews.h"

#include <QCoreApplication>
#include <QDesktopServices>

namespace kivo {

UpdateService& ensureProcessUpdateService(Clock& clock) {
    if (UpdateService* existing = UpdateService::processInstance()) {
        return *existing;
    }
    // Lives as long as the process, like the timers it runs.
    static NavigatorUpdateDialogs dialogs;
    UpdateService::Options options;
    // Only the address is kept, so the first caller's clock must outlive the service.
    options.clock = &clock;
    options.dialogs = &dialogs;
    options.verifier = &platform::systemSignatureVerifier();
    options.starter = &platform::systemInstallerStarter();
    options.exitApplication = [](int code) { QCoreApplication::exit(code); };
    options.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // Allocated here and never freed here; registering it as the process instance is what later
    // calls find.
    auto* service = new UpdateService(std::move(options));
    UpdateService::setProcessInstance(service);
    return *service;
}

} // namespace kivo
