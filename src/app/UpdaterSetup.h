#pragma once

namespace kivo {

class Clock;
class UpdateService;

// The process's updater, made on first use with the navigator dialogs, the system's
// signature check and installer start, the application's exit and the default browser.
UpdateService& ensureProcessUpdateService(Clock& clock);

} // namespace kivo
