/*
 * Tests the localization singleton against a local development server. It covers fetching
 * translations, switching and storing the current language, parsing offered language lists, and
 * the fallbacks when the server is unreachable or sends bad data. Each test builds a fresh
 * ServerProfile and resets the singleton before and after. Tests replace the devserver's
 * "localization" group answer, then run the service's coroutines to the end with QCoro::waitFor.
 * Results are checked through currentCode, translate, the stored locale preference, and a
 * QSignalSpy counting changed.
 */
#include "DevServer.h"
#include "SettingsRoutes.h"
#include "core/AccessToken.h"
#include "core/LocalizationService.h"
#include "core/Preferences.h"
#include "testsupport/ServerProfile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <QCoroTask>

#include <memory>

using kivo::LanguageOption;
using kivo::LocalizationService;

// Registers LanguageOption with the meta-type system so QTest data columns and QFETCH can carry
// QList<LanguageOption> values.
Q_DECLARE_METATYPE(LanguageOption)

namespace {

// Every test shares this one service instance, which is why init and cleanup reset it instead of
// creating a new one.
LocalizationService& l10n() {
    return LocalizationService::instance();
}

QString storedLocale() {
    return kivo::obtainPreferences()
        .getString(QString::fromLatin1(kivo::prefkeys::localeCode))
        .value_or(QStringLiteral("<none>"));
}

// QCoro::waitFor does not return when the task ends with an exception; catch inside.
std::exception_ptr failureOf(QCoro::Task<> task) {
    // Stays null when the task finishes normally, so callers test the returned pointer for truth
    // to learn whether it threw.
    std::exception_ptr failure;
    // The wrapper coroutine swallows every exception, so waitFor always sees a normal end and
    // returns.
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
    }());
    return failure;
}

// Builds one settings-group entry with lower-case "key" and "value" members, the spelling every
// group's rules accept.
QJsonObject entry(const QString& key, const QString& value) {
    return {{QStringLiteral("key"), key}, {QStringLiteral("value"), value}};
}

} // namespace

class TstLocalization : public QObject {
    Q_OBJECT

private:
    // Created per test; it owns the devserver and the temporary profile directory that the
    // preferences live in.
    std::unique_ptr<kivo::test::ServerProfile> m_profile;

    // Replaces the devserver's whole answer for the "localization" group, so the next fetch sees
    // exactly these entries.
    void serveLocalization(const QJsonArray& entries) {
        kivo::devserver::settingsGroupsOf(*m_profile->server)
            .setAnswer(QStringLiteral("localization"), entries);
    }
    // Points the API at a local port that was listening only while probe lived; once probe is
    // destroyed at return the port is closed, so requests there are expected to fail to connect.
    void serverDown() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        kivo::test::setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    }

