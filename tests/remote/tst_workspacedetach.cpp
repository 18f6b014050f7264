// Moving workspace tabs into windows of their own and taking them back, with a fake
// multi-window facility.

#include "FakeMultiWindow.h"
#include "TempProfile.h"
#include "WorkspaceFakes.h"

#include "remote/MultiConnectionPageState.h"

#include <QJsonDocument>
#include <QTest>

using namespace kivo;
using namespace kivo::test;
using Kind = WorkspaceNotifier::Kind;

namespace {

// Builds a page state on fake dialogs, a recording notifier and the caller's FakeMultiWindow, and
// starts it at once; the reattach tests wait for windows.handlers to reach one, so start registers
// the bridge handler asynchronously.
struct Workspace {
    explicit Workspace(FakeMultiWindow& windows) : windows(windows) {
        MultiConnectionPageState::Services services;
        services.dialogs = dialogs;
        services.notifier = notifier;
        services.windows = &windows;
        // Pre-increment makes the first tab "tab-1", the second "tab-2" and so on, which the
        // tests' expected id lists rely on.
        services.newTabId = [this] { return QStringLiteral("tab-%1").arg(++counter); };
        state = std::make_unique<MultiConnectionPageState>(std::move(services));
        state->start();
    }
    // Opens tabs until `count` are open; the last one opened is selected.
    void openTabs(int count) {
        // The code is typed with spaces, yet detached windows are expected to receive "1234567",
        // so the page strips them before storing the tab.
        while (int(state->tabs().size()) < count) {
            state->setCodeText(QStringLiteral("1 234 567"));
            state->setPasswordText(QStringLiteral("0042"));
            state->openTab();
        }
    }
    QStringList tabIds() const {
        QStringList ids;
        for (const ViewerTab& tab : state->tabs()) {
            ids << tab.id;
        }
        return ids;
    }
    // Returns a default ViewerTab when no tab has the id, and detach would then pass that empty
    // tab on.
    ViewerTab tab(const QString& id) const {
        for (const ViewerTab& tab : state->tabs()) {
            if (tab.id == id) {
                return tab;
            }
        }
        return {};
    }
    void detach(const QString& id) {
        // Captures the raw state pointer and a copy of the tab taken now, then returns without
        // waiting for the detach to finish.
        startTask(
            [s = state.get(), tab = tab(id)]() -> QCoro::Task<> { co_await s->detachTab(tab); });
    }
    // Starts moving `id` into a window and waits until that window is to be shown, where a
    // closed show gate holds it; false when it never gets there.
    [[nodiscard]] bool detachUntilShowing(const QString& id) {
        // Counting show calls before starting means success requires exactly this detach to reach
        // the show step.
        const qsizetype before = windows.showCalls.size();
        detach(id);
        // qWaitFor spins the event loop until the window is being shown or its default timeout of
        // five seconds runs out.
        return QTest::qWaitFor([&] { return windows.showCalls.size() == before + 1; });
    }
    // Matches on text only, so a toast of any kind counts.
    bool toasted(const QString& text) const {
        return std::any_of(notifier->toasts.cbegin(), notifier->toasts.cend(),
                           [&](const auto& toast) { return toast.second == text; });
    }

    FakeMultiWindow& windows;
    int counter = 0;
    std::shared_ptr<FakeWorkspaceDialogs> dialogs = std::make_shared<FakeWorkspaceDialogs>();
    std::shared_ptr<RecordingWorkspaceNotifier> notifier =
        std::make_shared<RecordingWorkspaceNotifier>();
    std::unique_ptr<MultiConnectionPageState> state;
};

// By the tests below these are the texts expected after a successful move, after a failed window
// and after a session is taken back.
const QString kMoved = QStringLiteral("Oturum yeni pencereye tasindi.");
const QString kFailed = QStringLiteral("Ayri pencere acilamadi.");
const QString kBack = QStringLiteral("Oturum ana pencereye geri alindi.");

// A detached window handing session `id` back over the window bridge.
void returnSession(FakeMultiWindow& windows, const QString& id) {
    // Uses the same channel and method as WindowBridge; the code and password differ from those of
    // opened tabs, so a reattached tab can be told apart by its values.
    windows.deliver(QStringLiteral("kivo.viewer.window.bridge"),
                    QStringLiteral("viewer.returnSession"),
                    QJsonObject{{QStringLiteral("id"), id},
                                {QStringLiteral("code"), QStringLiteral("7654321")},
                                {QStringLiteral("password"), QStringLiteral("9999")}});
}

} // namespace

