/*
 * Builds the device look-up page: a centred card with a code field, a connect button, a spinner, a
 * message line and a device box. Every edit goes to the store, the button runs the store's look-up
 * as a detached task, and the store's changed signal and theme switches both re-run showResult,
 * which picks from the store's state which of spinner, message or device box is visible. Behind
 * the card, paintEvent fills a gradient and two translucent sine bands drawn by WavePainter, whose
 * phase follows a four-second ClockAnimation restarted each time it finishes.
 */
#include "pages/DevicesPage.h"

#include "core/Async.h"
#include "pages/DeviceLookupStore.h"
#include "pages/PageKit.h"
#include "ui/ClockAnimation.h"
#include "ui/Controls.h"
#include "ui/LineIcons.h"
#include "ui/Theme.h"
#include "ui/UpdateDialogViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace kivo {

void WavePainter::paintWaves(QPainter& painter, double w, double h) const {
    // base is the band's mean height as a fraction of h, amplitude its swing in pixels; the angle
    // runs from shift to k + shift across the width, so k 6.2 gives almost one full sine cycle.
    auto band = [&](QColor color, double opacity, double base, double amplitude, double k,
                    double shift) {
        QPainterPath path;
        path.moveTo(0, base * h);
        // One point per pixel column: with w 800 the path has 801 points after the start.
        for (int x = 0; x <= int(w); ++x) {
            path.lineTo(x, base * h + amplitude * std::sin(k * x / w + shift));
        }
        // Closing down to the bottom corners makes the fill cover everything below the wave line.
        path.lineTo(w, h);
        path.lineTo(0, h);
        path.closeSubpath();
        color.setAlphaF(opacity);
        painter.fillPath(path, color);
    };
    // The two bands use opposite shifts, so as the phase grows they move in opposite directions.
    band(QColor(0x4C, 0xC9, 0xF0), 0.18, 0.72, 24, 6.2, 6.2 * phase);
    band(QColor(0x43, 0x61, 0xEE), 0.16, 0.78, 18, 5.2, -6.2 * phase);
}

DevicesPage::DevicesPage(std::shared_ptr<DeviceLookupStore> store, QWidget* parent)
    : QWidget(parent), m_store(std::move(store)),
      m_waves(new ClockAnimation(pagesClock(), std::chrono::seconds(4), this)) {
    setObjectName(QStringLiteral("devicesPage"));
    auto* outer = new QVBoxLayout(this);
    auto* card = new FillingColumn(this);
    m_card = card;
    card->setObjectName(QStringLiteral("deviceCard"));
    card->setMaximumWidth(kMaxCardWidth);
    card->setAttribute(Qt::WA_StyledBackground);
    // Re-run on every theme switch: a dark palette gets a fixed near-black card, otherwise the
    // theme's surface colour.
    onThemeSwitch(card, [this, card] {
        card->setStyleSheet(QStringLiteral("#deviceCard { background: %1; border-radius: 25px; }")
                                .arg(isDarkPalette(this)
                                         ? QStringLiteral("#111111")
                                         : ThemeState::instance().target().surface.name()));
    });
    outer->addWidget(card, 0, Qt::AlignCenter);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(12);
    column->addWidget(plainLabel(QStringLiteral("Kivo Uzak Baglanti"), card,
                                 QStringLiteral("font-size: 28px; font-weight: 700;")));
    column->addWidget(
        plainLabel(QStringLiteral("Guvenli oturum baslatmak icin cihaz kodunu girin."), card));
    column->addWidget(
        plainLabel(QStringLiteral("Cihaz Kodu"), card, QStringLiteral("font-size: 12px;")));
    m_code = new QLineEdit(card);
    m_code->setPlaceholderText(QStringLiteral("Orn: 1 234 567"));
    m_code->setStyleSheet(QStringLiteral("QLineEdit { padding: 10px; border-radius: 8px;"
                                         " border: 1px solid #555; }"
                                         " QLineEdit:focus { border: 2px solid #F9443A; }"));
    connect(m_code, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_store->setDeviceCode(text); });
    column->addWidget(m_code);
    column->addWidget(new GradientButton(
        WindowSizedButton::kUnbounded, QStringLiteral("Baglan"), true, std::nullopt,
        [this] {
            // Only a weak pointer is captured, so a press after the store is gone does nothing.
            startTask([store = std::weak_ptr<DeviceLookupStore>(m_store)]() -> QCoro::Task<> {
                if (auto held = store.lock()) {
                    // The store only holds itself weakly across the wait.
                    DeviceLookupStore* raw = held.get();
                    held.reset();
                    co_await raw->lookupDevice();
                }
            });
        },
        card));
    m_spinner = new Spinner(card);
    column->addWidget(m_spinner);
    m_result = plainLabel(QString(), card);
    m_result->setObjectName(QStringLiteral("lookupResult"));
    m_result->setWordWrap(true);
    column->addWidget(m_result);
    m_deviceBox = new QWidget(card);
    m_deviceBox->setObjectName(QStringLiteral("deviceBox"));
    m_deviceBox->setAttribute(Qt::WA_StyledBackground);
    m_deviceBox->setStyleSheet(
        QStringLiteral("#deviceBox { border-radius: 12px; background: rgba(249,68,58,30); }"));
    auto* boxRow = new QHBoxLayout(m_deviceBox);
    boxRow->setContentsMargins(12, 10, 12, 10);
    boxRow->setSpacing(12);
    auto* icon = new QLabel(m_deviceBox);
    icon->setObjectName(QStringLiteral("deviceIcon"));
    icon->setPixmap(
        lineIcon(LineIcon::monitor, colors::accent, 28, m_deviceBox->devicePixelRatioF()));
    boxRow->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_deviceName = plainLabel(QString(), m_deviceBox, QStringLiteral("font-weight: 600;"));
    m_deviceDetail = plainLabel(QString(), m_deviceBox, QStringLiteral("font-size: 12px;"));
    for (QLabel* label : {m_deviceName, m_deviceDetail}) {
        label->setWordWrap(true);
        // An ignored horizontal size policy lets a long device name wrap inside the box instead of
        // widening the card.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(label);
    }
    boxRow->addLayout(texts, 1);
    column->addWidget(m_deviceBox);
    // With the page as context, the connection ends when the page is destroyed, though the shared
    // store may live on.
    connect(m_store.get(), &DeviceLookupStore::changed, this, [this] { showResult(); });
    // The muted line's colour is the theme's: made again when the theme switches.
    onThemeSwitch(m_result, [this] { showResult(); });

    connect(m_waves, &ClockAnimation::ticked, this, [this](double value) {
        const WavePainter next{value};
        // The page repaints only when the new phase tells WavePainter to, not on every tick.
        if (next.shouldRepaintWaves(m_painter)) {
            m_painter = next;
            update();
        }
    });
    // Restarting on each finish makes the wave animation loop for as long as the page lives.
    connect(m_waves, &ClockAnimation::finished, m_waves, &ClockAnimation::restart);
    m_waves->restart();
}

