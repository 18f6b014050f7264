#include "ui/UiResources.h"

#include <QtGlobal>

// Outside any namespace, as the resource macro requires.
static void initKivoUiResources() {
    Q_INIT_RESOURCE(kivo_ui_resources);
}

namespace kivo {

void initUiResources() {
    // A static library's resources are registered only when something refers to them.
    static const bool done = (initKivoUiResources(), true);
    Q_UNUSED(done);
}

} // namespace kivo
