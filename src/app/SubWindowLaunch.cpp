/*
 * Recognises the start of a detached viewer window. Only when the first argument is the
 * multi-window marker does it read the window's definition, which may wait up to `timeout` on
 * argumentInput. It then parses the argument text into a session and pairs it with the window id.
 */
#include "app/SubWindowLaunch.h"

#include "app/MultiWindow.h"

namespace kivo {

std::optional<DetachedWindowLaunch> detectSubWindowLaunch(const QStringList& arguments,
                                                          QIODevice* argumentInput,
                                                          std::chrono::milliseconds timeout) {
    if (arguments.isEmpty() || arguments.first() != QLatin1String(kMultiWindowArgument)) {
        return std::nullopt;
    }
    const WindowDefinition definition = currentWindowDefinition(arguments, argumentInput, timeout);
    std::optional<DetachedSession> session = parseDetachedWindowArgs(definition.argumentText);
    if (!session) {
        return std::nullopt;
    }
    return DetachedWindowLaunch{definition.windowId, std::move(*session)};
}

} // namespace kivo
