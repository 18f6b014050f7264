#pragma once

#include <QStringList>

namespace kivo {

int runApplication(int argc, char** argv);

} // namespace kivo
