#include "UpdaterFixture.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"

namespace kivo::test {

UpdaterFixture::UpdaterFixture()
    : profile(std::make_unique<TempProfile>()), server(std::make_unique<devserver::DevServer>()),
      clock(std::make_unique<ManualClock>()), dialogs(std::make_unique<FakeUpdateDialogs>()),
      context(std::make_unique<QObject>()) {
    server->listen();
    ensurePreferencesCache();
    obtainPreferences().setString(QString::fromLatin1(prefkeys::apiBaseUrl), server->baseUrl());
}

} // namespace kivo::test
