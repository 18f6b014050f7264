#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace kivo {

struct StandardInputRead {
    QByteArray data;
    QString error; // empty when the input was read to its end in time
};

// Reads the process's standard input until end of file, waiting at most `timeout` in all
// and taking at most `maxBytes`. One backend file per operating system.
StandardInputRead readStandardInputToEnd(std::chrono::milliseconds timeout, qsizetype maxBytes);

} // namespace kivo
