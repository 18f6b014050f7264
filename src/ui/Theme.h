#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

#include <functional>

class QMenu;
class QWidget;

namespace kivo {

enum class ThemeMode { Light, Dark };

// The colours of one theme. The palette carries them for Qt's own widgets:
//   Window = page background, WindowText = text on it,
//   Base = surface colour, AlternateBase = card colour,
//   Mid = line colour, Button / ButtonText = bars and their foreground,
//   Highlight = primary (accent), Link = secondary (second accent stop).
struct ThemeColors {
    bool dark;
    QColor primary;
    QColor secondary;
    QColor surface;
    QColor pageBackground;
    QColor text;
    QColor line;
    QColor card;
    QColor barBackground;
    QColor barForeground;
    QColor menuBackground;
    QColor menuText;
};

const ThemeColors& themeColors(ThemeMode mode);

// The palette of a theme, built on the toolkit's standard light or dark colours.
QPalette themePalette(ThemeMode mode);
// Part of the way (0 light .. 1 dark) between the two themes' palettes.
QPalette themePaletteAt(double darkness);
// Popup menus: the theme's background, corner radius 12, 13 px text.
QString menuStyleSheet(ThemeMode mode);

inline constexpr int kMenuCornerRadius = 12;
inline constexpr int kMenuTextPixelSize = 13;

// The theme the window shows, the one source every view reads its theme colours from.
// The root view switches it; a switch moves `darkness` from one end to the other over
// the root view's animation. Views that paint read `colors()` or `pick()` when they paint
// and are repainted at every step; views that bake colours (style sheets, pixmaps) make
// them again on `modeChanged`, with the colours of the theme switched to.
class ThemeState : public QObject {
    Q_OBJECT
public:
    static ThemeState& instance();

    // The theme switched to; a switch still animating already counts as that theme.
    ThemeMode mode() const { return m_mode; }
    bool isDark() const { return m_mode == ThemeMode::Dark; }
    // The target theme's colours, for views that bake them.
    const ThemeColors& target() const { return themeColors(m_mode); }
    // Where the picture stands: 0 the light theme, 1 the dark one.
    double darkness() const { return m_darkness; }
    // The colours on screen now: between the two themes while a switch runs.
    ThemeColors colors() const;
    // A view's own colour pair, as far as the picture stands.
    QColor pick(const QColor& dark, const QColor& light) const;

    // At once, with no animation (start-up, tests).
    void reset(ThemeMode mode);
    // The switch starts: views that bake colours make them now.
    void setMode(ThemeMode mode);
    // One step of the switch's animation.
    void setDarkness(double darkness);

Q_SIGNALS:
    void modeChanged(kivo::ThemeMode mode);
    void darknessChanged(double darkness);

private:
    ThemeState() = default;
    ThemeMode m_mode = ThemeMode::Dark;
    double m_darkness = 1.0;
};

// Runs `apply` now and again at every theme switch, while `owner` lives.
void onThemeSwitch(QObject* owner, std::function<void()> apply);
// Gives `menu` the theme's popup-menu look, now and at every switch.
void themeMenu(QMenu* menu);

} // namespace kivo
