#pragma once

#include <QString>
#include <QStringList>

namespace kivo::platform {

// Starts a downloaded installer. Both calls return whether the system took the request.
class InstallerStarter {
public:
    virtual ~InstallerStarter() = default;
    // Starts `program` with `arguments` without waiting for it. On Windows through the
    // shell, so an installer that needs elevation gets the system's prompt.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
    // Opens `path` with the desktop's default handler for its type.
    virtual bool openWithDefaultHandler(const QString& path) = 0;
};

InstallerStarter& systemInstallerStarter();

} // namespace kivo::platform
