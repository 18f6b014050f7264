#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class QSettings;

namespace kivo {

// Every preference key of the application, one table.
namespace prefkeys {
inline constexpr char accessToken[] = "kivo_access_token";
inline constexpr char fullName[] = "kivo_full_name";
inline constexpr char profilePhotoPath[] = "kivo_profile_photo_path";
inline constexpr char apiBaseUrl[] = "kivo_api_base_url";
inline constexpr char themeMode[] = "kivo_theme_mode";
inline constexpr char localeCode[] = "kivo_locale_code";
inline constexpr char toastPlacement[] = "kivo_ui_toast_placement";
inline constexpr char remoteHostKey[] = "kivo_remote_host_key";
inline constexpr char viewerHistory[] = "viewer_history";
inline constexpr char updateSkippedVersion[] = "desktop_update_skipped_version";
inline constexpr char updateLastCheckMs[] = "desktop_update_last_check_ms";
// The Google sign-in's provider, overriding the build's values (local stand-ins, tests).
inline constexpr char googleAuthUrl[] = "kivo_google_auth_url";
inline constexpr char googleTokenUrl[] = "kivo_google_token_url";
inline constexpr char googleClientId[] = "kivo_google_client_id";
inline constexpr char googleClientSecret[] = "kivo_google_client_secret";
} // namespace prefkeys

class PreferencesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The persistent per-user key-value store (text and integer values). Writes go to disk
// at once; a write that cannot be stored throws PreferencesError.
class PreferencesStore {
public:
    explicit PreferencesStore(const QString& filePath);
    ~PreferencesStore();
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    std::optional<QString> getString(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    void setString(const QString& key, const QString& value);
    void setInt(const QString& key, qint64 value);
    void remove(const QString& key);
    bool contains(const QString& key) const;

    QString filePath() const;

private:
    void commit();
    std::unique_ptr<QSettings> m_settings;
};

// The process-wide store: a file in the user's config folder
// ($XDG_CONFIG_HOME/Kivo/preferences.ini on Linux). Throws PreferencesError when the
// store cannot be opened.
PreferencesStore& obtainPreferences();
// Points the process-wide store at another file (tests, and profiles of their own).
void setPreferencesFileForTesting(const QString& filePath);
QString defaultPreferencesFile();
// The folder of the user's own config for Kivo (key files, preferences).
QString userConfigDir();

} // namespace kivo
