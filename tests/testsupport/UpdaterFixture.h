#pragma once

#include "DevServer.h"
#include "FakeUpdateDialogs.h"
#include "ManualClock.h"
#include "TempProfile.h"

#include <QObject>

#include <memory>

namespace kivo::test {

// What every updater and installer test starts from: a throw-away profile whose API base
// URL points at an in-process devserver, a manual clock, the dialogs answered through their
// interface and a context (the navigator) the test can take away.
struct UpdaterFixture {
    UpdaterFixture();
    // The devserver did not start when false.
    bool ok() const { return server->port() != 0; }

    std::unique_ptr<TempProfile> profile;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<FakeUpdateDialogs> dialogs;
    std::unique_ptr<QObject> context;
};

} // namespace kivo::test
