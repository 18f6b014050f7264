#pragma once

#include "remote/ConnectionHistory.h"
#include "remote/ConnectionSettings.h"
#include "remote/DetachedSession.h"
#include "remote/WindowBridge.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class Clock;
class MultiWindowFacility;
class PreferencesStore;

// One session of the workspace. The id is a new UUID, or the id a returning session
// brings along; resumed is true only for a session taken back from a detached window.
struct ViewerTab {
    QString id;
    QString code; // 7 digits, no spaces
    QString password;
    bool resumed = false;

    friend bool operator==(const ViewerTab&, const ViewerTab&) = default;
};

// The tab selection: a length and a selected index. A new one replaces it at every change
// of the tab list; selecting a tab goes through setIndex.
class TabSelection : public QObject {
    Q_OBJECT
public:
    TabSelection(int length, int index, QObject* parent = nullptr);
    int length() const { return m_length; }
    int index() const { return m_index; }
    void setIndex(int index);

Q_SIGNALS:
    void indexChanged();

private:
    int m_length;
    int m_index;
};

// The dialogs the workspace opens; the page supplies modal routes, tests answer them.
class WorkspaceDialogs {
public:
    virtual ~WorkspaceDialogs() = default;
    // The new-connection dialog; completes when it closes.
    virtual QCoro::Task<> showNewConnectionDialog() = 0;
    // Closes the new-connection dialog when it is open.
    virtual void closeNewConnectionDialog() = 0;
    // The help dialog; completes when it closes.
    virtual QCoro::Task<> showViewerHelp() = 0;
    // One tab's connection settings; every change comes back through `onChange` at once.
    using UpdateTabSettings =
        std::function<void(const QString& tabId, const ConnectionSettings& settings)>;
    virtual QCoro::Task<> showConnectionSettingsDialog(ViewerTab tab,
                                                       std::optional<ConnectionSettings> settings,
                                                       UpdateTabSettings onChange) = 0;
    // The page ends: every open dialog closes.
    virtual void dismissAll() = 0;
};

// Toasts raised by the workspace.
class WorkspaceNotifier {
public:
    enum class Kind { success, error, warning, info };
    virtual ~WorkspaceNotifier() = default;
    virtual void toast(Kind kind, const QString& message) = 0;
};

// The viewer's workspace: up to 8 tabs, each a session of its own, the new-connection
// dialog's two fields and the connection records. No widgets: MultiConnectionPage draws
// it and forwards the user's actions.
//
// "The page is shown" means start() ran and dispose() did not; asynchronous steps check
// it after every wait.
class MultiConnectionPageState : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxTabs = 8;

    struct Services {
        std::shared_ptr<WorkspaceDialogs> dialogs;
        std::shared_ptr<WorkspaceNotifier> notifier;
        // Detached windows; null where there are none (tests of the tab list).
        MultiWindowFacility* windows = nullptr;
        PreferencesStore* preferences = nullptr; // null: the process's store
        Clock* clock = nullptr;                  // null: Clock::system()
        // Makes tab ids; null: random UUID version 4 texts.
        std::function<QString()> newTabId;
    };

    explicit MultiConnectionPageState(Services services, QObject* parent = nullptr);
    ~MultiConnectionPageState() override;

    // Page start (without the first-frame step) and end.
    void start();
    // The first frame is drawn: the dialog opens by itself when no tab is open.
    void afterFirstFrame();
    void dispose();
    bool isShown() const { return m_started && !m_disposed; }

    // ---- fields ----
    bool passwordVisible() const { return m_passwordVisible; }
    void setPasswordVisible(bool visible);
    const QString& searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString& query);
    bool gridView() const { return m_gridView; }
    void setGridView(bool grid);
    // The dialog's two fields; they keep their text from one opening to the next.
    const QString& codeText() const { return m_codeText; }
    void setCodeText(const QString& text);
    const QString& passwordText() const { return m_passwordText; }
    void setPasswordText(const QString& text);
    const QList<ViewerTab>& tabs() const { return m_tabs; }
    const QHash<QString, ConnectionSettings>& settingsByTab() const { return m_settingsByTab; }
    TabSelection* tabController() const { return m_tabController; }
    // The selected tab's position; -1 while no tab is open.
    int selectedIndex() const;
    const QList<ConnectionHistoryEntry>& history() const { return m_history; }
    // The records the view shows: filtered by the search, favourites first.
    QList<ConnectionHistoryEntry> shownRecords() const;

    // ---- operations ----
    void openTab();
    void closeTab(const QString& tabId);
    void rebuildTabController(int length, int index);
    void onTabIndexChanged();
    QCoro::Task<> showNewConnectionDialog();
    void submitNewConnection();
    QCoro::Task<> showViewerHelp();
    QCoro::Task<> showConnectionSettingsDialog(ViewerTab tab);
    ConnectionSettings settingsForTab(const QString& tabId) const;
    void updateTabSettings(const QString& tabId, const ConnectionSettings& settings);
    // Moves a tab into a window of its own: the window joins the session again, then the
    // tab closes here. One detach per tab at a time; a window that fails to show is ended.
    QCoro::Task<> detachTab(ViewerTab tab);
    // A session handed back by a detached window comes back as a resumed tab.
    void reattachSession(const DetachedSession& session);
    // Tabs whose window is being created or shown.
    bool isDetaching(const QString& tabId) const { return m_detaching.contains(tabId); }

    // ---- connection records ----
    QCoro::Task<> loadConnectionHistory();
    QCoro::Task<> recordConnection(QString code);
    QCoro::Task<> saveConnectionHistory();
    QCoro::Task<> toggleHistoryFavourite(ConnectionHistoryEntry entry);
    QCoro::Task<> removeHistoryEntry(ConnectionHistoryEntry entry);
    void pickHistoryEntry(const ConnectionHistoryEntry& entry);

Q_SIGNALS:
    // Anything the page draws changed: it redraws.
    void changed();
    // Only the new-connection dialog redraws (the password's visibility).
    void dialogChanged();

private:
    void toast(WorkspaceNotifier::Kind kind, const QString& message);
    void dropTabController();
    PreferencesStore& preferences() const;

    Services m_services;
    Clock& m_clock;

    bool m_passwordVisible = false;
    QString m_searchQuery;
    bool m_gridView = true;
    QString m_codeText;
    QString m_passwordText;
    QList<ViewerTab> m_tabs;
    QHash<QString, ConnectionSettings> m_settingsByTab;
    QPointer<TabSelection> m_tabController;
    QList<ConnectionHistoryEntry> m_history;
    std::unique_ptr<WindowBridge::Subscription> m_detachedReturnSubscription;
    QSet<QString> m_detaching;

    bool m_started = false;
    bool m_disposed = false;
    bool m_dialogOpenedByItself = false;
};

} // namespace kivo
