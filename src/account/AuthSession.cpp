/*
 * Turns auth answers and access tokens into values and keeps the signed-in session in the
 * preferences store. Saving fetches and caches the store when start-up has not. Reads of the
 * stored name and photo path use only the cached store, so a read before start-up or any save
 * gives none. JWT decoding checks each layer in turn (segments, base64url, UTF-8, JSON object) and
 * gives none at the first failure.
 */
#include "account/AuthSession.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <exception>

namespace kivo {

namespace {

// The cached instance, fetched and cached when start-up has not filled it.
PreferencesStore& sessionPreferences() {
    if (PreferencesStore* cached = cachedPreferences()) {
        return *cached;
    }
    PreferencesStore& prefs = obtainPreferences();
    setCachedPreferences(&prefs);
    return prefs;
}

// Unlike sessionPreferences it never obtains the store: with nothing cached the answer is none
// rather than a lookup.
std::optional<QString> storedText(const char* key) {
    PreferencesStore* prefs = cachedPreferences();
    if (!prefs) {
        return std::nullopt;
    }
    return prefs->getString(QLatin1StringView(key));
}

} // namespace

std::optional<QString> jsonText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return std::nullopt;
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Numbers go through the variant's text form, so 42 gives "42" and 1.5 gives "1.5".
    case QJsonValue::Double:
        return value.toVariant().toString();
    // Arrays and objects come back as compact JSON, so [1, 2] becomes "[1,2]".
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    // Reached only for a value type outside the cases above.
    return std::nullopt;
}

std::optional<AuthSession> parseAuthSession(const QJsonObject& object) {
    const QJsonValue token = object.value(QStringLiteral("accessToken"));
    if (!token.isString()) {
        return std::nullopt;
    }
    // A missing or null name becomes an empty string, so a parsed session always carries a name
    // field.
    return AuthSession{token.toString(), jsonText(object, "fullName").value_or(QString())};
}

std::optional<QByteArray> decodeJwtPayload(const std::optional<QString>& token) {
    if (!token || token->isEmpty()) {
        return std::nullopt;
    }
    // Only the second segment is read: "a.b" and "a.b.c" both qualify, and a token without a dot
    // does not.
    const QStringList parts = token->split(QLatin1Char('.'));
    if (parts.size() < 2) {
        return std::nullopt;
    }
    QByteArray payload = parts.at(1).toLatin1();
    if (parts.at(1).size() != payload.size()) {
        return std::nullopt;
    }
    // Base64url segments drop their padding, and the strict decoder needs it back, so a
    // 10-character segment gets two '=' to reach 12. A length of 1 modulo 4 stays undecodable and
    // fails below.
    while (payload.size() % 4 != 0) {
        payload.append('=');
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    // Invalid UTF-8 sets hasError and the token is refused instead of yielding text with
    // replacement characters.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*decoded);
    if (utf8.hasError()) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    // Returns the decoded text rather than the parsed document, which keeps the keys in the
    // token's own order.
    return text.toUtf8();
}

QJsonObject decodeJwtClaims(const std::optional<QString>& token) {
    const std::optional<QByteArray> payload = decodeJwtPayload(token);
    // Parses the already-checked text a second time; any failure in decodeJwtPayload yields an
    // empty object.
    return payload ? QJsonDocument::fromJson(*payload).object() : QJsonObject();
}

QCoro::Task<> saveSession(std::optional<QString> token, QString fullName) {
    setCurrentAccessToken(token);
    PreferencesStore& prefs = sessionPreferences();
    // An empty token is handled like none, so it signs out.
    if (token && !token->isEmpty()) {
        prefs.setString(QLatin1StringView(prefkeys::accessToken), protectAccessToken(*token));
        prefs.setString(QLatin1StringView(prefkeys::fullName), fullName);
        co_return;
    }
    // Signing out must not leave the old account's name or photo behind because one
    // removal failed: try each, report the first failure afterwards.
    std::exception_ptr firstFailure;
    for (const char* key :
         {prefkeys::accessToken, prefkeys::fullName, prefkeys::profilePhotoPath}) {
        try {
            prefs.remove(QLatin1StringView(key));
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

QCoro::Task<> saveProfilePhotoPath(std::optional<QString> path) {
    PreferencesStore& prefs = sessionPreferences();
    if (path && !path->isEmpty()) {
        prefs.setString(QLatin1StringView(prefkeys::profilePhotoPath), *path);
    } else {
        prefs.remove(QLatin1StringView(prefkeys::profilePhotoPath));
    }
    co_return;
}

std::optional<QString> readStoredFullName() {
    return storedText(prefkeys::fullName);
}

std::optional<QString> readStoredProfilePhotoPath() {
    return storedText(prefkeys::profilePhotoPath);
}

} // namespace kivo
