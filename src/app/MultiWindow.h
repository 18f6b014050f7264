#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <stdexcept>

class QIODevice;

namespace kivo {

// Our multi-window facility, start-up side. A detached window is a separate process of
// this executable, started as `<program> multi_window <window id>`. Its argument text
// holds the session password, so it never travels on the command line (visible to every
// local user): the starting window writes it to the child's standard input and closes it.
inline constexpr char kMultiWindowArgument[] = "multi_window";
inline constexpr qsizetype kMaxWindowArgumentBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kWindowArgumentTimeout{10000};

struct WindowDefinition {
    QString windowId;
    QString argumentText;
};

// The facility could not say what this window is (no id, input unreadable or unfinished).
class WindowDefinitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The definition of the current window. `arguments` are the entry arguments without the
// program; the argument text is read from `input` until its end, or from the process's
// standard input when `input` is null. Throws WindowDefinitionError.
WindowDefinition currentWindowDefinition(const QStringList& arguments, QIODevice* input,
                                         std::chrono::milliseconds timeout);

} // namespace kivo
