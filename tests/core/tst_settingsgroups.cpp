/*
 * Tests reading settings groups from the server and the helpers built on them. These cover
 * per-group parsing rules, installer address resolution, legal documents, and ad slot settings
 * with their listeners. Pure helpers run from data rows. Fetches go to the devserver of a fresh
 * ServerProfile, whose group answers or error statuses are swapped through served(). The
 * AdSettings singleton is reset around every test, and coroutines run to the end with
 * QCoro::waitFor, with failureOf capturing their exceptions.
 */
#include "DevServer.h"
#include "SettingsRoutes.h"
#include "core/AccessToken.h"
#include "core/AdSettings.h"
#include "core/ApiClient.h"
#include "core/Preferences.h"
#include "core/SettingsGroups.h"
#include "testsupport/ServerProfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include <QCoroTask>

#include <memory>

using kivo::SettingsGroupRules;

Q_DECLARE_METATYPE(SettingsGroupRules)

namespace {

// Arrays stay arrays and anything else becomes an object, so unparsable text yields an empty
// object.
QJsonValue json(const char* text) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text));
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// QCoro::waitFor does not return when the task ends with an exception; catch inside.
template <typename T> std::exception_ptr failureOf(QCoro::Task<T> task) {
    // Null when the task finished without throwing; the task's own result is discarded.
    std::exception_ptr failure;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
    }());
    return failure;
}

// The port was listening only while probe lived; once probe is destroyed on return it is closed,
// so requests to this URL are expected to fail to connect.
QString closedPortUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

} // namespace

class TstSettingsGroups : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kivo::test::ServerProfile> m_profile;

    // The devserver's settings-group table, through which tests replace answers, set error
    // statuses and count requests per group.
    kivo::devserver::SettingsGroups& served() {
        return kivo::devserver::settingsGroupsOf(*m_profile->server);
    }

