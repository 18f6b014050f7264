/*
 * Holds the fixed light and dark colour tables and maps them onto QPalette roles and a menu style
 * sheet. For a theme switch drawn as a fade, themePaletteAt and ThemeState::colors blend the two
 * tables by a darkness fraction from 0 to 1. ThemeState is a process-wide object holding the mode
 * and the darkness, each with its own change signal. onThemeSwitch and themeMenu reapply styling
 * whenever the mode changes.
 */
#include "ui/Theme.h"

#include <QMenu>

#include <algorithm>

namespace kivo {

const ThemeColors& themeColors(ThemeMode mode) {
    // Initialisers are positional, in the order colors() lists the fields: dark flag, primary,
    // secondary, surface, page background, text, line, card, bar background and foreground, menu
    // background and text.
    static const ThemeColors light{
        false,
        QColor(0xF9, 0x44, 0x3A),
        QColor(0xFA, 0x5F, 0x31),
        QColor(Qt::white),
        QColor(0xF4, 0xF7, 0xFB),
        QColor(0x13, 0x16, 0x1D),
        QColor(0xE5, 0xEA, 0xF2),
        QColor(Qt::white),
        QColor(0xF4, 0xF7, 0xFB),
        QColor(0x13, 0x16, 0x1D),
        QColor(Qt::white),
        QColor(0x1A, 0x1F, 0x2B),
    };
    static const ThemeColors dark{
        true,
        QColor(0xF9, 0x44, 0x3A),
        QColor(0xFA, 0x5F, 0x31),
        QColor(0x12, 0x18, 0x27),
        QColor(0x0A, 0x0A, 0x0A),
        QColor(Qt::white),
        QColor(255, 255, 255, 31), // white at 12 %
        QColor(0x12, 0x18, 0x27),
        QColor(0x0A, 0x0A, 0x0A),
        QColor(Qt::white),
        QColor(0x1A, 0x1F, 0x2B),
        QColor(Qt::white),
    };
    // Any mode other than Dark gets the light table. Both tables are function statics, so the
    // reference stays valid.
    return mode == ThemeMode::Dark ? dark : light;
}

QPalette themePalette(ThemeMode mode) {
    const ThemeColors& c = themeColors(mode);
    QPalette p;
    // Alpha 97 of 255 is about 38 %. Only three roles get this Disabled override; every other role
    // is set for all groups alike.
    const QColor disabledText = c.dark ? QColor(255, 255, 255, 97) : QColor(0, 0, 0, 97);
    p.setColor(QPalette::Window, c.pageBackground);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, c.card);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::PlaceholderText,
               c.dark ? QColor(255, 255, 255, 120) : QColor(0x13, 0x16, 0x1D, 120));
    p.setColor(QPalette::Button, c.barBackground);
    p.setColor(QPalette::ButtonText, c.barForeground);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Mid, c.line);
    p.setColor(QPalette::Midlight, c.line);
    p.setColor(QPalette::Light, c.dark ? QColor(0x2A, 0x30, 0x40) : QColor(Qt::white));
    p.setColor(QPalette::Dark, c.dark ? QColor(0x05, 0x05, 0x05) : QColor(0xC8, 0xCE, 0xD8));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, c.secondary);
    p.setColor(QPalette::LinkVisited, c.secondary);
    p.setColor(QPalette::ToolTipBase, c.menuBackground);
    p.setColor(QPalette::ToolTipText, c.menuText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    return p;
}

namespace {

QColor blend(const QColor& a, const QColor& b, double t) {
    // Linear per channel, alpha included: t = 0 gives `a`, t = 1 gives `b`, and red 255 and 26 at
    // t = 0.5 give about 140.
    const auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(float(mix(a.redF(), b.redF())), float(mix(a.greenF(), b.greenF())),
                            float(mix(a.blueF(), b.blueF())), float(mix(a.alphaF(), b.alphaF())));
}

} // namespace

