#include "app/CubicBezier.h"
#include "app/RootApp.h"
#include "app/ServiceLocator.h"
#include "app/SessionRuntime.h"
#include "app/SplashScreen.h"
#include "app/Theme.h"
#include "core/LocalizationService.h"
#include "core/Preferences.h"
#include "pages/MainShell.h"
#include "remote/views/DetachedViewerWindow.h"
#include "ui/CrossFadeSwitcher.h"
#include "ui/UpdateCheckHost.h"
#include "ui/WindowFrame.h"

#include "FakeRtc.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "TempProfile.h"

#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using kivo::RootApp;
using kivo::ThemeMode;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

std::optional<kivo::DetachedWindowLaunch> detachedLaunch() {
    return kivo::DetachedWindowLaunch{
        QStringLiteral("win-9"),
        {QStringLiteral("tab-uuid"), QStringLiteral("1234567"), QStringLiteral("0042")}};
}

// Runs the event loop until the root view's theme load has been applied.
void settle() {
    QCoreApplication::processEvents();
    QTest::qWait(1);
}

// Counts the language-change events a widget receives.
class LanguageChangeCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) {
            ++count;
        }
        return false;
    }
};

} // namespace

class TestRootApp : public QObject {
    Q_OBJECT

    std::unique_ptr<kivo::test::TempProfile> m_profile;
    kivo::test::ManualClock m_clock;

private Q_SLOTS:
    void init() { m_profile = std::make_unique<kivo::test::TempProfile>(); }
    void cleanup() { m_profile.reset(); }

