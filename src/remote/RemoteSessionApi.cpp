/*
 * Turns the remote-session endpoints' JSON answers into plain structs, sends the create, refresh,
 * validate and ICE requests through ApiClient, and makes or reads the installation's host key.
 * Every session request awaits one ApiClient call and passes the answer to its matching parse
 * function. Those functions share answerObject, so a null, undefined or non-object answer fails
 * the same way for each. The host key is kept in the caller's `held` string and in the preferences
 * store, so it is made only once.
 */
#include "remote/RemoteSessionApi.h"

#include "core/ApiClient.h"
#include "core/Clock.h"
#include "core/Preferences.h"
#include "core/WireJson.h"
#include "remote/WireFields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QUrl>

Q_LOGGING_CATEGORY(lcSessionApi, "kivo.remote.api")

namespace kivo {

namespace {

QJsonObject answerObject(const QJsonValue& answer) {
    // An empty body is reported apart from a body of the wrong JSON type, but both raise
    // MessageFormatError.
    if (answer.isNull() || answer.isUndefined()) {
        throw MessageFormatError("empty answer");
    }
    if (!answer.isObject()) {
        throw MessageFormatError("answer is not a JSON object");
    }
    return answer.toObject();
}

} // namespace

RemoteSessionInfo parseRemoteSessionInfo(const QJsonValue& answer) {
    const QJsonObject object = answerObject(answer);
    return {wire::requiredText(object, "sessionId"), wire::requiredText(object, "code"),
            wire::requiredText(object, "password")};
}

SessionCredentials parseSessionCredentials(const QJsonValue& answer) {
    const QJsonObject object = answerObject(answer);
    return {wire::requiredText(object, "code"), wire::requiredText(object, "password")};
}

SessionValidation parseSessionValidation(const QJsonValue& answer) {
    const QJsonObject object = answerObject(answer);
    return {wire::requiredText(object, "sessionId"), wire::requiredBool(object, "valid")};
}

IceServerConfig parseIceServerConfig(const QJsonValue& answer) {
    const QJsonObject object = answerObject(answer);
    IceServerConfig config;
    const QJsonValue servers = object.value(QStringLiteral("iceServers"));
    // A missing or non-array "iceServers" gives an empty config, not an error.
    if (!servers.isArray()) {
        return config;
    }
    for (const QJsonValue& element : servers.toArray()) {
        if (!element.isObject()) {
            continue;
        }
        const QJsonObject server = element.toObject();
        const QJsonValue urls = server.value(QStringLiteral("urls"));
        // A "urls" value is kept only when it is a string or an array; it is stored unchanged.
        if (!urls.isString() && !urls.isArray()) {
            continue;
        }
        IceServerEntry entry;
        entry.urls = urls;
        // An empty username or credential counts as absent, so the entry leaves it unset.
        if (auto username = wire::optionalText(server, "username");
            username && !username->isEmpty()) {
            entry.username = username;
        }
        if (auto credential = wire::optionalText(server, "credential");
            credential && !credential->isEmpty()) {
            entry.credential = credential;
        }
        config.iceServers.append(std::move(entry));
    }
    return config;
}

QString normalizeSessionCode(const QString& code) {
    // Every Unicode white space: a code pasted from a chat or a document often carries
    // non-breaking or thin spaces between its groups.
    QString result;
    result.reserve(code.size());
    // Each UTF-16 unit is tested with QChar::isSpace. Example: "123 4567", with a non-breaking
    // space between the groups, becomes "1234567".
    for (const QChar c : code) {
        if (!c.isSpace()) {
            result.append(c);
        }
    }
    return result;
}

RemoteSessionApi::RemoteSessionApi(ApiClient& client) : m_client(client) {}

RemoteSessionApi::~RemoteSessionApi() = default;

QCoro::Task<RemoteSessionInfo> RemoteSessionApi::createSession(QString hostKey) {
    WireJson body = WireJson::object();
    body["hostKey"] = toStd(hostKey);
    const QJsonValue answer =
        co_await m_client.post(QStringLiteral("/api/remote/sessions"), toWire(body));
    co_return parseRemoteSessionInfo(answer);
}

QCoro::Task<SessionCredentials> RemoteSessionApi::refreshSession(QString sessionId) {
    // The id goes into the path: escape it so an odd id cannot reach another route.
    const QString path = QStringLiteral("/api/remote/sessions/") +
                         QString::fromUtf8(QUrl::toPercentEncoding(sessionId)) +
                         QStringLiteral("/refresh");
    // Sent through request() with no body, and the answer is read from the response's body.
    const auto response = co_await m_client.request(QByteArrayLiteral("POST"), path);
    co_return parseSessionCredentials(response.body);
}

QCoro::Task<SessionValidation> RemoteSessionApi::validateSession(QString code, QString password) {
    WireJson body = WireJson::object();
    // Only the code is normalized; the password is sent exactly as given.
    body["code"] = toStd(normalizeSessionCode(code));
    body["password"] = toStd(password);
    const QJsonValue answer =
        co_await m_client.post(QStringLiteral("/api/remote/sessions/validate"), toWire(body));
    co_return parseSessionValidation(answer);
}

QCoro::Task<IceServerConfig> RemoteSessionApi::fetchIceConfig() {
    const QJsonValue answer = co_await m_client.get(QStringLiteral("/api/remote/ice-config"));
    co_return parseIceServerConfig(answer);
}

QString formatHostKey(qint64 epochMicros, quint32 n) {
    // Example: 1000 microseconds and n = 42 give "1000-42".
    return QString::number(epochMicros) + QLatin1Char('-') + QString::number(n);
}

quint32 drawHostKeyNumber() {
    // bounded() excludes its bound: 0..999998.
    return QRandomGenerator::system()->bounded(999999u);
}

QString obtainHostKey(QString& held, PreferencesStore& prefs, const Clock& clock) {
    // A key already held wins without touching the store.
    if (!held.isEmpty()) {
        return held;
    }
    const QString stored =
        prefs.getString(QLatin1StringView(prefkeys::remoteHostKey)).value_or(QString()).trimmed();
    // A stored value that is blank after trimming counts as no key, and a new one is made.
    if (!stored.isEmpty()) {
        held = stored;
        return held;
    }
    const QString key = formatHostKey(clock.epochMicros(), drawHostKeyNumber());
    // Stored before `held` is set, so if setString throws, `held` stays empty and the next call
    // tries again.
    prefs.setString(QLatin1StringView(prefkeys::remoteHostKey), key);
    held = key;
    qCDebug(lcSessionApi) << "generated a new host key";
    return held;
}

} // namespace kivo
