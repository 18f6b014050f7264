#include "platform/ReceivedFiles.h"

#include "platform/windows/Win32Files.h"

#include <QDir>

namespace kivo::platform {

namespace {
std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}
} // namespace

bool entryExists(const QString& path) {
    return win32::entryExists(native(path).c_str());
}

MoveOutcome moveWithoutReplacing(QFile& file, const QString& to) {
    // Windows refuses to move a file that is open without delete sharing, as Qt opens it.
    const std::wstring from = native(file.fileName());
    file.close();
    switch (win32::moveWithoutReplacing(from.c_str(), native(to).c_str())) {
    case win32::MoveResult::moved:
        return MoveOutcome::moved;
    case win32::MoveResult::nameTaken:
        return MoveOutcome::nameTaken;
    case win32::MoveResult::failed:
        break;
    }
    return MoveOutcome::failed;
}

bool holdPartFile(QFile& file) {
    // An open file cannot be deleted on Windows: being open is the hold.
    return file.isOpen();
}

bool removeAbandonedPartFile(const QString& path) {
    return win32::deletePlainFile(native(path).c_str());
}

} // namespace kivo::platform
