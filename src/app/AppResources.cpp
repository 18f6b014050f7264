#include "app/AppResources.h"

#include <QtGlobal>

// Outside any namespace, as the resource macro requires.
static void initKivoAppResources() {
    Q_INIT_RESOURCE(kivo_app_resources);
}

namespace kivo {

void initAppResources() {
    // A static library's resources are registered only when something refers to them.
    static const bool done = (initKivoAppResources(), true);
    Q_UNUSED(done);
}

} // namespace kivo
