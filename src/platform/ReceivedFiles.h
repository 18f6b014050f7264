#pragma once

#include <QFile>
#include <QString>

namespace kivo::platform {

// What a received file needs from the file system that Qt does not give: a final name that
// is never taken through a link or over another entry, and partial files that a clean-up
// can tell from those still being written.

enum class MoveOutcome {
    moved,
    nameTaken, // an entry of any kind (a file, a folder, a link, dangling or not) has it
    failed,
};

// True when `path` names an entry of any kind; a link counts as itself, never as its target.
bool entryExists(const QString& path);

// Gives the open `file` the name `to` in the same folder. Never follows a link at `to` and
// never replaces what is there. `file` is closed once moved; otherwise it may be closed too
// (Windows cannot move an open file), and then the caller opens and holds it again.
MoveOutcome moveWithoutReplacing(QFile& file, const QString& to);

// Marks the just-created, open partial `file` as in use for as long as it stays open, so
// that `removeAbandonedPartFile` in this or another process leaves it. False when it cannot
// be marked or was removed before it could be.
bool holdPartFile(QFile& file);

// Removes the partial file at `path` when no open receiver holds it. Leaves a link, a
// folder and a file in use alone. True when it was removed.
bool removeAbandonedPartFile(const QString& path);

} // namespace kivo::platform