class TestWorkspaceDetach : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every test function gets its own TempProfile, created before it runs and destroyed after, so
    // none sees another's profile.
    void init() { m_profile = std::make_unique<TempProfile>(); }
    void cleanup() { m_profile.reset(); }

    void detachMovesTheSelectedTabIntoAWindow() {
        FakeMultiWindow windows;
        Workspace w(windows);
        w.openTabs(3);
        // Index 1 selects tab-2, the tab detached below, so the test covers removing the selected
        // tab.
        w.state->tabController()->setIndex(1);
        w.detach(QStringLiteral("tab-2"));
        QTRY_VERIFY(w.toasted(kMoved));
        // The new window receives the tab id with the space-free code and the password, encoded as
        // detached-window arguments.
        QCOMPARE(windows.created, QStringList{encodeDetachedWindowArgs({QStringLiteral("tab-2"),
                                                                        QStringLiteral("1234567"),
                                                                        QStringLiteral("0042")})});
        // "w1" is the id the fake gives its first window; closed staying empty shows a successful
        // move keeps the window.
        QCOMPARE(windows.showCalls, QStringList{QStringLiteral("w1")});
        QVERIFY(windows.closed.isEmpty());
        // Selection by the closing rule: the tab that moved into its place.
        QCOMPARE(w.tabIds(), (QStringList{QStringLiteral("tab-1"), QStringLiteral("tab-3")}));
        // With three tabs and index 1 removed, tab-3 shifts into index 1 and stays selected.
        QCOMPARE(w.state->selectedIndex(), 1);
        QVERIFY(!w.state->settingsByTab().contains(QStringLiteral("tab-2")));
        QVERIFY(!w.state->isDetaching(QStringLiteral("tab-2")));
    }

    void failedDetachKeepsTheTabAndEndsTheWindow_data() {
        QTest::addColumn<bool>("failCreate");
        QTest::newRow("show fails") << false;
        QTest::newRow("create fails") << true;
    }
    // When show fails, the created window w1 is closed again; when create fails there is no window
    // to close; the tab stays in both cases.
    void failedDetachKeepsTheTabAndEndsTheWindow() {
        QFETCH(bool, failCreate);
        FakeMultiWindow windows;
        windows.failCreate = failCreate;
        windows.failShow = !failCreate;
        Workspace w(windows);
        w.openTabs(2);
        w.detach(QStringLiteral("tab-1"));
        QTRY_VERIFY(w.toasted(kFailed));
        // The failure toast must be the last one and of error kind.
        QCOMPARE(w.notifier->toasts.last(), qMakePair(Kind::error, kFailed));
        QCOMPARE(w.tabIds(), (QStringList{QStringLiteral("tab-1"), QStringLiteral("tab-2")}));
        QCOMPARE(windows.closed, failCreate ? QStringList() : QStringList{QStringLiteral("w1")});
        // The tab can be moved again once this attempt has ended.
        windows.failCreate = windows.failShow = false;
        w.detach(QStringLiteral("tab-1"));
        QTRY_VERIFY(w.toasted(kMoved));
        QCOMPARE(w.tabIds(), QStringList{QStringLiteral("tab-2")});
    }

    // Further presses on tab-1 while its window is held at show start nothing, while tab-2 still
    // proceeds; once the gate opens both tabs leave, with exactly one window each.
    void aSecondPressWhileDetachingStartsNoSecondWindow() {
        FakeMultiWindow windows;
        windows.showGate.closed = true;
        Workspace w(windows);
        w.openTabs(2);
        QVERIFY(w.detachUntilShowing(QStringLiteral("tab-1")));
        w.detach(QStringLiteral("tab-1"));
        w.detach(QStringLiteral("tab-1"));
        // Another tab is not held back by it.
        QVERIFY(w.detachUntilShowing(QStringLiteral("tab-2")));
        windows.showGate.open();
        QTRY_VERIFY(w.tabIds().isEmpty());
        QCOMPARE(windows.created.size(), 2);
        QVERIFY(windows.closed.isEmpty());
    }

    // A tab closed while its window waits on show gets that window closed when show returns, with
    // neither the success nor the failure toast.
    void aTabClosedWhileDetachingStaysClosed() {
        FakeMultiWindow windows;
        windows.showGate.closed = true;
        Workspace w(windows);
        w.openTabs(2);
        QVERIFY(w.detachUntilShowing(QStringLiteral("tab-1")));
        w.state->closeTab(QStringLiteral("tab-1"));
        windows.showGate.open();
        QTRY_COMPARE(windows.closed, QStringList{QStringLiteral("w1")});
        QVERIFY(!w.toasted(kMoved));
        QVERIFY(!w.toasted(kFailed));
        QCOMPARE(w.tabIds(), QStringList{QStringLiteral("tab-2")});
    }

    // When the page is destroyed while show is pending, the detach must stop without closing the
    // window or toasting.
    void aPageGoneWhileDetachingStops() {
        FakeMultiWindow windows;
        windows.showGate.closed = true;
        Workspace w(windows);
        w.openTabs(1);
        QVERIFY(w.detachUntilShowing(QStringLiteral("tab-1")));
        const int toasts = int(w.notifier->toasts.size());
        w.state.reset();
        windows.showGate.open();
        // Nothing can be polled for here, so a fixed wait gives the pending coroutine time to
        // resume before the checks.
        QTest::qWait(20);
        // The window has the session now; nothing of the page is touched.
        QVERIFY(windows.closed.isEmpty());
        QCOMPARE(int(w.notifier->toasts.size()), toasts);
    }

    // Three tabs: the returned session is appended fourth and selected at index 3. Eight tabs: the
    // count stays 8, selection stays at 7 and a limit toast is shown. An id already open: tab-1 is
    // selected at index 0 and nothing is toasted.
    void reattach_data() {
        QTest::addColumn<int>("openTabs");
        QTest::addColumn<QString>("returningId");
        QTest::addColumn<int>("tabsAfter");
        QTest::addColumn<int>("selectedAfter");
        QTest::addColumn<QString>("toast");
        QTest::newRow("three tabs") << 3 << QStringLiteral("back-1") << 4 << 3 << kBack;
        QTest::newRow("eight tabs")
            << 8 << QStringLiteral("back-1") << 8 << 7
            << QStringLiteral("Maksimum oturum acik. Ayrilan pencere geri alinamadi.");
        QTest::newRow("already open") << 3 << QStringLiteral("tab-1") << 3 << 0 << QString();
    }
    void reattach() {
        QFETCH(int, openTabs);
        QFETCH(QString, returningId);
        QFETCH(int, tabsAfter);
        QFETCH(int, selectedAfter);
        QFETCH(QString, toast);
        FakeMultiWindow windows;
        Workspace w(windows);
        w.openTabs(openTabs);
        // The page registers its bridge handler asynchronously after start, so delivery must wait
        // for it.
        QTRY_COMPARE(windows.handlers.size(), size_t(1));
        const int toastsBefore = int(w.notifier->toasts.size());
        // Delivery is synchronous, so the checks below run without waiting.
        returnSession(windows, returningId);
        QCOMPARE(int(w.state->tabs().size()), tabsAfter);
        QCOMPARE(w.state->selectedIndex(), selectedAfter);
        if (toast.isEmpty()) {
            QCOMPARE(int(w.notifier->toasts.size()), toastsBefore);
        } else {
            QCOMPARE(w.notifier->toasts.last().second, toast);
        }
        if (returningId == QLatin1String("back-1") && tabsAfter > openTabs) {
            // The taken-back tab is appended last with the code and password the window returned
            // and its fourth field set true.
            const ViewerTab back = w.state->tabs().last();
            QCOMPARE(back, (ViewerTab{returningId, QStringLiteral("7654321"),
                                      QStringLiteral("9999"), true}));
            QVERIFY(w.state->settingsByTab().contains(returningId));
            // A session taken back is not a new connection: the records stay as they were.
            QCOMPARE(w.state->history().size(), 1);
        }
    }

    // After the first page is destroyed its subscription is gone, so the returned session is
    // dropped and not handed to the second page; the bridge registration on the shared fake
    // outlives both pages, so the second page does not register again.
    void aSessionReturnedWhileThePageIsClosedIsLost() {
        FakeMultiWindow windows;
        auto first = std::make_unique<Workspace>(windows);
        QTRY_VERIFY(windows.bridge.registered());
        first.reset();
        returnSession(windows, QStringLiteral("b"));
        Workspace second(windows);
        QTest::qWait(20);
        QVERIFY(second.state->tabs().isEmpty());
        // The handler was registered once for the life of the process.
        QCOMPARE(windows.registrations, 1);
    }

private:
    std::unique_ptr<TempProfile> m_profile;
};

QTEST_GUILESS_MAIN(TestWorkspaceDetach)
#include "tst_workspacedetach.moc"
