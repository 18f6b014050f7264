/*
 * Keeps the viewer workspace's state behind the page: the open session tabs, their per-tab
 * connection settings, the new-connection dialog's fields and the saved connection records. Every
 * tab list change replaces the TabSelection, and each change to what the page draws is announced
 * through changed() or dialogChanged(). start() must run before the asynchronous steps do anything
 * visible: they check isShown() after each wait and drop their results once dispose() has run.
 * Detaching hands a tab to a window from MultiWindowFacility, and a session handed back returns
 * through the window bridge subscription made in start(). Records are read from and written to the
 * preferences store as one encoded text.
 */
#include "remote/MultiConnectionPageState.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "core/Preferences.h"
#include "remote/MultiWindowFacility.h"
#include "remote/SessionCode.h"

#include <QLoggingCategory>
#include <QUuid>

#include <algorithm>

Q_LOGGING_CATEGORY(lcWorkspace, "kivo.remote.workspace")

namespace kivo {

namespace {

using Kind = WorkspaceNotifier::Kind;

// Length a session code must have after stripNonDigits, checked in openTab.
constexpr int kCodeLength = 7;

QString randomTabId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

TabSelection::TabSelection(int length, int index, QObject* parent)
    : QObject(parent), m_length(length), m_index(std::clamp(index, 0, std::max(0, length - 1))) {}

void TabSelection::setIndex(int index) {
    // Out-of-range requests are clamped, not rejected, and a request that ends on the current
    // index emits nothing.
    index = std::clamp(index, 0, std::max(0, m_length - 1));
    if (index == m_index) {
        return;
    }
    m_index = index;
    Q_EMIT indexChanged();
}

MultiConnectionPageState::MultiConnectionPageState(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)),
      m_clock(m_services.clock ? *m_services.clock : Clock::system()) {
    if (!m_services.newTabId) {
        m_services.newTabId = randomTabId;
    }
}

MultiConnectionPageState::~MultiConnectionPageState() {
    dispose();
}

void MultiConnectionPageState::start() {
    // Idempotent and one-way: once disposed, a page cannot be started again.
    if (m_started || m_disposed) {
        return;
    }
    m_started = true;
    if (MultiWindowFacility* windows = m_services.windows) {
        // Registered at the first page start of the process, kept for its life.
        startTask([windows]() -> QCoro::Task<> {
            co_await windows->windowBridge().registerWindowBridge();
        });
        // The handler holds only a QPointer, so a session returned after the page is destroyed is
        // ignored rather than reaching freed state.
        m_detachedReturnSubscription = windows->windowBridge().detachedSessionReturns(
            [self = QPointer(this)](const DetachedSession& session) {
                if (self) {
                    self->reattachSession(session);
                }
            });
    }
    startTask([self = QPointer(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->loadConnectionHistory();
        }
    });
}

void MultiConnectionPageState::afterFirstFrame() {
    // Opens the dialog at most once per page, and only for an empty workspace.
    if (!isShown() || m_dialogOpenedByItself || !m_tabs.isEmpty()) {
        return;
    }
    m_dialogOpenedByItself = true;
    startTask([self = QPointer(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->showNewConnectionDialog();
        }
    });
}

void MultiConnectionPageState::dispose() {
    // Also run by the destructor, so the guard keeps a page that was disposed explicitly from
    // dismissing dialogs twice.
    if (m_disposed) {
        return;
    }
    m_disposed = true;
    // With the controller gone, selectedIndex() reports -1 even though m_tabs keeps its entries.
    dropTabController();
    // A session returned from now on finds no listener and is lost.
    m_detachedReturnSubscription.reset();
    if (m_services.dialogs) {
        m_services.dialogs->dismissAll();
    }
}

void MultiConnectionPageState::setPasswordVisible(bool visible) {
    if (m_passwordVisible != visible) {
        m_passwordVisible = visible;
        Q_EMIT dialogChanged();
    }
}

void MultiConnectionPageState::setSearchQuery(const QString& query) {
    if (m_searchQuery != query) {
        m_searchQuery = query;
        Q_EMIT changed();
    }
}

void MultiConnectionPageState::setGridView(bool grid) {
    if (m_gridView != grid) {
        m_gridView = grid;
        Q_EMIT changed();
    }
}

void MultiConnectionPageState::setCodeText(const QString& text) {
    if (m_codeText != text) {
        m_codeText = text;
        Q_EMIT dialogChanged();
    }
}

void MultiConnectionPageState::setPasswordText(const QString& text) {
    if (m_passwordText != text) {
        m_passwordText = text;
        Q_EMIT dialogChanged();
    }
}

int MultiConnectionPageState::selectedIndex() const {
    // Both conditions are needed: after dispose() the tabs stay but the controller is gone.
    return m_tabController && !m_tabs.isEmpty() ? m_tabController->index() : -1;
}

QList<ConnectionHistoryEntry> MultiConnectionPageState::shownRecords() const {
    return shownHistory(m_history, m_searchQuery);
}

void MultiConnectionPageState::openTab() {
    const QString code = stripNonDigits(m_codeText);
    const QString password = m_passwordText.trimmed();
    // The password is only checked for being non-empty after trimming; the code must come out of
    // stripNonDigits at exactly kCodeLength characters.
    if (code.size() != kCodeLength || password.isEmpty()) {
        toast(Kind::warning, QStringLiteral("Kod ve sifre giriniz!"));
        return;
    }
    if (m_tabs.size() >= kMaxTabs) {
        toast(Kind::warning, QStringLiteral("En fazla 8 eszamanli baglanti."));
        return;
    }
    const QString id = m_services.newTabId();
    m_tabs.append(ViewerTab{id, code, password, false});
    m_settingsByTab.insert(id, defaultConnectionSettings());
    // The new tab becomes the selected one, at the last position.
    rebuildTabController(int(m_tabs.size()), int(m_tabs.size()) - 1);
    Q_EMIT changed();

    // The code is captured by value so the record uses this tab's code even if the field changes
    // before the task runs.
    startTask([self = QPointer(this), code]() -> QCoro::Task<> {
        if (self) {
            co_await self->recordConnection(code);
        }
    });
    // Only the password is cleared; the code text stays in the field for the next opening.
    setPasswordText(QString());
    toast(Kind::info, QStringLiteral("Baglanti aciliyor..."));
}

void MultiConnectionPageState::closeTab(const QString& tabId) {
    const auto found = std::find_if(m_tabs.cbegin(), m_tabs.cend(),
                                    [&](const ViewerTab& tab) { return tab.id == tabId; });
    if (found == m_tabs.cend()) {
        return;
    }
    // Without a controller, position 0 is treated as the current one.
    const int current = m_tabController ? m_tabController->index() : 0;
    const int position = int(found - m_tabs.cbegin());
    m_tabs.removeAt(position);
    m_settingsByTab.remove(tabId);
    const int remaining = int(m_tabs.size());
    if (remaining == 0) {
        dropTabController();
    } else {
        // Keeps the same tab selected where possible. Example with 5 tabs and current 3: closing
        // position 1 gives 2, the same tab one step left; closing position 3 keeps 3, which is now
        // the tab that followed; closing the selected last tab at 4 leaves 4 tabs and gives 3.
        int index = current;
        if (position < current) {
            index = current - 1;
        } else if (position == current && current >= remaining) {
            index = remaining - 1;
        }
        rebuildTabController(remaining, std::clamp(index, 0, remaining - 1));
    }
    Q_EMIT changed();
}

void MultiConnectionPageState::rebuildTabController(int length, int index) {
    // The old controller is disconnected and deleted first, so its indexChanged can no longer
    // reach this page. The QPointer then reads null until the new one is set.
    dropTabController();
    m_tabController = new TabSelection(length, index, this);
    connect(m_tabController, &TabSelection::indexChanged, this,
            &MultiConnectionPageState::onTabIndexChanged);
}

void MultiConnectionPageState::onTabIndexChanged() {
    // Forwards a selection change as a general redraw.
    if (m_tabController) {
        Q_EMIT changed();
    }
}

void MultiConnectionPageState::dropTabController() {
    if (m_tabController) {
        m_tabController->disconnect(this);
        delete m_tabController;
    }
}

QCoro::Task<> MultiConnectionPageState::showNewConnectionDialog() {
    // Each opening starts with the password hidden.
    setPasswordVisible(false);
    if (!m_services.dialogs) {
        co_return;
    }
    // The dialogs object outlives a page that goes while the dialog is open.
    std::shared_ptr<WorkspaceDialogs> dialogs = m_services.dialogs;
    co_await dialogs->showNewConnectionDialog();
}

void MultiConnectionPageState::submitNewConnection() {
    // The dialog is closed even when openTab rejected the input and only raised a warning toast.
    openTab();
    if (m_services.dialogs) {
        m_services.dialogs->closeNewConnectionDialog();
    }
}

QCoro::Task<> MultiConnectionPageState::showViewerHelp() {
    // A help request that arrives after dispose(), or before start(), is ignored.
    if (!isShown() || !m_services.dialogs) {
        co_return;
    }
    std::shared_ptr<WorkspaceDialogs> dialogs = m_services.dialogs;
    co_await dialogs->showViewerHelp();
}

QCoro::Task<> MultiConnectionPageState::showConnectionSettingsDialog(ViewerTab tab) {
    if (!m_services.dialogs) {
        co_return;
    }
    std::shared_ptr<WorkspaceDialogs> dialogs = m_services.dialogs;
    // Settings changes made while the dialog is open are applied at once and are dropped if the
    // page has been destroyed.
    auto onChange = [self = QPointer(this)](const QString& tabId,
                                            const ConnectionSettings& settings) {
        if (self) {
            self->updateTabSettings(tabId, settings);
        }
    };
    const ConnectionSettings settings = settingsForTab(tab.id);
    co_await dialogs->showConnectionSettingsDialog(std::move(tab), settings, std::move(onChange));
}

ConnectionSettings MultiConnectionPageState::settingsForTab(const QString& tabId) const {
    // A tab without an entry, or an unknown id, gets the defaults.
    return m_settingsByTab.value(tabId, defaultConnectionSettings());
}

void MultiConnectionPageState::updateTabSettings(const QString& tabId,
                                                 const ConnectionSettings& settings) {
    // A tab closed while its dialog was open keeps no entry: entries live as long as tabs.
    if (!m_settingsByTab.contains(tabId)) {
        return;
    }
    // Replaces the whole settings value for the tab and redraws.
    m_settingsByTab.insert(tabId, settings);
    Q_EMIT changed();
}

QCoro::Task<> MultiConnectionPageState::detachTab(ViewerTab tab) {
    // A second window for the same session would keep taking it from the first.
    if (!isShown() || m_detaching.contains(tab.id)) {
        co_return;
    }
    MultiWindowFacility* windows = m_services.windows;
    if (!windows) {
        toast(Kind::error, QStringLiteral("Ayri pencere acilamadi."));
        co_return;
    }
    // Marked before the first wait, so a second call for the same tab during creation or showing
    // returns early.
    m_detaching.insert(tab.id);
    // Taken before the waits, because the page may be destroyed while the window is being created
    // or shown.
    QPointer self(this);
    const DetachedSession session{tab.id, tab.code, tab.password};
    const QString argument = encodeDetachedWindowArgs(session);
    // Left empty when createWindow fails, so only a window that was actually created is closed
    // below.
    std::optional<QString> windowId;
    // The failure is kept and handled after the try block, and both failure points share one
    // cleanup path.
    std::exception_ptr failure;
    try {
        windowId = co_await windows->createWindow(argument);
        co_await windows->showWindow(*windowId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The window would still join and take the session from the tab that stays.
        if (windowId) {
            windows->closeWindow(*windowId);
        }
        qCWarning(lcWorkspace).noquote()
            << "[Workspace] detached window failed:" << describeException(failure);
        // After dispose() the mark is left in place and no toast is raised.
        if (self && self->isShown()) {
            self->m_detaching.remove(tab.id);
            self->toast(Kind::error, QStringLiteral("Ayri pencere acilamadi."));
        }
        co_return;
    }
    if (!self || !self->isShown()) {
        co_return;
    }
    m_detaching.remove(tab.id);
    const bool stillOpen = std::any_of(m_tabs.cbegin(), m_tabs.cend(),
                                       [&](const ViewerTab& open) { return open.id == tab.id; });
    if (!stillOpen) {
        // The user closed the tab meanwhile: the session must not come back in a window.
        windows->closeWindow(*windowId);
        co_return;
    }
    // Closing the tab only after the window reports itself shown means a failed window never costs
    // the user the tab.
    closeTab(tab.id);
    toast(Kind::info, QStringLiteral("Oturum yeni pencereye tasindi."));
}

void MultiConnectionPageState::reattachSession(const DetachedSession& session) {
    if (!isShown()) {
        return;
    }
    const auto found = std::find_if(m_tabs.cbegin(), m_tabs.cend(),
                                    [&](const ViewerTab& tab) { return tab.id == session.id; });
    // If the tab is still open, for example because its detach has not finished, it is only
    // selected and no duplicate is added.
    if (found != m_tabs.cend()) {
        rebuildTabController(int(m_tabs.size()), int(found - m_tabs.cbegin()));
        Q_EMIT changed();
        return;
    }
    // If the workspace is already full, the returned session is not added and a warning toast is
    // shown instead.
    if (m_tabs.size() >= kMaxTabs) {
        toast(Kind::warning,
              QStringLiteral("Maksimum oturum acik. Ayrilan pencere geri alinamadi."));
        return;
    }
    // The returning session keeps its own id, and resumed is set so it is told apart from a newly
    // opened tab; its settings restart from the defaults.
    m_tabs.append(ViewerTab{session.id, session.code, session.password, true});
    m_settingsByTab.insert(session.id, defaultConnectionSettings());
    rebuildTabController(int(m_tabs.size()), int(m_tabs.size()) - 1);
    Q_EMIT changed();
    toast(Kind::info, QStringLiteral("Oturum ana pencereye geri alindi."));
}

PreferencesStore& MultiConnectionPageState::preferences() const {
    return m_services.preferences ? *m_services.preferences : obtainPreferences();
}

QCoro::Task<> MultiConnectionPageState::loadConnectionHistory() {
    const std::optional<QString> stored =
        preferences().getString(QLatin1String(prefkeys::viewerHistory));
    // With nothing stored, the records already in memory stay as they are.
    if (!stored) {
        co_return;
    }
    QList<ConnectionHistoryEntry> history = decodeConnectionHistory(*stored);
    // The decoded records are dropped if the page was disposed while the preferences were read.
    if (!isShown()) {
        co_return;
    }
    m_history = std::move(history);
    Q_EMIT changed();
}

QCoro::Task<> MultiConnectionPageState::recordConnection(QString code) {
    // Updates the in-memory records before the save and regardless of isShown(); the date comes
    // from the injected clock.
    recordCodeInHistory(m_history, code, connectionHistoryDate(m_clock.epochMs()));
    QPointer self(this);
    co_await saveConnectionHistory();
    if (self && self->isShown()) {
        Q_EMIT self->changed();
    }
}

// The write happens synchronously inside the task, so an exception from the store reaches whoever
// awaits this.
QCoro::Task<> MultiConnectionPageState::saveConnectionHistory() {
    preferences().setString(QLatin1String(prefkeys::viewerHistory),
                            encodeConnectionHistory(m_history));
    co_return;
}

QCoro::Task<> MultiConnectionPageState::toggleHistoryFavourite(ConnectionHistoryEntry entry) {
    // Entries are matched by code and only the first match is toggled. With no match nothing
    // changes, but the page still redraws and saves.
    for (ConnectionHistoryEntry& stored : m_history) {
        if (stored.code == entry.code) {
            stored.isFavorite = !stored.isFavorite;
            break;
        }
    }
    // Redraws before saving, so the view updates even if the save then throws.
    Q_EMIT changed();
    co_await saveConnectionHistory();
}

QCoro::Task<> MultiConnectionPageState::removeHistoryEntry(ConnectionHistoryEntry entry) {
    // Removes every entry with the same code, not only the first.
    m_history.removeIf([&](const ConnectionHistoryEntry& e) { return e.code == entry.code; });
    Q_EMIT changed();
    co_await saveConnectionHistory();
}

void MultiConnectionPageState::pickHistoryEntry(const ConnectionHistoryEntry& entry) {
    // Fills the code field in display form and clears the password, so the user only has to type
    // the password before submitting.
    setCodeText(formatSessionCode(entry.code));
    setPasswordText(QString());
    startTask([self = QPointer(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->showNewConnectionDialog();
        }
    });
    toast(Kind::warning, QStringLiteral("Sifre giriniz."));
}

void MultiConnectionPageState::toast(Kind kind, const QString& message) {
    // Without a notifier, toasts are dropped silently.
    if (m_services.notifier) {
        m_services.notifier->toast(kind, message);
    }
}

} // namespace kivo