private Q_SLOTS:
    void init() {
        m_profile = std::make_unique<kivo::test::ServerProfile>();
        QVERIFY(m_profile->ok());
        // AdSettings is a singleton; resetting it in both init and cleanup keeps listeners and
        // loaded state from crossing tests.
        kivo::AdSettings::instance().resetForTesting();
    }
    void cleanup() {
        kivo::AdSettings::instance().resetForTesting();
        m_profile.reset();
    }

    // --- reading a group answer ---

    void strictness_data() {
        QTest::addColumn<SettingsGroupRules>("rules");
        QTest::addColumn<QJsonValue>("answer");
        // "throws", "none", or the entries as compact JSON (QJsonObject sorts keys).
        QTest::addColumn<QString>("expected");

        // Capitalised Key/Value members are read by the localization and download rules only;
        // legal and ads see just the lower-case entry b.
        const QJsonValue capitalised =
            json("[{\"Key\":\"a\",\"Value\":\"1\"},{\"key\":\"b\",\"value\":\"2\"}]");
        QTest::newRow("localization takes Key/Value")
            << kivo::settingsgroup::localization << capitalised << "{\"a\":\"1\",\"b\":\"2\"}";
        QTest::newRow("download takes Key/Value")
            << kivo::settingsgroup::download << capitalised << "{\"a\":\"1\",\"b\":\"2\"}";
        QTest::newRow("legal ignores Key/Value")
            << kivo::settingsgroup::legal << capitalised << "{\"b\":\"2\"}";
        QTest::newRow("ads ignores Key/Value")
            << kivo::settingsgroup::ads << capitalised << "{\"b\":\"2\"}";

        // When a key repeats, localization and ads keep the last value, while download keeps the
        // first.
        const QJsonValue twice =
            json("[{\"key\":\"k\",\"value\":\"first\"},{\"key\":\"k\",\"value\":\"last\"}]");
        QTest::newRow("later entry wins")
            << kivo::settingsgroup::localization << twice << "{\"k\":\"last\"}";
        QTest::newRow("ads: later entry wins")
            << kivo::settingsgroup::ads << twice << "{\"k\":\"last\"}";
        QTest::newRow("download: first entry wins")
            << kivo::settingsgroup::download << twice << "{\"k\":\"first\"}";

        // A non-object item makes localization, ads and download throw SettingsGroupError; legal
        // skips the item and keeps the rest.
        const QJsonValue stray = json("[{\"key\":\"k\",\"value\":\"v\"}, 5]");
        QTest::newRow("localization: non-object fails")
            << kivo::settingsgroup::localization << stray << "throws";
        QTest::newRow("ads: non-object fails") << kivo::settingsgroup::ads << stray << "throws";
        QTest::newRow("download: non-object raises")
            << kivo::settingsgroup::download << stray << "throws";
        QTest::newRow("legal: non-object skipped")
            << kivo::settingsgroup::legal << stray << "{\"k\":\"v\"}";

        // A non-array answer throws for the three strict groups, while legal returns no entries at
        // all, which differs from an empty set.
        const QJsonValue object = json("{\"key\":\"k\",\"value\":\"v\"}");
        QTest::newRow("localization: non-array fails")
            << kivo::settingsgroup::localization << object << "throws";
        QTest::newRow("ads: non-array fails") << kivo::settingsgroup::ads << object << "throws";
        QTest::newRow("download: non-array raises")
            << kivo::settingsgroup::download << object << "throws";
        QTest::newRow("legal: non-array ends quietly")
            << kivo::settingsgroup::legal << object << "none";

        // Empty or missing keys are dropped and values become text: 5 gives "5", true gives
        // "true", an object its compact JSON, and a missing value an empty string.
        QTest::newRow("empty and missing keys ignored, values in text form")
            << kivo::settingsgroup::localization
            << json("[{\"key\":\"\",\"value\":\"x\"},{\"value\":\"y\"},{\"key\":\"n\",\"value\":5},"
                    "{\"key\":\"b\",\"value\":true},{\"key\":\"o\",\"value\":{\"x\":1}},{\"key\":"
                    "\"z\"}]")
            << "{\"b\":\"true\",\"n\":\"5\",\"o\":\"{\\\"x\\\":1}\",\"z\":\"\"}";
    }
    void strictness() {
        QFETCH(SettingsGroupRules, rules);
        QFETCH(QJsonValue, answer);
        QFETCH(QString, expected);
        QString got;
        try {
            // An empty optional means "none", distinct from an empty set. A SettingsGroupError
            // maps to "throws", so all three outcomes compare as one string.
            const auto entries = kivo::readSettingsGroup(answer, rules);
            if (!entries) {
                got = QStringLiteral("none");
            } else {
                QJsonObject object;
                for (auto it = entries->cbegin(); it != entries->cend(); ++it) {
                    object.insert(it.key(), it.value());
                }
                got = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
            }
        } catch (const kivo::SettingsGroupError&) {
            got = QStringLiteral("throws");
        }
        QCOMPARE(got, expected);
    }

    // --- installer address helpers ---

    void resolveInstallerUrl_data() {
        QTest::addColumn<QString>("apiBase");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString api = QStringLiteral("https://api.kivo.example");
        // A scheme-relative address gets https.
        QTest::newRow("two slashes get https") << api << "//cdn.kivo.example/s.msi"
                                               << "https://cdn.kivo.example/s.msi";
        // A relative path, with or without a leading slash and after trimming, is joined to the
        // site origin, which is the API host with its leading "api." removed.
        QTest::newRow("relative without slash") << api << "files/s.msi"
                                                << "https://kivo.example/files/s.msi";
        QTest::newRow("relative with slash") << api << " /files/s.msi "
                                             << "https://kivo.example/files/s.msi";
        // Absolute addresses come back as given, and blank input gives an empty string.
        QTest::newRow("absolute http kept") << api << "http://other.example/s.msi"
                                            << "http://other.example/s.msi";
        QTest::newRow("blank stays blank") << api << "   "
                                           << "";
        // The API's scheme and port carry over to the site origin.
        QTest::newRow("http api with port") << "http://api.local.test:8080/"
                                            << "/s.msi"
                                            << "http://local.test:8080/s.msi";
    }
    void resolveInstallerUrl() {
        QFETCH(QString, apiBase);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        kivo::test::setApiBaseUrl(apiBase);
        QCOMPARE(kivo::resolveInstallerUrl(url), expected);
    }

    void installerSiteOrigin_data() {
        QTest::addColumn<QString>("apiBase");
        QTest::addColumn<QString>("expected");
        // The origin keeps http and an explicit port, but drops the path and the "api." host
        // prefix.
        QTest::newRow("http, api. host, port 8080") << "http://api.kivo.test:8080/v1/"
                                                    << "http://kivo.test:8080";
        // A host that does not start with "api." is kept whole.
        QTest::newRow("host without api. kept") << "https://backend.kivo.test"
                                                << "https://backend.kivo.test";
        // Any scheme other than http falls back to https.
        QTest::newRow("other scheme gives https") << "ftp://api.kivo.test"
                                                  << "https://kivo.test";
        QTest::newRow("no explicit port") << "https://api.kivo.test/"
                                          << "https://kivo.test";
    }
    void installerSiteOrigin() {
        QFETCH(QString, apiBase);
        QFETCH(QString, expected);
        kivo::test::setApiBaseUrl(apiBase);
        QCOMPARE(kivo::installerSiteOrigin().toString(), expected);
    }

    void addCacheBuster_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        // The version goes into the query as the v parameter.
        QTest::newRow("adds v") << "https://k.test/s.msi"
                                << "1.3.0"
                                << "https://k.test/s.msi?v=1.3.0";
        // An existing v is replaced where it stands, and the other parameters keep their order.
        QTest::newRow("replaces v, keeps others") << "https://k.test/s.msi?a=1&v=0.9&b=2"
                                                  << "1.3.0"
                                                  << "https://k.test/s.msi?a=1&v=1.3.0&b=2";
        // A blank version leaves the address untouched, while a padded one is trimmed before use.
        QTest::newRow("blank version unchanged") << "https://k.test/s.msi?v=0.9"
                                                 << "  "
                                                 << "https://k.test/s.msi?v=0.9";
        // Addresses without a scheme still get the parameter, joined with ? or & depending on
        // whether a query exists.
        QTest::newRow("no scheme, no query") << "s.msi"
                                             << " 2.0 "
                                             << "s.msi?v=2.0";
        QTest::newRow("no scheme, with query") << "s.msi?x=1"
                                               << "2.0"
                                               << "s.msi?x=1&v=2.0";
    }
    void addCacheBuster() {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, expected);
        QCOMPARE(kivo::addCacheBuster(url, version), expected);
    }

    void cacheBusterWithoutVersion() {
        // A missing version also leaves the address as given.
        QCOMPARE(kivo::addCacheBuster(QStringLiteral("https://k.test/a"), std::nullopt),
                 QStringLiteral("https://k.test/a"));
    }

    void installerEntry_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("url");
        // A capitalised Url member is used whenever present, even when empty, and an empty address
        // means there is no installer entry.
        QTest::newRow("empty Url decides over url")
            << "{\"Url\":\"\",\"url\":\"https://k.test/s.msi\",\"Active\":true}" << false << false
            << "";
        // Active must be the JSON boolean true; the text "true" counts as inactive.
        QTest::newRow("Active as text is not true")
            << "{\"Url\":\"https://k.test/s.msi\",\"Active\":\"true\"}" << true << false
            << "https://k.test/s.msi";
        // Lower-case members are read when the capitalised ones are missing, and the version is
        // added to the address as v.
        QTest::newRow("lower-case members")
            << "{\"url\":\"https://k.test/s.msi\",\"active\":true,\"version\":\"1.1.0\"}" << true
            << true << "https://k.test/s.msi?v=1.1.0";
        // An empty value gives no entry rather than an error, unlike text that is not JSON, which
        // throws.
        QTest::newRow("empty value") << "" << false << false << "";
    }
    void installerEntry() {
        QFETCH(QString, value);
        QFETCH(bool, present);
        QFETCH(bool, active);
        QFETCH(QString, url);
        const auto info = kivo::installerInfoFromEntry(value);
        QCOMPARE(info.has_value(), present);
        if (info) {
            QCOMPARE(info->active, active);
            QCOMPARE(info->url, url);
        }
    }

    void installerEntryNotJsonRaises() {
        QVERIFY_THROWS_EXCEPTION(kivo::SettingsGroupError,
                                 kivo::installerInfoFromEntry(QStringLiteral("not json")));
    }

    void fetchDownloadSettingsFromServer() {
        auto client = kivo::createApiClient();
        // Nothing is replaced yet, so this reads the devserver's own download group.
        const auto info = QCoro::waitFor(kivo::fetchDownloadSettings(*client));
        QVERIFY(info);
        QVERIFY(info->active);
        QCOMPARE(info->version, std::optional(QStringLiteral("1.1.0")));
        // Relative on the server, so resolved against the devserver's own origin.
        QCOMPARE(info->url, m_profile->server->baseUrl() +
                                QStringLiteral("/downloads/KivoDesktopSetup-1.1.0.msi?v=1.1.0"));

        // An object where an array is expected breaks the download rules, so the fetch ends with
        // SettingsGroupError.
        served().setAnswer(QStringLiteral("download"), json("{\"key\":\"download.windows\"}"));
        const std::exception_ptr failure = failureOf(kivo::fetchDownloadSettings(*client));
        QVERIFY(failure);
        QVERIFY_THROWS_EXCEPTION(kivo::SettingsGroupError, std::rethrow_exception(failure));
    }

    // --- legal texts ---

    void legalDocumentsFromEntries() {
        // A blank title falls back to the built-in one, an empty html entry stays empty, and a
        // padded title is trimmed. Anything without an entry keeps its default: the terms label,
        // the privacy html and the whole support document.
        const QHash<QString, QString> entries{
            {QStringLiteral("legal.terms_title"), QStringLiteral("   ")},
            {QStringLiteral("legal.terms_content_html"), QString()},
            {QStringLiteral("legal.privacy_title"), QStringLiteral(" Gizlilik ")},
        };
        const auto docs = kivo::legalDocumentsFromEntries(entries);
        const auto defaults = kivo::defaultLegalDocuments();
        QCOMPARE(docs[QStringLiteral("terms")].title, QStringLiteral("Hizmet Sartlari"));
        QCOMPARE(docs[QStringLiteral("terms")].html, QString());
        QCOMPARE(docs[QStringLiteral("terms")].label, QStringLiteral("Kullanım Koşulları"));
        QCOMPARE(docs[QStringLiteral("privacy")].title, QStringLiteral("Gizlilik"));
        QCOMPARE(docs[QStringLiteral("privacy")].html, defaults[QStringLiteral("privacy")].html);
        QCOMPARE(docs[QStringLiteral("support")], defaults[QStringLiteral("support")]);
    }

    void fetchLegalDocuments_data() {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("termsHtml");
        QTest::newRow("server texts")
            << QJsonValue(json("[{\"key\":\"legal.terms_content_html\",\"value\":\"<p>T</p>\"}]"))
            << 0 << "<p>T</p>";
        // The legal rules ignore Key/Value, so this spelling leaves the built-in terms text; a
        // non-array answer or a server error does the same.
        QTest::newRow("Key/Value spelling keeps built-ins")
            << QJsonValue(json("[{\"Key\":\"legal.terms_content_html\",\"Value\":\"<p>T</p>\"}]"))
            << 0 << "<p>Hizmet sartlari metni bulunamadi.</p>";
        QTest::newRow("not an array")
            << QJsonValue(json("{\"a\":1}")) << 0 << "<p>Hizmet sartlari metni bulunamadi.</p>";
        QTest::newRow("server error")
            << QJsonValue() << 500 << "<p>Hizmet sartlari metni bulunamadi.</p>";
    }
    void fetchLegalDocuments() {
        QFETCH(QJsonValue, answer);
        QFETCH(int, status);
        QFETCH(QString, termsHtml);
        // A status of 0 means serve the answer; any other value makes the group fail with that
        // HTTP status.
        if (status != 0) {
            served().setStatus(QStringLiteral("legal"), status);
        } else {
            served().setAnswer(QStringLiteral("legal"), answer);
        }
        kivo::LegalDocumentsState state;
        QCoro::waitFor(kivo::fetchLegalDocuments(&state));
        QCOMPARE(state.documents()[QStringLiteral("terms")].html, termsHtml);
        // The loading flag must be cleared on every path, failures included.
        QVERIFY(!state.legalLoading);
    }

    void legalStateGoneDuringLoad() {
        auto* state = new kivo::LegalDocumentsState;
        // The state is freed while the fetch is still pending, so the await below passes only if
        // the fetch leaves a vanished state alone.
        auto task = kivo::fetchLegalDocuments(state);
        delete state;
        QCoro::waitFor(std::move(task)); // must not touch the deleted state
    }

    // --- banner slots ---

    void parseAdSlotConfig_data() {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("imageUrl");
        QTest::addColumn<QString>("linkUrl");
        // Only http and https addresses are kept.
        QTest::newRow("web addresses kept") << json("{\"Type\":\"banner\",\"ImageUrl\":\"https://"
                                                    "c.test/b.png\",\"LinkUrl\":\"http://k.test\"}")
                                                   .toObject()
                                            << "https://c.test/b.png"
                                            << "http://k.test";
        // Addresses with any other scheme become empty strings.
        QTest::newRow("other schemes ignored")
            << json("{\"Type\":\"banner\",\"ImageUrl\":\"file:///etc/"
                    "passwd\",\"LinkUrl\":\"javascript:alert(1)\"}")
                   .toObject()
            << ""
            << "";
        // Only the capitalised member names Type, ImageUrl and LinkUrl are read.
        QTest::newRow("lower-case member names are not read")
            << json("{\"type\":\"banner\",\"imageUrl\":\"https://c.test/b.png\"}").toObject() << ""
            << "";
    }
    void parseAdSlotConfig() {
        QFETCH(QJsonObject, object);
        QFETCH(QString, imageUrl);
        QFETCH(QString, linkUrl);
        const auto config = kivo::parseAdSlotConfig(object);
        QCOMPARE(config.imageUrl, imageUrl);
        QCOMPARE(config.linkUrl, linkUrl);
    }

    void slotKinds() {
        // A banner slot needs the exact lower-case type "banner" plus an image address; "Banner"
        // is rejected.
        QVERIFY(kivo::isBannerSlot(
            {QStringLiteral("banner"), {}, QStringLiteral("https://x.test/i"), {}}));
        QVERIFY(!kivo::isBannerSlot(
            {QStringLiteral("Banner"), {}, QStringLiteral("https://x.test/i"), {}}));
        // The "adsense" type counts only when its second field is filled.
        QVERIFY(kivo::isAdSenseSlot({QStringLiteral("adsense"), QStringLiteral("ca-1"), {}, {}}));
        QVERIFY(!kivo::isAdSenseSlot({QStringLiteral("adsense"), {}, {}, {}}));
        // Banner and leaderboard slots are 90 high, and a medium rectangle is 250.
        QCOMPARE(kivo::adSlotHeight(kivo::AdSize::banner), 90);
        QCOMPARE(kivo::adSlotHeight(kivo::AdSize::leaderboard), 90);
        QCOMPARE(kivo::adSlotHeight(kivo::AdSize::mediumRectangle), 250);
    }

    void loadAdSettingsFromServer() {
        // Keys starting with "ads." become slots named by the rest of the key. A value that is not
        // JSON still yields a slot with default settings, and other keys are ignored, which leaves
        // two slots.
        served().setAnswer(
            QStringLiteral("ads"),
            QJsonArray{
                QJsonObject{{QStringLiteral("key"), QStringLiteral("ads.host_top")},
                            {QStringLiteral("value"), QStringLiteral("not json")}},
                QJsonObject{{QStringLiteral("key"), QStringLiteral("ads.viewer_top")},
                            {QStringLiteral("value"),
                             QStringLiteral("{\"Type\":\"banner\","
                                            "\"ImageUrl\":\"https://c.test/b.png\"}")}},
                QJsonObject{{QStringLiteral("key"), QStringLiteral("other.thing")},
                            {QStringLiteral("value"), QStringLiteral("{}")}},
            });
        int calls = 0;
        // After a successful load the listener runs exactly once.
        kivo::addAdSettingsListener([&] { ++calls; });
        QCoro::waitFor(kivo::loadAdSettings());
        auto& ads = kivo::AdSettings::instance();
        QVERIFY(ads.loaded());
        QCOMPARE(calls, 1);
        QCOMPARE(ads.slots().value(QStringLiteral("host_top")), kivo::AdSlotConfig{});
        QVERIFY(ads.slots().contains(QStringLiteral("host_top")));
        QCOMPARE(ads.slots().value(QStringLiteral("viewer_top")).imageUrl,
                 QStringLiteral("https://c.test/b.png"));
        QCOMPARE(ads.slots().size(), 2);
    }

    void failedAdLoadMarksLoadedWithoutListeners() {
        // The non-object item makes the ads group throw; the load still ends marked loaded, but
        // listeners are not called.
        served().setAnswer(QStringLiteral("ads"),
                           json("[{\"key\":\"ads.x\",\"value\":\"{}\"}, 1]"));
        int calls = 0;
        kivo::addAdSettingsListener([&] { ++calls; });
        QCoro::waitFor(kivo::loadAdSettings());
        QVERIFY(kivo::AdSettings::instance().loaded());
        QCOMPARE(calls, 0);
        // Never started again by the slots.
        kivo::adSlotConfigFor(QStringLiteral("x"));
        // The short wait gives any request that asking for a slot might start time to reach the
        // server before the count is read.
        QTest::qWait(50);
        QCOMPARE(served().requestCount(QStringLiteral("ads")), 1);
    }

    void listenersAreIsolated() {
        auto& ads = kivo::AdSettings::instance();
        QStringList calls;
        kivo::AdSettings::ListenerId second = 0;
        kivo::AdSettings::ListenerId fourth = 0;
        // This listener throws, and the round must still go on to the next one.
        ads.addListener([&] {
            calls << QStringLiteral("throws");
            throw std::runtime_error("listener failed");
        });
        // Removing itself and the fourth listener mid-round stops the fourth from running, and the
        // listener it adds waits for a later round.
        second = ads.addListener([&] {
            calls << QStringLiteral("adds and removes itself");
            ads.addListener([&] { calls << QStringLiteral("added during the round"); });
            ads.removeListener(second);
            ads.removeListener(fourth);
        });
        ads.addListener([&] { calls << QStringLiteral("third"); });
        fourth = ads.addListener([&] { calls << QStringLiteral("removed before its turn"); });
        QCoro::waitFor(ads.load());
        // Three listeners remain afterwards: the throwing one, the third, and the one added during
        // the round.
        QCOMPARE(calls,
                 (QStringList{QStringLiteral("throws"), QStringLiteral("adds and removes itself"),
                              QStringLiteral("third")}));
        QCOMPARE(ads.listenerCount(), 3);
    }

    void adLoadWithServerDown() {
        // Even with nothing answering, the load ends loaded and no longer loading.
        kivo::test::setApiBaseUrl(closedPortUrl());
        QCoro::waitFor(kivo::loadAdSettings());
        QVERIFY(kivo::AdSettings::instance().loaded());
        QVERIFY(!kivo::AdSettings::instance().loading());
    }
};

// Runs under QCoreApplication without a GUI; its event loop carries the requests that
// QCoro::waitFor and qWait wait on.
QTEST_GUILESS_MAIN(TstSettingsGroups)
#include "tst_settingsgroups.moc"
