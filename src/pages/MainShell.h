#pragma once

#include "ui/LineIcons.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>

class QPushButton;

namespace kivo {

class ClockAnimation;
class HomePage;
class SessionPages;
class ShellTopBar;

struct SectionHelp {
    QString title;
    QString body;
};

// What the application hands the shell besides the theme.
struct ShellHooks {
    std::shared_ptr<SessionPages> sessionPages;
    // The updater's required-version check, started without waiting after a sign-in.
    std::function<void()> checkRequiredVersion;
};

// One section of the side rail: a circle that is filled and ringed in the accent colour,
// with its icon grown to 1.08, as far as its mark (0 unmarked .. 1 marked) goes.
class RailItem : public QToolButton {
    Q_OBJECT
public:
    RailItem(LineIcon icon, const QColor& dimmed, QWidget* parent = nullptr);
    double mark() const { return m_mark; }
    void setMark(double mark);
    double iconScale() const { return 1.0 + 0.08 * m_mark; }
    QColor iconColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LineIcon m_icon;
    QColor m_dimmed;
    double m_mark = 0;
};

// The side rail of the wide layout. Made anew at every build of the shell; given the
// section the previous rail marked, it moves the mark from there over 220 ms.
class ShellSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMarkMs = 220;

    ShellSidebar(int selectedIndex, int previousIndex, std::function<void(int)> onSelect,
                 std::function<void()> onLogout, std::function<void()> onLogoTap,
                 const QStringList& labels, QWidget* parent = nullptr);
    QToolButton* logoButton() const { return m_logo; }
    QList<RailItem*> items() const { return m_items; }
    QToolButton* logoutButton() const { return m_logout; }
    ClockAnimation* markAnimation() const { return m_markAnimation; }
    int railWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* m_logo;
    QList<RailItem*> m_items;
    QToolButton* m_logout;
    ClockAnimation* m_markAnimation;
};

// The drawer of the narrow layout, over the shell's content on a scrim. It slides in from
// the left edge while the scrim darkens, and back out the same way.
class ShellDrawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlideMs = 246;
    static constexpr int kPanelWidth = 304;

    ShellDrawer(int selectedIndex, const QStringList& labels, std::function<void(int)> onSelect,
                std::function<void()> onLogout, std::function<void()> onLogoTap, QWidget* parent);
    void open();
    void close();
    // Shown and not on its way out.
    bool isOpen() const { return !isHidden() && !m_closing; }
    bool isClosing() const { return m_closing; }
    // How far it is in: 0 gone, 1 fully in (linear; the panel moves on its curve).
    double position() const;
    // A drawer made by a rebuild goes on from where the one it replaces was.
    void continueFrom(double position, bool closing);
    int panelLeft() const;
    int scrimAlpha() const;
    QWidget* panel() const { return m_panel; }
    QToolButton* logoButton() const { return m_logo; }
    QList<QPushButton*> entries() const { return m_entries; }
    QPushButton* logoutEntry() const { return m_logout; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QWidget* m_panel;
    QToolButton* m_logo;
    QList<QPushButton*> m_entries;
    QPushButton* m_logout;
    ClockAnimation* m_slide;
    bool m_closing = false;
};

// The body that switches between section pages: 360 ms, the incoming page fading and
// sliding in over a still of the outgoing one, which is disposed when it ends.
class SectionSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit SectionSwitcher(QWidget* parent = nullptr);
    QWidget* page() const { return m_page; }
    int key() const { return m_key; }
    bool isSwitching() const;
    // Takes ownership; the first page is shown without a transition.
    void setPage(int key, QWidget* page);
    // Gives up the current page without deleting it (a rebuild moves it to a new body).
    QWidget* releasePage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restartFromZero();

    QPointer<QWidget> m_page;
    QPointer<QWidget> m_outgoing;
    QPixmap m_outgoingStill;
    int m_key = -1;
    ClockAnimation* m_animation;
};

// The main shell: the landing page alone while signed out; signed in, four sections with a
// rail (960 px and wider) or a drawer, the top bar and the sign-out confirmation.
class MainShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 960;
    static constexpr int kSwitchMs = 360;

    MainShell(int generation, bool isDark, std::function<void()> onToggleTheme, ShellHooks hooks,
              QWidget* parent = nullptr);
    ~MainShell() override;

    int generation() const { return m_generation; }
    bool isDark() const { return m_isDark; }
    void setDark(bool isDark);
    int selectedIndex() const { return m_selectedIndex; }
    bool isWide() const { return m_wide; }

    QStringList sectionLabels() const;
    QList<SectionHelp> sectionHelpItems() const;
    SectionHelp currentHelp() const;

    void selectSection(int index);
    QCoro::Task<> confirmLogout();
    void performLogout();
    void refreshAfterSignIn();
    QCoro::Task<> openLoginPage();

    // Parts, for tests (null when the current layout has none).
    ShellSidebar* sidebar() const { return m_sidebar; }
    ShellTopBar* topBar() const { return m_topBar; }
    ShellDrawer* drawer() const { return m_drawer; }
    SectionSwitcher* body() const { return m_body; }
    QWidget* currentPage() const;
    HomePage* homePage() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* sectionPage(int index);
    void openDrawer();

    int m_generation;
    bool m_isDark;
    std::function<void()> m_onToggleTheme;
    ShellHooks m_hooks;
    int m_selectedIndex = 0;
    bool m_wide = false;
    bool m_built = false;
    bool m_rebuilding = false;
    bool m_languageRebuildQueued = false;

    QPointer<QWidget> m_frame;
    SectionSwitcher* m_body = nullptr;
    ShellSidebar* m_sidebar = nullptr;
    ShellTopBar* m_topBar = nullptr;
    ShellDrawer* m_drawer = nullptr;
    // The section the rail of the last build marked (-1: that build had no rail).
    int m_railIndex = -1;
};

} // namespace kivo
