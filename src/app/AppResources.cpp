#include "app/AppResources.h"

#include "ui/UiResources.h"

namespace kivo {

void initAppResources() {
    // The images live with the shared controls, which the window frame draws from too.
    initUiResources();
}

} // namespace kivo
