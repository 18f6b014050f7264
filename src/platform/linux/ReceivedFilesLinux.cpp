#include "platform/ReceivedFiles.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::platform {

bool entryExists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

MoveOutcome moveWithoutReplacing(QFile& file, const QString& to) {
    const QByteArray from = QFile::encodeName(file.fileName());
    const QByteArray target = QFile::encodeName(to);
    // The file stays open, and so held, until it has its name.
    MoveOutcome outcome = MoveOutcome::failed;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) ==
        0) {
        outcome = MoveOutcome::moved;
    } else if (errno == EEXIST) {
        outcome = MoveOutcome::nameTaken;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link is made only where no entry is, and
        // is never made through a link.
        if (::link(from.constData(), target.constData()) == 0) {
            ::unlink(from.constData());
            outcome = MoveOutcome::moved;
        } else if (errno == EEXIST) {
            outcome = MoveOutcome::nameTaken;
        }
    }
    if (outcome == MoveOutcome::moved) {
        file.close();
    }
    return outcome;
}

bool holdPartFile(QFile& file) {
    const int fd = file.handle();
    struct stat st {};
    // A clean-up elsewhere may have removed it between its creation and the lock.
    return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
           st.st_nlink > 0;
}

bool removeAbandonedPartFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool removed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        removed = ::unlink(name.constData()) == 0;
    }
    ::close(fd);
    return removed;
}

} // namespace kivo::platform
