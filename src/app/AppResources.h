#pragma once

namespace kivo {

// Registers the images of the application (":/assets/images/..."). Safe to call often.
void initAppResources();

} // namespace kivo
