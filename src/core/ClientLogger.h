#pragma once

#include "core/WireJson.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace kivo {

// Sends one diagnostic record to POST /api/diagnostics/client-log. Never throws; a record
// that cannot be sent is lost. `context` is a JSON object whose members keep their order.
QCoro::Task<> logClientEvent(WireJson context, QString level, QString message,
                             std::optional<QString> stackTrace = std::nullopt);

} // namespace kivo
