/*
 * Tests the root view in its main and detached forms. The areas covered are how the stored theme
 * is read and toggled, the splash giving way to the shell on a manual clock, and where the frame,
 * update host and toasts sit. Further tests cover how language changes reach pages, and whether
 * theme and language switches reach every visible part, checked on grabbed pixels and label texts.
 * Pure functions for cubic Bezier easing and splash animation values are tested too. init gives
 * each test function a new temporary profile and cleanup removes it. m_clock drives the root's
 * timers, so the splash ends only when the test advances it. SignedInWindow stores a signed token
 * before it builds the product window. openSection then waits for the window to be exposed, the
 * splash to end, the fade to finish and the chosen section to be shown.
 */
#include "app/CubicBezier.h"
#include "app/RootApp.h"
#include "app/ServiceLocator.h"
#include "app/SessionRuntime.h"
#include "app/SplashScreen.h"
#include "core/LocalizationService.h"
#include "core/Preferences.h"
#include "pages/MainShell.h"
#include "remote/views/DetachedViewerWindow.h"
#include "ui/CrossFadeSwitcher.h"
#include "ui/Theme.h"
#include "ui/Toast.h"
#include "ui/UpdateCheckHost.h"
#include "ui/WindowFrame.h"

#include "AuthRoutes.h"
#include "FakeRtc.h"
#include "ManualClock.h"
#include "ProductWindow.h"
#include "RunTask.h"
#include "ServerProfile.h"
#include "TempProfile.h"
#include "pages/DashboardPage.h"
#include "pages/SettingsPage.h"
#include "pages/ShellTopBar.h"
#include "ui/Controls.h"
#include "ui/Navigator.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <memory>
#include <optional>

using kivo::RootApp;
using kivo::ThemeMode;

// Needed so std::optional<QString> can serve as a QTest data column.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// A window id, then the tab id, code and password; the detached page's key is built from the tab
// id.
std::optional<kivo::DetachedWindowLaunch> detachedLaunch() {
    return kivo::DetachedWindowLaunch{
        QStringLiteral("win-9"),
        {QStringLiteral("tab-uuid"), QStringLiteral("1234567"), QStringLiteral("0042")}};
}

// Runs the event loop until the root view's theme load has been applied.
void settle() {
    // Runs pending events first, then a 1 ms wait lets work queued behind them run as well.
    QCoreApplication::processEvents();
    QTest::qWait(1);
}

// Colours a few steps apart are the same colour (the grab's rounding of blended ones).
bool near(const QColor& a, const QColor& b) {
    // Allows up to 3 steps per channel; alpha is not compared.
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 &&
           qAbs(a.blue() - b.blue()) <= 3;
}

// The darkest and the lightest pixel of an area differ as text on a background does.
bool readable(const QImage& image, const QRect& area) {
    // Lightness runs from 0 to 255. Dark text at 30 on a background at 240 differs by 210 and
    // passes, while an even area differs by about 0 and fails.
    int low = 255;
    int high = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int l = image.pixelColor(x, y).lightness();
            low = std::min(low, l);
            high = std::max(high, l);
        }
    }
    return high - low > 120;
}

// Counts the language-change events a widget receives.
class LanguageChangeCounter : public QObject {
public:
    // Number of LanguageChange events seen so far.
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LanguageChange) {
            ++count;
        }
        // Returns false so the event still reaches the watched object.
        return false;
    }
};

// The product's main window against a devserver, signed in (a token the server signed is
// stored before start-up) and past the splash.
struct SignedInWindow {
    // server and storage are declared before product, so both exist when the constructor calls
    // open to bind product.
    kivo::test::ServerProfile server;
    // Optional, so the window is built only after the token and theme have been stored.
    std::optional<kivo::test::ProductWindow> storage;
    kivo::test::ProductWindow& product;

    SignedInWindow(kivo::test::ManualClock& clock, bool lightStored)
        : product(open(clock, lightStored)) {}

