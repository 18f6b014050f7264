#include "platform/windows/Win32Files.h"

#include <windows.h>

namespace kivo::platform::win32 {

bool entryExists(const wchar_t* path) {
    // A link or junction reports its own attributes, not its target's.
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

MoveResult moveWithoutReplacing(const wchar_t* from, const wchar_t* to) {
    if (MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH)) {
        return MoveResult::moved;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MoveResult::nameTaken
                                                                       : MoveResult::failed;
}

bool deletePlainFile(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    return DeleteFileW(path) != 0;
}

} // namespace kivo::platform::win32
