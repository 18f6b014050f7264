#include "app/RootApp.h"

#include "app/BootstrapErrorApp.h"
#include "app/CubicBezier.h"
#include "app/MultiWindow.h"
#include "app/SessionPages.h"
#include "app/SessionRuntime.h"
#include "app/SplashScreen.h"
#include "app/UpdaterSetup.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/LocalizationService.h"
#include "core/Preferences.h"
#include "core/UpdateService.h"
#include "pages/MainShell.h"
#include "remote/views/DetachedViewerWindow.h"
#include "ui/CrossFadeSwitcher.h"
#include "ui/UpdateCheckHost.h"
#include "ui/WindowFrame.h"

#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kivo {

RootApp::RootApp(std::optional<DetachedWindowLaunch> subWindowLaunch, Clock& clock, QWidget* parent)
    : QWidget(parent), m_subWindowLaunch(std::move(subWindowLaunch)) {
    setObjectName(QStringLiteral("rootApp"));
    setAutoFillBackground(true);
    // The theme reaches Qt's own widgets as palette changes down the tree; a widget with a
    // style sheet would otherwise keep the palette it had when it was polished, and its
    // children with it.
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
    // Dark at creation, until the stored theme has been read.
    ThemeState::instance().reset(m_themeMode);
    applyPalette();
    setWindowTitle(QStringLiteral("Kivo Desktop"));

    m_navigator = new Navigator;
    m_navigatorKey.attach(m_navigator);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The main window's frame (title bar, resize edges, footer) and the updater's host go
    // around the navigator,
    // so dialogs open inside the content and the title bar stays usable above them; a
    // detached window keeps the bare navigator.
    if (isDetached()) {
        m_navigator->setParent(this);
        layout->addWidget(m_navigator);
    } else {
        UpdateService& updater = ensureProcessUpdateService(clock);
        auto* host = new UpdateCheckHost(m_navigatorKey, m_navigator, &updater);
        m_frame = new WindowFrame(
            host, [] { onCheckForUpdatePressed(); }, this);
        layout->addWidget(m_frame);
    }

    m_home = new CrossFadeSwitcher;
    m_navigator->setRoot(m_home);
    // One transition for every page pushed without one of its own.
    m_navigator->setPageTransition([](QWidget* page) { fadeInWidget(page, kPageTransitionMs); });

    m_themeAnimation = new QVariantAnimation(this);
    m_themeAnimation->setDuration(kThemeAnimationMs);
    m_themeAnimation->setStartValue(0.0);
    m_themeAnimation->setEndValue(1.0);
    connect(m_themeAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double target = m_themeMode == ThemeMode::Dark ? 1.0 : 0.0;
        const double t = curves::easeOutCubic.transform(v.toDouble());
        ThemeState::instance().setDarkness(m_darknessFrom + (target - m_darknessFrom) * t);
        applyPalette();
    });

    if (isDetached()) {
        // A detached window keeps the built-in texts and their language.
        setLocale(QLocale(QLocale::Turkish, QLocale::Turkey));
    } else {
        setLocale(QLocale(LocalizationService::instance().currentCode()));
    }

    m_splashVisible = !isDetached();
    if (m_splashVisible) {
        m_splashTimer = clock.createTimer();
        m_splashTimer->start(std::chrono::milliseconds(kSplashMs), true, [this] { endSplash(); });
    }
    rebuildHome();

    startTask([self = QPointer<RootApp>(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->loadThemeMode();
        }
    });

    if (!isDetached()) {
        connect(&LocalizationService::instance(), &LocalizationService::changed, this,
                &RootApp::onLanguageChanged);
        startTask(
            []() -> QCoro::Task<> { co_await LocalizationService::instance().loadLanguage(); });
    }
}

RootApp::~RootApp() {
    // The timer and the language connection end with this object.
    if (m_splashTimer) {
        m_splashTimer->stop();
    }
}

QWidget* RootApp::home() const {
    return m_home ? m_home->child() : nullptr;
}

QCoro::Task<> RootApp::loadThemeMode() {
    QPointer<RootApp> self(this);
    const std::optional<QString> stored = obtainPreferences().getString(prefkeys::themeMode);
    if (!self) {
        co_return;
    }
    setThemeMode(stored == QLatin1String("light") ? ThemeMode::Light : ThemeMode::Dark);
}

