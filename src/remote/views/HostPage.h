#pragma once

#include "remote/HostSessionController.h"

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <memory>

class QGraphicsOpacityEffect;
class QGridLayout;
class QLabel;
class QPropertyAnimation;
class QToolButton;

namespace kivo {

class AdSlot;
class GradientButton;
class LineCappedLabel;

// A secondary button of the action card: accent outline when enabled, grey when not.
class HostActionButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HostActionButton(QWidget* parent = nullptr);
    void setContent(const QString& label, int icon);
    QSize sizeHint() const override { return {200, 46}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int m_icon = 0;
};

// One credential: label, value in a large monospace font, copy on tap; the secret one has
// an eye button that masks the value.
class CredentialTile : public QFrame {
    Q_OBJECT
public:
    CredentialTile(const QString& label, int icon, bool secret, QWidget* parent = nullptr);
    void setValue(const QString& shown, const QString& copyText, bool visible);
    QString shownText() const;
    QString copyText() const { return m_copyText; }
    QToolButton* eyeButton() const { return m_eye; }
    const QString& label() const { return m_label; }

Q_SIGNALS:
    void copyRequested(const QString& label, const QString& copyText);
    void visibilityToggled();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_label;
    bool m_secret;
    QLabel* m_value;
    QToolButton* m_eye = nullptr;
    QString m_copyText;
};

// The host's screen-sharing page: credentials, the main button with the file and record
// buttons, the status line and the transfer bar, all drawn from its controller.
class HostPage : public QWidget {
    Q_OBJECT
public:
    // Services without dialogs or notifier get the page's own (modal routes on the
    // navigator that holds the page, toasts in the window's corner).
    explicit HostPage(HostSessionController::Services services, QWidget* parent = nullptr);
    ~HostPage() override;

    HostSessionController& controller() const { return *m_controller; }
    const std::shared_ptr<HostSessionController>& controllerPtr() const { return m_controller; }

    enum class StatusLook { success, error, info };
    static StatusLook statusLookOf(const QString& statusText);
    // Two secondary buttons share a row from this content width on.
    static constexpr int kTwoColumnWidth = 580;
    static int actionColumnsFor(int contentWidth) {
        return contentWidth >= kTwoColumnWidth ? 2 : 1;
    }

    // Parts, for tests.
    GradientButton* mainButton() const { return m_mainButton; }
    QList<HostActionButton*> actionButtons() const;
    HostActionButton* sendFileButton() const { return m_sendFile; }
    HostActionButton* copyFileButton() const { return m_copyFile; }
    HostActionButton* pasteFileButton() const { return m_pasteFile; }
    HostActionButton* recordButton() const { return m_record; }
    CredentialTile* codeTile() const { return m_codeTile; }
    CredentialTile* passwordTile() const { return m_passwordTile; }
    QToolButton* refreshButton() const { return m_refresh; }
    QToolButton* helpButton() const { return m_help; }
    QLabel* statusLabel() const { return m_statusText; }
    QWidget* statusCard() const { return m_statusCard; }
    QWidget* transferBar() const { return m_transferBar; }
    LineCappedLabel* transferText() const { return m_transferText; }
    QWidget* actionCard() const { return m_actionCard; }
    AdSlot* topAdSlot() const { return m_topAd; }
    AdSlot* bottomAdSlot() const { return m_bottomAd; }
    QPropertyAnimation* entranceAnimation() const { return m_entrance; }
    StatusLook statusLook() const { return m_statusLook; }
    // Rows the secondary buttons take at the current width.
    int actionColumns() const { return m_actionColumns; }

    void showHostHelp();

    QToolButton* backButton() const { return m_back; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildCredentialsCard();
    QWidget* buildActionCard();
    QWidget* buildStatusCard();
    QWidget* buildTransferBar();
    void refresh();
    void layoutActionButtons();
    int actionContentWidth() const;
    template <typename F> void run(F f);

    std::shared_ptr<HostSessionController> m_controller;
    std::shared_ptr<HostNotifier> m_notifier;

    QToolButton* m_back = nullptr;
    QToolButton* m_help = nullptr;
    QWidget* m_body = nullptr;
    QGraphicsOpacityEffect* m_fade = nullptr;
    QPropertyAnimation* m_entrance = nullptr;

    QFrame* m_credentialsCard = nullptr;
    QToolButton* m_refresh = nullptr;
    QWidget* m_tilesRow = nullptr;
    CredentialTile* m_codeTile = nullptr;
    CredentialTile* m_passwordTile = nullptr;

    QFrame* m_actionCard = nullptr;
    GradientButton* m_mainButton = nullptr;
    QGridLayout* m_actionGrid = nullptr;
    HostActionButton* m_sendFile = nullptr;
    HostActionButton* m_copyFile = nullptr;
    HostActionButton* m_pasteFile = nullptr;
    HostActionButton* m_record = nullptr;
    int m_actionColumns = 0;

    QFrame* m_statusCard = nullptr;
    AdSlot* m_topAd = nullptr;
    AdSlot* m_bottomAd = nullptr;
    QLabel* m_statusIcon = nullptr;
    QLabel* m_statusText = nullptr;
    StatusLook m_statusLook = StatusLook::info;

    QFrame* m_transferBar = nullptr;
    QWidget* m_transferIndicator = nullptr;
    LineCappedLabel* m_transferText = nullptr;
};

} // namespace kivo
