#pragma once

#include "core/WireJson.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <stdexcept>

namespace kivo {

// A stored connection record that does not have the stored form.
class ConnectionHistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One session code the viewer connected to. Only the code is kept, never a password.
struct ConnectionHistoryEntry {
    QString code; // 7 digits, no spaces
    QString name; // "Cihaz <code>"
    QString date; // local "YYYY-MM-DD HH:MM" of the last opening
    bool isFavorite = false;

    // "code", "name" and "date" must be strings; "isFavorite" a boolean, missing or null.
    // Throws ConnectionHistoryError otherwise.
    static ConnectionHistoryEntry fromJson(const QJsonObject& object);
    // {"code", "name", "date", "isFavorite"}, in this order.
    WireJson toJson() const;

    friend bool operator==(const ConnectionHistoryEntry&, const ConnectionHistoryEntry&) = default;
};

inline constexpr int kMaxConnectionHistory = 50;

// The stored text: a compact JSON array of the entries in list order.
QString encodeConnectionHistory(const QList<ConnectionHistoryEntry>& history);
// The entries of a stored text, in stored order. Throws ConnectionHistoryError when the
// text is not a JSON array or an element is not a valid entry: the whole load fails.
QList<ConnectionHistoryEntry> decodeConnectionHistory(const QString& text);

// The record date of a moment: local time, "YYYY-MM-DD HH:MM", 24-hour clock.
QString connectionHistoryDate(qint64 epochMs);

// Puts `code` at the front with `date`, keeping its favourite mark and dropping its older
// record, and keeps at most the newest 50.
void recordCodeInHistory(QList<ConnectionHistoryEntry>& history, const QString& code,
                         const QString& date);

// The records view's filter: everything for an empty query; else the code containing the
// query as typed, or the name containing it, both in lower case (locale independent, so
// "CIHAZ" finds "Cihaz").
bool matchesHistorySearch(const ConnectionHistoryEntry& entry, const QString& query);
// Favourites before the others; use with a stable sort so the stored order stays within
// each group.
bool favouritesFirst(const ConnectionHistoryEntry& a, const ConnectionHistoryEntry& b);
// The shown records: filtered, then favourites first.
QList<ConnectionHistoryEntry> shownHistory(const QList<ConnectionHistoryEntry>& history,
                                           const QString& query);

} // namespace kivo