QCoro::Task<> RootApp::toggleThemeMode() {
    const ThemeMode next = m_themeMode == ThemeMode::Dark ? ThemeMode::Light : ThemeMode::Dark;
    setThemeMode(next);
    obtainPreferences().setString(prefkeys::themeMode, next == ThemeMode::Dark
                                                           ? QStringLiteral("dark")
                                                           : QStringLiteral("light"));
    co_return;
}

void RootApp::onLanguageChanged() {
    if (!isDetached()) {
        setLocale(QLocale(LocalizationService::instance().currentCode()));
    }
    // Pages read their texts again in changeEvent(LanguageChange).
    QEvent event(QEvent::LanguageChange);
    QCoreApplication::sendEvent(this, &event);
    const auto children = findChildren<QWidget*>();
    for (QWidget* child : children) {
        QEvent childEvent(QEvent::LanguageChange);
        QCoreApplication::sendEvent(child, &childEvent);
    }
}

void RootApp::setThemeMode(ThemeMode mode) {
    if (mode == m_themeMode) {
        return;
    }
    m_themeMode = mode;
    // A switch that interrupts another goes on from where the picture stands.
    m_darknessFrom = ThemeState::instance().darkness();
    // Views that bake their colours make them now, for the theme switched to; the painted
    // ones follow every step of the animation.
    ThemeState::instance().setMode(mode);
    m_themeAnimation->stop();
    m_themeAnimation->start();
    if (auto* shell = qobject_cast<MainShell*>(home())) {
        shell->setDark(mode == ThemeMode::Dark);
    }
    Q_EMIT themeModeChanged(mode);
}

void RootApp::applyPalette() {
    const QPalette palette = themePaletteAt(ThemeState::instance().darkness());
    // The theme reaches the widgets as the application's palette; the root view sets only
    // the page background of its own, over the window's black. A widget whose style sheet
    // gives it colours keeps every role its parents set explicitly as well, and would stop
    // following the theme in all of them.
    QPalette own;
    own.setColor(QPalette::Window, palette.color(QPalette::Window));
    setPalette(own);
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setPalette(palette);
    }
    // Views that paint from the theme, whatever palette they hold, paint this step.
    window()->update();
}

void RootApp::endSplash() {
    m_splashVisible = false;
    ++m_shellGeneration;
    rebuildHome();
}

QWidget* RootApp::makeDetachedViewerWindow() {
    SessionBasics basics = sessionBasics();
    if (!basics.error.isEmpty()) {
        // The window never reports itself shown, so the main window keeps the tab.
        return new BootstrapErrorApp(basics.error);
    }
    m_sessionApi = basics.api;
    ViewerSessionServices services;
    services.api = basics.api.get();
    services.engine = basics.engine;
    services.clock = &Clock::system();
    services.keyboardLayout = &SessionRuntime::instance().keyboardLayout();
    auto* window = new DetachedViewerWindow(m_subWindowLaunch->session, std::move(services),
                                            MultiWindow::instance().windowBridge());
    connect(window, &DetachedViewerWindow::shown, this,
            [] { MultiWindow::instance().reportWindowShown(); });
    return window;
}

void RootApp::rebuildHome() {
    QWidget* next = nullptr;
    if (m_subWindowLaunch) {
        if (home()) {
            return;
        }
        next = makeDetachedViewerWindow();
    } else if (!m_splashVisible) {
        // The shell's key is its generation: built once when the splash ends, then kept.
        if (m_builtShellGeneration == m_shellGeneration) {
            return;
        }
        m_builtShellGeneration = m_shellGeneration;
        ShellHooks hooks;
        hooks.sessionPages = std::make_shared<AppSessionPages>();
        hooks.checkRequiredVersion = [] {
            startTask([]() -> QCoro::Task<> { co_await checkRequiredVersion(); });
        };
        next = new MainShell(
            m_shellGeneration, m_themeMode == ThemeMode::Dark,
            [self = QPointer<RootApp>(this)] {
                if (!self) {
                    return;
                }
                startTask([self]() -> QCoro::Task<> {
                    if (self) {
                        co_await self->toggleThemeMode();
                    }
                });
            },
            std::move(hooks));
    } else {
        if (qobject_cast<SplashScreen*>(home())) {
            return;
        }
        next = new SplashScreen;
    }
    m_home->setChild(next);
    Q_EMIT homeChanged(next);
}

} // namespace kivo
