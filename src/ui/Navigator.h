#pragma once

#include <QWidget>

namespace kivo {

// The application's page stack and modal routes.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
};

} // namespace kivo
