// The placeholder main page's two ways into a session, on the real engine and the
// devserver: the host page and the viewer's workspace, each pushed on the navigator and left
// again.

#include "app/Placeholders.h"
#include "app/ScaffoldPages.h"
#include "app/ServiceLocator.h"
#include "app/SessionRuntime.h"
#include "core/AccessToken.h"
#include "core/Preferences.h"
#include "remote/views/HostPage.h"
#include "remote/views/MultiConnectionPage.h"
#include "ui/FooterVisibility.h"
#include "ui/Navigator.h"

#include "DevServer.h"
#include "TempProfile.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace kivo;

// Test fixture for the placeholder shell: initTestCase sets up the profile, devserver, preferences
// and services once, and init builds a fresh navigator with a new shell as its root before each
// test.
class TestScaffold : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempProfile> m_profile;
    // Its base URL is written into the preferences as the API base URL, so requests made during
    // the tests reach this server.
    std::unique_ptr<devserver::DevServer> m_server;
    std::unique_ptr<Navigator> m_navigator;
    // Not deleted by the fixture; it is replaced by a new shell in each init and points at the
    // root page of that test's navigator.
    MainShellPlaceholder* m_shell = nullptr;

    // Host pages arrive wrapped in a ScaffoldPage, so this unwraps the current page; it returns
    // null when the top page is not a ScaffoldPage or its content is not a T.
    template <typename T> T* pushedContent() const {
        auto* page = qobject_cast<ScaffoldPage*>(m_navigator->currentPage());
        return page ? qobject_cast<T*>(page->content()) : nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        // Nothing here should reach ICE; if it ever does, it stays on the loopback address.
        qputenv("KIVO_RTC_ICE_ADDRESSES", "127.0.0.1");
        m_profile = std::make_unique<test::TempProfile>();
        m_server = std::make_unique<devserver::DevServer>();
        // A zero result from listen fails the whole test case before any preferences are set.
        QVERIFY(m_server->listen() != 0);
        // The preferences cache must exist before setString, and the base URL is stored before
        // registerServices runs, so the services never see a different server.
        ensurePreferencesCache();
        obtainPreferences().setString(QLatin1StringView(prefkeys::apiBaseUrl), m_server->baseUrl());
        registerServices();
    }

    // Teardown runs opposite to setup: the session engine and the services are dropped while the
    // devserver and the profile still exist.
    void cleanupTestCase() {
        SessionRuntime::instance().reset();
        ServiceLocator::instance().reset();
        m_server.reset();
        m_profile.reset();
    }

    // A new navigator per test means every test starts with the shell as its only page, so page
    // counts begin at 1.
    void init() {
        m_navigator = std::make_unique<Navigator>();
        m_shell = new MainShellPlaceholder(1, true, {});
        m_navigator->setRoot(m_shell);
        m_navigator->resize(1000, 700);
        m_navigator->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_navigator.get()));
    }

    void cleanup() {
        m_navigator.reset();
        // Flushes the deferred deletions so widgets scheduled with deleteLater are destroyed
        // before the next test builds its own navigator.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void hostEntryOpensTheHostPageWithAWayBack() {
        // The engine is made only when the first host page opens; this holds because this test
        // runs first, and the engine then stays alive until cleanupTestCase.
        QVERIFY(!SessionRuntime::instance().hasEngine());
        QTest::mouseClick(m_shell->hostButton(), Qt::LeftButton);
        QCOMPARE(m_navigator->pageCount(), 2);
        auto* host = pushedContent<HostPage>();
        QVERIFY(host);
        QVERIFY(SessionRuntime::instance().hasEngine());
        QCOMPARE(host->controller().statusText(), HostSessionController::idleStatusText());

        // A second host page uses the same engine.
        rtc::RtcEngine* engine = SessionRuntime::instance().engine();
        // The back button belongs to the ScaffoldPage wrapper, not to the HostPage itself.
        auto* page = qobject_cast<ScaffoldPage*>(m_navigator->currentPage());
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        QTRY_COMPARE(m_navigator->currentPage(), m_shell);
        QTest::mouseClick(m_shell->hostButton(), Qt::LeftButton);
        QVERIFY(pushedContent<HostPage>());
        QCOMPARE(SessionRuntime::instance().engine(), engine);
    }

    void joinEntryOpensTheWorkspaceWithAWayBack() {
        QTest::mouseClick(m_shell->joinButton(), Qt::LeftButton);
        QCOMPARE(m_navigator->pageCount(), 2);
        // Unlike the host page, the workspace is pushed directly and is not wrapped in a
        // ScaffoldPage.
        auto* workspace = qobject_cast<MultiConnectionPage*>(m_navigator->currentPage());
        QVERIFY(workspace);
        QVERIFY(!isFooterVisible());
        // It opens its new-connection dialog by itself; closing it leaves the start view.
        QTRY_COMPARE(m_navigator->modalCount(), 1);
        // The modal dialog is on top of the stack, so pop closes the dialog and leaves the
        // workspace page in place.
        m_navigator->pop();
        QTRY_COMPARE(m_navigator->modalCount(), 0);
        QVERIFY(workspace->showsStartView());
        QTest::mouseClick(workspace->backButton(), Qt::LeftButton);
        QTRY_COMPARE(m_navigator->currentPage(), m_shell);
        QCOMPARE(m_navigator->pageCount(), 1);
        QTRY_VERIFY(isFooterVisible());
    }
};

QTEST_MAIN(TestScaffold)
#include "tst_scaffold.moc"
