#pragma once

#include "remote/DetachedSession.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kivo {

// Stands in for the main shell until it is built: a plain page with the theme switch and,
// until the landing page exists, two ways into a session: the host page and the viewer's
// workspace.
class MainShellPlaceholder : public QWidget {
    Q_OBJECT
public:
    MainShellPlaceholder(int generation, bool isDark, std::function<void()> onToggleTheme,
                         QWidget* parent = nullptr);

    int generation() const { return m_generation; }
    bool isDark() const { return m_isDark; }
    void setDark(bool isDark);

    QPushButton* hostButton() const { return m_host; }
    QPushButton* joinButton() const { return m_join; }
    QLabel* messageLabel() const { return m_message; }

private:
    void openHostPage();
    void openWorkspace();
    void showMessage(const QString& text);

    int m_generation;
    bool m_isDark;
    QPushButton* m_toggle;
    QPushButton* m_host;
    QPushButton* m_join;
    QLabel* m_message;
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
