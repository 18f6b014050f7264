/*
 * Keeps one process-wide record of the current language, the offered languages and the server's
 * translations. loadLanguage takes the stored code, then fetchLocalizationSettings asks the API
 * for the "localization" settings group. That fetch replaces the offered languages when the group
 * lists any, falls back to the group's default locale, replaces the translations and, on success
 * or failure, makes sure the current code is an offered one. setLanguage stores a newly chosen
 * code, and translate looks texts up under the current code, falling back to the caller's text.
 * Each change ends with changed().
 */
#include "core/LocalizationService.h"

#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Preferences.h"
#include "core/SettingsGroups.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcL10n, "kivo.core.localization")

namespace kivo {

namespace {

// Tells a missing key (nullopt) apart from an empty value, so the parsers receive nullopt rather
// than a blank text.
std::optional<QString> entryOf(const QHash<QString, QString>& entries, const QString& key) {
    const auto it = entries.constFind(key);
    if (it == entries.constEnd()) {
        return std::nullopt;
    }
    return it.value();
}

// A missing, blank or malformed text gives nullopt, and each parser then returns an empty result.
std::optional<QJsonDocument> decode(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) {
        return std::nullopt;
    }
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        return std::nullopt;
    }
    return doc;
}

} // namespace

LocalizationService::LocalizationService()
    : m_languages(builtInLanguages()), m_currentCode(QStringLiteral("en")) {}

LocalizationService& LocalizationService::instance() {
    // Created on the first call and kept for the process.
    static LocalizationService service;
    return service;
}

QList<LanguageOption> LocalizationService::builtInLanguages() {
    return {{QStringLiteral("tr"), QStringLiteral("Türkçe")},
            {QStringLiteral("en"), QStringLiteral("English")}};
}

// With current code "tr", a blank "tr" text or no "tr" table at all returns the fallback.
QString LocalizationService::translate(const QString& key, const QString& fallback) const {
    const auto language = m_translations.constFind(m_currentCode);
    if (language != m_translations.constEnd()) {
        const auto text = language->constFind(key);
        if (text != language->constEnd() && !text->trimmed().isEmpty()) {
            return *text;
        }
    }
    return fallback;
}

bool LocalizationService::isSupportedLanguage(const QString& code) const {
    return std::any_of(m_languages.cbegin(), m_languages.cend(),
                       [&](const LanguageOption& option) { return option.code == code; });
}

QCoro::Task<> LocalizationService::setLanguage(QString code) {
    // " TR " becomes "tr"; an unknown code or the current one returns without storing or emitting.
    code = code.trimmed().toLower();
    if (code.isEmpty() || !isSupportedLanguage(code) || code == m_currentCode) {
        co_return;
    }
    m_currentCode = code;
    // The failure is held rather than thrown, so changed() is emitted before it propagates.
    std::exception_ptr storeFailure;
    try {
        obtainPreferences().setString(QString::fromLatin1(prefkeys::localeCode), code);
    } catch (...) {
        storeFailure = std::current_exception();
    }
    // The texts must follow the language now in use, stored or not.
    Q_EMIT changed();
    if (storeFailure) {
        std::rethrow_exception(storeFailure);
    }
}

QCoro::Task<> LocalizationService::loadLanguage() {
    const QString stored = obtainPreferences()
                               .getString(QString::fromLatin1(prefkeys::localeCode))
                               .value_or(QString())
                               .trimmed();
    // A missing or blank stored value keeps the current code; an unsupported stored code is
    // corrected by the fetch's revalidation.
    if (!stored.isEmpty()) {
        m_currentCode = stored.toLower();
    }
    co_await fetchLocalizationSettings();
    Q_EMIT changed();
}

