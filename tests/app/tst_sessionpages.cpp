// The landing page's two cards on the real engine and the devserver: the host page with
// its back arrow, and the viewer's workspace, each pushed on the navigator and left again.

#include "app/ServiceLocator.h"
#include "app/SessionPages.h"
#include "app/SessionRuntime.h"
#include "core/AccessToken.h"
#include "core/Preferences.h"
#include "pages/AuthPages.h"
#include "pages/HomePage.h"
#include "remote/views/HostPage.h"
#include "remote/views/MultiConnectionPage.h"
#include "ui/Controls.h"
#include "ui/FooterVisibility.h"
#include "ui/Navigator.h"

#include "DevServer.h"
#include "ServerProfile.h"

#include <QTest>
#include <QToolButton>

#include <memory>

using namespace kivo;

class TestSessionPages : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServerProfile> m_profile;
    std::unique_ptr<Navigator> m_navigator;
    HomePage* m_home = nullptr;

private Q_SLOTS:
    void initTestCase() {
        // Nothing here should reach ICE; if it ever does, it stays on the loopback address.
        qputenv("KIVO_RTC_ICE_ADDRESSES", "127.0.0.1");
        m_profile = std::make_unique<test::ServerProfile>();
        QVERIFY(m_profile->ok());
        registerServices();
    }

    void cleanupTestCase() {
        SessionRuntime::instance().reset();
        ServiceLocator::instance().reset();
        m_profile.reset();
    }

    void init() {
        m_navigator = std::make_unique<Navigator>();
        m_home = new HomePage({}, std::make_shared<AppSessionPages>());
        m_navigator->setRoot(m_home);
        m_navigator->resize(1000, 700);
        m_navigator->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_navigator.get()));
    }

    void cleanup() {
        m_navigator.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void hostCardOpensTheHostPageWithABackArrow() {
        QVERIFY(!SessionRuntime::instance().hasEngine());
        QTest::mouseClick(m_home->hostCard()->button(), Qt::LeftButton);
        QCOMPARE(m_navigator->pageCount(), 2);
        auto* host = qobject_cast<HostPage*>(m_navigator->currentPage());
        QVERIFY(host);
        QVERIFY(SessionRuntime::instance().hasEngine());
        QCOMPARE(host->controller().statusText(), HostSessionController::idleStatusText());

        // Its own back arrow; a second host page uses the same engine.
        rtc::RtcEngine* engine = SessionRuntime::instance().engine();
        QTRY_VERIFY(host->backButton()->isVisible());
        QTest::mouseClick(host->backButton(), Qt::LeftButton);
        QTRY_COMPARE(m_navigator->currentPage(), m_home);
        QTest::mouseClick(m_home->hostCard()->button(), Qt::LeftButton);
        QVERIFY(qobject_cast<HostPage*>(m_navigator->currentPage()));
        QCOMPARE(SessionRuntime::instance().engine(), engine);
    }

    void viewerCardOpensTheWorkspaceWithAWayBack() {
        QTest::mouseClick(m_home->viewerCard()->button(), Qt::LeftButton);
        QCOMPARE(m_navigator->pageCount(), 2);
        auto* workspace = qobject_cast<MultiConnectionPage*>(m_navigator->currentPage());
        QVERIFY(workspace);
        QVERIFY(!isFooterVisible());
        // It opens its new-connection dialog by itself; closing it leaves the start view.
        QTRY_COMPARE(m_navigator->modalCount(), 1);
        m_navigator->pop();
        QTRY_COMPARE(m_navigator->modalCount(), 0);
        QVERIFY(workspace->showsStartView());
        QTest::mouseClick(workspace->backButton(), Qt::LeftButton);
        QTRY_COMPARE(m_navigator->currentPage(), m_home);
        QCOMPARE(m_navigator->pageCount(), 1);
        QTRY_VERIFY(isFooterVisible());
    }
};

QTEST_MAIN(TestSessionPages)
#include "tst_sessionpages.moc"
