// The shell, its top bar and user menu, and the landing page: layouts by width and
// sign-in state, the guard, the sign-out, the menu's photo and the cards.

#include "PagesFixture.h"
#include "RunTask.h"
#include "core/Async.h"
#include "core/LocalizationService.h"
#include "core/ServiceLocator.h"
#include "pages/AuthPages.h"
#include "pages/DashboardStore.h"
#include "pages/HomePage.h"
#include "pages/MainShell.h"
#include "pages/ProfilePage.h"
#include "pages/SectionPages.h"
#include "pages/SessionPages.h"
#include "pages/ShellTopBar.h"
#include "ui/AdSlot.h"
#include "ui/ClockAnimation.h"
#include "ui/Controls.h"
#include "ui/Curves.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <cmath>

using namespace kivo;
using Endpoint = devserver::UserStore::Endpoint;

using test::FakeSessionPages;

namespace {

// Writes a solid 64×64 image under dir and returns its path; the file format follows the name's
// suffix, so callers pass .png names.
QString writeImage(const QTemporaryDir& dir, const QString& name, const QColor& color) {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(color);
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

} // namespace

// A fresh PagesFixture per test supplies the navigator, the manual clock, the devserver users, the
// photo picker and screenshots; makeShell puts a MainShell at its root with fake session pages.
class TestMainShell : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PagesFixture> f;
    // Fake session pages that count openings and can refuse the host or viewer page; each
    // makeShell replaces them.
    std::shared_ptr<FakeSessionPages> m_sessions;
    // Owned by the navigator once set as its root; cleanup only forgets the pointer, and the
    // fixture's reset deletes the shell.
    MainShell* m_shell = nullptr;
    // Counts calls of the checkRequiredVersion hook, reset in init so each test sees only its own
    // sign-ins.
    int m_versionChecks = 0;

    void makeShell(int width = 1200) {
        m_sessions = std::make_shared<FakeSessionPages>();
        // With the viewer refused, a viewer card press opens no page (see
        // aViewerCardWithoutAnEngineSaysSo).
        m_sessions->refuseViewer = true;
        ShellHooks hooks;
        hooks.sessionPages = m_sessions;
        hooks.checkRequiredVersion = [this] { ++m_versionChecks; };
        // The navigator's width is set before the shell exists, so the shell's first layout
        // already matches it.
        f->navigator->resize(width, 800);
        m_shell = new MainShell(1, true, {}, hooks);
        f->navigator->setRoot(m_shell);
        // Lets the shell finish its deferred layout before the test inspects it.
        QCoreApplication::processEvents();
    }
    // A bare token with no server login: enough for isLoggedIn but carries no profile data.
    void signIn() { setCurrentAccessToken(QStringLiteral("token")); }
    void resizeWindow(int width) {
        f->navigator->resize(width, 800);
        QCoreApplication::processEvents();
    }
    template <typename T> T* topPage() const {
        // Null when the top page is not a T, so it doubles as a wait condition in QTRY_VERIFY.
        return qobject_cast<T*>(f->navigator->currentPage());
    }

private Q_SLOTS:
    void init() {
        f = std::make_unique<test::PagesFixture>();
        m_versionChecks = 0;
    }
    void cleanup() {
        m_shell = nullptr;
        f.reset();
        // The localization singleton outlives the fixture, so a language switch in one test must
        // not leak into the next.
        LocalizationService::instance().resetForTesting();
    }

