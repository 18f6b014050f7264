/*
 * Converts the viewer's list of past session codes to and from its stored JSON text, and derives
 * the list the records view shows. decodeConnectionHistory parses the whole text and builds each
 * element with ConnectionHistoryEntry::fromJson; the first bad element fails the entire load.
 * encodeConnectionHistory writes the entries back through toJson in the same order.
 * recordCodeInHistory updates the list after a connection, and shownHistory filters it with
 * matchesHistorySearch and orders it with favouritesFirst.
 */
#include "remote/ConnectionHistory.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace kivo {

namespace {

// A missing key, a number or null all throw, with the key in the message. For example, {"code":
// 1234567} throws 'connection record without a text "code"'.
QString stringField(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) {
        throw ConnectionHistoryError(std::string("connection record without a text \"") + key +
                                     "\"");
    }
    return value.toString();
}

// Lower case by the invariant rules: a Turkish locale would turn "I" into dotless "ı" and
// "CIHAZ" would no longer find "Cihaz".
QString invariantLower(const QString& text) {
    return text.toLower();
}

} // namespace

ConnectionHistoryEntry ConnectionHistoryEntry::fromJson(const QJsonObject& object) {
    ConnectionHistoryEntry entry;
    entry.code = stringField(object, "code");
    entry.name = stringField(object, "name");
    entry.date = stringField(object, "date");
    // A missing or null "isFavorite" keeps the default false, so records without the key still
    // load. A string such as "true" throws.
    const QJsonValue favourite = object.value(QLatin1String("isFavorite"));
    if (favourite.isBool()) {
        entry.isFavorite = favourite.toBool();
    } else if (!favourite.isUndefined() && !favourite.isNull()) {
        throw ConnectionHistoryError("connection record whose \"isFavorite\" is no boolean");
    }
    return entry;
}

WireJson ConnectionHistoryEntry::toJson() const {
    WireJson object = WireJson::object();
    object["code"] = toStd(code);
    object["name"] = toStd(name);
    object["date"] = toStd(date);
    object["isFavorite"] = isFavorite;
    return object;
}

QString encodeConnectionHistory(const QList<ConnectionHistoryEntry>& history) {
    WireJson array = WireJson::array();
    for (const ConnectionHistoryEntry& entry : history) {
        array.push_back(entry.toJson());
    }
    return QString::fromUtf8(toWire(array));
}

QList<ConnectionHistoryEntry> decodeConnectionHistory(const QString& text) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Parse failure is tested before the array check, so broken text and valid non-array JSON give
    // different messages.
    if (parseError.error != QJsonParseError::NoError) {
        throw ConnectionHistoryError("stored connection records are not JSON: " +
                                     parseError.errorString().toStdString());
    }
    if (!document.isArray()) {
        throw ConnectionHistoryError("stored connection records are not a JSON array");
    }
    QList<ConnectionHistoryEntry> history;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject()) {
            throw ConnectionHistoryError("stored connection record is not an object");
        }
        history.append(ConnectionHistoryEntry::fromJson(element.toObject()));
    }
    return history;
}

QString connectionHistoryDate(qint64 epochMs) {
    return QDateTime::fromMSecsSinceEpoch(epochMs, Qt::LocalTime)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

void recordCodeInHistory(QList<ConnectionHistoryEntry>& history, const QString& code,
                         const QString& date) {
    // The old favourite mark is read before the old record is removed. Otherwise it would be lost.
    const auto found =
        std::find_if(history.cbegin(), history.cend(),
                     [&](const ConnectionHistoryEntry& e) { return e.code == code; });
    const bool favourite = found != history.cend() && found->isFavorite;
    history.removeIf([&](const ConnectionHistoryEntry& e) { return e.code == code; });
    // The name is always rebuilt from the code. Example: recording B in [A(fav), B] gives [B,
    // A(fav)]; recording A keeps its mark and gives [A(fav), B] with the new date.
    history.prepend(ConnectionHistoryEntry{code, QStringLiteral("Cihaz ") + code, date, favourite});
    // With 50 records and a new code, the list reaches 51 and the last (oldest) is cut. A code
    // already present only moves, so the size is unchanged.
    if (history.size() > kMaxConnectionHistory) {
        history.resize(kMaxConnectionHistory);
    }
}

bool matchesHistorySearch(const ConnectionHistoryEntry& entry, const QString& query) {
    // Code matching is a plain substring test: "345" finds "1234567". A query such as "cihaz 12"
    // instead matches the name in lower case.
    if (query.isEmpty() || entry.code.contains(query)) {
        return true;
    }
    return invariantLower(entry.name).contains(invariantLower(query));
}

bool favouritesFirst(const ConnectionHistoryEntry& a, const ConnectionHistoryEntry& b) {
    // Two entries with the same mark compare equal, which gives stable_sort a valid ordering that
    // keeps their relative order.
    return a.isFavorite && !b.isFavorite;
}

QList<ConnectionHistoryEntry> shownHistory(const QList<ConnectionHistoryEntry>& history,
                                           const QString& query) {
    QList<ConnectionHistoryEntry> shown;
    for (const ConnectionHistoryEntry& entry : history) {
        if (matchesHistorySearch(entry, query)) {
            shown.append(entry);
        }
    }
    // Example: [A, B(fav), C, D(fav)] becomes [B, D, A, C].
    std::stable_sort(shown.begin(), shown.end(), favouritesFirst);
    return shown;
}

} // namespace kivo
