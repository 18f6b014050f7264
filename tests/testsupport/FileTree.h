#pragma once

// Header only: what a folder holds, for tests that check nothing was written where it must
// not be.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>

#include <map>

namespace kivo::test {

// Every entry under `root` by its path relative to it: "link <target>", "folder" or
// "file <sha256 of its bytes>". Links are never followed.
inline std::map<QString, QString> fileTreeOf(const QString& root) {
    std::map<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString& entry = entries[QDir(root).relativeFilePath(info.filePath())];
        if (info.isSymLink()) {
            entry = QStringLiteral("link ") + info.symLinkTarget();
        } else if (info.isDir()) {
            entry = QStringLiteral("folder");
        } else {
            QFile file(info.filePath());
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (file.open(QIODevice::ReadOnly)) {
                hash.addData(&file);
            }
            entry = QStringLiteral("file ") + QString::fromLatin1(hash.result().toHex());
        }
    }
    return entries;
}

} // namespace kivo::test
