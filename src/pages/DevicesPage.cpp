#include "pages/DevicesPage.h"

#include "core/Async.h"
#include "pages/DeviceLookupStore.h"
#include "pages/PageKit.h"
#include "ui/ClockAnimation.h"
#include "ui/Controls.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace kivo {

void WavePainter::paintWaves(QPainter& painter, double w, double h) const {
    auto band = [&](QColor color, double opacity, double base, double amplitude, double k,
                    double shift) {
        QPainterPath path;
        path.moveTo(0, base * h);
        for (int x = 0; x <= int(w); ++x) {
            path.lineTo(x, base * h + amplitude * std::sin(k * x / w + shift));
        }
        path.lineTo(w, h);
        path.lineTo(0, h);
        path.closeSubpath();
        color.setAlphaF(opacity);
        painter.fillPath(path, color);
    };
    band(QColor(0x4C, 0xC9, 0xF0), 0.18, 0.72, 24, 6.2, 6.2 * phase);
    band(QColor(0x43, 0x61, 0xEE), 0.16, 0.78, 18, 5.2, -6.2 * phase);
}

DevicesPage::DevicesPage(std::shared_ptr<DeviceLookupStore> store, QWidget* parent)
    : QWidget(parent), m_store(std::move(store)),
      m_waves(new ClockAnimation(pagesClock(), std::chrono::seconds(4), this)) {
    setObjectName(QStringLiteral("devicesPage"));
    auto* outer = new QVBoxLayout(this);
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("deviceCard"));
    card->setMaximumWidth(560);
    card->setAttribute(Qt::WA_StyledBackground);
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
    m_result = plainLabel(QString(), card);
    m_result->setObjectName(QStringLiteral("lookupResult"));
    m_result->setWordWrap(true);
    column->addWidget(m_result);
    connect(m_store.get(), &DeviceLookupStore::changed, this, [this] { showResult(); });
    showResult();

    connect(m_waves, &ClockAnimation::ticked, this, [this](double value) {
        const WavePainter next{value};
        if (next.shouldRepaintWaves(m_painter)) {
            m_painter = next;
            update();
        }
    });
    connect(m_waves, &ClockAnimation::finished, m_waves, &ClockAnimation::restart);
    m_waves->restart();
}

DevicesPage::~DevicesPage() {
    m_waves->stop();
}

double DevicesPage::wavePhase() const {
    return m_painter.phase;
}

void DevicesPage::showResult() {
    QString style;
    QString text;
    if (m_store->isLoading()) {
        text = QStringLiteral("...");
        style = QStringLiteral("color: #F9443A;");
    } else if (m_store->errorMessage()) {
        text = *m_store->errorMessage();
        style = QStringLiteral("color: #F44336;");
    } else if (!m_store->device()) {
        text = QStringLiteral("Henuz bir cihaz secilmedi.");
        style = QStringLiteral("color: gray;");
    } else {
        const DeviceInfo& device = *m_store->device();
        text = device.deviceName + QLatin1Char('\n') +
               QStringLiteral("Kod: %1 | Platform: %2").arg(device.deviceCode, device.platform);
        style =
            QStringLiteral("border-radius: 12px; padding: 10px; background: rgba(249,68,58,30);");
    }
    m_result->setStyleSheet(style);
    m_result->setText(text);
}

void DevicesPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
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
    m_painter.paintWaves(painter, width(), height());
}

} // namespace kivo
