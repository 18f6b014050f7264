#pragma once

#include "remote/DetachedSession.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kivo {

// Stands in for the main shell until it is built: a plain page with the theme switch and,
// until the landing page and the multi-connection workspace exist, two ways into a session:
// the host page, and one viewer view for a code and password typed in.
class MainShellPlaceholder : public QWidget {
    Q_OBJECT
public:
    MainShellPlaceholder(int generation, bool isDark, std::function<void()> onToggleTheme,
                         QWidget* parent = nullptr);

    int generation() const { return m_generation; }
    bool isDark() const { return m_isDark; }
    void setDark(bool isDark);

    QPushButton* hostButton() const { return m_host; }
    QLineEdit* codeField() const { return m_code; }
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* connectButton() const { return m_connect; }
    QLabel* messageLabel() const { return m_message; }

    // The code without anything but its digits; the password without surrounding blanks.
    QString enteredCode() const;
    QString enteredPassword() const;

private:
    void openHostPage();
    void openViewer();
    void showMessage(const QString& text);

    int m_generation;
    bool m_isDark;
    QPushButton* m_toggle;
    QPushButton* m_host;
    QLineEdit* m_code;
    QLineEdit* m_password;
    QPushButton* m_connect;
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
