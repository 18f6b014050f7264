#include "app/Bootstrap.h"

#include <QApplication>

namespace kivo {

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    return app.exec();
}

} // namespace kivo
