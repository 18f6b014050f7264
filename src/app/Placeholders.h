#pragma once

#include "remote/DetachedSession.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace kivo {

// Stands in for the main shell until it is built: a plain page with the theme switch.
class MainShellPlaceholder : public QWidget {
    Q_OBJECT
public:
    MainShellPlaceholder(int generation, bool isDark, std::function<void()> onToggleTheme,
                         QWidget* parent = nullptr);

    int generation() const { return m_generation; }
    bool isDark() const { return m_isDark; }
    void setDark(bool isDark);

private:
    int m_generation;
    bool m_isDark;
    QPushButton* m_toggle;
};

// Stands in for the detached viewer page until it is built.
class DetachedViewerPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit DetachedViewerPlaceholder(DetachedSession session, QWidget* parent = nullptr);
    const DetachedSession& session() const { return m_session; }

private:
    DetachedSession m_session;
};

} // namespace kivo