    void themeLoad_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<ThemeMode>("expected");
        QTest::newRow("nothing stored") << std::optional<QString>() << ThemeMode::Dark;
        QTest::newRow("light") << std::optional<QString>(QStringLiteral("light"))
                               << ThemeMode::Light;
        QTest::newRow("dark") << std::optional<QString>(QStringLiteral("dark")) << ThemeMode::Dark;
        QTest::newRow("capital L")
            << std::optional<QString>(QStringLiteral("Light")) << ThemeMode::Dark;
        QTest::newRow("spaces") << std::optional<QString>(QStringLiteral(" light"))
                                << ThemeMode::Dark;
        QTest::newRow("empty") << std::optional<QString>(QString()) << ThemeMode::Dark;
    }

    void themeLoad() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(ThemeMode, expected);
        if (stored) {
            kivo::obtainPreferences().setString(kivo::prefkeys::themeMode, *stored);
        }
        RootApp root(std::nullopt, m_clock);
        settle();
        QCOMPARE(root.themeMode(), expected);
        // Once the switch animation has run, the palette is the theme's.
        QTRY_COMPARE(root.palette().color(QPalette::Window),
                     kivo::themeColors(expected).pageBackground);
    }

    void toggleTwiceStoresEachTime() {
        RootApp root(std::nullopt, m_clock);
        settle();
        QCOMPARE(root.themeMode(), ThemeMode::Dark);
        QCoro::waitFor(root.toggleThemeMode());
        QCOMPARE(root.themeMode(), ThemeMode::Light);
        QCOMPARE(kivo::obtainPreferences().getString(kivo::prefkeys::themeMode),
                 std::optional<QString>(QStringLiteral("light")));
        QCoro::waitFor(root.toggleThemeMode());
        QCOMPARE(root.themeMode(), ThemeMode::Dark);
        QCOMPARE(kivo::obtainPreferences().getString(kivo::prefkeys::themeMode),
                 std::optional<QString>(QStringLiteral("dark")));
    }

    void splashThenShell() {
        RootApp root(std::nullopt, m_clock);
        root.resize(1280, 720);
        root.show();
        QVERIFY(root.splashVisible());
        auto* splash = qobject_cast<kivo::SplashScreen*>(root.home());
        QVERIFY(splash);
        QCOMPARE(splash->objectName(), QStringLiteral("windows_splash"));

        // The splash's own animation ends after 1450 ms; only the 3 s timer ends the splash.
        m_clock.advance(std::chrono::milliseconds(2999));
        QCOMPARE(root.home(), splash);
        QCOMPARE(root.shellGeneration(), 0);
        m_clock.advance(std::chrono::milliseconds(1));
        QVERIFY(!root.splashVisible());
        QCOMPARE(root.shellGeneration(), 1);
        auto* shell = qobject_cast<kivo::MainShell*>(root.home());
        QVERIFY(shell);
        QCOMPARE(shell->generation(), 1);
        QVERIFY(shell->isDark());

        // The cross-fade: both are there while it runs, then the splash is gone.
        QPointer<kivo::SplashScreen> outgoing(splash);
        auto* switcher = qobject_cast<kivo::CrossFadeSwitcher*>(shell->parentWidget());
        QVERIFY(switcher && switcher->isSwitching());
        QVERIFY(outgoing);
        QTRY_VERIFY_WITH_TIMEOUT(outgoing.isNull(), 2000);
        QVERIFY(!switcher->isSwitching());

        // The shell is built once: a theme switch keeps the same shell and tells it.
        kivo::test::runTask(root.toggleThemeMode());
        QCOMPARE(root.themeMode(), ThemeMode::Light);
        QCOMPARE(root.home(), shell);
        QVERIFY(!shell->isDark());
    }

    void detachedWindowHasNoSplash() {
        kivo::registerServices();
        kivo::SessionRuntime::instance().setEngineForTesting(
            std::make_unique<kivo::test::FakeRtcEngine>());
        const auto cleanup = qScopeGuard([] {
            kivo::SessionRuntime::instance().reset();
            kivo::ServiceLocator::instance().reset();
        });
        RootApp root(detachedLaunch(), m_clock);
        QVERIFY(root.isDetached());
        QVERIFY(!root.splashVisible());
        QCOMPARE(m_clock.activeTimerCount(), 0);
        auto* page = qobject_cast<kivo::DetachedViewerWindow*>(root.home());
        QVERIFY(page);
        QCOMPARE(page->key(), QStringLiteral("detached-tab-uuid"));
        QCOMPARE(root.locale().name(), QStringLiteral("tr_TR"));
        m_clock.advance(std::chrono::seconds(5));
        QCOMPARE(root.home(), page);
    }

    void frameAndUpdateHostOnlyInTheMainWindow() {
        RootApp main(std::nullopt, m_clock);
        QVERIFY(main.frame());
        auto* host = qobject_cast<kivo::UpdateCheckHost*>(main.navigator()->parentWidget());
        QVERIFY(host);
        QCOMPARE(host->parentWidget(), main.frame());
        QCOMPARE(&host->navigatorKey(), &main.navigatorKey());
        RootApp detached(detachedLaunch(), m_clock);
        QVERIFY(!detached.frame());
        QCOMPARE(detached.navigator()->parentWidget(), &detached);
        QVERIFY(!detached.findChild<kivo::UpdateCheckHost*>());
    }

    void disposalCancelsTheSplashTimer() {
        auto root = std::make_unique<RootApp>(std::nullopt, m_clock);
        QCOMPARE(m_clock.activeTimerCount(), 1);
        root.reset();
        QCOMPARE(m_clock.activeTimerCount(), 0);
        m_clock.advance(std::chrono::seconds(5)); // nothing fires into a dead view
    }

    void languageChangeReachesEveryPage_data() {
        QTest::addColumn<bool>("detached");
        QTest::newRow("main window") << false;
        QTest::newRow("detached window") << true;
    }

    void languageChangeReachesEveryPage() {
        QFETCH(bool, detached);
        RootApp root(detached ? detachedLaunch() : std::nullopt, m_clock);
        m_clock.advance(std::chrono::milliseconds(RootApp::kSplashMs));
        QVERIFY(root.home());
        // Let the language load of the main window end first.
        QTest::qWait(50);
        LanguageChangeCounter counter;
        root.home()->installEventFilter(&counter);
        Q_EMIT kivo::LocalizationService::instance().changed();
        // The main window reads its texts again; a detached window keeps its own.
        QCOMPARE(counter.count > 0, !detached);
    }

    void cubicCurves_data() {
        QTest::addColumn<double>("x1");
        QTest::addColumn<double>("y1");
        QTest::addColumn<double>("x2");
        QTest::addColumn<double>("y2");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("expected");
        // Values found by bisection on the curve's x, independently of the implementation.
        QTest::newRow("ease-out 0.5") << 0.0 << 0.0 << 0.58 << 1.0 << 0.5 << 0.68464;
        QTest::newRow("ease-out 0.25") << 0.0 << 0.0 << 0.58 << 1.0 << 0.25 << 0.37814;
        QTest::newRow("ease-out-cubic 0.5") << 0.215 << 0.61 << 0.355 << 1.0 << 0.5 << 0.87509;
        QTest::newRow("ease-in-cubic 0.5") << 0.55 << 0.055 << 0.675 << 0.19 << 0.5 << 0.14527;
        QTest::newRow("ease-in-cubic 0.25") << 0.55 << 0.055 << 0.675 << 0.19 << 0.25 << 0.03868;
        QTest::newRow("ease-out-back 0.5") << 0.175 << 0.885 << 0.32 << 1.275 << 0.5 << 1.06755;
        QTest::newRow("ease-out-back 0.25") << 0.175 << 0.885 << 0.32 << 1.275 << 0.25 << 0.84668;
        QTest::newRow("start") << 0.175 << 0.885 << 0.32 << 1.275 << 0.0 << 0.0;
        QTest::newRow("end") << 0.175 << 0.885 << 0.32 << 1.275 << 1.0 << 1.0;
    }

    void cubicCurves() {
        QFETCH(double, x1);
        QFETCH(double, y1);
        QFETCH(double, x2);
        QFETCH(double, y2);
        QFETCH(double, t);
        QFETCH(double, expected);
        const double got = kivo::CubicBezier(x1, y1, x2, y2).transform(t);
        QVERIFY2(qAbs(got - expected) < 1e-4, qPrintable(QString::number(got, 'f', 5)));
    }

    void splashValues() {
        const kivo::SplashValues start = kivo::splashValuesAt(0.0);
        QCOMPARE(start.logoScale, 0.82);
        QCOMPARE(start.logoOpacity, 0.0);
        QCOMPARE(start.logoTilt, -0.07);
        QCOMPARE(start.logoLift, 8.0);
        QCOMPARE(start.titleOffset.y(), 0.14);
        QCOMPARE(start.subtitleOffset.y(), 0.2);
        const kivo::SplashValues end = kivo::splashValuesAt(1.0);
        QCOMPARE(end.logoScale, 1.0);
        QCOMPARE(end.logoTilt, 0.0);
        QCOMPARE(end.logoLift, -4.0);
        QCOMPARE(end.glow, 1.0);
        QCOMPARE(end.titleOpacity, 1.0);
        QCOMPARE(end.subtitleOpacity, 1.0);
        QCOMPARE(end.subtitleOffset.y(), 0.0);
        // The lift settles at 0 where its first piece ends, then rises.
        QCOMPARE(kivo::splashValuesAt(0.55).logoLift, 0.0);
        // Ease-out-back overshoots: the logo grows past its size before settling.
        QVERIFY(kivo::splashValuesAt(0.3).logoScale > 1.0);
        // Values wait for their part of the run.
        QCOMPARE(kivo::splashValuesAt(0.44).subtitleOpacity, 0.0);
        QCOMPARE(kivo::splashValuesAt(0.19).glow, 0.0);
        QCOMPARE(kivo::splashValuesAt(0.7).titleOpacity, 1.0);
    }
};

QTEST_MAIN(TestRootApp)
#include "tst_rootapp.moc"
