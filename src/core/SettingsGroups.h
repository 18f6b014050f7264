#pragma once

#include <QHash>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>
#include <stdexcept>

namespace kivo {

class ApiClient;

// GET /api/settings/group/<name> answers with an array of {key, value} objects. The groups
// read that answer with different strictness.
struct SettingsGroupRules {
    bool acceptCapitalisedNames; // "Key"/"Value" when "key"/"value" is missing
    bool nonObjectFails;         // an element that is not an object fails the read (else skipped)
    bool nonArrayFails;          // an answer that is not an array fails the read (else: none)
    bool firstEntryWins;         // a repeated key keeps its first value (else the last)
};

namespace settingsgroup {
inline constexpr SettingsGroupRules localization{true, true, true, false};
inline constexpr SettingsGroupRules legal{false, false, false, false};
inline constexpr SettingsGroupRules ads{false, true, true, false};
inline constexpr SettingsGroupRules download{true, true, true, true};
} // namespace settingsgroup

class SettingsGroupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The entries of one answer, key -> value in text form. Entries with an empty key are
// left out. Throws SettingsGroupError where the rules say the read fails; none for an
// answer that is not an array when the rules let that pass.
std::optional<QHash<QString, QString>> readSettingsGroup(const QJsonValue& answer,
                                                         const SettingsGroupRules& rules);
// Text form of a JSON value: strings as they are, numbers and booleans as written, null
// and undefined as the empty text, arrays and objects as compact JSON.
QString jsonTextForm(const QJsonValue& value);
QString settingsGroupPath(const QString& group);

// --- Legal texts of the window frame's footer ---

struct LegalDocument {
    QString label;
    QString title;
    QString html;
    bool operator==(const LegalDocument&) const = default;
};
using LegalDocuments = QMap<QString, LegalDocument>; // "privacy", "terms", "support"

LegalDocuments defaultLegalDocuments();
// Built-in documents with the server's titles and texts laid over them.
LegalDocuments legalDocumentsFromEntries(const QHash<QString, QString>& entries);

// The frame's share of the legal texts: the documents shown and whether a load runs.
class LegalDocumentsState : public QObject {
    Q_OBJECT
public:
    explicit LegalDocumentsState(QObject* parent = nullptr);
    const LegalDocuments& documents() const { return m_documents; }
    void setDocuments(LegalDocuments documents);
    bool legalLoading = false;

Q_SIGNALS:
    void documentsChanged();

private:
    LegalDocuments m_documents;
};

// Loads the "legal" group into `state`. Never throws; a failed load leaves the documents
// as they were. Does nothing while another load for the same state runs, and nothing
// after `state` is gone.
QCoro::Task<> fetchLegalDocuments(QPointer<LegalDocumentsState> state);

// --- The installer the updater offers ---

struct InstallerInfo {
    bool active = false;
    QString url; // resolved and cache-busted
    std::optional<QString> version;
};

// Reads the "download" group with `client`. None when no usable Windows entry exists.
// Throws ApiError and SettingsGroupError (and a JSON error for an undecodable value).
QCoro::Task<std::optional<InstallerInfo>> fetchDownloadSettings(ApiClient& client);
std::optional<InstallerInfo> installerInfoFromEntry(const QString& value);

// Turns the server's installer address into an absolute one: kept when absolute,
// "https:" before "//...", else resolved against installerSiteOrigin().
QString resolveInstallerUrl(const QString& url);
// Scheme, host and port of the web site that serves installers, derived from the API base
// URL ("api." dropped from the host).
QUrl installerSiteOrigin();
// Sets the query parameter "v" to the trimmed version; the url unchanged without one.
QString addCacheBuster(const QString& url, const std::optional<QString>& version);

// True for an absolute http or https address with a host: the only addresses taken from
// the server for images and links.
bool isWebUrl(const QString& url);

} // namespace kivo
