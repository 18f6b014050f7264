#include "ui/Navigator.h"

namespace kivo {

Navigator::Navigator(QWidget* parent) : QWidget(parent) {}

} // namespace kivo
