/*
 * Typed readers for the fields of received JSON objects, each throwing MessageFormatError with a
 * message that names the key, the expected type and the type actually found. The optional readers
 * treat an absent key and JSON null alike as "no value". The required readers report either of
 * them as a wrong type, named "absent" or "null". Integers arrive as JSON doubles, so
 * optionalInteger first checks that the number is finite and whole and then narrows it through
 * clampedInt.
 */
#include "remote/WireFields.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace kivo::wire {

namespace {

// Gives the type names used in error messages; QJsonObject::value yields Undefined for a missing
// key, which is reported as "absent".
QString typeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("text");
    case QJsonValue::Array:
        return QStringLiteral("list");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("absent");
}

[[noreturn]] void wrongType(const char* key, const char* expected, const QJsonValue& value) {
    // Example: key "port" holding a string gives the message "port" must be an integer, got text.
    throw MessageFormatError(
        QStringLiteral("\"%1\" must be %2, got %3")
            .arg(QLatin1StringView(key), QLatin1StringView(expected), typeName(value))
            .toStdString());
}

} // namespace

QString requiredText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    // A missing key reaches here as Undefined and so fails with "got absent", just as a null fails
    // with "got null".
    if (!value.isString()) {
        wrongType(key, "text", value);
    }
    return value.toString();
}

std::optional<QString> optionalText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        wrongType(key, "text", value);
    }
    return value.toString();
}

QString textOr(const QJsonObject& object, const char* key, const QString& fallback) {
    // The fallback covers only absent or null; a value of the wrong type still throws inside
    // optionalText.
    return optionalText(object, key).value_or(fallback);
}

bool requiredBool(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (!value.isBool()) {
        wrongType(key, "a boolean", value);
    }
    return value.toBool();
}

std::optional<int> optionalInteger(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isDouble()) {
        wrongType(key, "an integer", value);
    }
    const double number = value.toDouble();
    // Rejects NaN, infinities and fractions such as 2.5, while 3.0 passes; the error message
    // cannot tell these apart from a wrong type.
    if (!std::isfinite(number) || std::trunc(number) != number) {
        wrongType(key, "an integer", value);
    }
    // Example: 1e12 is finite and whole, so it passes the check and is clamped to the int maximum
    // here.
    return clampedInt(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

int clampedInt(double value, int lo, int hi) {
    // NaN compares false against both bounds, so without this check it would reach the int
    // conversion; it maps to lo instead.
    if (std::isnan(value)) {
        return lo;
    }
    // Truncation goes toward zero. With lo 0 and hi 10: 12.9 becomes 12 and returns 10, -0.5
    // becomes 0 and returns 0, and +infinity returns hi.
    const double cut = std::trunc(value);
    if (cut <= static_cast<double>(lo)) {
        return lo;
    }
    if (cut >= static_cast<double>(hi)) {
        return hi;
    }
    return static_cast<int>(cut);
}

bool isTrueOrTrueText(const QJsonValue& value) {
    // The text must be exactly lowercase "true"; "True", "1" or JSON false all give false.
    return (value.isBool() && value.toBool()) ||
           (value.isString() && value.toString() == QLatin1String("true"));
}

} // namespace kivo::wire
