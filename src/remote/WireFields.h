#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kivo {

// A received message or answer whose field has another JSON type than its format allows,
// or lacks a field it requires. Readers throw it; the frame handler or the API caller
// turns it into its log line or error text.
class MessageFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace wire {

// Text of a key that must be present as text.
QString requiredText(const QJsonObject& object, const char* key);
// Text of a key; nullopt when absent or null; another type throws.
std::optional<QString> optionalText(const QJsonObject& object, const char* key);
// Text of a key; `fallback` when absent or null; another type throws.
QString textOr(const QJsonObject& object, const char* key, const QString& fallback = {});
bool requiredBool(const QJsonObject& object, const char* key);
// An integer field (null or absent gives nullopt). A fraction or another type throws; a
// number beyond the int range is clamped while still a double, so conversion never
// overflows.
std::optional<int> optionalInteger(const QJsonObject& object, const char* key);
// A number of any kind, cut to an integer and clamped into [lo, hi] before conversion.
int clampedInt(double value, int lo, int hi);
// True for the JSON true and for the text "true" (older peers send flags as text).
bool isTrueOrTrueText(const QJsonValue& value);

} // namespace wire
} // namespace kivo
