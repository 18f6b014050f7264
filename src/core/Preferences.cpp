#include "core/Preferences.h"

#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

#include <map>

Q_LOGGING_CATEGORY(lcPrefs, "kivo.core.prefs")

namespace kivo {

namespace {
QString& testFileOverride() {
    static QString path;
    return path;
}
// Every store handed out stays alive for the process: the start-up caches, the API
// client and the session services keep plain pointers to them. One store per file, keyed
// by the cleaned absolute path, so "a/./b/" and "a/b" share one.
std::map<QString, std::unique_ptr<PreferencesStore>>& processStores() {
    static std::map<QString, std::unique_ptr<PreferencesStore>> stores;
    return stores;
}
QString canonicalPreferencesPath(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
// The file holds the host key and decides where the bearer token is sent: it and its
// folder are the user's alone, whatever the umask. Made before QSettings first writes it,
// which then keeps the file's mode.
const QString& preparePrivateFile(const QString& filePath) {
    if (!platform::makePrivateFolder(QFileInfo(filePath).absolutePath()) ||
        !platform::makePrivateFile(filePath)) {
        qCWarning(lcPrefs) << "cannot make the preferences file private:" << filePath;
    }
    return filePath;
}
} // namespace

PreferencesStore::PreferencesStore(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(preparePrivateFile(filePath), QSettings::IniFormat)) {
    if (m_settings->status() != QSettings::NoError) {
        throw PreferencesError("preferences store cannot be opened: " + filePath.toStdString());
    }
}

PreferencesStore::~PreferencesStore() = default;

std::optional<QString> PreferencesStore::getString(const QString& key) const {
    const QVariant value = m_settings->value(key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const {
    const QVariant value = m_settings->value(key);
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!value.isValid() || !ok) {
        return std::nullopt;
    }
    return number;
}

void PreferencesStore::setString(const QString& key, const QString& value) {
    m_settings->setValue(key, value);
    commit();
}

void PreferencesStore::setInt(const QString& key, qint64 value) {
    m_settings->setValue(key, value);
    commit();
}

void PreferencesStore::remove(const QString& key) {
    m_settings->remove(key);
    commit();
}

bool PreferencesStore::contains(const QString& key) const {
    return m_settings->contains(key);
}

QString PreferencesStore::filePath() const {
    return m_settings->fileName();
}

void PreferencesStore::commit() {
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        throw PreferencesError("preferences cannot be written: " +
                               m_settings->fileName().toStdString());
    }
}

QString userConfigDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Kivo");
}

QString defaultPreferencesFile() {
    return userConfigDir() + QStringLiteral("/preferences.ini");
}

PreferencesStore& obtainPreferences() {
    const QString wanted = canonicalPreferencesPath(
        testFileOverride().isEmpty() ? defaultPreferencesFile() : testFileOverride());
    auto& stores = processStores();
    auto it = stores.find(wanted);
    if (it == stores.end()) {
        it = stores.emplace(wanted, std::make_unique<PreferencesStore>(wanted)).first;
    }
    return *it->second;
}

void setPreferencesFileForTesting(const QString& filePath) {
    testFileOverride() = filePath;
}

} // namespace kivo
