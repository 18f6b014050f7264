#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>

class QPushButton;
class QToolButton;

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

// The side rail of the wide layout.
class ShellSidebar : public QWidget {
    Q_OBJECT
public:
    ShellSidebar(int selectedIndex, std::function<void(int)> onSelect,
                 std::function<void()> onLogout, std::function<void()> onLogoTap,
                 const QStringList& labels, QWidget* parent = nullptr);
    QToolButton* logoButton() const { return m_logo; }
    QList<QToolButton*> items() const { return m_items; }
    QToolButton* logoutButton() const { return m_logout; }
    int railWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* m_logo;
    QList<QToolButton*> m_items;
    QToolButton* m_logout;
};

// The drawer of the narrow layout, over the shell's content on a scrim.
class ShellDrawer : public QWidget {
    Q_OBJECT
public:
    ShellDrawer(int selectedIndex, const QStringList& labels, std::function<void(int)> onSelect,
                std::function<void()> onLogout, std::function<void()> onLogoTap, QWidget* parent);
    void open();
    void close();
    bool isOpen() const { return isVisible(); }
    QWidget* panel() const { return m_panel; }
    QToolButton* logoButton() const { return m_logo; }
    QList<QPushButton*> entries() const { return m_entries; }
    QPushButton* logoutEntry() const { return m_logout; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_panel;
    QToolButton* m_logo;
    QList<QPushButton*> m_entries;
    QPushButton* m_logout;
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
};

} // namespace kivo
