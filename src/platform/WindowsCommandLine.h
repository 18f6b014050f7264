#pragma once

#include <string>
#include <vector>

namespace kivo::platform {

// One argument quoted so that the Windows C runtime (CommandLineToArgvW) reads it back
// unchanged: in double quotes when it is empty or holds a blank or a quote, with the
// backslashes before a quote (and before the closing quote) doubled. No Qt here: the
// Windows backend uses it as it is.
std::wstring quoteWindowsArgument(const std::wstring& argument);
// The arguments joined by single spaces, each quoted as above.
std::wstring windowsCommandLine(const std::vector<std::wstring>& arguments);

} // namespace kivo::platform
