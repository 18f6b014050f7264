/*
 * Starts the devserver, optionally runs start-up's loads, and then points the API base URL at the
 * server.
 */
#include "ServerProfile.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"

namespace kivo::test {

void setApiBaseUrl(const QString& baseUrl) {
    ensurePreferencesCache();
    obtainPreferences().setString(QLatin1StringView(prefkeys::apiBaseUrl), baseUrl);
}

ServerProfile::ServerProfile(Load load) {
    server->listen();
    if (load == Load::preferencesAndToken) {
        // This runs before setApiBaseUrl, so the base URL written last is always the devserver's.
        loadPreferencesAndToken();
    }
    setApiBaseUrl(server->baseUrl());
}

} // namespace kivo::test
