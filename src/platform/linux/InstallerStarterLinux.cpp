// Starting a downloaded installer on Linux: a detached process, and the desktop's default
// handler through xdg-open. A Windows installer does not run here; the start then reports
// failure and the application keeps running.
#include "platform/InstallerStarter.h"

#include <QLoggingCategory>
#include <QProcess>

Q_LOGGING_CATEGORY(lcStarter, "kivo.platform.starter")

namespace kivo::platform {

namespace {

class LinuxInstallerStarter final : public InstallerStarter {
public:
    bool startDetached(const QString& program, const QStringList& arguments) override {
        const bool started = QProcess::startDetached(program, arguments);
        if (!started) {
            qCInfo(lcStarter).noquote() << "[InstallerStarter] did not start" << program;
        }
        return started;
    }

    bool openWithDefaultHandler(const QString& path) override {
        return startDetached(QStringLiteral("xdg-open"), {path});
    }
};

} // namespace

InstallerStarter& systemInstallerStarter() {
    static LinuxInstallerStarter starter;
    return starter;
}

} // namespace kivo::platform
