/*
 * Serves the devserver's settings groups and banner images. A SettingsGroups object, made a child
 * of the server in registerSettingsRoutes, loads the groups once from a compiled-in resource and
 * answers each GET on /api/settings/group/<name>: the request is counted, then answered with a
 * status a test set, a 404 for a group that is neither overridden nor shipped, or the group's
 * JSON. Tests reach that same object through settingsGroupsOf, which relies on
 * registerSettingsRoutes having created it. Banners are read from a resource directory by the name
 * in the URL.
 */
#include "SettingsRoutes.h"

#include "DevServer.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDevSettings, "kivo.devserver.settings")

// The resources sit in a static library: the linker keeps them only when referenced.
static void initSettingsResources() {
    Q_INIT_RESOURCE(devserver_settings);
}

namespace kivo::devserver {

namespace {

// Called once, from the constructor. An unopenable resource gives an empty object; on a parse
// error only a warning is logged, and the null document's object() is empty, so every shipped
// group is then unknown.
QJsonObject readShippedGroups() {
    initSettingsResources();
    QFile file(QStringLiteral(":/devserver/settings-groups.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcDevSettings) << "settings-groups.json missing";
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcDevSettings) << "settings-groups.json:" << error.errorString();
    }
    return doc.object();
}

// Any file that cannot be opened yields empty bytes, which the banner route turns into a 404.
QByteArray bannerSvg(const QString& name) {
    QFile file(QStringLiteral(":/devserver/banners/%1").arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

SettingsGroups::SettingsGroups(DevServer* server)
    : QObject(server), m_server(server), m_shipped(readShippedGroups()) {}

void SettingsGroups::setAnswer(const QString& group, const QJsonValue& answer) {
    m_overrides.insert(group, answer);
}

void SettingsGroups::setStatus(const QString& group, int status) {
    m_status.insert(group, status);
}

// An override alone makes a group exist, even if the file has no such group.
bool SettingsGroups::hasGroup(const QString& group) const {
    return m_overrides.contains(group) || m_shipped.contains(group);
}

// An override is returned exactly as stored; otherwise the shipped group's array is rebuilt entry
// by entry, keeping each entry's other keys.
QJsonValue SettingsGroups::answerFor(const QString& group) const {
    if (m_overrides.contains(group)) {
        return m_overrides.value(group);
    }
    QJsonArray answer;
    for (const QJsonValue& element : m_shipped.value(group).toArray()) {
        QJsonObject entry = element.toObject();
        QJsonValue value = entry.value(QStringLiteral("value"));
        // A string value is kept as is; an object or array becomes its compact JSON text, e.g.
        // {"a":1} becomes the string "{\"a\":1}".
        QString text =
            value.isString() ? value.toString()
            : value.isObject()
                ? QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact))
                : QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        // The substitution runs on the text after serialising, so a placeholder nested inside an
        // object value is replaced too.
        text.replace(QStringLiteral("${BASE_URL}"), m_server->baseUrl());
        entry.insert(QStringLiteral("value"), text);
        answer.append(entry);
    }
    return answer;
}

SettingsGroups& settingsGroupsOf(DevServer& server) {
    return *server.findChild<SettingsGroups*>(QString(), Qt::FindDirectChildrenOnly);
}

void DevServer::registerSettingsRoutes() {
    auto* groups = new SettingsGroups(this);
    m_http.route(
        QStringLiteral("/api/settings/group/<arg>"), QHttpServerRequest::Method::Get,
        [groups](const QString& name) {
            groups->countRequest(name);
            // The count comes first and the status check before the existence check, so a test
            // status is also served for an unknown group and every request is counted.
            if (const int status = groups->statusFor(name); status != 0) {
                return QHttpServerResponse(static_cast<QHttpServerResponse::StatusCode>(status));
            }
            if (!groups->hasGroup(name)) {
                return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
            }
            const QJsonValue answer = groups->answerFor(name);
            // A bare value is serialised inside a one-element array and the brackets are cut off,
            // e.g. 5 gives "[5]" and then "5".
            const QByteArray body =
                answer.isArray() ? QJsonDocument(answer.toArray()).toJson(QJsonDocument::Compact)
                : answer.isObject()
                    ? QJsonDocument(answer.toObject()).toJson(QJsonDocument::Compact)
                    : QJsonDocument(QJsonArray{answer})
                          .toJson(QJsonDocument::Compact)
                          .mid(1)
                          .chopped(1);
            return QHttpServerResponse(QByteArrayLiteral("application/json"), body);
        });
    m_http.route(QStringLiteral("/devserver/banners/<arg>"), QHttpServerRequest::Method::Get,
                 [](const QString& name) {
                     const QByteArray svg = bannerSvg(name);
                     if (svg.isEmpty()) {
                         return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
                     }
                     return QHttpServerResponse(QByteArrayLiteral("image/svg+xml"), svg);
                 });
}

} // namespace kivo::devserver
