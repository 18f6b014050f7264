#pragma once

#include <QtGlobal>

namespace kivo {

// What records and requests that name the platform say: the system the process runs on.
#if defined(Q_OS_WIN)
inline constexpr char kPlatformName[] = "windows";
#else
inline constexpr char kPlatformName[] = "linux";
#endif

} // namespace kivo