QPalette themePaletteAt(double darkness) {
    // The endpoints return the exact palettes without blending.
    if (darkness >= 1.0) {
        return themePalette(ThemeMode::Dark);
    }
    if (darkness <= 0.0) {
        return themePalette(ThemeMode::Light);
    }
    const QPalette light = themePalette(ThemeMode::Light);
    const QPalette dark = themePalette(ThemeMode::Dark);
    // Starting from the dark copy, every role of every colour group is replaced by its blend.
    QPalette p = dark;
    for (int g = 0; g < QPalette::NColorGroups; ++g) {
        const auto group = QPalette::ColorGroup(g);
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto role = QPalette::ColorRole(r);
            p.setColor(group, role,
                       blend(light.color(group, role), dark.color(group, role), darkness));
        }
    }
    return p;
}

QString menuStyleSheet(ThemeMode mode) {
    const ThemeColors& c = themeColors(mode);
    return QStringLiteral("QMenu { background: %1; color: %2; border-radius: %3px;"
                          " font-size: %4px; padding: 6px; }"
                          "QMenu::item { padding: 6px 16px; border-radius: 8px; }"
                          "QMenu::item:selected { background: %5; }")
        .arg(c.menuBackground.name(), c.menuText.name())
        .arg(kMenuCornerRadius)
        .arg(kMenuTextPixelSize)
        .arg(c.dark ? QStringLiteral("rgba(255,255,255,0.08)")
                    : QStringLiteral("rgba(19,22,29,0.06)"));
}

ThemeState& ThemeState::instance() {
    // Allocated once and never deleted, so it stays valid during static destruction.
    static ThemeState* state = new ThemeState;
    return *state;
}

ThemeColors ThemeState::colors() const {
    const ThemeColors& light = themeColors(ThemeMode::Light);
    const ThemeColors& dark = themeColors(ThemeMode::Dark);
    // At either endpoint a table is returned as is. In between, each colour is blended and the
    // dark flag comes from isDark().
    if (m_darkness >= 1.0) {
        return dark;
    }
    if (m_darkness <= 0.0) {
        return light;
    }
    const double t = m_darkness;
    return ThemeColors{isDark(),
                       blend(light.primary, dark.primary, t),
                       blend(light.secondary, dark.secondary, t),
                       blend(light.surface, dark.surface, t),
                       blend(light.pageBackground, dark.pageBackground, t),
                       blend(light.text, dark.text, t),
                       blend(light.line, dark.line, t),
                       blend(light.card, dark.card, t),
                       blend(light.barBackground, dark.barBackground, t),
                       blend(light.barForeground, dark.barForeground, t),
                       blend(light.menuBackground, dark.menuBackground, t),
                       blend(light.menuText, dark.menuText, t)};
}

QColor ThemeState::pick(const QColor& dark, const QColor& light) const {
    // Dark comes first in the arguments but is the blend's far end: at darkness 0.25 the colour
    // lies a quarter of the way from light to dark.
    return blend(light, dark, m_darkness);
}

void ThemeState::reset(ThemeMode mode) {
    setMode(mode);
    // Sets the darkness straight to its endpoint, so mode and darkness agree without any fade.
    setDarkness(mode == ThemeMode::Dark ? 1.0 : 0.0);
}

void ThemeState::setMode(ThemeMode mode) {
    if (mode == m_mode) {
        return;
    }
    m_mode = mode;
    Q_EMIT modeChanged(mode);
}

void ThemeState::setDarkness(double darkness) {
    // Clamped before the comparison, so 1.3 becomes 1.0 and emits nothing when the darkness is
    // already 1.0.
    darkness = std::clamp(darkness, 0.0, 1.0);
    if (darkness == m_darkness) {
        return;
    }
    m_darkness = darkness;
    Q_EMIT darknessChanged(darkness);
}

void onThemeSwitch(QObject* owner, std::function<void()> apply) {
    // Applied once now, then again on every mode change. The connection ends with `owner`, and
    // darkness changes alone do not trigger it.
    apply();
    QObject::connect(&ThemeState::instance(), &ThemeState::modeChanged, owner,
                     [apply = std::move(apply)] { apply(); });
}

void themeMenu(QMenu* menu) {
    onThemeSwitch(menu,
                  [menu] { menu->setStyleSheet(menuStyleSheet(ThemeState::instance().mode())); });
}

} // namespace kivo
