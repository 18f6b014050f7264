#pragma once

namespace kivo {

// Registers the shared images (":/assets/images/..."). Safe to call often.
void initUiResources();

} // namespace kivo
