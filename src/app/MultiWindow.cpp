#include "app/MultiWindow.h"

#include "app/StandardInput.h"

#include <QDeadlineTimer>
#include <QIODevice>

namespace kivo {

namespace {

QByteArray readDeviceToEnd(QIODevice& input, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    QByteArray data;
    for (;;) {
        data += input.readAll();
        if (data.size() > kMaxWindowArgumentBytes) {
            throw WindowDefinitionError("window argument is longer than " +
                                        std::to_string(kMaxWindowArgumentBytes) + " bytes");
        }
        if (!input.isSequential() && input.atEnd()) {
            return data;
        }
        if (deadline.hasExpired()) {
            throw WindowDefinitionError("window argument did not end within " +
                                        std::to_string(timeout.count()) + " ms");
        }
        // False once the writer has closed its end (or at once for a device that can
        // never have more).
        if (!input.waitForReadyRead(int(deadline.remainingTime())) && !input.bytesAvailable()) {
            if (deadline.hasExpired()) {
                throw WindowDefinitionError("window argument did not end within " +
                                            std::to_string(timeout.count()) + " ms");
            }
            return data;
        }
    }
}

} // namespace

WindowDefinition currentWindowDefinition(const QStringList& arguments, QIODevice* input,
                                         std::chrono::milliseconds timeout) {
    if (arguments.size() < 2 || arguments.at(1).trimmed().isEmpty()) {
        throw WindowDefinitionError("multi-window start without a window id");
    }
    QByteArray text;
    if (input) {
        if (!input->isOpen() || !input->isReadable()) {
            throw WindowDefinitionError("window argument channel is not readable");
        }
        text = readDeviceToEnd(*input, timeout);
    } else {
        StandardInputRead read = readStandardInputToEnd(timeout, kMaxWindowArgumentBytes);
        if (!read.error.isEmpty()) {
            throw WindowDefinitionError(read.error.toStdString());
        }
        text = std::move(read.data);
    }
    return WindowDefinition{arguments.at(1), QString::fromUtf8(text)};
}

} // namespace kivo
