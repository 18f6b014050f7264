// One answer of GET /api/settings/group/<name> read by every rule set, then its values by
// the readers of the legal texts, the installer, the languages and the banners. A read may
// fail only with SettingsGroupError.

#include "FuzzSupport.h"

#include "core/AdSettings.h"
#include "core/LocalizationService.h"
#include "core/SettingsGroups.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

using namespace kivo;

namespace {

void readValues(const QHash<QString, QString>& entries) {
    const LegalDocuments documents = legalDocumentsFromEntries(entries);
    for (const QString& name : documents.keys()) {
        KIVO_FUZZ_CHECK(name == QLatin1String("privacy") || name == QLatin1String("terms") ||
                        name == QLatin1String("support"));
    }
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        KIVO_FUZZ_CHECK(!it.key().isEmpty());
        LocalizationService::parseLanguages(it.value());
        LocalizationService::parseTranslations(it.value());
        const QJsonDocument doc = QJsonDocument::fromJson(it.value().toUtf8());
        if (doc.isObject()) {
            parseAdSlotConfig(doc.object());
        }
        try {
            if (const std::optional<InstallerInfo> installer = installerInfoFromEntry(it.value())) {
                KIVO_FUZZ_CHECK(!installer->url.isEmpty());
            }
        } catch (const SettingsGroupError&) {
        }
    }
}

// The cache buster leaves one "v" with the trimmed version on an absolute address.
void checkCacheBuster(const QString& url, const QString& version) {
    const QString busted = addCacheBuster(url, version);
    const QUrl parsed(url);
    if (version.trimmed().isEmpty() || !parsed.isValid() || parsed.scheme().isEmpty()) {
        return;
    }
    const QStringList values = QUrlQuery(QUrl(busted)).allQueryItemValues(QStringLiteral("v"));
    KIVO_FUZZ_CHECK(values.size() == 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    // Any JSON value, as an answer's body may be.
    const QJsonArray wrapped =
        QJsonDocument::fromJson(QByteArrayLiteral("[") + text + QByteArrayLiteral("]")).array();
    const QJsonValue answer = wrapped.size() == 1 ? wrapped.first() : QJsonValue();
    for (int bits = 0; bits < 16; ++bits) {
        const SettingsGroupRules rules{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                       (bits & 8) != 0};
        try {
            if (const auto entries = readSettingsGroup(answer, rules)) {
                readValues(*entries);
            }
        } catch (const SettingsGroupError&) {
        }
    }
    jsonTextForm(answer);
    const qsizetype cut = text.indexOf('\n');
    if (cut >= 0) {
        checkCacheBuster(QString::fromUtf8(text.left(cut)), QString::fromUtf8(text.mid(cut + 1)));
    }
    return 0;
}
