#include "core/AccessToken.h"

#include "core/Preferences.h"
#include "platform/DataProtection.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcToken, "kivo.core.token")

namespace kivo {

namespace {
// Marks our protected form, so a value that fails to unprotect can be told apart from a
// token an older installation stored in the clear.
constexpr QLatin1StringView kProtectedMarker("kvp1:");

std::optional<QString>& tokenSlot() {
    static std::optional<QString> token;
    return token;
}
PreferencesStore*& cachedSlot() {
    static PreferencesStore* store = nullptr;
    return store;
}
PreferencesStore*& apiCacheSlot() {
    static PreferencesStore* store = nullptr;
    return store;
}
} // namespace

std::optional<QString> currentAccessToken() {
    return tokenSlot();
}

void setCurrentAccessToken(std::optional<QString> token) {
    tokenSlot() = std::move(token);
}

bool isLoggedIn() {
    return tokenSlot().has_value() && !tokenSlot()->isEmpty();
}

QString protectAccessToken(const QString& token) {
    auto sealed = platform::systemDataProtection().protect(token.toUtf8());
    if (!sealed) {
        // Storing a credential in the clear is not an option; the caller sees the failure.
        throw std::runtime_error("the access token cannot be protected");
    }
    return kProtectedMarker + QString::fromLatin1(sealed->toBase64());
}

std::optional<QString> readStoredAccessToken(PreferencesStore& prefs) {
    const auto stored = prefs.getString(QLatin1StringView(prefkeys::accessToken));
    if (!stored) {
        return std::nullopt;
    }
    if (stored->startsWith(kProtectedMarker)) {
        const QByteArray sealed =
            QByteArray::fromBase64(stored->mid(kProtectedMarker.size()).toLatin1(),
                                   QByteArray::AbortOnBase64DecodingErrors);
        const auto plain = platform::systemDataProtection().unprotect(sealed);
        if (!plain) {
            qCWarning(lcToken) << "stored access token does not unprotect; signed out";
            try {
                prefs.remove(QLatin1StringView(prefkeys::accessToken));
            } catch (const PreferencesError&) {
            }
            return std::nullopt;
        }
        return QString::fromUtf8(*plain);
    }
    // A token stored in the clear by an older installation: use it, and do not leave it in
    // the clear until the next sign-in.
    if (!stored->isEmpty()) {
        try {
            prefs.setString(QLatin1StringView(prefkeys::accessToken), protectAccessToken(*stored));
        } catch (const std::exception& e) {
            qCWarning(lcToken) << "cannot re-store the access token protected:" << e.what();
        }
    }
    return stored;
}

void loadPreferencesAndToken() {
    PreferencesStore& prefs = obtainPreferences();
    cachedSlot() = &prefs;
    setCurrentAccessToken(readStoredAccessToken(prefs));
}

void ensurePreferencesCache() {
    if (!apiCacheSlot()) {
        apiCacheSlot() = &obtainPreferences();
    }
}

PreferencesStore* cachedPreferences() {
    return cachedSlot();
}

void setCachedPreferences(PreferencesStore* prefs) {
    cachedSlot() = prefs;
}

PreferencesStore* apiPreferencesCache() {
    return apiCacheSlot();
}

void resetPreferenceCachesForTesting() {
    cachedSlot() = nullptr;
    apiCacheSlot() = nullptr;
    tokenSlot().reset();
}

} // namespace kivo
