#pragma once

#include <QString>

#include <optional>

namespace kivo {

class PreferencesStore;

// The one bearer token of the process. Signed in means present and non-empty.
std::optional<QString> currentAccessToken();
void setCurrentAccessToken(std::optional<QString> token);
bool isLoggedIn();

// The stored token under "kivo_access_token", unprotected. A value in the clear from an
// older installation is used as it is and written back protected at once; a value that
// carries our protected marker but does not unprotect (corrupt, another user's key)
// counts as signed out and is removed.
std::optional<QString> readStoredAccessToken(PreferencesStore& prefs);
// The stored form: marker + base64 of the token protected for the current user.
QString protectAccessToken(const QString& token);

// Start-up: caches the preferences and sets currentAccessToken from the stored token.
void loadPreferencesAndToken();
// Start-up: fills the cache that resolveApiBaseUrl reads.
void ensurePreferencesCache();
// The cached instances (null until start-up filled them).
PreferencesStore* cachedPreferences();
PreferencesStore* apiPreferencesCache();
// The account code fills the cache when start-up has not (a test, a late first use).
void setCachedPreferences(PreferencesStore* prefs);
// Tests: forget the caches and the token.
void resetPreferenceCachesForTesting();

} // namespace kivo