QCoro::Task<> LocalizationService::fetchLocalizationSettings() {
    try {
        ensurePreferencesCache();
        auto client = createApiClient();
        const QJsonValue answer =
            co_await client->get(settingsGroupPath(QStringLiteral("localization")));
        const auto entries = readSettingsGroup(answer, settingsgroup::localization);

        const QList<LanguageOption> offered =
            parseLanguages(entryOf(*entries, QStringLiteral("localization.languages")));
        // An empty or malformed list keeps the previous languages.
        if (!offered.isEmpty()) {
            m_languages = offered;
        }
        // The default locale is used only when the current code is not offered. With ["de","fr"]
        // offered, current "en" and default "fr", the code becomes "fr"; a default that is not
        // offered either is replaced by revalidation.
        if (m_currentCode.isEmpty() || !isSupportedLanguage(m_currentCode)) {
            const QString fallback =
                entries->value(QStringLiteral("localization.default_locale")).trimmed();
            if (!fallback.isEmpty()) {
                m_currentCode = fallback.toLower();
            }
        }
        revalidateCurrentCode();
        // Replaced wholesale: a group without translations clears every text, so each key falls
        // back.
        m_translations =
            parseTranslations(entryOf(*entries, QStringLiteral("localization.translations")));
    } catch (const std::exception& e) {
        qCDebug(lcL10n).noquote() << "localisation not loaded:" << e.what();
        revalidateCurrentCode();
    } catch (...) {
        qCDebug(lcL10n) << "localisation not loaded";
        revalidateCurrentCode();
    }
}

void LocalizationService::revalidateCurrentCode() {
    if (!isSupportedLanguage(m_currentCode) && !m_languages.isEmpty()) {
        m_currentCode = m_languages.first().code;
    }
}

// "de" gives {"de","DE"}; {"code":"fr"} with no name gives "FR". Other item types and empty codes
// are skipped, and duplicates are kept.
QList<LanguageOption> LocalizationService::parseLanguages(const std::optional<QString>& text) {
    QList<LanguageOption> languages;
    const auto doc = decode(text);
    if (!doc || !doc->isArray()) {
        return languages;
    }
    for (const QJsonValue& item : doc->array()) {
        LanguageOption option;
        if (item.isString()) {
            option.code = item.toString().trimmed().toLower();
            option.name = option.code.toUpper();
        } else if (item.isObject()) {
            const QJsonObject object = item.toObject();
            option.code = jsonTextForm(object.value(QStringLiteral("code"))).trimmed().toLower();
            option.name = jsonTextForm(object.value(QStringLiteral("name"))).trimmed();
            if (option.name.isEmpty()) {
                option.name = option.code.toUpper();
            }
        } else {
            continue;
        }
        if (!option.code.isEmpty()) {
            languages.append(option);
        }
    }
    return languages;
}

// The top level maps language codes to objects of key to text. Codes are trimmed and lower-cased,
// so "TR" and "tr" collide and the later one in iteration order wins; non-object values are
// skipped.
TranslationMap LocalizationService::parseTranslations(const std::optional<QString>& text) {
    TranslationMap translations;
    const auto doc = decode(text);
    if (!doc || !doc->isObject()) {
        return translations;
    }
    const QJsonObject languages = doc->object();
    for (auto it = languages.begin(); it != languages.end(); ++it) {
        if (!it.value().isObject()) {
            continue;
        }
        QHash<QString, QString> texts;
        const QJsonObject inner = it.value().toObject();
        for (auto text = inner.begin(); text != inner.end(); ++text) {
            texts.insert(text.key(), jsonTextForm(text.value()));
        }
        translations.insert(it.key().trimmed().toLower(), texts);
    }
    return translations;
}

// Restores the constructor's state: the built-in languages, "en" and no translations.
void LocalizationService::resetForTesting() {
    m_languages = builtInLanguages();
    m_currentCode = QStringLiteral("en");
    m_translations.clear();
}

QString translate(const QString& key, const QString& fallback) {
    return LocalizationService::instance().translate(key, fallback);
}

} // namespace kivo
