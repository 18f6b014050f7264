/*
 * Turns the session of a detached viewer window into JSON launch text and back.
 * encodeDetachedWindowArgs wraps the session's toJson output under a type tag.
 * parseDetachedWindowArgs throws DetachedArgsDecodeError only when the text is not exactly one
 * JSON value; otherwise it checks the tag and hands the "session" member to parseDetachedSession,
 * which rejects non-objects and empty fields. jsonValueText lets numbers, booleans and containers
 * stand in for strings, so an id sent as 42 reads back as "42".
 */
#include "remote/DetachedSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace kivo {

namespace {

constexpr char kDetachedWindowType[] = "viewer_detached_window";

// The text form of a JSON value as the sending side would print it: numbers without a
// trailing ".0" when whole, containers as compact JSON.
QString jsonValueText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers below 1e15 in magnitude print as integers, so 42.0 gives "42"; the bound
        // keeps the qint64 cast exact. Anything else, such as 0.5 or 1e20, is printed with 17
        // significant digits.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e15) {
            return QString::number(static_cast<qint64>(number));
        }
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    // Null and missing values fall through to an empty string, which parseDetachedSession then
    // treats like an absent field.
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

} // namespace

WireJson DetachedSession::toJson() const {
    WireJson json = WireJson::object();
    json["id"] = toStd(id);
    json["code"] = toStd(code);
    json["password"] = toStd(password);
    return json;
}

std::optional<DetachedSession> parseDetachedSession(const QJsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    DetachedSession session{jsonValueText(object.value(QLatin1String("id"))),
                            jsonValueText(object.value(QLatin1String("code"))),
                            jsonValueText(object.value(QLatin1String("password")))};
    // A single null, missing or empty field rejects the whole session; whitespace-only text still
    // passes because nothing is trimmed.
    if (session.id.isEmpty() || session.code.isEmpty() || session.password.isEmpty()) {
        return std::nullopt;
    }
    return session;
}

QString encodeDetachedWindowArgs(const DetachedSession& session) {
    WireJson args = WireJson::object();
    args["type"] = kDetachedWindowType;
    args["session"] = session.toJson();
    return QString::fromUtf8(toWire(args));
}

std::optional<DetachedSession> parseDetachedWindowArgs(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    // QJsonDocument takes only an object or an array at the top; wrapping the text lets a
    // bare value ("42", "null") decode as JSON too and count as "not ours" instead of as
    // broken input.
    const QByteArray wrapped = '[' + text.toUtf8() + ']';
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() ||
        document.array().size() != 1) {
        // The offset counts the added '[', so one is taken off to point into the caller's text,
        // floored at 0. Text such as "1,2" parses fine as [1,2] but holds two values and is
        // reported as "more than one value".
        const int offset = std::max(0, error.offset - 1);
        throw DetachedArgsDecodeError(
            QStringLiteral("Window argument is not valid JSON: %1 at offset %2")
                .arg(error.error == QJsonParseError::NoError ? QStringLiteral("more than one value")
                                                             : error.errorString())
                .arg(offset)
                .toStdString());
    }
    const QJsonValue value = document.array().first();
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    // The type is compared as text, so a missing or non-string type simply gives nullopt instead
    // of an error.
    if (jsonValueText(object.value(QLatin1String("type"))) != QLatin1String(kDetachedWindowType)) {
        return std::nullopt;
    }
    return parseDetachedSession(object.value(QLatin1String("session")));
}

} // namespace kivo
