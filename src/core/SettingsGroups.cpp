/*
 * Reads the server's settings groups and turns two of them into application data.
 * readSettingsGroup flattens a group answer into a key-to-text map under per-group rules, using
 * jsonTextForm for every key and value. The legal group is laid over built-in documents and pushed
 * into a LegalDocumentsState. The download group's Windows entry becomes an InstallerInfo whose
 * address is made absolute against the site origin and tagged with the version.
 */
#include "core/SettingsGroups.h"

#include "core/ApiClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>
#include <QLoggingCategory>
#include <QPair>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcSettings, "kivo.core.settings")

namespace kivo {

namespace {

// Falls back to altName only when acceptAlt is set and name is missing or null; a present value of
// any other type, even an empty string, is kept.
QJsonValue memberOf(const QJsonObject& object, const QString& name, const QString& altName,
                    bool acceptAlt) {
    QJsonValue value = object.value(name);
    if ((value.isUndefined() || value.isNull()) && acceptAlt) {
        value = object.value(altName);
    }
    return value;
}

// The first of the two members that is present and not null.
std::optional<QJsonValue> firstPresent(const QJsonObject& object, const QString& a,
                                       const QString& b) {
    for (const QString& name : {a, b}) {
        const QJsonValue value = object.value(name);
        if (!value.isUndefined() && !value.isNull()) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

QString jsonTextForm(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Whole numbers below 9e15 in magnitude print without fraction or exponent: 3.0 gives "3"
        // and 1e6 gives "1000000". The bound keeps the cast to qint64 where doubles hold integers
        // exactly. Other numbers use the shortest form, so 2.5 gives "2.5".
        if (std::trunc(d) == d && std::abs(d) < 9.0e15) {
            return QString::number(static_cast<qint64>(d));
        }
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

QString settingsGroupPath(const QString& group) {
    return QStringLiteral("/api/settings/group/") + group;
}

std::optional<QHash<QString, QString>> readSettingsGroup(const QJsonValue& answer,
                                                         const SettingsGroupRules& rules) {
    // When the rules let a non-array pass, the absent map (not an empty one) tells the caller the
    // answer was unusable; fetchLegalDocuments then keeps its documents.
    if (!answer.isArray()) {
        if (rules.nonArrayFails) {
            throw SettingsGroupError("settings group answer is not an array");
        }
        return std::nullopt;
    }
    QHash<QString, QString> entries;
    for (const QJsonValue& element : answer.toArray()) {
        if (!element.isObject()) {
            if (rules.nonObjectFails) {
                throw SettingsGroupError("settings group entry is not an object");
            }
            continue;
        }
        const QJsonObject entry = element.toObject();
        const QString key = jsonTextForm(memberOf(
            entry, QStringLiteral("key"), QStringLiteral("Key"), rules.acceptCapitalisedNames));
        // An empty text key covers a missing, null or empty-string key. For entries a=1 then a=2,
        // the later insert overwrites and gives a=2, but the download rules keep a=1.
        if (key.isEmpty() || (rules.firstEntryWins && entries.contains(key))) {
            continue;
        }
        entries.insert(
            key, jsonTextForm(memberOf(entry, QStringLiteral("value"), QStringLiteral("Value"),
                                       rules.acceptCapitalisedNames)));
    }
    return entries;
}

// --- Legal texts ---

LegalDocuments defaultLegalDocuments() {
    return {
        {QStringLiteral("privacy"),
         {QStringLiteral("Gizlilik"), QStringLiteral("Gizlilik Politikasi"),
          QStringLiteral("<p>Gizlilik metni bulunamadi.</p>")}},
        {QStringLiteral("terms"),
         {QStringLiteral("Kullanım Koşulları"), QStringLiteral("Hizmet Sartlari"),
          QStringLiteral("<p>Hizmet sartlari metni bulunamadi.</p>")}},
        {QStringLiteral("support"),
         {QStringLiteral("Destek"), QStringLiteral("Destek"),
          QStringLiteral("<p>Destek metni bulunamadi.</p>")}},
    };
}

LegalDocuments legalDocumentsFromEntries(const QHash<QString, QString>& entries) {
    LegalDocuments documents = defaultLegalDocuments();
    for (const QString& key :
         {QStringLiteral("privacy"), QStringLiteral("terms"), QStringLiteral("support")}) {
        LegalDocument& document = documents[key];
        // A title made only of spaces keeps the built-in one, while an html entry replaces the
        // built-in text whenever its key is present, even when empty.
        const QString title = entries.value(QStringLiteral("legal.%1_title").arg(key)).trimmed();
        if (!title.isEmpty()) {
            document.title = title;
        }
        const QString htmlKey = QStringLiteral("legal.%1_content_html").arg(key);
        if (entries.contains(htmlKey)) {
            document.html = entries.value(htmlKey);
        }
    }
    return documents;
}

LegalDocumentsState::LegalDocumentsState(QObject* parent)
    : QObject(parent), m_documents(defaultLegalDocuments()) {}

void LegalDocumentsState::setDocuments(LegalDocuments documents) {
    m_documents = std::move(documents);
    Q_EMIT documentsChanged();
}

// The flag is set before the first suspension, so a second call made while this load waits returns
// at once.
QCoro::Task<> fetchLegalDocuments(QPointer<LegalDocumentsState> state) {
    if (!state || state->legalLoading) {
        co_return;
    }
    state->legalLoading = true;
    std::optional<LegalDocuments> documents;
    try {
        auto client = createApiClient();
        const QJsonValue answer = co_await client->get(settingsGroupPath(QStringLiteral("legal")));
        if (const auto entries = readSettingsGroup(answer, settingsgroup::legal)) {
            documents = legalDocumentsFromEntries(*entries);
        }
    } catch (const std::exception& e) {
        qCDebug(lcSettings).noquote() << "legal texts not loaded:" << e.what();
    } catch (...) {
        qCDebug(lcSettings) << "legal texts not loaded";
    }
    // The state may have been destroyed during the request. A live state always gets its flag
    // cleared, even after a failed or unusable answer, but new documents only from a usable one.
    if (!state) {
        co_return;
    }
    state->legalLoading = false;
    if (documents) {
        state->setDocuments(std::move(*documents));
    }
}

// --- Installer ---

std::optional<InstallerInfo> installerInfoFromEntry(const QString& value) {
    if (value.isEmpty()) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(value.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        throw SettingsGroupError("download.windows is not JSON: " +
                                 error.errorString().toStdString());
    }
    if (!doc.isObject()) {
        throw SettingsGroupError("download.windows is not a JSON object");
    }
    const QJsonObject object = doc.object();
    const auto url = firstPresent(object, QStringLiteral("Url"), QStringLiteral("url"));
    // A missing, null or blank "Url"/"url" means no installer, decided before active or version
    // are looked at; text that is not a JSON object throws above.
    if (!url || jsonTextForm(*url).trimmed().isEmpty()) {
        return std::nullopt;
    }
    InstallerInfo info;
    // Only a JSON true counts: the string "true" or the number 1 leave the installer inactive.
    info.active = object.value(QStringLiteral("Active")) == QJsonValue(true) ||
                  object.value(QStringLiteral("active")) == QJsonValue(true);
    if (const auto version =
            firstPresent(object, QStringLiteral("Version"), QStringLiteral("version"))) {
        info.version = jsonTextForm(*version);
    }
    info.url = addCacheBuster(resolveInstallerUrl(jsonTextForm(*url)), info.version);
    return info;
}

QCoro::Task<std::optional<InstallerInfo>> fetchDownloadSettings(ApiClient& client) {
    const QJsonValue answer = co_await client.get(settingsGroupPath(QStringLiteral("download")));
    const auto entries = readSettingsGroup(answer, settingsgroup::download);
    // With the download rules a non-array answer throws, so entries always holds a map here; a
    // missing Windows entry gives no installer rather than an error.
    const auto it = entries->constFind(QStringLiteral("download.windows"));
    if (it == entries->constEnd()) {
        co_return std::nullopt;
    }
    co_return installerInfoFromEntry(it.value());
}

// Only an address that parses with both scheme and host counts as absolute and is re-encoded;
// everything else is treated as relative.
QString resolveInstallerUrl(const QString& url) {
    QString t = url.trimmed();
    if (t.isEmpty()) {
        return t;
    }
    const QUrl parsed(t);
    if (parsed.isValid() && !parsed.scheme().isEmpty() && !parsed.host().isEmpty()) {
        return parsed.toString(QUrl::FullyEncoded);
    }
    if (t.startsWith(QLatin1String("//"))) {
        return QStringLiteral("https:") + t;
    }
    if (!t.startsWith(QLatin1Char('/'))) {
        t.prepend(QLatin1Char('/'));
    }
    // A bare path such as "files/a.exe" gets a leading slash first, so it resolves from the
    // origin's root to "/files/a.exe".
    return installerSiteOrigin().resolved(QUrl(t)).toString(QUrl::FullyEncoded);
}

QUrl installerSiteOrigin() {
    QString base = resolveApiBaseUrl();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    if (base.isEmpty()) {
        base = builtInDefaultApiUrl();
    }
    const QUrl parsed(base);
    QString host = parsed.host();
    // Only a leading "api." is stripped, once, so a host "api.h" becomes "h"; the base's path is
    // not carried into the origin.
    if (host.startsWith(QLatin1String("api."))) {
        host = host.mid(4);
    }
    QUrl origin;
    origin.setScheme(parsed.scheme() == QLatin1String("http") ? QStringLiteral("http")
                                                              : QStringLiteral("https"));
    origin.setHost(host);
    if (parsed.port() != -1) {
        origin.setPort(parsed.port());
    }
    return origin;
}

QString addCacheBuster(const QString& url, const std::optional<QString>& version) {
    const QString v = version.value_or(QString()).trimmed();
    if (v.isEmpty()) {
        return url;
    }
    QUrl parsed(url);
    if (parsed.isValid() && !parsed.scheme().isEmpty()) {
        // One value per name, in first-seen order, the last value winning: then "v".
        QList<QPair<QString, QString>> parameters;
        // For query x=1&y=2&x=3&v=0 and version " 2.0 ", the result ends with x=3&y=2&v=2.0: a
        // repeated name keeps its first position and last value.
        const auto items = QUrlQuery(parsed).queryItems();
        for (const auto& item : items) {
            auto same = std::find_if(parameters.begin(), parameters.end(),
                                     [&item](const auto& p) { return p.first == item.first; });
            if (same != parameters.end()) {
                same->second = item.second;
            } else {
                parameters.append(item);
            }
        }
        auto existing = std::find_if(parameters.begin(), parameters.end(),
                                     [](const auto& p) { return p.first == QLatin1String("v"); });
        if (existing != parameters.end()) {
            existing->second = v;
        } else {
            parameters.append({QStringLiteral("v"), v});
        }
        QUrlQuery query;
        query.setQueryItems(parameters);
        parsed.setQuery(query);
        return parsed.toString(QUrl::FullyEncoded);
    }
    // Without a scheme, or when parsing fails, the parameter is appended as text, after "&" if a
    // "?" exists, so an earlier "v" stays beside it.
    return url + (url.contains(QLatin1Char('?')) ? QStringLiteral("&v=") : QStringLiteral("?v=")) +
           v;
}

bool isWebUrl(const QString& url) {
    // Strict parsing makes malformed characters invalidate the address, and a host is required, so
    // "http:foo" is rejected.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (parsed.scheme() == QLatin1String("http") || parsed.scheme() == QLatin1String("https"));
}

} // namespace kivo