DevicesPage::~DevicesPage() {
    // The animation is stopped before the page's members go, so no tick reaches a half-destroyed
    // page.
    m_waves->stop();
}

double DevicesPage::wavePhase() const {
    return m_painter.phase;
}

void DevicesPage::showResult() {
    const bool loading = m_store->isLoading();
    // Found needs all three: not loading, no error message and a device; a look-up that is loading
    // shows only the spinner.
    const bool found = !loading && !m_store->errorMessage() && m_store->device();
    m_spinner->setVisible(loading);
    m_deviceBox->setVisible(found);
    m_result->setVisible(!loading && !found);
    if (found) {
        const DeviceInfo& device = *m_store->device();
        m_deviceName->setText(device.deviceName);
        m_deviceDetail->setText(
            QStringLiteral("Kod: %1 | Platform: %2").arg(device.deviceCode, device.platform));
    } else if (m_store->errorMessage()) {
        // Errors show in a fixed red whatever the theme.
        m_result->setStyleSheet(QStringLiteral("color: #F44336;"));
        m_result->setText(*m_store->errorMessage());
    } else {
        // The muted colour comes from the current theme, which is why a theme switch re-runs this
        // method.
        m_result->setStyleSheet(QStringLiteral("color: %1;").arg(mutedText(this).name()));
        m_result->setText(QStringLiteral("Henuz bir cihaz secilmedi."));
    }
}

void DevicesPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    // The dark gradient is fixed; the light one ends in a lightened highlight colour, so it
    // follows the palette.
    if (isDarkPalette(this)) {
        gradient.setStops({{0, QColor(0x0B, 0x10, 0x20)},
                           {0.5, QColor(0x16, 0x21, 0x3E)},
                           {1, QColor(0x1F, 0x40, 0x68)}});
    } else {
        gradient.setStops({{0, QColor(0xEF, 0xF4, 0xFF)},
                           {0.5, QColor(0xE7, 0xF0, 0xFF)},
                           {1, palette().color(QPalette::Highlight).lighter(170)}});
    }
    painter.fillRect(rect(), gradient);
    // Only a light palette gets a 20% wash of the theme's card colour over the gradient.
    if (!isDarkPalette(this)) {
        QColor wash = ThemeState::instance().colors().card;
        wash.setAlphaF(0.2);
        painter.fillRect(rect(), wash);
    }
    // Drawn last, the waves lie over the gradient and wash.
    m_painter.paintWaves(painter, width(), height());
}

} // namespace kivo
