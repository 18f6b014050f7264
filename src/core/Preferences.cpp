#include "core/Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace kivo {

namespace {
QString& testFileOverride() {
    static QString path;
    return path;
}
std::unique_ptr<PreferencesStore>& processStore() {
    static std::unique_ptr<PreferencesStore> store;
    return store;
}
} // namespace

PreferencesStore::PreferencesStore(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {
    QDir().mkpath(QFileInfo(filePath).absolutePath());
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
    auto& store = processStore();
    const QString wanted =
        testFileOverride().isEmpty() ? defaultPreferencesFile() : testFileOverride();
    if (!store || store->filePath() != wanted) {
        store = std::make_unique<PreferencesStore>(wanted);
    }
    return *store;
}

void setPreferencesFileForTesting(const QString& filePath) {
    testFileOverride() = filePath;
    processStore().reset();
}

} // namespace kivo
