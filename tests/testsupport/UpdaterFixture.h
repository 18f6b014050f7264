#pragma once

#include "FakeUpdateDialogs.h"
#include "ManualClock.h"
#include "ServerProfile.h"

#include <QObject>

#include <memory>

namespace kivo::test {

// What every updater and installer test starts from: a throw-away profile whose API base
// URL points at an in-process devserver, a manual clock, the dialogs answered through their
// interface and a context (the navigator) the test can take away.
struct UpdaterFixture : ServerProfile {
    UpdaterFixture();

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeUpdateDialogs> dialogs;
    std::unique_ptr<QObject> context;
};

} // namespace kivo::test
