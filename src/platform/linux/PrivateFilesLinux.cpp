#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPrivate, "kivo.platform.files")

namespace kivo::platform {

namespace {

// mkdir's mode is masked by the umask, so the mode is set again on what was made.
bool makeOneFolder(const QByteArray& path) {
    if (::mkdir(path.constData(), S_IRWXU) == 0) {
        return ::chmod(path.constData(), S_IRWXU) == 0;
    }
    struct stat st {};
    return errno == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool restrictOwned(const QByteArray& path, mode_t mode, const char* what) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        return false;
    }
    if (st.st_uid != ::getuid() || (st.st_mode & 07777) == mode) {
        return st.st_uid == ::getuid();
    }
    if (::chmod(path.constData(), mode) != 0) {
        return false;
    }
    qCInfo(lcPrivate).nospace() << what << " " << QFile::decodeName(path) << " was open to others ("
                                << Qt::oct << (st.st_mode & 0777) << "); now owner only";
    return true;
}

} // namespace

bool makePrivateFolder(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString sofar;
    for (const QString& part : parts) {
        sofar += QLatin1Char('/') + part;
        if (!makeOneFolder(QFile::encodeName(sofar))) {
            return false;
        }
    }
    return restrictOwned(QFile::encodeName(clean), S_IRWXU, "folder");
}

bool makePrivateFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return restrictOwned(name, S_IRUSR | S_IWUSR, "file");
}

} // namespace kivo::platform
