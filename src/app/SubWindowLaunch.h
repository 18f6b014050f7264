#pragma once

#include "remote/DetachedSession.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class QIODevice;

namespace kivo {

// What a detached viewer window learns at start.
struct DetachedWindowLaunch {
    QString windowId;
    DetachedSession session;
};

// None unless the first entry argument is exactly "multi_window" and the window's argument
// is a valid detached-window argument. Throws when the multi-window facility gives no
// definition, and when the argument text is not JSON: both fail the start-up.
std::optional<DetachedWindowLaunch> detectSubWindowLaunch(const QStringList& arguments,
                                                          QIODevice* argumentInput,
                                                          std::chrono::milliseconds timeout);

} // namespace kivo
