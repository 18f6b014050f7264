#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace kivo::test {

// One step of a key sequence as a test writes it, "down <key> [keyCode]" or "up <key>
// [keyCode]" (a key name may hold spaces: "down Shift Left"), as the "keyDown" or "keyUp"
// message the viewer sends, with no modifier flags set.
inline QJsonObject keyStepMessage(const QString& step) {
    QStringList parts = step.split(QLatin1Char(' '));
    const bool down = parts.takeFirst() == QLatin1String("down");
    QJsonValue keyCode = QJsonValue::Null;
    if (parts.size() > 1) {
        bool number = false;
        const qint64 code = parts.last().toLongLong(&number);
        if (number) {
            keyCode = double(code);
            parts.removeLast();
        }
    }
    return {{QStringLiteral("type"), down ? QStringLiteral("keyDown") : QStringLiteral("keyUp")},
            {QStringLiteral("key"), parts.join(QLatin1Char(' '))},
            {QStringLiteral("keyCode"), keyCode},
            {QStringLiteral("ctrl"), false},
            {QStringLiteral("alt"), false},
            {QStringLiteral("shift"), false}};
}

} // namespace kivo::test
