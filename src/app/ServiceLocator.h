#pragma once

#include "core/ServiceLocator.h"

namespace kivo {

// Fills the registry with the application's services. Called once by bootstrap.
void registerServices();

} // namespace kivo
