#pragma once

#include "core/WireJson.h"

#include <QJsonValue>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kivo {

// A viewer tab moved into a window of its own: what the window needs to join the session
// again. Travels as the window's launch argument and back over the window bridge.
struct DetachedSession {
    QString id; // the tab id
    QString code;
    QString password;

    // {"id", "code", "password"}, in this order.
    WireJson toJson() const;

    friend bool operator==(const DetachedSession&, const DetachedSession&) = default;
};

// The launch argument of a detached window could not be decoded as JSON.
class DetachedArgsDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A session from a JSON object whose "id", "code" and "password" are all non-empty once
// turned into text (missing or null counts as empty); none for anything else. Values are
// not trimmed.
std::optional<DetachedSession> parseDetachedSession(const QJsonValue& value);

// {"type":"viewer_detached_window","session":{...}} as compact JSON text.
QString encodeDetachedWindowArgs(const DetachedSession& session);

// None for blank text, for JSON that is not a detached-window argument, and for a session
// that does not parse. Throws DetachedArgsDecodeError when the text is not JSON at all.
std::optional<DetachedSession> parseDetachedWindowArgs(const QString& text);

} // namespace kivo
