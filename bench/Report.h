#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kivo::bench {

// The table of every figure of a run (one JSON object per line of `runs`), with the
// targets next to them.
QString formatTable(const QList<QJsonObject>& runs);

// Every target of the main road, the figure that measures it and whether it is met; a
// target that no run of `runs` measures says so.
QString formatTargets(const QList<QJsonObject>& runs);

} // namespace kivo::bench