    // Adds a user to the test server, stores a token issued for that user and, if asked, the light
    // theme. It then builds and resizes the window.
    kivo::test::ProductWindow& open(kivo::test::ManualClock& clock, bool lightStored) {
        auto& users = kivo::devserver::userStore(*server.server);
        users.addUser(QStringLiteral("ayse@kivo.invalid"), QStringLiteral("Ayşe Yılmaz"),
                      QStringLiteral("secret12"), true);
        // Written before the window is built, so start-up finds an access token already there.
        kivo::obtainPreferences().setString(
            kivo::prefkeys::accessToken,
            users.issueToken(*users.userByEmail(QStringLiteral("ayse@kivo.invalid"))));
        if (lightStored) {
            kivo::obtainPreferences().setString(kivo::prefkeys::themeMode, QStringLiteral("light"));
        }
        // The window gets the test's manual clock.
        storage.emplace(clock);
        storage->window.resize(1280, 720);
        return *storage;
    }

    // Shows `section` through its rail item; null when the shell is not there.
    kivo::MainShell* openSection(int section) {
        // Each failed step returns null, so the caller needs only one QVERIFY.
        if (!QTest::qWaitForWindowExposed(&product.window)) {
            return nullptr;
        }
        product.endSplash();
        auto* shell = qobject_cast<kivo::MainShell*>(product.root()->home());
        if (!shell || !shell->sidebar()) {
            return nullptr;
        }
        // The shell fades in over the splash on the system clock; until the fade has ended
        // the window shows a blend of the two, which a loaded machine still showed here.
        auto* fade = qobject_cast<kivo::CrossFadeSwitcher*>(shell->parentWidget());
        if (!fade || !QTest::qWaitFor([fade] { return !fade->isSwitching(); })) {
            return nullptr;
        }
        // The rail item at index section; the later tests use 1 for the dashboard, 2 for devices
        // and 3 for settings.
        QTest::mouseClick(shell->sidebar()->items().at(section), Qt::LeftButton);
        // The click counts only once the body has finished switching and the shell reports section
        // as selected.
        if (!QTest::qWaitFor([shell] { return !shell->body()->isSwitching(); }) ||
            shell->selectedIndex() != section) {
            return nullptr;
        }
        return shell;
    }
};

} // namespace

// Each test function gets a new profile; the clock object is shared and only moves when a test
// advances it.
class TestRootApp : public QObject {
    Q_OBJECT

    std::unique_ptr<kivo::test::TempProfile> m_profile;
    kivo::test::ManualClock m_clock;

private Q_SLOTS:
    // Runs before every test function, so stored theme, token and language do not carry over
    // between tests.
    void init() { m_profile = std::make_unique<kivo::test::TempProfile>(); }
    void cleanup() { m_profile.reset(); }