    // 960 is the threshold: at 959 there is a drawer and a compact bar in every section; from 960
    // there is a rail, and the remote section has no top bar.
    void layoutByWidthAndSection_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("rail");
        QTest::addColumn<bool>("bar");
        QTest::addColumn<bool>("compactBar");
        QTest::newRow("959 remote") << 959 << 0 << false << true << true;
        QTest::newRow("959 devices") << 959 << 2 << false << true << true;
        QTest::newRow("960 remote") << 960 << 0 << true << false << false;
        QTest::newRow("960 dashboard") << 960 << 1 << true << true << false;
        QTest::newRow("1400 settings") << 1400 << 3 << true << true << false;
    }
    void layoutByWidthAndSection() {
        QFETCH(int, width);
        QFETCH(int, section);
        QFETCH(bool, rail);
        QFETCH(bool, bar);
        QFETCH(bool, compactBar);
        signIn();
        makeShell(width);
        m_shell->selectSection(section);
        QCOMPARE(m_shell->selectedIndex(), section);
        QCOMPARE(m_shell->sidebar() != nullptr, rail);
        QCOMPARE(m_shell->drawer() != nullptr, !rail);
        QCOMPARE(m_shell->topBar() != nullptr, bar);
        if (bar) {
            ShellTopBar* top = m_shell->topBar();
            QCOMPARE(top->isCompact(), compactBar);
            QCOMPARE(top->menuButton() != nullptr, compactBar);
            QCOMPARE(top->themeToggle() != nullptr, !compactBar);
            QCOMPARE(top->notificationsButton() != nullptr, !compactBar);
            QVERIFY(top->searchField() && top->languageButton() && top->helpButton());
            QCOMPARE(top->userMenu()->isCompact(), compactBar);
            // The bar's help title follows the selected section's entry in sectionHelpItems.
            QCOMPARE(top->fields().helpTitle, m_shell->sectionHelpItems().at(section).title);
        }
    }

    void crossing960Rebuilds() {
        signIn();
        makeShell(1000);
        QVERIFY(m_shell->sidebar());
        // One pixel under 960 replaces the rail with a drawer.
        resizeWindow(959);
        QVERIFY(!m_shell->sidebar());
        QVERIFY(m_shell->drawer());
        QTest::mouseClick(m_shell->topBar()->menuButton(), Qt::LeftButton);
        QVERIFY(m_shell->drawer()->isOpen());
        f->settle();
        f->screenshot(m_shell, QStringLiteral("shell-narrow-drawer"));
        // Entry 3 in the drawer selects section 3 directly.
        QTest::mouseClick(m_shell->drawer()->entries().at(3), Qt::LeftButton);
        QCOMPARE(m_shell->selectedIndex(), 3);
        resizeWindow(960);
        QVERIFY(m_shell->sidebar());
        // The rebuilt rail carries over the selection made in the narrow layout.
        QVERIFY(m_shell->sidebar()->items().at(3)->isChecked());
    }

    // The mark moves from the old item to the new one in 220 ms, linearly: fill, ring, icon
    // colour and the icon's 1.08 scale together. A rebuild that keeps the section, or a rail
    // that appears at 960, shows the mark at once.
    void theRailMarkMovesOver220ms() {
        signIn();
        makeShell(1200);
        f->settle();
        m_shell->selectSection(2);
        auto mark = [this](int i) { return m_shell->sidebar()->items().at(i)->mark(); };
        QCOMPARE(mark(0), 1.0);
        QCOMPARE(mark(2), 0.0);
        f->clock.advance(std::chrono::milliseconds(112));
        // 112 / 220 ≈ 0.509: both marks move linearly, the new one up by t and the old down to 1 -
        // t.
        const double t = 112.0 / ShellSidebar::kMarkMs;
        QCOMPARE(mark(2), t);
        QCOMPARE(mark(0), 1 - t);
        // The icon's scale follows the mark: 1 + 0.08 × 0.509 ≈ 1.041.
        QCOMPARE(m_shell->sidebar()->items().at(2)->iconScale(), 1 + 0.08 * t);
        QCOMPARE(mark(1), 0.0);
        QCOMPARE(mark(3), 0.0);
        // Brings time to one millisecond short of the full duration, where the mark must still be
        // short of 1.
        f->clock.advance(std::chrono::milliseconds(ShellSidebar::kMarkMs - 112 - 1));
        QVERIFY(mark(2) < 1.0);
        // One 16 ms frame later the animation has passed its end and settled exactly at 1 and 0.
        f->clock.advance(std::chrono::milliseconds(16));
        QCOMPARE(mark(2), 1.0);
        QCOMPARE(mark(0), 0.0);
        RailItem* marked = m_shell->sidebar()->items().at(2);
        QCOMPARE(marked->iconScale(), 1.08);
        QCOMPARE(marked->iconColor(), QColor(Qt::white));
        QVERIFY(marked->isChecked());
        QVERIFY(!m_shell->sidebar()->markAnimation()->isRunning());

        // A new shell's first rail, a theme rebuild and a rail after the narrow layout.
        m_shell->setDark(false);
        QCOMPARE(mark(2), 1.0);
        QVERIFY(!m_shell->sidebar()->markAnimation()->isRunning());
        // Selected while narrow, the rail that appears at 1200 shows section 1 marked at once and
        // 2 cleared.
        resizeWindow(900);
        m_shell->selectSection(1);
        resizeWindow(1200);
        QCOMPARE(mark(1), 1.0);
        QCOMPARE(mark(2), 0.0);
    }

    // The drawer slides in from the left edge on an ease-out curve while the scrim darkens
    // to 54 %; an entry closes it and the drawer of the rebuilt shell slides on out.
    // The incoming section runs its own ease-out-cubic under the transition's ease-out-cubic:
    // a quarter into the 360 ms it is already at about 0.9 of its fade (one curve gives 0.7).
    void theSectionSwitchFollowsItsCurves() {
        signIn();
        makeShell(1200);
        f->settle();
        m_shell->selectSection(1);
        // Six frames of 16 ms: the animation ticks on frames.
        const double t = 96.0 / MainShell::kSwitchMs;
        f->clock.advance(std::chrono::milliseconds(96));
        QWidget* page = m_shell->body()->page();
        QVERIFY(page);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
        QVERIFY(effect);
        const QEasingCurve easeOutCubic = curves::easeOutCubic();
        const double expected = easeOutCubic.valueForProgress(easeOutCubic.valueForProgress(t));
        QVERIFY2(std::abs(effect->opacity() - expected) < 0.01,
                 qPrintable(QString::number(effect->opacity())));
        f->settle();
        // Once the switch settles, the opacity effect is removed from the page.
        QVERIFY(!page->graphicsEffect());
    }

    void theDrawerSlidesInAndOut() {
        signIn();
        makeShell(900);
        ShellDrawer* drawer = m_shell->drawer();
        QTest::mouseClick(m_shell->topBar()->menuButton(), Qt::LeftButton);
        QVERIFY(drawer->isOpen());
        // Before any time passes the panel sits a full panel width off screen and the scrim is
        // transparent.
        QCOMPARE(drawer->panelLeft(), -ShellDrawer::kPanelWidth);
        QCOMPARE(drawer->scrimAlpha(), 0);
        f->clock.advance(std::chrono::milliseconds(112));
        const double t = 112.0 / ShellDrawer::kSlideMs;
        // position advances linearly with time, while the panel's left edge follows the ease-out
        // curve and so runs ahead of a linear slide.
        QCOMPARE(drawer->position(), t);
        QCOMPARE(drawer->panel()->x(), drawer->panelLeft());
        // Ahead of a linear slide, not yet in.
        QVERIFY(drawer->panelLeft() > -(1 - t) * ShellDrawer::kPanelWidth);
        QVERIFY(drawer->panelLeft() < 0);
        // The scrim alpha is 138 × position, rounded; 138 of 255 is the 54 % the full scrim
        // reaches.
        QCOMPARE(drawer->scrimAlpha(), int(std::lround(138 * t)));
        f->clock.advance(std::chrono::milliseconds(ShellDrawer::kSlideMs));
        QCOMPARE(drawer->panel()->x(), 0);
        QCOMPARE(drawer->scrimAlpha(), 138);

        // The entry selects at once; the drawer slides out over the rebuilt shell.
        QTest::mouseClick(drawer->entries().at(2), Qt::LeftButton);
        QCOMPARE(m_shell->selectedIndex(), 2);
        ShellDrawer* rebuilt = m_shell->drawer();
        // Selecting an entry rebuilds the shell, so the drawer is a new object that starts fully
        // open and in the closing state.
        QVERIFY(rebuilt != drawer);
        QVERIFY(rebuilt->isClosing() && !rebuilt->isOpen());
        QCOMPARE(rebuilt->position(), 1.0);
        QCoreApplication::processEvents();
        f->clock.advance(std::chrono::milliseconds(112));
        QVERIFY(rebuilt->isVisible());
        // Closing runs the same duration backwards: after 112 ms the position is 1 - t.
        QCOMPARE(rebuilt->position(), 1 - t);
        QVERIFY(rebuilt->panel()->x() < 0 && rebuilt->panel()->x() > -ShellDrawer::kPanelWidth);
        f->clock.advance(std::chrono::milliseconds(ShellDrawer::kSlideMs));
        // At the end of the slide-out the drawer hides and leaves its closing state.
        QVERIFY(rebuilt->isHidden());
        QVERIFY(!rebuilt->isClosing());

        // A tap on the scrim slides it out too; open again while on the way out, it turns back.
        QTest::mouseClick(m_shell->topBar()->menuButton(), Qt::LeftButton);
        f->settle();
        // A point five pixels from the drawer's right edge lies on the scrim, beside the panel.
        QTest::mouseClick(rebuilt, Qt::LeftButton, {}, QPoint(rebuilt->width() - 5, 40));
        QVERIFY(rebuilt->isClosing());
        f->clock.advance(std::chrono::milliseconds(112));
        m_shell->topBar()->fields().onMenu(); // the scrim covers the bar's button
        // Reopened mid-slide-out, it turns back to open instead of finishing the close.
        QVERIFY(rebuilt->isOpen());
        f->settle();
        QCOMPARE(rebuilt->panel()->x(), 0);
        QVERIFY(!rebuilt->isHidden());
    }

    void signedOutShowsOnlyTheLandingPage() {
        signIn();
        makeShell();
        m_shell->selectSection(2);
        setCurrentAccessToken(std::nullopt);
        m_shell->refreshAfterSignIn();
        QVERIFY(m_shell->homePage());
        // Signed out, only the landing page remains: no rail, bar or drawer.
        QVERIFY(!m_shell->sidebar() && !m_shell->topBar() && !m_shell->drawer());
        // The selected index stays at 2 even though no section is shown.
        QCOMPARE(m_shell->selectedIndex(), 2);
        QVERIFY(m_shell->homePage()->promptCard());
        f->screenshot(m_shell, QStringLiteral("shell-signed-out"));
    }

    void theGuardOpensSignInAndKeepsTheIndex() {
        makeShell();
        m_shell->selectSection(3);
        // Without a token, selecting a guarded section pushes the sign-in page instead.
        QTRY_VERIFY(topPage<LoginPage>());
        // The guard leaves the selection at 0 and the landing page in place.
        QCOMPARE(m_shell->selectedIndex(), 0);
        QVERIFY(m_shell->homePage());
    }

    void signOut() {
        signIn();
        PreferencesStore& prefs = obtainPreferences();
        // A real login through the store, so the fixture's users count its auth requests and the
        // preferences hold its keys.
        test::runTask(f->store().login("ayse@example.com", "sifre123"));
        prefs.setString(QLatin1StringView(prefkeys::profilePhotoPath), "/tmp/x.png");
        makeShell();
        m_shell->selectSection(1);
        // The dashboard loads this account's figures; they must not outlive its sign-out.
        const auto dashboard = ServiceLocator::instance().get<DashboardStore>();
        QTRY_VERIFY(!dashboard->sessionHistory().isEmpty());
        // Baseline: the sign-out below must not add any auth requests to this count.
        const int requests = f->users().totalAuthRequests();

        // Opens the sign-out dialog and answers it by the named button, or with null by tapping
        // the barrier behind it (the dialog's parent, named "dismiss").
        auto answerDialog = [this](const char* button) {
            startTask([this]() -> QCoro::Task<> { co_await m_shell->confirmLogout(); });
            QTRY_COMPARE(f->navigator->modalCount(), 1);
            f->settle();
            QWidget* dialog = f->navigator->topModal()->widget();
            QCOMPARE(dialog->parentWidget()->accessibleName(), QStringLiteral("dismiss"));
            if (button) {
                auto* target = dialog->findChild<QPushButton*>(QLatin1StringView(button));
                QVERIFY(target);
                QTest::mouseClick(target, Qt::LeftButton);
            } else {
                QTest::mouseClick(dialog->parentWidget(), Qt::LeftButton, {}, QPoint(3, 3));
            }
            QTRY_COMPARE(f->navigator->modalCount(), 0);
            QCoreApplication::processEvents();
        };
        // Cancel and a tap outside must both leave the user signed in on the same section.
        answerDialog("logoutCancel");
        answerDialog(nullptr);
        QVERIFY(isLoggedIn());
        QCOMPARE(m_shell->selectedIndex(), 1);

        startTask([this]() -> QCoro::Task<> { co_await m_shell->confirmLogout(); });
        QTRY_COMPARE(f->navigator->modalCount(), 1);
        f->screenshot(m_shell, QStringLiteral("shell-signout-dialog"));
        auto* confirm = f->navigator->topModal()->widget()->findChild<QPushButton*>(
            QStringLiteral("logoutConfirm"));
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_VERIFY(!isLoggedIn());
        QVERIFY(m_shell->homePage());
        QVERIFY(!m_shell->sidebar());
        QCOMPARE(m_shell->selectedIndex(), 0);
        // Signing out clears the dashboard's figures and the token, name and photo preferences.
        QVERIFY(dashboard->sessionHistory().isEmpty());
        for (const char* key :
             {prefkeys::accessToken, prefkeys::fullName, prefkeys::profilePhotoPath}) {
            QVERIFY(!prefs.contains(QLatin1StringView(key)));
        }
        QCOMPARE(f->users().totalAuthRequests(), requests);

        // A later sign-in through the prompt card shows the remote section.
        QTest::mouseClick(m_shell->homePage()->promptCard()->signInButton(), Qt::LeftButton);
        QTRY_VERIFY(topPage<LoginPage>());
        auto* login = topPage<LoginPage>();
        login->emailField()->setText("ayse@example.com");
        login->passwordField()->setText("sifre123");
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        QTRY_VERIFY(isLoggedIn());
        QTRY_COMPARE(f->navigator->currentPage(), m_shell);
        QTRY_VERIFY(m_shell->sidebar());
        QCOMPARE(m_shell->selectedIndex(), 0);
        // Only the sign-in through the prompt card ran the version check; the earlier store login
        // did not.
        QCOMPARE(m_versionChecks, 1);
    }

    // The prompt card outlives its landing page: the sign-in still reaches the shell.
    void aSignInAfterTheLandingPageWentStillRefreshesTheShell() {
        makeShell();
        QTest::mouseClick(m_shell->homePage()->promptCard()->signInButton(), Qt::LeftButton);
        QTRY_VERIFY(topPage<LoginPage>());
        auto* login = topPage<LoginPage>();
        // The landing page is deleted while the sign-in page is open; the sign-in must still
        // refresh the shell, which builds a new landing page.
        delete m_shell->homePage();
        login->emailField()->setText("ayse@example.com");
        login->passwordField()->setText("sifre123");
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        QTRY_COMPARE(m_versionChecks, 1);
        QVERIFY(m_shell->sidebar());
        QVERIFY(m_shell->homePage());
    }

    void theLogoOpensSignInWhileSignedIn() {
        signIn();
        makeShell();
        QTest::mouseClick(m_shell->sidebar()->logoButton(), Qt::LeftButton);
        // The logo pushes the sign-in page even though a token is already set.
        QTRY_VERIFY(topPage<LoginPage>());
        auto* login = topPage<LoginPage>();
        QTest::keyClicks(login->emailField(), "ayse@example.com");
        QTest::keyClicks(login->passwordField(), "sifre123");
        // Return in the password field submits the form without the button.
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        QTRY_COMPARE(m_versionChecks, 1);
        QCOMPARE(f->navigator->currentPage(), m_shell);
        // The full name comes from the account just signed in to.
        QCOMPARE(f->store().fullName(), QStringLiteral("Ayse Yilmaz"));
    }

    void aLanguageSwitchRelabels() {
        signIn();
        makeShell();
        // Settings are fetched before the language is set.
        test::runTask(LocalizationService::instance().fetchLocalizationSettings());
        test::runTask(LocalizationService::instance().setLanguage(QStringLiteral("en")));
        // The LanguageChange event is delivered by hand, so the relabelling does not depend on a
        // translator being installed.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(m_shell, &change);
        QTRY_COMPARE(m_shell->sidebar()->items().at(3)->toolTip(), QStringLiteral("Settings"));
        m_shell->selectSection(3);
        QCOMPARE(m_shell->topBar()->helpButton()->toolTip(), QStringLiteral("Help"));
        QCOMPARE(m_shell->topBar()->userMenu()->entriesMenu()->actions().last()->text(),
                 QStringLiteral("Sign out"));
    }

    void userMenu() {
        signIn();
        makeShell(1200);
        m_shell->selectSection(1);
        UserMenu* menu = m_shell->topBar()->userMenu();
        QCOMPARE(menu->displayName(), QStringLiteral("Kivo User"));
        QCOMPARE(menu->initial(), QStringLiteral("T"));
        QCOMPARE(UserMenu::userMenuItems(),
                 QStringList({"profile", "upload-photo", "feedback", "logout"}));

        // A missing photo file: the plain circle; an upload replaces it at once.
        QTemporaryDir dir;
        // A path to a file that does not exist leaves the plain circle.
        f->picker.answer = dir.filePath(QStringLiteral("missing.png"));
        test::runTask(menu->onUserMenuSelected(QStringLiteral("upload-photo")));
        QVERIFY(!menu->showsPhoto());
        f->picker.answer = writeImage(dir, QStringLiteral("me.png"), Qt::darkCyan);
        // A real image is shown as soon as the upload returns.
        test::runTask(menu->onUserMenuSelected(QStringLiteral("upload-photo")));
        QVERIFY(menu->showsPhoto());
        f->screenshot(m_shell, QStringLiteral("shell-wide-dashboard"));

        // A name is shown as written, markup included.
        test::runTask(f->store().login("ayse@example.com", "sifre123"));
        QCOMPARE(menu->initial(), QStringLiteral("A"));
        f->users().addUser("x@example.com", "<b>Zeynep</b>", "sifre789", true);
        test::runTask(f->store().login("x@example.com", "sifre789"));
        QCOMPARE(menu->nameLabel()->textFormat(), Qt::PlainText);
        QVERIFY(menu->nameLabel()->text().startsWith(QStringLiteral("<b>Zey")));
        // The initial is the first character of the name as stored, markup included.
        QCOMPARE(menu->initial(), QStringLiteral("<"));

        // The current section's help.
        m_shell->selectSection(2);
        QTest::mouseClick(m_shell->topBar()->helpButton(), Qt::LeftButton);
        QTRY_COMPARE(f->navigator->modalCount(), 1);
        f->screenshot(m_shell, QStringLiteral("shell-help-dialog"));
        auto* title = f->navigator->topModal()->widget()->findChild<QLabel*>("helpTitle");
        QCOMPARE(title->text(), QStringLiteral("Cihazlar yardımı"));
        QTest::mouseClick(f->navigator->topModal()->widget()->findChild<QPushButton*>("helpOk"),
                          Qt::LeftButton);
        QTRY_COMPARE(f->navigator->modalCount(), 0);

        // Profile goes through the seam as a pushed page with a way back.
        startTask([menu]() -> QCoro::Task<> {
            co_await menu->onUserMenuSelected(QStringLiteral("profile"));
        });
        QTRY_VERIFY(topPage<ProfilePage>());
        QTest::mouseClick(topPage<ProfilePage>()->findChild<QToolButton*>("backArrow"),
                          Qt::LeftButton);
        QTRY_COMPARE(f->navigator->currentPage(), m_shell);
    }

    void avatarInitialsAndPhotos() {
        // A character outside the BMP is kept whole, both halves of its surrogate pair; "ümit"
        // gives an upper-case "Ü", and an empty name gives "T".
        QCOMPARE(avatarInitial(QStringLiteral("\U0001D49Cli")), QStringLiteral("\U0001D49C"));
        QCOMPARE(avatarInitial(QStringLiteral("ümit")), QStringLiteral("Ü"));
        QCOMPARE(avatarInitial(QString()), QStringLiteral("T"));
        QTemporaryDir dir;
        QFile text(dir.filePath("notes.png"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not an image");
        text.close();
        // A .png file holding text and a missing file both load as a null image.
        QVERIFY(loadAvatarImage(text.fileName(), 34, 1).isNull());
        QVERIFY(loadAvatarImage(dir.filePath("none.png"), 34, 1).isNull());
        const QImage photo = loadAvatarImage(writeImage(dir, "ok.png", Qt::red), 34, 2);
        QVERIFY(!photo.isNull());
        // A 34-unit avatar at device ratio 2 is at most 68 × 68 pixels.
        QVERIFY(photo.width() <= 68 && photo.height() <= 68);
    }

    // The cards go side by side from a content width of 640; 639 stacks them.
    void landingPageArrangements_data() {
        QTest::addColumn<int>("contentWidth");
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("639") << 639 << false;
        QTest::newRow("640") << 640 << true;
    }
    void landingPageArrangements() {
        QFETCH(int, contentWidth);
        QFETCH(bool, sideBySide);
        // Adding the padding on both sides makes the content width exactly the tested value.
        makeShell(contentWidth + 2 * HomePage::kPadding);
        HomePage* home = m_shell->homePage();
        QVERIFY(home);
        f->settle();
        QCOMPARE(home->isSideBySide(), sideBySide);
        // Nothing scrolls sideways, also beside a vertical scroll bar.
        const QWidget* area = home->content()->parentWidget();
        // The scroll area is no wider than its viewport, so no horizontal scroll bar appears.
        QVERIFY(area->width() <= area->parentWidget()->width());
        const QRect host = home->hostCard()->geometry();
        const QRect viewer = home->viewerCard()->geometry();
        // Side by side the two cards share a top edge; stacked they do not.
        QCOMPARE(host.top() == viewer.top(), sideBySide);
        if (!sideBySide) {
            // "remote_between" stands between the two cards.
            QVERIFY(home->betweenSlot()->geometry().top() >= host.bottom());
            QVERIFY(home->betweenSlot()->geometry().bottom() <= viewer.top());
        }
        QVERIFY(home->promptCard());
        f->screenshot(m_shell, QStringLiteral("landing-%1").arg(contentWidth));
        signIn();
        m_shell->refreshAfterSignIn();
        // Once signed in, the landing page drops its prompt card.
        QVERIFY(!m_shell->homePage()->promptCard());
    }

    void landingPageKeepsItsContentAt880Centred() {
        makeShell(1600);
        HomePage* home = m_shell->homePage();
        f->settle();
        // At 1600 the content is capped at kMaxContentWidth.
        QCOMPARE(home->content()->width(), HomePage::kMaxContentWidth);
        const QRect area = home->content()->geometry();
        const int left = area.left();
        // QRect::right() is left + width - 1, hence the extra -1 for the right margin.
        const int right = home->content()->parentWidget()->width() - area.right() - 1;
        QVERIFY(qAbs(left - right) <= 1);
    }

    void cardPressAndReleaseEndsAt102() {
        makeShell();
        HomeActionCard* card = m_shell->homePage()->hostCard();
        // The press opens no page, so the pointer stays on the card for the release.
        m_sessions->refuseHost = true; // the press opens nothing, the pointer stays on the card
        f->settle();
        QList<QRect> texts;
        for (const QLabel* label : card->findChildren<QLabel*>()) {
            texts.append(label->geometry());
        }
        const QRect buttonBox = card->button()->geometry();
        const QRectF ground = card->backgroundRect();
        QTest::mouseMove(card->button());
        // The hover animation starts from the Enter event sent here directly to the card.
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(card, &enter);
        // Half way through the 160 ms the ground has grown part of the way; the texts and
        // the button have not moved or grown.
        f->clock.advance(std::chrono::milliseconds(80));
        QVERIFY(card->scale() > 1.0 && card->scale() < HomeActionCard::kHoverScale);
        QVERIFY(card->backgroundRect().width() > ground.width());
        // The ground grows around a fixed centre.
        QCOMPARE(card->backgroundRect().center(), ground.center());
        f->settle();
        QCOMPARE(card->scale(), HomeActionCard::kHoverScale);
        // The scale applies to the ground only: its width becomes the original width × kHoverScale
        // while the labels and button keep their geometry.
        QCOMPARE(card->backgroundRect().width(), ground.width() * HomeActionCard::kHoverScale);
        QList<QRect> textsNow;
        for (const QLabel* label : card->findChildren<QLabel*>()) {
            textsNow.append(label->geometry());
        }
        QCOMPARE(textsNow, texts);
        QCOMPARE(card->button()->geometry(), buttonBox);
        QTest::mousePress(card->button(), Qt::LeftButton);
        f->settle();
        QCOMPARE(card->scale(), HomeActionCard::kPressedScale);
        QTest::mouseRelease(card->button(), Qt::LeftButton);
        f->settle();
        // The release goes back to the hover scale, not 1, because the pointer is still over the
        // card.
        QCOMPARE(card->scale(), HomeActionCard::kHoverScale);
        // A press on the card's title, away from its button, presses the card too.
        QLabel* title = card->findChildren<QLabel*>().first();
        QTest::mousePress(title, Qt::LeftButton);
        f->settle();
        QCOMPARE(card->scale(), HomeActionCard::kPressedScale);
        QTest::mouseRelease(title, Qt::LeftButton);
        f->settle();
        QCOMPARE(card->scale(), HomeActionCard::kHoverScale);
        // The host page and back: the landing page comes back without a new entrance.
        m_sessions->refuseHost = false;
        QTest::mouseClick(card->button(), Qt::LeftButton);
        QTRY_VERIFY(topPage<StandInPage>());
        QCOMPARE(m_sessions->hostOpened, 1);
        HomePage* home = m_shell->homePage();
        // The entrance animation has already finished before the host page is pushed.
        QCOMPARE(home->entranceAnimation()->value(), 1.0);
        QTest::mouseClick(topPage<StandInPage>()->findChild<QToolButton*>("backArrow"),
                          Qt::LeftButton);
        QTRY_COMPARE(f->navigator->currentPage(), m_shell);
        QCOMPARE(m_shell->homePage(), home);
        // Coming back to the same landing page neither reruns nor resets the entrance.
        QVERIFY(!home->entranceAnimation()->isRunning());
        QCOMPARE(home->entranceAnimation()->value(), 1.0);
    }

    void aViewerCardWithoutAnEngineSaysSo() {
        makeShell();
        QTest::mouseClick(m_shell->homePage()->viewerCard()->button(), Qt::LeftButton);
        // With the viewer refused nothing is pushed; the landing page shows the message instead.
        QCOMPARE(f->navigator->pageCount(), 1);
        QCOMPARE(m_shell->homePage()->messageLabel()->text(), QStringLiteral("Motor yok"));
    }

    // The shell's window with an open popup drawn where it shows: a popup is a window of its
    // own, outside the shell's picture.
    void screenshotWithPopup(QWidget* popup, const QString& name) {
        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        // Without KIVO_SCREENSHOT_DIR set no picture is taken.
        if (dir.isEmpty()) {
            return;
        }
        f->settle();
        QWidget* window = m_shell->window();
        QPixmap picture = window->grab();
        QPainter painter(&picture);
        // The popup's top-left corner in global coordinates is mapped into the window, and the
        // popup's own picture is painted there.
        painter.drawPixmap(window->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
        painter.end();
        QDir().mkpath(dir);
        picture.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // The screens a new user passes through, in the application's own light and dark theme.
    // The account pages keep their dark look in both.
    void screensInBothThemes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screensInBothThemes() {
        QFETCH(bool, dark);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Built in the dark theme, as the root view builds it, then switched as the root
        // view switches it.
        f->useAppTheme(true);
        m_sessions = std::make_shared<FakeSessionPages>();
        ShellHooks hooks;
        hooks.sessionPages = m_sessions;
        f->navigator->resize(1200, 800);
        m_shell = new MainShell(1, true, {}, hooks);
        f->navigator->setRoot(m_shell);
        f->settle();
        f->useAppTheme(dark);
        m_shell->setDark(dark);
        f->settle();
        const QColor page = themeColors(dark ? ThemeMode::Dark : ThemeMode::Light).pageBackground;
        // A pixel near the bottom-left corner must be the page background of the chosen theme.
        QCOMPARE(m_shell->window()->grab().toImage().pixelColor(4, 790), page);
        f->screenshot(m_shell, theme + QStringLiteral("-landing-wide"));
        resizeWindow(600);
        f->screenshot(m_shell, theme + QStringLiteral("-landing-narrow"));
        resizeWindow(1200);

        auto accountPage = [this, &theme](QAbstractButton* button, const char* name) {
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_VERIFY(topPage<AuthFormPage>());
            // A lightness under 128 shows that the account pages keep a dark palette in either
            // theme.
            QVERIFY(topPage<AuthFormPage>()->palette().color(QPalette::Window).lightness() < 128);
            f->screenshot(m_shell, theme + QLatin1String(name));
            Route::of(topPage<AuthFormPage>())->dismiss();
            QTRY_COMPARE(f->navigator->currentPage(), m_shell);
        };
        accountPage(m_shell->homePage()->promptCard()->signInButton(), "-sign-in");
        accountPage(m_shell->homePage()->promptCard()->createButton(), "-registration");

        signIn();
        m_shell->refreshAfterSignIn();
        QVERIFY(m_shell->sidebar());
        f->settle();
        QCOMPARE(m_shell->window()->grab().toImage().pixelColor(
                     m_shell->sidebar()->mapTo(m_shell->window(), QPoint(3, 400))),
                 dark ? QColor(0x0A, 0x0A, 0x0A) : QColor(Qt::white));
        f->screenshot(m_shell, theme + QStringLiteral("-shell-wide-remote"));
        m_shell->selectSection(3);
        f->screenshot(m_shell, theme + QStringLiteral("-shell-wide-settings"));
        // Both menus open over the shell, then the help and sign-out dialogs.
        for (auto [menu, name] :
             {std::pair{m_shell->topBar()->userMenu()->entriesMenu(), "-user-menu-open"},
              std::pair{m_shell->topBar()->notificationsButton()->menu(),
                        "-notifications-menu-open"}}) {
            QVERIFY(menu);
            // Each popup is opened below its parent widget, or below the shell when it has none.
            QWidget* anchor = menu->parentWidget() ? menu->parentWidget() : m_shell;
            menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
            QTRY_VERIFY(menu->isVisible());
            screenshotWithPopup(menu, theme + QLatin1String(name));
            menu->hide();
        }
        QTest::mouseClick(m_shell->topBar()->helpButton(), Qt::LeftButton);
        QTRY_COMPARE(f->navigator->modalCount(), 1);
        f->screenshot(m_shell, theme + QStringLiteral("-help-dialog"));
        Route::of(f->navigator->topModal()->widget())->dismiss();
        QTRY_COMPARE(f->navigator->modalCount(), 0);
        startTask([this]() -> QCoro::Task<> { co_await m_shell->confirmLogout(); });
        QTRY_COMPARE(f->navigator->modalCount(), 1);
        f->screenshot(m_shell, theme + QStringLiteral("-sign-out-dialog"));
        Route::of(f->navigator->topModal()->widget())->dismiss();
        QTRY_COMPARE(f->navigator->modalCount(), 0);
        QVERIFY(isLoggedIn());
        resizeWindow(900);
        // At 900 the shell is narrow; onMenu opens the drawer directly, and after settling its
        // panel is fully in.
        m_shell->topBar()->fields().onMenu();
        f->settle();
        QCOMPARE(m_shell->drawer()->panel()->x(), 0);
        f->screenshot(m_shell, theme + QStringLiteral("-shell-narrow-drawer"));
    }
};

QTEST_MAIN(TestMainShell)
#include "tst_mainshell.moc"
