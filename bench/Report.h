#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kivo::bench {

// The table of every figure of a run (one JSON object per line of `runs`), with the
// targets next to them.
QString formatTable(const QList<QJsonObject>& runs);

} // namespace kivo::bench
