#pragma once

#include "app/SubWindowLaunch.h"
#include "ui/Navigator.h"
#include "ui/Theme.h"

#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

class QVariantAnimation;

namespace kivo {

class Clock;
class CrossFadeSwitcher;
class Timer;
class WindowFrame;

// The application's root view. In the main window: the splash for 3 s, then the main shell
// with a 320 ms cross-fade. In a detached viewer window: the detached viewer page at once,
// without splash. Applies the stored light or dark theme in both.
class RootApp : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSplashMs = 3000;
    static constexpr int kThemeAnimationMs = 280;
    static constexpr int kPageTransitionMs = 220;

    explicit RootApp(std::optional<DetachedWindowLaunch> subWindowLaunch, Clock& clock,
                     QWidget* parent = nullptr);
    ~RootApp() override;

    bool isDetached() const { return m_subWindowLaunch.has_value(); }
    ThemeMode themeMode() const { return m_themeMode; }
    bool splashVisible() const { return m_splashVisible; }
    int shellGeneration() const { return m_shellGeneration; }
    Navigator* navigator() const { return m_navigator; }
    // The main window's frame; null in a detached window.
    WindowFrame* frame() const { return m_frame; }
    NavigatorKey& navigatorKey() { return m_navigatorKey; }
    // The home's current child: the splash, the main shell or the detached viewer page.
    QWidget* home() const;

    // Reads "kivo_theme_mode": exactly "light" is light, anything else (or nothing) dark.
    QCoro::Task<> loadThemeMode();
    // Switches the theme and stores "dark" or "light".
    QCoro::Task<> toggleThemeMode();
    // The language listener: every page reads its texts again.
    void onLanguageChanged();

Q_SIGNALS:
    void themeModeChanged(kivo::ThemeMode mode);
    void homeChanged(QWidget* home);

private:
    void setThemeMode(ThemeMode mode);
    // The palette of where the picture stands, on the root view and the application.
    void applyPalette();
    void rebuildHome();
    QWidget* makeDetachedViewerWindow();
    void endSplash();

    std::optional<DetachedWindowLaunch> m_subWindowLaunch;
    // The detached window's session API (the registry keeps it as well).
    std::shared_ptr<void> m_sessionApi;
    NavigatorKey m_navigatorKey;
    ThemeMode m_themeMode = ThemeMode::Dark;
    bool m_splashVisible = false;
    std::unique_ptr<Timer> m_splashTimer;
    int m_shellGeneration = 0;
    int m_builtShellGeneration = -1;

    Navigator* m_navigator = nullptr;
    WindowFrame* m_frame = nullptr;
    CrossFadeSwitcher* m_home = nullptr;
    QVariantAnimation* m_themeAnimation = nullptr;
    // Where the picture stood when the running switch started (0 light .. 1 dark).
    double m_darknessFrom = 1.0;
};

} // namespace kivo
