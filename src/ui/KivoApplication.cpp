#include "ui/KivoApplication.h"

#include "core/Async.h"
#include "core/ErrorHooks.h"

#include <exception>

namespace kivo {

KivoApplication::KivoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KivoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        try {
            reportToolkitError(ToolkitErrorDetails{describeException(std::current_exception()),
                                                   std::nullopt, QStringLiteral("QtWidgets")});
        } catch (...) {
            // Nothing may leave notify(); the record is best effort.
        }
        return false;
    }
}

} // namespace kivo
