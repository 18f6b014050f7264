#pragma once

#include <string>

namespace kivo::platform::win32 {

// WinVerifyTrust with the generic verify action: true only for a return of 0 (a valid
// Authenticode signature whose chain the system trusts). No Qt here.
bool verifyAuthenticode(const std::wstring& path);
// ShellExecuteExW of `file` with `parameters` (already quoted for the command line), not
// waiting for it. An installer that needs elevation gets the system's prompt.
bool shellExecute(const std::wstring& file, const std::wstring& parameters);

} // namespace kivo::platform::win32
