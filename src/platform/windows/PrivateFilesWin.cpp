#include "platform/PrivateFiles.h"

#include <QDir>

namespace kivo::platform {

bool makePrivateFolder(const QString& path) {
    return QDir().mkpath(path);
}

bool makePrivateFile(const QString&) {
    return true;
}

} // namespace kivo::platform
