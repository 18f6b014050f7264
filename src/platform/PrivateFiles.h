#pragma once

#include <QString>

namespace kivo::platform {

// Files that hold credentials or decide where they are sent must not follow the umask.
// On Linux a folder made here is 0700 and a file 0600; on Windows the user's profile
// folders already keep other accounts out, so the folders are only created.

// Creates the folder and every missing parent; the folder itself, new or old, is left
// accessible to its owner only when the current user owns it. False when it cannot be made.
bool makePrivateFolder(const QString& path);
// Creates the file empty when it is missing and restricts it to its owner when the current
// user owns it; its contents are left alone. False when it cannot be made or restricted.
bool makePrivateFile(const QString& path);

} // namespace kivo::platform
