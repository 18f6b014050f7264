#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace kivo {

enum class ThemeMode { Light, Dark };

// The colours of one theme. Views tell light from dark by the brightness of their palette
// (QPalette::Window lighter or darker than mid-grey); the further colours travel in these
// roles:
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
// A palette part of the way (0..1) from one to the other, for the animated switch.
QPalette blendPalettes(const QPalette& from, const QPalette& to, double t);
// Popup menus: the themed background, corner radius 12, 13 px text.
QString themeStyleSheet(ThemeMode mode);

inline constexpr int kMenuCornerRadius = 12;
inline constexpr int kMenuTextPixelSize = 13;

} // namespace kivo
