#pragma once

#include "remote/MultiConnectionPageState.h"
#include "remote/ViewerSessionController.h"
#include "remote/views/ViewerSessionView.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace kivo {

class AdSlot;
class ConnectionRecordsView;
class WorkspaceDialogsImpl;

// A small icon action of the workspace: the icon in a rounded box that glows in the
// button's colour while hovered, grows a little on hover and shrinks while pressed; the
// tooltip shows after 130 ms of hovering, for 1.6 s.
class TabActionButton : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTabIconSize = 14.5;
    static constexpr double kBarIconSize = 18;

    TabActionButton(QString tooltip, QIcon icon, std::function<void()> onTap, QColor color,
                    double size, QWidget* parent = nullptr);

    const QString& tooltip() const { return m_tooltip; }
    const QColor& color() const { return m_color; }
    double iconSize() const { return m_size; }
    bool hovered() const { return m_hovered; }
    bool pressed() const { return m_pressed; }
    // 0.92 while pressed, else 1.07 while hovered, else 1.0.
    double targetScale() const;
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void animateScale();

    QString m_tooltip;
    QIcon m_icon;
    std::function<void()> m_onTap;
    QColor m_color;
    double m_size;
    bool m_hovered = false;
    bool m_pressed = false;
    double m_scale = 1.0;
    QVariantAnimation* m_scaleAnimation;
    QTimer* m_tooltipDelay;
};

// One tab of the strip: the formatted code and the tab's five actions.
class WorkspaceTabChip : public QWidget {
    Q_OBJECT
public:
    WorkspaceTabChip(const ViewerTab& tab, MultiConnectionPageState& state,
                     QWidget* parent = nullptr);
    const QString& tabId() const { return m_tabId; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QLabel* label() const { return m_label; }
    QList<TabActionButton*> actions() const { return m_actions; }
    // The action with this tooltip; null when there is none.
    TabActionButton* action(const QString& tooltip) const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_tabId;
    QPointer<MultiConnectionPageState> m_state;
    QLabel* m_label;
    QList<TabActionButton*> m_actions;
    bool m_selected = false;
};

// The viewer's workspace page: a bar with the way back and the tab strip, one session view
// per tab (only the selected one visible, all of them running), or, while no tab is open,
// the start view with the banner slots and the connection records. It draws its state and
// forwards the user's actions to it.
class MultiConnectionPage : public QWidget {
    Q_OBJECT
public:
    // What each tab's session view is built with (services of the process, or fakes).
    using ViewServicesFactory = std::function<ViewerSessionServices()>;

    static constexpr int kBarHeightWithTabs = 42;
    static constexpr int kBarHeightWithoutTabs = 40;
    static constexpr int kStripHeight = 31;
    static constexpr int kTabMinWidth = 160;
    static constexpr int kTabMaxWidth = 220;
    static constexpr int kStartViewMaxWidth = 900;
    static constexpr int kFadeMs = 500;

    // Services without dialogs or notifier get the page's own (modal routes on the
    // navigator that holds the page, toasts in the window's corner).
    MultiConnectionPage(MultiConnectionPageState::Services services,
                        ViewServicesFactory makeViewServices, QWidget* parent = nullptr);
    ~MultiConnectionPage() override;

    MultiConnectionPageState& state() const { return *m_state; }

    // Parts, for tests.
    QWidget* bar() const { return m_bar; }
    QWidget* startView() const { return m_startView; }
    bool showsStartView() const;
    ConnectionRecordsView* records() const { return m_records; }
    QList<AdSlot*> adSlots() const { return m_adSlots; }
    QList<WorkspaceTabChip*> tabChips() const;
    WorkspaceTabChip* chip(const QString& tabId) const { return m_chips.value(tabId); }
    ViewerSessionView* view(const QString& tabId) const { return m_views.value(tabId); }
    // The session view shown now; null on the start view.
    ViewerSessionView* currentView() const;
    QLabel* caption() const { return m_caption; }
    // The bar's "Yeni Baglanti" and "Yardim": tab actions with tabs, compact buttons without.
    QWidget* newConnectionButton() const;
    QWidget* helpButton() const;
    QToolButton* backButton() const { return m_back; }
    QPropertyAnimation* fadeAnimation() const { return m_fadeAnimation; }

    // Ends the page's route; the navigator shows the page below.
    void leave();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void syncTabs();
    QWidget* buildBar();
    QWidget* buildStartView();

    std::shared_ptr<WorkspaceDialogsImpl> m_ownDialogs;
    std::unique_ptr<MultiConnectionPageState> m_state;
    ViewServicesFactory m_makeViewServices;

    QWidget* m_bar = nullptr;
    QToolButton* m_back = nullptr;
    QWidget* m_strip = nullptr;
    QScrollArea* m_tabScroll = nullptr;
    QWidget* m_tabRow = nullptr;
    QHBoxLayout* m_tabRowLayout = nullptr;
    QLabel* m_caption = nullptr;
    TabActionButton* m_stripNew = nullptr;
    TabActionButton* m_stripHelp = nullptr;
    QToolButton* m_compactNew = nullptr;
    QToolButton* m_compactHelp = nullptr;

    QStackedWidget* m_body = nullptr;
    QWidget* m_startView = nullptr;
    ConnectionRecordsView* m_records = nullptr;
    QList<AdSlot*> m_adSlots;
    QStackedWidget* m_pages = nullptr;
    QHash<QString, QPointer<ViewerSessionView>> m_views;
    QHash<QString, QPointer<WorkspaceTabChip>> m_chips;
    QPointer<WorkspaceTabChip> m_selectedChip;

    QGraphicsOpacityEffect* m_fade = nullptr;
    QPropertyAnimation* m_fadeAnimation = nullptr;
    bool m_shownOnce = false;
};

} // namespace kivo
