#pragma once

// The Win32 calls behind platform/ReceivedFiles.h, without Qt, so that scripts/check-win32
// compiles them against the real Windows headers.

namespace kivo::platform::win32 {

enum class MoveResult { moved, nameTaken, failed };

bool entryExists(const wchar_t* path);
// MoveFileExW without MOVEFILE_REPLACE_EXISTING: an entry of any kind at `to` stays.
MoveResult moveWithoutReplacing(const wchar_t* from, const wchar_t* to);
// Deletes a plain file; a file another handle holds open cannot be deleted and stays.
bool deletePlainFile(const wchar_t* path);

} // namespace kivo::platform::win32