private Q_SLOTS:
    void init() {
        m_profile = std::make_unique<kivo::test::ServerProfile>();
        QVERIFY(m_profile->ok());
        // Resetting after the profile exists starts the service from its defaults, with no code,
        // languages or translations left from an earlier test.
        l10n().resetForTesting();
    }
    void cleanup() {
        // Resetting here as well means a test that fails midway leaves nothing behind for the next
        // one.
        l10n().resetForTesting();
        m_profile.reset();
    }

    void translate_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        // Each row pairs the JSON text of the translations entry with what translate must return
        // for "nav.settings" given the fallback "Ayarlar". Blank, null or other-language texts
        // fall back, a non-blank text comes back unchanged with its spaces, and " EN " as a
        // language key counts as "en".
        QTest::newRow("no translations") << ""
                                         << "Ayarlar";
        QTest::newRow("blank translation") << "{\"en\":{\"nav.settings\":\"   \"}}"
                                           << "Ayarlar";
        QTest::newRow("translation kept untrimmed") << "{\"en\":{\"nav.settings\":\" Settings \"}}"
                                                    << " Settings ";
        QTest::newRow("other language only") << "{\"tr\":{\"nav.settings\":\"Ayarlar!\"}}"
                                             << "Ayarlar";
        QTest::newRow("null gives fallback") << "{\"en\":{\"nav.settings\":null}}"
                                             << "Ayarlar";
        QTest::newRow("language code normalised") << "{\" EN \":{\"nav.settings\":\"Settings\"}}"
                                                  << "Settings";
    }
    void translate() {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        serveLocalization({entry(QStringLiteral("localization.translations"), json)});
        // The fetch leaves "en" as the current code, which is why only rows that put text under
        // "en" change the result.
        QCoro::waitFor(l10n().fetchLocalizationSettings());
        QCOMPARE(l10n().currentCode(), QStringLiteral("en"));
        QCOMPARE(kivo::translate(QStringLiteral("nav.settings"), QStringLiteral("Ayarlar")),
                 expected);
    }

    void setLanguage_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("notified");
        // Columns: the starting language, the argument, the expected current and stored codes, and
        // the expected count of changed signals. Here the argument is trimmed and lower-cased,
        // then stored, with one notification.
        QTest::newRow("EN with spaces from tr") << "tr"
                                                << "  EN "
                                                << "en"
                                                << "en" << 1;
        // A code outside the offered languages leaves the current one, stores nothing and emits
        // nothing.
        QTest::newRow("not offered") << "tr"
                                     << "de"
                                     << "tr"
                                     << "<none>" << 0;
        // Asking for the language already current, or for a blank code, is likewise a no-op with
        // no store and no signal.
        QTest::newRow("same language") << "en"
                                       << "en"
                                       << "en"
                                       << "<none>" << 0;
        QTest::newRow("blank") << "en"
                               << "   "
                               << "en"
                               << "<none>" << 0;
    }
    void setLanguage() {
        QFETCH(QString, from);
        QFETCH(QString, code);
        QFETCH(QString, current);
        QFETCH(QString, stored);
        QFETCH(int, notified);
        // Switching to the starting language also stores it; removing the key afterwards means the
        // stored column reflects only the call under test.
        if (from != l10n().currentCode()) {
            QCoro::waitFor(l10n().setLanguage(from));
            kivo::obtainPreferences().remove(QString::fromLatin1(kivo::prefkeys::localeCode));
        }
        // The spy is created after the setup switch, so only the call under test is counted.
        QSignalSpy changed(&l10n(), &LocalizationService::changed);
        QCoro::waitFor(l10n().setLanguage(code));
        QCOMPARE(l10n().currentCode(), current);
        QCOMPARE(storedLocale(), stored);
        QCOMPARE(changed.size(), notified);
    }

    void setLanguageNotifiesWhenStoringFails() {
        // A folder where the preferences file should be: nothing can be written there.
        const QString blocked = m_profile->profile.dir() + QStringLiteral("/blocked.ini");
        QVERIFY(QDir().mkpath(blocked));
        kivo::setPreferencesFileForTesting(blocked);
        QSignalSpy changed(&l10n(), &LocalizationService::changed);
        // setLanguage ends with the store's PreferencesError. Yet the checks below show the new
        // code is already current and changed fired once: the switch happens before storing, and a
        // failed store does not undo it.
        const std::exception_ptr failure = failureOf(l10n().setLanguage(QStringLiteral("tr")));
        QVERIFY(failure);
        QVERIFY_THROWS_EXCEPTION(kivo::PreferencesError, std::rethrow_exception(failure));
        QCOMPARE(l10n().currentCode(), QStringLiteral("tr"));
        QCOMPARE(changed.size(), 1);
    }

    void parseLanguages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<LanguageOption>>("expected");
        // A bare string item becomes a language named by its upper-cased code. An object item has
        // its code trimmed and lower-cased, and an empty name falls back to the upper-cased code.
        QTest::newRow("text and object items") << "[\"de\", {\"code\":\" FR \",\"name\":\"\"}]"
                                               << QList<LanguageOption>{{"de", "DE"}, {"fr", "FR"}};
        // Names are trimmed, and a repeated code yields a second entry rather than being merged.
        QTest::newRow("names trimmed, duplicates kept")
            << "[{\"code\":\"tr\",\"name\":\" Türkçe \"}, \"tr\"]"
            << QList<LanguageOption>{{"tr", "Türkçe"}, {"tr", "TR"}};
        // Numbers, null, objects without a code and empty strings are dropped, while the valid
        // items around them stay.
        QTest::newRow("bad items skipped")
            << "[5, null, {\"name\":\"x\"}, \"\", \"en\"]" << QList<LanguageOption>{{"en", "EN"}};
        // Anything that is not a JSON array, including non-JSON and blank text, gives an empty
        // list rather than an error.
        QTest::newRow("not an array") << "{\"code\":\"en\"}" << QList<LanguageOption>{};
        QTest::newRow("not JSON") << "de, en" << QList<LanguageOption>{};
        QTest::newRow("blank") << "  " << QList<LanguageOption>{};
    }
    void parseLanguages() {
        QFETCH(QString, text);
        QFETCH(QList<LanguageOption>, expected);
        QCOMPARE(LocalizationService::parseLanguages(text), expected);
    }

    void serverLanguagesReplaceStoredCode_data() {
        QTest::addColumn<QString>("defaultLocale");
        QTest::addColumn<QString>("expected");
        // A server default_locale is trimmed and lower-cased and replaces the stored "tr". Without
        // it the first offered language, "de", is used, because "tr" is not offered.
        QTest::newRow("default locale given") << " FR "
                                              << "fr";
        QTest::newRow("no default locale") << ""
                                           << "de";
    }
    void serverLanguagesReplaceStoredCode() {
        QFETCH(QString, defaultLocale);
        QFETCH(QString, expected);
        // The stored "tr" is not in the served list below, so loadLanguage must replace it.
        kivo::obtainPreferences().setString(QString::fromLatin1(kivo::prefkeys::localeCode),
                                            QStringLiteral("tr"));
        QJsonArray entries{entry(QStringLiteral("localization.languages"),
                                 QStringLiteral("[\"de\", {\"code\":\"FR\",\"name\":\"\"}]"))};
        if (!defaultLocale.isEmpty()) {
            entries.append(entry(QStringLiteral("localization.default_locale"), defaultLocale));
        }
        serveLocalization(entries);
        QSignalSpy changed(&l10n(), &LocalizationService::changed);
        QCoro::waitFor(l10n().loadLanguage());
        QCOMPARE(l10n().currentCode(), expected);
        QCOMPARE(l10n().languages(), (QList<LanguageOption>{{"de", "DE"}, {"fr", "FR"}}));
        // The new language list and the new code together produce a single notification.
        QCOMPARE(changed.size(), 1);
    }

    // No answer is set, so the devserver's own localization group is served. The stored " EN " is
    // trimmed and lower-cased, its translations load, and that group is expected to offer two
    // languages.
    void loadLanguageFromShippedGroup() {
        kivo::obtainPreferences().setString(QString::fromLatin1(kivo::prefkeys::localeCode),
                                            QStringLiteral(" EN "));
        QCoro::waitFor(l10n().loadLanguage());
        QCOMPARE(l10n().currentCode(), QStringLiteral("en"));
        QCOMPARE(kivo::translate(QStringLiteral("nav.settings"), QStringLiteral("Ayarlar")),
                 QStringLiteral("Settings"));
        QCOMPARE(l10n().languages().size(), 2);
    }

    void loadLanguageWithServerDown() {
        kivo::obtainPreferences().setString(QString::fromLatin1(kivo::prefkeys::localeCode),
                                            QStringLiteral("xx"));
        serverDown();
        QSignalSpy changed(&l10n(), &LocalizationService::changed);
        QCoro::waitFor(l10n().loadLanguage());
        // Not offered, and the server cannot say otherwise: the first built-in language.
        QCOMPARE(l10n().currentCode(), QStringLiteral("tr"));
        // With the server unreachable, the built-in list becomes the offered languages.
        QCOMPARE(l10n().languages(), LocalizationService::builtInLanguages());
        QCOMPARE(changed.size(), 1);
    }

    void malformedGroupKeepsEarlierTexts() {
        // The second answer holds a non-object item, which the localization rules reject.
        // fetchLocalizationSettings must absorb that failure, since waitFor would not return
        // otherwise, and keep the texts from the first load.
        serveLocalization({entry(QStringLiteral("localization.translations"),
                                 QStringLiteral("{\"en\":{\"k\":\"from first load\"}}"))});
        QCoro::waitFor(l10n().fetchLocalizationSettings());
        kivo::devserver::settingsGroupsOf(*m_profile->server)
            .setAnswer(QStringLiteral("localization"), QJsonArray{QStringLiteral("not an object")});
        QCoro::waitFor(l10n().fetchLocalizationSettings());
        QCOMPARE(kivo::translate(QStringLiteral("k"), QStringLiteral("fallback")),
                 QStringLiteral("from first load"));
    }
};

// Runs under QCoreApplication without a GUI; its event loop carries the network requests that
// QCoro::waitFor waits on.
QTEST_GUILESS_MAIN(TstLocalization)
#include "tst_localization.moc"