    // Only the exact text "light" gives the light theme; a capital letter, a leading space, an
    // empty string or nothing stored all give dark.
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
        // No detached launch, so this is the main window.
        RootApp root(std::nullopt, m_clock);
        settle();
        QCOMPARE(root.themeMode(), expected);
        // Once the switch animation has run, the palette is the theme's.
        QTRY_COMPARE(root.palette().color(QPalette::Window),
                     kivo::themeColors(expected).pageBackground);
    }

    // Starting from dark, each toggle switches the theme and stores its lowercase name, first
    // "light" and then "dark".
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
        // The generation stays 0 until the shell has been built.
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
        // Waits up to 2000 ms of real time, because the fade does not run on the manual clock.
        QTRY_VERIFY_WITH_TIMEOUT(outgoing.isNull(), 2000);
        QVERIFY(!switcher->isSwitching());

        // The shell is built once: a theme switch keeps the same shell and tells it.
        kivo::test::runTask(root.toggleThemeMode());
        QCOMPARE(root.themeMode(), ThemeMode::Light);
        QCOMPARE(root.home(), shell);
        QVERIFY(!shell->isDark());
    }

    void detachedWindowHasNoSplash() {
        // The detached window needs the services and a session runtime, so the fake engine is
        // installed. The guard resets both even if a check fails.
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
        // No timer at all on the manual clock: no splash timer was started.
        QCOMPARE(m_clock.activeTimerCount(), 0);
        auto* page = qobject_cast<kivo::DetachedViewerWindow*>(root.home());
        QVERIFY(page);
        QCOMPARE(page->key(), QStringLiteral("detached-tab-uuid"));
        QCOMPARE(root.locale().name(), QStringLiteral("tr_TR"));
        // Five seconds later the page is still home, so no splash or shell takes its place.
        m_clock.advance(std::chrono::seconds(5));
        QCOMPARE(root.home(), page);
    }

    // The main root puts the update host between its frame and the navigator, sharing the root's
    // navigator key. A detached root has no frame, and its navigator sits directly under the root.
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

    // A toast from a page lies in the content: never over the title bar ("Guncelle", the
    // caption buttons) nor over the footer with the version, in either corner.
    void toastsStayInsideTheFrame() {
        // Toast state is reset before the test and again at scope exit, so the placements set here
        // do not leak.
        kivo::resetToastStateForTesting();
        const auto reset = qScopeGuard([] { kivo::resetToastStateForTesting(); });
        RootApp root(std::nullopt, m_clock);
        root.resize(1100, 700);
        root.show();
        // 3000 ms ends the splash, so home is the shell.
        m_clock.advance(std::chrono::milliseconds(3000));
        QWidget* page = root.home();
        QVERIFY(qobject_cast<kivo::MainShell*>(page));
        // A widget's rectangle in the root's coordinates.
        const auto inRoot = [&root](QWidget* widget) {
            return QRect(widget->mapTo(&root, QPoint(0, 0)), widget->size());
        };
        const QRect titleBar = inRoot(root.frame()->titleBar());
        const QRect footer = inRoot(root.frame()->footer());
        QVERIFY(!titleBar.isEmpty() && !footer.isEmpty());
        for (const auto placement :
             {kivo::ToastPlacement::topRight, kivo::ToastPlacement::bottomRight}) {
            // Awaited, so the placement is in force before the toast is shown.
            kivo::test::runTask(kivo::setToastPlacement(placement));
            kivo::showToast(page, QStringLiteral("Kaydedildi"), kivo::ToastType::success);
            const QList<kivo::ToastOverlay*> toasts = root.findChildren<kivo::ToastOverlay*>();
            QVERIFY(!toasts.isEmpty());
            // The newest toast, the one just shown.
            kivo::ToastOverlay* toast = toasts.last();
            QCOMPARE(toast->placement(), placement);
            // The resting rectangle is taken in the toast's parent coordinates and mapped to the
            // root, so it shows where the card ends up rather than where its entrance starts.
            const QRect card(toast->parentWidget()->mapTo(&root, toast->restingRect().topLeft()),
                             toast->restingRect().size());
            QVERIFY2(!card.intersects(titleBar) && !card.intersects(footer),
                     qPrintable(QStringLiteral("card %1,%2 %3x%4")
                                    .arg(card.x())
                                    .arg(card.y())
                                    .arg(card.width())
                                    .arg(card.height())));
            QVERIFY(inRoot(root.navigator()).contains(card));
            // 14 px from the content's corner.
            const QRect content = inRoot(root.navigator());
            QCOMPARE(content.right() - card.right(), 14);
            QCOMPARE(placement == kivo::ToastPlacement::topRight ? card.top() - content.top()
                                                                 : content.bottom() - card.bottom(),
                     14);
            // For a person to look at, in both themes.
            if (const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR"); !dir.isEmpty()) {
                for (int theme = 0; theme < 2; ++theme) {
                    QTest::qWait(600); // the toast's entrance, on the system clock
                    root.grab().save(dir + QStringLiteral("/toast-%1-%2.png")
                                               .arg(int(placement))
                                               .arg(root.themeMode() == ThemeMode::Dark
                                                        ? QStringLiteral("dark")
                                                        : QStringLiteral("light")));
                    kivo::test::runTask(root.toggleThemeMode());
                    // Moves the manual clock on so the theme switch can run before the next grab.
                    m_clock.advance(std::chrono::milliseconds(400));
                    kivo::showToast(page, QStringLiteral("Kaydedildi"), kivo::ToastType::success);
                }
            }
        }
    }

    // A main root starts exactly one timer on the clock, the splash. Destroying the root must
    // cancel it.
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
        // kSplashMs ends the splash of the main window; the detached one has none.
        m_clock.advance(std::chrono::milliseconds(RootApp::kSplashMs));
        QVERIFY(root.home());
        // Let the language load of the main window end first.
        QTest::qWait(50);
        LanguageChangeCounter counter;
        root.home()->installEventFilter(&counter);
        // Emitted directly, as a language switch would emit it.
        Q_EMIT kivo::LocalizationService::instance().changed();
        // The main window reads its texts again; a detached window keeps its own.
        QCOMPARE(counter.count > 0, !detached);
    }

    // The window as the user meets it, switched with the top bar's own toggle: once the
    // switch's animation has ended, every visible part shows the theme switched to, and a
    // dialog opened after it too.
    void themeSwitchReachesEveryPart_data() {
        // The section is the rail index, and lightStored chooses the theme stored before start-up.
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("lightStored");
        QTest::newRow("settings, dark start") << 3 << false;
        QTest::newRow("dashboard, dark start") << 1 << false;
        QTest::newRow("devices, light start") << 2 << true;
        QTest::newRow("settings, light start") << 3 << true;
    }

    void themeSwitchReachesEveryPart() {
        QFETCH(int, section);
        QFETCH(bool, lightStored);
        m_profile.reset();
        SignedInWindow signedIn(m_clock, lightStored);
        kivo::test::ProductWindow& w = signedIn.product;
        kivo::MainShell* shell = signedIn.openSection(section);
        QVERIFY(shell);

        ThemeMode mode = lightStored ? ThemeMode::Light : ThemeMode::Dark;
        // Darkness reaches 1.0 for dark and 0.0 for light only once the switch animation has
        // ended.
        QTRY_COMPARE(kivo::ThemeState::instance().darkness(), mode == ThemeMode::Dark ? 1.0 : 0.0);
        // Round 0 checks the starting theme, and rounds 1 and 2 check it after one and two clicks
        // of the toggle.
        for (int round = 0; round < 3; ++round) {
            if (round > 0) {
                // The switch the user makes: the moon or sun in the top bar.
                QTest::mouseClick(shell->topBar()->themeToggle(), Qt::LeftButton);
                mode = mode == ThemeMode::Dark ? ThemeMode::Light : ThemeMode::Dark;
                QTRY_COMPARE(kivo::ThemeState::instance().darkness(),
                             mode == ThemeMode::Dark ? 1.0 : 0.0);
            }
            const bool dark = mode == ThemeMode::Dark;
            const kivo::ThemeColors& theme = kivo::themeColors(mode);
            const QString where = dark ? QStringLiteral("dark") : QStringLiteral("light");
            QWidget* page = shell->currentPage();
            // Each section's first card, the colour it shows and a text on it.
            QWidget* card = nullptr;
            QColor cardTarget = theme.card;
            QString cardText;
            if (section == 3) {
                card = qobject_cast<kivo::SettingsPage*>(page)->generalCard();
                cardText = QStringLiteral("Bildirim Konumu");
            } else if (section == 1) {
                card = qobject_cast<kivo::DashboardPage*>(page)->header();
                cardText = QStringLiteral("Dashboard");
            } else {
                card = page->findChild<QWidget*>(QStringLiteral("deviceCard"));
                // The device card is held to its own colour: 0x111111 in dark, the theme's surface
                // in light.
                cardTarget = dark ? QColor(0x11, 0x11, 0x11) : theme.surface;
                cardText = QStringLiteral("Kivo Uzak Baglanti");
            }
            QVERIFY(card);
            kivo::WindowFrame* frame = w.frame();
            // One grab per round; every colour check below reads this same picture.
            const QImage picture = w.window.grab().toImage();
            const auto at = [&](QWidget* widget, QPoint point) {
                return picture.pixelColor(widget->mapTo(&w.window, point));
            };
            kivo::ShellSidebar* rail = shell->sidebar();
            kivo::ShellTopBar* bar = shell->topBar();
            // Sampled 3 px in from the rail's left edge at half its height.
            const QColor railColor = at(rail, QPoint(3, rail->height() / 2));
            QVERIFY2(near(railColor, dark ? QColor(0x0A, 0x0A, 0x0A) : QColor(Qt::white)),
                     qPrintable(where + QStringLiteral(" rail ") + railColor.name()));
            const QColor barColor = at(bar, QPoint(bar->width() / 2, bar->height() - 4));
            // The top bar is only held to a lightness range: under 40 in dark, over 215 in light,
            // sampled 4 px above its bottom edge.
            QVERIFY2(dark ? barColor.lightness() < 40 : barColor.lightness() > 215,
                     qPrintable(where + QStringLiteral(" top bar ") + barColor.name()));
            const QColor pageColor = at(page, QPoint(4, 4));
            // The devices page draws a gradient of its own in each theme.
            QVERIFY2(section == 2
                         ? (dark ? pageColor.lightness() < 60 : pageColor.lightness() > 200)
                         : near(pageColor, theme.pageBackground),
                     qPrintable(where + QStringLiteral(" page ") + pageColor.name()));
            // Sampled 30 px from the card's right edge and 8 px from its bottom.
            const QColor cardColor = at(card, QPoint(card->width() - 30, card->height() - 8));
            QVERIFY2(near(cardColor, cardTarget),
                     qPrintable(where + QStringLiteral(" card ") + cardColor.name()));
            const QColor footerColor =
                at(frame->footer(), QPoint(4, frame->footer()->height() / 2));
            QVERIFY2(near(footerColor, theme.barBackground),
                     qPrintable(where + QStringLiteral(" footer ") + footerColor.name()));
            // Texts on the bar and on the card, in the theme's text colours.
            const auto labelNamed = [](QWidget* in, const QString& text) -> QLabel* {
                for (QLabel* label : in->findChildren<QLabel*>()) {
                    if (label->text() == text && label->isVisible()) {
                        return label;
                    }
                }
                return nullptr;
            };
            for (QLabel* text :
                 {labelNamed(bar, QStringLiteral("Kivo User")), labelNamed(card, cardText)}) {
                QVERIFY(text);
                QVERIFY2(
                    readable(picture, QRect(text->mapTo(&w.window, QPoint(0, 0)), text->size())),
                    qPrintable(where + QStringLiteral(" text ") + text->text()));
            }
            QLabel* version = frame->versionLabel();
            QVERIFY2(
                readable(picture, QRect(version->mapTo(&w.window, QPoint(0, 0)), version->size())),
                qPrintable(where + QStringLiteral(" footer version")));

            // A dialog opened after the switch: the section help.
            QTest::mouseClick(bar->helpButton(), Qt::LeftButton);
            QTRY_COMPARE(w.navigator()->modalCount(), 1);
            QWidget* help = w.navigator()->findChild<QWidget*>(QStringLiteral("sectionHelp"));
            QVERIFY(help);
            // The help dialog's expected colour: 0x1A1F2B in dark, white in light.
            const QColor helpTarget = dark ? QColor(0x1A, 0x1F, 0x2B) : QColor(Qt::white);
            const auto helpColor = [&] {
                return w.window.grab().toImage().pixelColor(
                    help->mapTo(&w.window, QPoint(help->width() - 12, 12)));
            };
            // Once its entrance has run.
            QTRY_VERIFY2(near(helpColor(), helpTarget),
                         qPrintable(where + QStringLiteral(" help dialog ") + helpColor().name()));
            // Dismissed through its route, so the modal count goes back to 0 before the next
            // round.
            kivo::Route::of(help)->dismiss();
            QTRY_COMPARE(w.navigator()->modalCount(), 0);
        }
    }

    // The language menu of the top bar: every text of the window follows at once, the
    // section page on screen included.
    void languageSwitchRelabelsTheWindow() {
        m_profile.reset();
        SignedInWindow signedIn(m_clock, false);
        auto& l10n = kivo::LocalizationService::instance();
        // The language load of start-up has brought the server's texts.
        const auto loaded = [] {
            return kivo::translate(QStringLiteral("settings.general.title"), QString()) !=
                   QString();
        };
        QTRY_VERIFY(loaded());
        kivo::MainShell* shell = signedIn.openSection(3);
        QVERIFY(shell);
        auto* page = qobject_cast<kivo::SettingsPage*>(shell->currentPage());
        QVERIFY(page);
        // To the other language than the one the page shows.
        const bool english = page->generalCard()->title() == QLatin1String("General settings");
        const QString next = english ? QStringLiteral("tr") : QStringLiteral("en");
        QMenu* menu = shell->topBar()->languageButton()->menu();
        // Emitted as opening the menu would emit it, before its actions are searched.
        Q_EMIT menu->aboutToShow();
        QAction* choice = nullptr;
        // Matched on the action's data code; if several match, the last one wins.
        for (QAction* action : menu->actions()) {
            if (action->data().toString() == next) {
                choice = action;
            }
        }
        QVERIFY(choice);
        choice->trigger();
        // QTRY, because the switch is applied asynchronously.
        QTRY_COMPARE(l10n.currentCode(), next);
        const QString general = next == QLatin1String("en") ? QStringLiteral("General settings")
                                                            : QStringLiteral("Genel Ayarlar");
        const QString info = next == QLatin1String("en") ? QStringLiteral("Application info")
                                                         : QStringLiteral("Uygulama Bilgisi");
        // The same page, relabelled where it stands.
        QCOMPARE(shell->currentPage(), page);
        QCOMPARE(page->generalCard()->title(), general);
        QCOMPARE(page->infoCard()->title(), info);
        // Compared with translate, so the expected text comes from the loaded texts.
        QCOMPARE(page->checkButton()->text(),
                 kivo::translate(QStringLiteral("settings.general.checkNow"),
                                 QStringLiteral("Şimdi kontrol et")));
        // The shell's own texts follow at its next build, queued right behind.
        QTRY_COMPARE(shell->topBar()->helpButton()->toolTip(), next == QLatin1String("en")
                                                                   ? QStringLiteral("Help")
                                                                   : QStringLiteral("Yardım"));
        // Still relabelled after the shell's rebuild.
        QCOMPARE(page->generalCard()->title(), general);
    }

    // Control points x1, y1, x2 and y2, the time t on the x axis, and the expected y.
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
        // The expected value is above 1 because the curve overshoots before returning to 1 at t =
        // 1.
        QTest::newRow("ease-out-back 0.5") << 0.175 << 0.885 << 0.32 << 1.275 << 0.5 << 1.06755;
        QTest::newRow("ease-out-back 0.25") << 0.175 << 0.885 << 0.32 << 1.275 << 0.25 << 0.84668;
        // The end points must give exactly 0 and 1, even for a curve that overshoots.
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
        // Allows a difference of up to 1e-4, and prints the value found to five decimals when it
        // fails.
        QVERIFY2(qAbs(got - expected) < 1e-4, qPrintable(QString::number(got, 'f', 5)));
    }

    // Checks the splash values at the start (t = 0) and the end (t = 1) of the run, then points in
    // between.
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
