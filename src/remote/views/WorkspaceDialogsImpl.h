#pragma once

#include "remote/MultiConnectionPageState.h"

#include <QPointer>
#include <QWidget>

class QDialog;
class QLineEdit;
class QPushButton;

namespace kivo {

class GradientButton;
class Route;

// The new-connection dialog's content: the header, the "Kod" and "Sifre" fields bound to
// the workspace's two texts, "Baglan" and "Kapat".
class NewConnectionDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 560;

    explicit NewConnectionDialog(MultiConnectionPageState& state, QWidget* parent = nullptr);

    QLineEdit* codeField() const { return m_code; }
    QLineEdit* passwordField() const { return m_password; }
    QAction* eyeAction() const { return m_eye; }
    GradientButton* connectButton() const { return m_connect; }
    QPushButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();

    QPointer<MultiConnectionPageState> m_state;
    QLineEdit* m_code;
    QLineEdit* m_password;
    QAction* m_eye;
    GradientButton* m_connect;
    QPushButton* m_close;
};

// The help dialog's content: the page's help text and "Tamam".
class ViewerHelpDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 460;
    explicit ViewerHelpDialog(QWidget* parent = nullptr);
    QPushButton* okButton() const { return m_ok; }
    static QString helpText();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_ok;
};

// The workspace's dialogs as modal routes of the navigator that holds `anchor` (the page);
// the settings dialog is a window-modal dialog over the page.
class WorkspaceDialogsImpl final : public WorkspaceDialogs {
public:
    explicit WorkspaceDialogsImpl(QWidget* anchor);
    // The state the new-connection dialog edits; set once the page has made it.
    void attach(MultiConnectionPageState* state) { m_state = state; }

    QCoro::Task<> showNewConnectionDialog() override;
    void closeNewConnectionDialog() override;
    QCoro::Task<> showViewerHelp() override;
    QCoro::Task<> showConnectionSettingsDialog(ViewerTab tab,
                                               std::optional<ConnectionSettings> settings,
                                               UpdateTabSettings onChange) override;
    void dismissAll() override;

private:
    QPointer<QWidget> m_anchor;
    QPointer<MultiConnectionPageState> m_state;
    QPointer<Route> m_newConnection;
    QPointer<Route> m_help;
    QPointer<QDialog> m_settings;
};

// The workspace's toasts as the application's toasts in the page's window.
class WorkspaceToastNotifier final : public WorkspaceNotifier {
public:
    explicit WorkspaceToastNotifier(QWidget* page) : m_page(page) {}
    void toast(Kind kind, const QString& message) override;

private:
    QPointer<QWidget> m_page;
};

} // namespace kivo
