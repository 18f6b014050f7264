#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace kivo {

// Wire messages keep their keys in the order they are written ("type" first), which
// QJsonObject cannot do. Readers use QJsonDocument.
using WireJson = nlohmann::ordered_json;

inline QByteArray toWire(const WireJson& message) {
    // Replace invalid UTF-8 rather than throw: a stray byte in a peer's text must not
    // take the sender down.
    const std::string text = message.dump(-1, ' ', false, WireJson::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string toStd(const QString& text) {
    return text.toStdString();
}

} // namespace kivo
