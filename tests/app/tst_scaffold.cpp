// The placeholder main page's two ways into a session, on the real engine and the
// devserver: the host page and one viewer view, each pushed on the navigator and left again.

#include "app/Placeholders.h"
#include "app/ScaffoldPages.h"
#include "app/ServiceLocator.h"
#include "app/SessionRuntime.h"
#include "core/AccessToken.h"
#include "core/Preferences.h"
#include "remote/views/HostPage.h"
#include "remote/views/ViewerSessionView.h"
#include "ui/Navigator.h"

#include "DevServer.h"
#include "TempProfile.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace kivo;

class TestScaffold : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempProfile> m_profile;
    std::unique_ptr<devserver::DevServer> m_server;
    std::unique_ptr<Navigator> m_navigator;
    MainShellPlaceholder* m_shell = nullptr;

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
        QVERIFY(m_server->listen() != 0);
        ensurePreferencesCache();
        obtainPreferences().setString(QLatin1StringView(prefkeys::apiBaseUrl), m_server->baseUrl());
        registerServices();
    }

    void cleanupTestCase() {
        SessionRuntime::instance().reset();
        ServiceLocator::instance().reset();
        m_server.reset();
        m_profile.reset();
    }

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
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void hostEntryOpensTheHostPageWithAWayBack() {
        QVERIFY(!SessionRuntime::instance().hasEngine());
        QTest::mouseClick(m_shell->hostButton(), Qt::LeftButton);
        QCOMPARE(m_navigator->pageCount(), 2);
        auto* host = pushedContent<HostPage>();
        QVERIFY(host);
        QVERIFY(SessionRuntime::instance().hasEngine());
        QCOMPARE(host->controller().statusText(), HostSessionController::idleStatusText());

        // A second host page uses the same engine.
        rtc::RtcEngine* engine = SessionRuntime::instance().engine();
        auto* page = qobject_cast<ScaffoldPage*>(m_navigator->currentPage());
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        QTRY_COMPARE(m_navigator->currentPage(), m_shell);
        QTest::mouseClick(m_shell->hostButton(), Qt::LeftButton);
        QVERIFY(pushedContent<HostPage>());
        QCOMPARE(SessionRuntime::instance().engine(), engine);
    }

    void viewerEntryOpensOneViewForTheTypedValues_data() {
        QTest::addColumn<QString>("typedCode");
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<QString>("password");
        QTest::newRow("grouped code") << "1 234 567"
                                      << "0042"
                                      << "0042";
        QTest::newRow("blanks around") << " 1234567"
                                       << " 42 "
                                       << "42";
        QTest::newRow("fifth character dropped") << "1234567"
                                                 << "12345"
                                                 << "1234";
        QTest::newRow("letters refused") << "12a34b567"
                                         << "9x"
                                         << "9x";
    }

    void viewerEntryOpensOneViewForTheTypedValues() {
        QFETCH(QString, typedCode);
        QFETCH(QString, typedPassword);
        QFETCH(QString, password);
        QTest::keyClicks(m_shell->codeField(), typedCode);
        QTest::keyClicks(m_shell->passwordField(), typedPassword);
        QTest::mouseClick(m_shell->connectButton(), Qt::LeftButton);

        QCOMPARE(m_navigator->pageCount(), 2);
        auto* view = pushedContent<ViewerSessionView>();
        QVERIFY(view);
        const ViewerSessionParams& params = view->controller().params();
        QCOMPARE(params.code, QStringLiteral("1234567"));
        QCOMPARE(params.password, password);
        QCOMPARE(QUuid::fromString(params.id).version(), QUuid::Random);
        QVERIFY(!params.resumed);
        QVERIFY(params.settings == defaultConnectionSettings());

        // The devserver knows no such session: the view ends on its error panel, whose
        // button closes it and brings the main page back.
        QTRY_COMPARE_WITH_TIMEOUT(view->currentPanel(), ViewerSessionView::Panel::error, 10000);
        auto* close = view->findChild<QAbstractButton*>(QStringLiteral("closeTabButton"));
        QVERIFY(close);
        QTRY_VERIFY(close->isVisible());
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_COMPARE(m_navigator->currentPage(), m_shell);
        QCOMPARE(m_navigator->pageCount(), 1);
        QVERIFY(m_shell->passwordField()->text().isEmpty());
    }

    void incompleteEntryOpensNothing_data() {
        QTest::addColumn<QString>("typedCode");
        QTest::addColumn<QString>("typedPassword");
        QTest::newRow("six digits") << "123456"
                                    << "0042";
        QTest::newRow("blank password") << "1234567"
                                        << "   ";
        QTest::newRow("nothing") << ""
                                 << "";
    }

    void incompleteEntryOpensNothing() {
        QFETCH(QString, typedCode);
        QFETCH(QString, typedPassword);
        QTest::keyClicks(m_shell->codeField(), typedCode);
        QTest::keyClicks(m_shell->passwordField(), typedPassword);
        QTest::mouseClick(m_shell->connectButton(), Qt::LeftButton);
        QCOMPARE(m_navigator->pageCount(), 1);
        QCOMPARE(m_shell->messageLabel()->text(), QStringLiteral("Kod ve sifre giriniz!"));
        QVERIFY(m_shell->messageLabel()->isVisible());
    }
};

QTEST_MAIN(TestScaffold)
#include "tst_scaffold.moc"
