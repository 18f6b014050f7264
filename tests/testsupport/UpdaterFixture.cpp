/*
 * Each fixture gets its own manual clock, fake dialogs and context object.
 */
#include "UpdaterFixture.h"

namespace kivo::test {

UpdaterFixture::UpdaterFixture()
    : clock(std::make_unique<ManualClock>()), dialogs(std::make_unique<FakeUpdateDialogs>()),
      context(std::make_unique<QObject>()) {}

} // namespace kivo::test
