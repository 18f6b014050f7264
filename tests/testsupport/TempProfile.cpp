/*
 * Redirects the preferences file and the data-protection key folder into a temporary directory
 * while the object lives, and clears the preference caches at both ends.
 */
#include "TempProfile.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"
#include "platform/DataProtection.h"

namespace kivo::test {

TempProfile::TempProfile() {
    resetPreferenceCachesForTesting();
    setPreferencesFileForTesting(preferencesFile());
    platform::setDataProtectionKeyDirForTesting(m_dir.path() + QStringLiteral("/keys"));
}

TempProfile::~TempProfile() {
    resetPreferenceCachesForTesting();
    // The overrides are cleared before the temporary folder, a member, is removed.
    setPreferencesFileForTesting(QString());
    platform::setDataProtectionKeyDirForTesting(QString());
}

QString TempProfile::preferencesFile() const {
    return m_dir.path() + QStringLiteral("/preferences.ini");
}

} // namespace kivo::test
