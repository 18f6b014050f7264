#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace kivo {

struct LanguageOption {
    QString code; // lower case
    QString name;
    bool operator==(const LanguageOption&) const = default;
};

using TranslationMap = QHash<QString, QHash<QString, QString>>; // language -> key -> text

// The current language, the offered languages and the server's translations. Every text
// has a built-in Turkish form; a translation only replaces it. Listeners connect to
// changed(), which is emitted after the language or the texts changed.
class LocalizationService : public QObject {
    Q_OBJECT
public:
    static LocalizationService& instance();

    const QList<LanguageOption>& languages() const { return m_languages; }
    const QString& currentCode() const { return m_currentCode; }
    const TranslationMap& translations() const { return m_translations; }

    // The translation of `key` in the current language when it is not blank, else
    // `fallback`.
    QString translate(const QString& key, const QString& fallback) const;
    bool isSupportedLanguage(const QString& code) const;

    // Switches to an offered language and stores it. The listeners hear of the new
    // language even when storing fails; the PreferencesError is rethrown afterwards.
    QCoro::Task<> setLanguage(QString code);
    // The stored language, then the server's group; notifies in any case.
    QCoro::Task<> loadLanguage();
    // Never throws: a failed load keeps languages and texts and only makes sure the
    // current language is an offered one.
    QCoro::Task<> fetchLocalizationSettings();

    static QList<LanguageOption> parseLanguages(const std::optional<QString>& text);
    static TranslationMap parseTranslations(const std::optional<QString>& text);
    static QList<LanguageOption> builtInLanguages();

    void resetForTesting();

Q_SIGNALS:
    void changed();

private:
    LocalizationService();
    void revalidateCurrentCode();

    QList<LanguageOption> m_languages;
    QString m_currentCode;
    TranslationMap m_translations;
};

QString translate(const QString& key, const QString& fallback);

} // namespace kivo
