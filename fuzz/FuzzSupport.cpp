#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

namespace kivo::fuzz {

void ensureApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The controllers' fixtures write a fresh preferences file for every input, and each
    // write is synced: on a RAM disk that costs nothing, on a real one it is most of the run.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        qputenv("TMPDIR", "/dev/shm");
    }
    static int argc = 1;
    static char name[] = "kivo-fuzz";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n"
                                                    "*.warning=false\n*.critical=false"));
}

QList<QByteArray> messagesOf(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<QByteArray> pieces = input.split('\n');
    pieces.removeAll(QByteArray());
    return pieces;
}

QJsonObject objectOf(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

QJsonObject objectOf(const WireJson& message) {
    return objectOf(QByteArray::fromStdString(message.dump()));
}

void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

} // namespace kivo::fuzz
