/*
 * Builds the dashboard page: a header card with device and session counters and two action
 * buttons, a statistics card whose period chips pick how much of the session history the trend
 * chart shows, and a side panel with a ring chart and its own counters. All three cards read the
 * shared DashboardStore and refresh themselves whenever its changed signal fires. DashboardPage
 * puts them in a scroll area, in one column or in two (left 3 parts, right 2), and rebuilds the
 * whole content when the column mode flips or the theme mode changes. Sizes come from
 * applyMetrics, which takes fractions of the screen's width and height with floor minimums. One
 * store load starts at construction and the clock's timer starts later ones.
 */
#include "pages/DashboardPage.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "pages/DashboardCharts.h"
#include "pages/DashboardStore.h"
#include "pages/PageKit.h"
#include "pages/SessionPages.h"
#include "ui/Controls.h"
#include "ui/LineIcons.h"
#include "ui/Navigator.h"
#include "ui/TextLines.h"
#include "ui/Theme.h"
#include "ui/Toast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace kivo {

namespace {

// Status colours for the statistics card's summary: kOnline when more than 0 sessions are active,
// kIdle for 0 or any lower count.
const QColor kOnline(0x22, 0xC5, 0x5E);
const QColor kIdle(0xEF, 0x44, 0x44);
// Used on all four sides of the content layout in both column modes; applyMetrics subtracts it
// twice from the usable width.
constexpr int kPageMargin = 24;

// Rounds to the nearest integer, halves away from zero: px(0.10 * 1366) = px(136.6) = 137, and
// px(2.5) = 3.
int px(double value) {
    return int(std::lround(value));
}

// Returned as a colour name so it can go straight into style sheets; ConnectionStatsCard also
// turns it back into a QColor for its icons.
QString secondaryColor(const QWidget* widget) {
    return isDarkPalette(widget) ? QStringLiteral("#9CA3AF") : QStringLiteral("#6B7280");
}

// Alpha is passed as the 0–255 integer, the same scale as the literal rgba strings on the side
// panel's tile, so an opaque colour ends in ", 255)".
QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The rounded card every dashboard block sits on, in the theme's card and line colours.
void makeCard(QWidget* card, const QString& name) {
    // The object name becomes the ID selector of the rule below, so the card's background and
    // border match only the card itself and do not spread to its child widgets.
    card->setObjectName(name);
    // Without this a plain QWidget subclass does not paint its style-sheet background or border.
    card->setAttribute(Qt::WA_StyledBackground);
    // Read once here: the card keeps these colours until DashboardPage rebuilds all cards on a
    // theme mode change.
    const ThemeColors& theme = ThemeState::instance().target();
    card->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 20px;"
                                       " border: 1px solid %3; }")
                            .arg(name, cssColor(theme.card), cssColor(theme.line)));
}

QLabel* iconLabel(LineIcon icon, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The parent's device pixel ratio is passed so the icon can be drawn for the screen's density,
    // while the label stays fixed at size logical pixels.
    label->setPixmap(lineIcon(icon, color, size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

// The accent tile with the screen-share icon that heads the summary and the side panel.
QWidget* iconTile(QWidget* parent) {
    // A QLabel rather than a bare QWidget so it can show the centred pixmap; callers only need it
    // as a QWidget.
    auto* tile = new QLabel(parent);
    tile->setObjectName(QStringLiteral("iconTile"));
    tile->setFixedSize(44, 44);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(lineIcon(LineIcon::screenShare, Qt::white, 24, parent->devicePixelRatioF()));
    // The gradient runs diagonally from the top-left accent colour to the bottom-right second
    // accent.
    tile->setStyleSheet(QStringLiteral("#iconTile { border-radius: 12px; background: "
                                       "qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, "
                                       "stop:1 %2); }")
                            .arg(colors::accent.name(), colors::accentSecond.name()));
    return tile;
}

// Plain decimal with no digit grouping: 12345 becomes "12345".
QString counterText(qint64 value) {
    return QString::number(value);
}

} // namespace

// --- StatCard ---

StatCard::StatCard(const QString& label, const QString& value, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The card is a tenth of the window wide: on a narrow window the label ends in an ellipsis.
    auto* title = new LineCappedLabel(1, this);
    title->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(secondaryColor(this)));
    title->setFullText(label);
    column->addWidget(title);
    m_value = plainLabel(value, this, QStringLiteral("font-size: 30px; font-weight: 800;"));
    m_value->setObjectName(QStringLiteral("statValue"));
    column->addWidget(m_value);
}

void StatCard::setValue(const QString& value) {
    m_value->setText(value);
}

QString StatCard::value() const {
    return m_value->text();
}

void StatCard::applyMetrics(const DashboardMetrics& m) {
    // A tenth of the screen width, but never narrower than the value label asks for: on a
    // 1280-pixel screen 128 pixels unless the 30-pixel value text needs more.
    setFixedWidth(std::max(px(0.10 * m.w), m_value->sizeHint().width()));
}

// --- DashboardHeader ---

DashboardHeader::DashboardHeader(DashboardStore* store, std::function<void()> onAddDevice,
                                 std::function<void()> openHostPage, QWidget* parent)
    : QWidget(parent), m_store(store) {
    // The card style is set before children are added; its ID rule does not reach them.
    makeCard(this, QStringLiteral("dashboardHeader"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    auto* top = new QHBoxLayout;
    top->addWidget(plainLabel(QStringLiteral("Dashboard"), this,
                              QStringLiteral("font-size: 24px; font-weight: 700;")));
    top->addStretch(1);
    m_newSession =
        new OutlineActionButton(120, QStringLiteral("Yeni Oturum"), std::move(openHostPage), this);
    m_newSession->setObjectName(QStringLiteral("headerNewSession"));
    top->addWidget(m_newSession);
    top->addSpacing(16);
    m_addDevice = new GradientButton(120, QStringLiteral("Cihaz Ekle"), true, std::nullopt,
                                     std::move(onAddDevice), this);
    m_addDevice->setObjectName(QStringLiteral("addDevice"));
    top->addWidget(m_addDevice);
    column->addLayout(top);
    // This stretch pushes the counter row to the bottom of the fixed-height card.
    column->addStretch(1);
    auto* stats = new QHBoxLayout;
    // Both values start empty and are filled by the refresh call at the end of the constructor.
    m_devices = new StatCard(QStringLiteral("Cihazlar"), QString(), this);
    m_sessions = new StatCard(QStringLiteral("Aktif Oturumlar"), QString(), this);
    // Three equal stretches give the two counters equal gaps on both sides and between them.
    stats->addStretch(1);
    stats->addWidget(m_devices);
    stats->addStretch(1);
    stats->addWidget(m_sessions);
    stats->addStretch(1);
    column->addLayout(stats);
    // The header is the connection's context, so the lambda runs only while the header exists; an
    // old header awaiting deletion after a rebuild still refreshes until it is deleted.
    connect(store, &DashboardStore::changed, this, [this] { refresh(); });
    refresh();
}

void DashboardHeader::refresh() {
    m_devices->setValue(counterText(m_store->connectedDevices()));
    m_sessions->setValue(counterText(m_store->activeSessions()));
}

QList<QAbstractButton*> DashboardHeader::actions() const {
    return {m_newSession, m_addDevice};
}

namespace {
// A positive width fixes the card; 0 or less (one-column mode passes 0) lifts both bounds so the
// layout decides.
void setCardWidth(QWidget* card, int width) {
    if (width > 0) {
        card->setFixedWidth(width);
    } else {
        card->setMinimumWidth(0);
        card->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}
} // namespace

void DashboardHeader::applyMetrics(const DashboardMetrics& m, int cardWidth) {
    setCardWidth(this, cardWidth);
    // A quarter of the screen height less a little, at least 150: on 900 rows it is 216, on 600
    // rows px(144) = 144 gives way to 150.
    setFixedHeight(std::max(px(0.24 * m.h), 150));
    // Never narrower than the labels.
    const int buttonWidth = std::max(px(0.08 * m.w), 136);
    // Both buttons get the same width so the header's action pair lines up; on a 1920-pixel screen
    // px(153.6) = 154.
    m_newSession->setFixedWidth(buttonWidth);
    m_addDevice->setFixedWidth(buttonWidth);
    m_devices->applyMetrics(m);
    m_sessions->applyMetrics(m);
}

// --- ConnectionStatsCard ---

ConnectionStatsCard::ConnectionStatsCard(DashboardStore* store, QWidget* parent)
    : QWidget(parent), m_store(store), m_selectedPeriod(kDefaultTrendPeriod) {
    makeCard(this, QStringLiteral("connectionStatsCard"));
    // The secondary grey as a QColor, for the three decorative icons drawn below.
    const QColor secondary(secondaryColor(this));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);

    auto* title = new QHBoxLayout;
    title->addWidget(plainLabel(QStringLiteral("Baglanti Istatistigi"), this,
                                QStringLiteral("font-size: 18px; font-weight: 700;")));
    title->addStretch(1);
    // Decoration only: they do nothing.
    for (LineIcon icon : {LineIcon::document, LineIcon::star, LineIcon::settings}) {
        title->addWidget(iconLabel(icon, secondary, 18, this));
        title->addSpacing(6);
    }
    column->addLayout(title);

    auto* summary = new QHBoxLayout;
    summary->addWidget(iconTile(this));
    summary->addSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(QStringLiteral("Kivo Uzak Oturumlar"), this,
                                QStringLiteral("font-size: 15px; font-weight: 600;")));
    auto* state = new QHBoxLayout;
    state->setSpacing(4);
    m_count = plainLabel(QString(), this, QStringLiteral("font-size: 13px;"));
    m_count->setObjectName(QStringLiteral("activeCount"));
    m_arrow = new QLabel(this);
    m_arrow->setFixedSize(16, 16);
    m_state = plainLabel(QString(), this);
    m_state->setObjectName(QStringLiteral("sessionState"));
    state->addWidget(m_count);
    state->addWidget(m_arrow);
    state->addWidget(m_state);
    state->addStretch(1);
    texts->addLayout(state);
    summary->addLayout(texts);
    summary->addStretch(1);

    m_periodBox = new QWidget(this);
    m_periodBox->setObjectName(QStringLiteral("periodBox"));
    m_periodBox->setAttribute(Qt::WA_StyledBackground);
    m_periodBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_periodBox->setStyleSheet(
        QStringLiteral("#periodBox { border-radius: 14px; background: %1; }")
            .arg(isDarkPalette(this) ? QStringLiteral("#202020") : QStringLiteral("#F3F4F6")));
    auto* chips = new QHBoxLayout(m_periodBox);
    chips->setContentsMargins(6, 0, 6, 0);
    // Each chip's index is captured by value, so a click selects that chip's own period.
    for (int i = 0; i < int(kTrendPeriods.size()); ++i) {
        auto* chip =
            new QPushButton(QString::fromLatin1(kTrendPeriods[size_t(i)].label), m_periodBox);
        chip->setObjectName(QStringLiteral("periodChip"));
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QPushButton::clicked, this, [this, i] { selectPeriod(i); });
        chips->addWidget(chip);
        m_chips.append(chip);
    }
    // The box takes the free room up to its width before the gap does.
    summary->addWidget(m_periodBox, 100);
    column->addLayout(summary);

    m_trend = new SessionTrendChart(this);
    column->addWidget(m_trend);

    connect(store, &DashboardStore::changed, this, [this] { refresh(); });
    // Chips are styled for the default period before refresh draws the first trend with it.
    styleChips();
    refresh();
}

// Out-of-range indices are ignored. A new period changes the trend's key, so showHistory
// cross-fades to a fresh chart instead of animating the old one.
void ConnectionStatsCard::selectPeriod(int index) {
    if (index < 0 || index >= int(kTrendPeriods.size())) {
        return;
    }
    m_selectedPeriod = index;
    styleChips();
    m_trend->showHistory(m_store->sessionHistory(), m_selectedPeriod);
}

// The whole sheet of every chip is replaced on each call: the selected one gets the accent
// gradient and bold white text, the rest are transparent with grey text.
void ConnectionStatsCard::styleChips() {
    const QString dimmed = secondaryColor(this);
    for (int i = 0; i < m_chips.size(); ++i) {
        m_chips[i]->setStyleSheet(
            i == m_selectedPeriod
                ? QStringLiteral("QPushButton { border: none; border-radius: 10px; color: white;"
                                 " font-weight: 700; background: qlineargradient(x1:0, y1:0, "
                                 "x2:1, y2:0, stop:0 %1, stop:1 %2); }")
                      .arg(colors::accent.name(), colors::accentSecond.name())
                : QStringLiteral(
                      "QPushButton { border: none; background: transparent; color: %1; }")
                      .arg(dimmed));
    }
}

// Runs on every store change; a count of 0 shows "0 Aktif", a red downward arrow and "Bos".
void ConnectionStatsCard::refresh() {
    const qint64 active = m_store->activeSessions();
    const bool online = active > 0;
    m_count->setText(counterText(active) + QStringLiteral(" Aktif"));
    const QColor color = online ? kOnline : kIdle;
    m_arrow->setPixmap(lineIcon(online ? LineIcon::arrowUpward : LineIcon::arrowDownward, color, 16,
                                devicePixelRatioF()));
    m_state->setText(online ? QStringLiteral("Online") : QStringLiteral("Bos"));
    m_state->setStyleSheet(
        QStringLiteral("font-size: 13px; font-weight: 600; color: %1;").arg(color.name()));
    // The period stays the same here, so unless the history's point count changes the key is
    // unchanged and the shown chart updates in place.
    m_trend->showHistory(m_store->sessionHistory(), m_selectedPeriod);
}

// Joins the two labels with a space: 3 active sessions give "3 Aktif Online".
QString ConnectionStatsCard::summaryText() const {
    return m_count->text() + QLatin1Char(' ') + m_state->text();
}

// On a 1280x800 screen: chips are 64x64, the box may shrink to 5 * 64 + 12 = 332 and grow to
// max(384, 332) = 384, and it is max(72, 72) = 72 high.
void ConnectionStatsCard::applyMetrics(const DashboardMetrics& m, int cardWidth) {
    setCardWidth(this, cardWidth);
    // 30 % of W at most: in a narrow card the box gives way down to its chips.
    const QSize chip(std::max(px(0.05 * m.w), 44), std::max(px(0.08 * m.h), 36));
    // The 12 covers the chips layout's 6-pixel left and right margins.
    m_periodBox->setMinimumWidth(int(m_chips.size()) * chip.width() + 12);
    m_periodBox->setMaximumWidth(std::max(px(0.30 * m.w), m_periodBox->minimumWidth()));
    // The box is at least 8 pixels taller than a chip, leaving 4 above and 4 below.
    m_periodBox->setFixedHeight(std::max(px(0.09 * m.h), chip.height() + 8));
    for (QPushButton* button : m_chips) {
        button->setFixedSize(chip);
    }
}

// --- DashboardSidePanel ---

DashboardSidePanel::DashboardSidePanel(DashboardStore* store, std::function<void()> openViewerPage,
                                       std::function<void()> openHostPage, QWidget* parent)
    : QWidget(parent), m_store(store) {
    makeCard(this, QStringLiteral("dashboardSidePanel"));
    const QString secondary = secondaryColor(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(14);
    // Centres every item in the panel's column horizontally.
    column->setAlignment(Qt::AlignHCenter);

    auto* heading = new QHBoxLayout;
    heading->addStretch(1);
    heading->addWidget(iconTile(this));
    heading->addSpacing(10);
    auto* headingTexts = new QVBoxLayout;
    headingTexts->setSpacing(0);
    headingTexts->addWidget(plainLabel(QStringLiteral("Kivo Uzak Baglanti"), this,
                                       QStringLiteral("font-size: 16px; font-weight: 700;")));
    headingTexts->addWidget(
        plainLabel(QStringLiteral("Oturumlar"), this,
                   QStringLiteral("font-size: 13px; color: %1;").arg(secondary)));
    heading->addLayout(headingTexts);
    heading->addStretch(1);
    column->addLayout(heading);

    m_tile = new QWidget(this);
    m_tile->setObjectName(QStringLiteral("frostedTile"));
    m_tile->setAttribute(Qt::WA_StyledBackground);
    // The tile's fill and border are translucent white on a dark palette and translucent black on
    // a light one, so it tints whatever the card shows beneath.
    m_tile->setStyleSheet(QStringLiteral("#frostedTile { border-radius: 16px; background: %1;"
                                         " border: 1px solid %2; }")
                              .arg(isDarkPalette(this) ? QStringLiteral("rgba(255,255,255,18)")
                                                       : QStringLiteral("rgba(0,0,0,10)"),
                                   isDarkPalette(this) ? QStringLiteral("rgba(255,255,255,30)")
                                                       : QStringLiteral("rgba(0,0,0,20)")));
    auto* tileColumn = new QVBoxLayout(m_tile);
    tileColumn->setContentsMargins(12, 10, 12, 10);
    tileColumn->setSpacing(2);
    QLabel* tileTitle = plainLabel(QStringLiteral("Aktif Oturumlar"), m_tile,
                                   QStringLiteral("font-size: 13px; color: %1;").arg(secondary));
    tileTitle->setAlignment(Qt::AlignCenter);
    tileColumn->addWidget(tileTitle);
    m_tileSessions =
        plainLabel(QString(), m_tile, QStringLiteral("font-size: 26px; font-weight: 800;"));
    m_tileSessions->setAlignment(Qt::AlignCenter);
    tileColumn->addWidget(m_tileSessions);
    column->addWidget(m_tile, 0, Qt::AlignHCenter);

    // The ring and, over its hole, a widget with the device count and the legend.
    m_ringStack = new QWidget(this);
    // The ring and the centre widget are not in a layout: applyMetrics places both inside
    // m_ringStack by geometry.
    m_pie = new SessionPieChart(store->connectedDevices(), store->activeSessions(), m_ringStack);
    m_ringCentre = new QWidget(m_ringStack);
    m_ringCentre->setObjectName(QStringLiteral("ringCentre"));
    // Pointer events over the hole pass through to the ring chart beneath, so hovering a section
    // still reaches the chart.
    m_ringCentre->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* centre = new QVBoxLayout(m_ringCentre);
    centre->setAlignment(Qt::AlignCenter);
    centre->setSpacing(2);
    QLabel* centreTitle = plainLabel(QStringLiteral("Cihazlar"), m_ringCentre,
                                     QStringLiteral("font-size: 12px; color: %1;").arg(secondary));
    centreTitle->setAlignment(Qt::AlignCenter);
    centre->addWidget(centreTitle);
    m_ringDevices =
        plainLabel(QString(), m_ringCentre, QStringLiteral("font-size: 28px; font-weight: 800;"));
    m_ringDevices->setObjectName(QStringLiteral("ringDevices"));
    m_ringDevices->setAlignment(Qt::AlignCenter);
    centre->addWidget(m_ringDevices);
    auto* legend = new QHBoxLayout;
    legend->setSpacing(5);
    legend->addStretch(1);
    auto* dot = new QWidget(m_ringCentre);
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                           .arg(dashboardcolors::activeSessions.name()));
    legend->addWidget(dot);
    legend->addWidget(plainLabel(QStringLiteral("Aktif oturum"), m_ringCentre,
                                 QStringLiteral("font-size: 11px; color: %1;").arg(secondary)));
    legend->addStretch(1);
    centre->addLayout(legend);
    // The stack's size is fixed later in applyMetrics; until then it has no set size.
    column->addWidget(m_ringStack, 0, Qt::AlignHCenter);

    m_statRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_statRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(plainLabel(QStringLiteral("Oturumlar"), m_statRow,
                              QStringLiteral("font-size: 13px; color: %1;").arg(secondary)));
    row->addStretch(1);
    m_rowSessions =
        plainLabel(QString(), m_statRow,
                   QStringLiteral("font-size: 13px; font-weight: 700; color: %1;").arg(secondary));
    row->addWidget(m_rowSessions);
    column->addWidget(m_statRow, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(0);
    m_openViewer = new OutlineActionButton(200, QStringLiteral("Izleyiciyi Ac"),
                                           std::move(openViewerPage), this);
    m_openViewer->setObjectName(QStringLiteral("openViewer"));
    buttons->addWidget(m_openViewer, 0, Qt::AlignHCenter);
    // An empty spacer whose height applyMetrics sets to 2 % of the screen height, between the two
    // buttons.
    m_buttonGap = new QWidget(this);
    buttons->addWidget(m_buttonGap);
    m_newSession = new GradientButton(200, QStringLiteral("Yeni Oturum"), false, std::nullopt,
                                      std::move(openHostPage), this);
    m_newSession->setObjectName(QStringLiteral("panelNewSession"));
    buttons->addWidget(m_newSession, 0, Qt::AlignHCenter);
    column->addLayout(buttons);
    // The final stretch keeps everything at the top of the panel when it is taller than its
    // content.
    column->addStretch(1);

    connect(store, &DashboardStore::changed, this, [this] { refresh(); });
    refresh();
}

// The session count is shown twice, in the tile and in the row, and the ring gets both counters so
// its sections follow the store.
void DashboardSidePanel::refresh() {
    const QString sessions = counterText(m_store->activeSessions());
    m_tileSessions->setText(sessions);
    m_rowSessions->setText(sessions);
    m_ringDevices->setText(counterText(m_store->connectedDevices()));
    m_pie->setCounters(m_store->connectedDevices(), m_store->activeSessions());
}

QList<QAbstractButton*> DashboardSidePanel::actions() const {
    return {m_openViewer, m_newSession};
}

// Tile, row and both buttons share one width: 15 % of the screen width, at least 180, so 192 on a
// 1280-pixel screen.
void DashboardSidePanel::applyMetrics(const DashboardMetrics& m) {
    const int narrowWidth = std::max(px(0.15 * m.w), 180);
    m_tile->setFixedWidth(narrowWidth);
    m_statRow->setFixedWidth(narrowWidth);
    m_openViewer->setFixedWidth(narrowWidth);
    m_newSession->setFixedWidth(narrowWidth);
    // The ring needs 2 x (hole + the thickened section) and a little air.
    const QSize centre(px(0.235 * m.w), px(0.235 * m.h));
    const QSize stack(std::max(centre.width(), 240), std::max(centre.height(), 240));
    m_ringStack->setFixedSize(stack);
    // The ring chart fills the whole stack, behind the centre widget.
    m_pie->setGeometry(QRect(QPoint(0, 0), stack));
    m_ringCentre->setGeometry(
        QRect(QPoint((stack.width() - centre.width()) / 2, (stack.height() - centre.height()) / 2),
              centre));
    // Keeps the centre widget above the ring in stacking order, so the count and legend draw over
    // the hole.
    m_ringCentre->raise();
    m_buttonGap->setFixedHeight(px(0.02 * m.h));
}

// --- DashboardPage ---

DashboardPage::DashboardPage(std::shared_ptr<DashboardStore> store,
                             std::function<void()> onAddDevice,
                             std::shared_ptr<SessionPages> sessionPages, Clock& clock,
                             QWidget* parent)
    : QWidget(parent), m_store(std::move(store)), m_onAddDevice(std::move(onAddDevice)),
      m_sessionPages(std::move(sessionPages)), m_refreshTimer(clock.createTimer()),
      m_scroll(new QScrollArea(this)) {
    setObjectName(QStringLiteral("dashboardPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // No horizontal scrolling: the cards are sized to the available width instead.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The shell's background shows through, in whatever theme it is.
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll);
    // The width at construction may not be the final one; the first resizeEvent checks again and
    // rebuilds if the mode differs.
    m_twoColumns = width() >= kTwoColumnsFrom;
    buildDashboardLayout();
    // The cards take their colours when they are made; a theme switch makes them anew.
    connect(&ThemeState::instance(), &ThemeState::modeChanged, this,
            [this] { buildDashboardLayout(); });

    // One load now; the timer's callback starts the later ones.
    startLoad();
    m_refreshTimer->start(std::chrono::seconds(kRefreshSeconds), false, [this] { startLoad(); });
}

DashboardPage::~DashboardPage() {
    // A load under way still completes into the store, which outlives the page.
    m_refreshTimer->stop();
}

bool DashboardPage::isRefreshing() const {
    // Reports whether the refresh timer runs, not whether a load is under way.
    return m_refreshTimer->isActive();
}

void DashboardPage::startLoad() {
    // The store is captured as a shared_ptr copy rather than reached through this.
    startTask([store = m_store]() -> QCoro::Task<> { co_await store->loadStats(); });
}

void DashboardPage::buildDashboardLayout() {
    // Counts every build, the first one and each rebuild on a theme or column change.
    ++m_builds;
    // Made without a parent; the scroll area takes ownership in setWidget below.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("dashboardContent"));
    content->setAutoFillBackground(false);
    // The button callbacks go through a QPointer, so a click after the page is gone does nothing.
    const QPointer<DashboardPage> self(this);
    auto openHost = [self] {
        if (self) {
            self->openSessionPage(true);
        }
    };
    auto openViewer = [self] {
        if (self) {
            self->openSessionPage(false);
        }
    };
    // m_onAddDevice is copied, not moved, because every rebuild needs it again.
    m_header = new DashboardHeader(m_store.get(), m_onAddDevice, openHost, content);
    m_stats = new ConnectionStatsCard(m_store.get(), content);
    m_side = new DashboardSidePanel(m_store.get(), openViewer, openHost, content);
    if (m_twoColumns) {
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
        row->setSpacing(0);
        auto* left = new QVBoxLayout;
        left->setSpacing(20);
        left->addWidget(m_header, 0, Qt::AlignHCenter);
        left->addWidget(m_stats, 0, Qt::AlignHCenter);
        left->addStretch(1);
        // The left column and the side panel share the row 3 to 2.
        row->addLayout(left, 3);
        // The gap between the columns is 1.8 % of the screen width; applyMetrics subtracts the
        // same amount.
        row->addSpacing(px(0.018 * screenWidthOf(this)));
        row->addWidget(m_side, 2);
        row->setAlignment(Qt::AlignTop);
    } else {
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
        column->setSpacing(20);
        column->addWidget(m_header);
        column->addWidget(m_stats);
        column->addWidget(m_side);
        column->addStretch(1);
    }
    // The previous content, if any, is taken out of the scroll area before the new one is set.
    if (QWidget* old = m_scroll->takeWidget()) {
        // The crossing may come while a handler inside the old cards still runs.
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(content);
    m_content = content;
    // The new cards get their sizes at once rather than waiting for the next resize.
    applyMetrics();
}

void DashboardPage::applyMetrics() {
    // Sizes follow the screen the page is on, not the window.
    const DashboardMetrics m{screenWidthOf(this), screenHeightOf(this)};
    // 0 tells the cards to follow the one-column layout's width.
    int cardWidth = 0;
    if (m_twoColumns) {
        // 65 % of W, but no wider than the left column's 3 of 5 parts.
        // Room for the scroll bar whether it shows or not, so the cards never clip.
        const int body = m_scroll->width() - m_scroll->verticalScrollBar()->sizeHint().width();
        const double free = body - 2 * kPageMargin - px(0.018 * m.w);
        // Example: scroll area 1400 wide, scroll bar hint 12, screen 1920: body 1388, free 1388 -
        // 48 - 35 = 1305, width min(1248, 783) = 783.
        cardWidth = px(std::min(0.65 * m.w, 0.6 * free));
    }
    m_header->applyMetrics(m, cardWidth);
    m_stats->applyMetrics(m, cardWidth);
    m_side->applyMetrics(m);
}

// Crossing kTwoColumnsFrom in either direction rebuilds the content; any other resize only
// recomputes sizes.
void DashboardPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool twoColumns = width() >= kTwoColumnsFrom;
    if (twoColumns != m_twoColumns) {
        m_twoColumns = twoColumns;
        buildDashboardLayout();
    } else {
        applyMetrics();
    }
}

void DashboardPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Sizes are recomputed each time the page is shown, from the screen and scroll area width at
    // that moment.
    applyMetrics();
}

// Without a navigator or session pages nothing happens. An error shows a toast, and a returned
// page is still pushed, so both can happen on one call.
void DashboardPage::openSessionPage(bool host) {
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !m_sessionPages) {
        return;
    }
    const SessionPages::Opening opening =
        host ? m_sessionPages->hostPage() : m_sessionPages->viewerPage();
    if (!opening.error.isEmpty()) {
        showToast(this, opening.error, ToastType::error);
    }
    if (opening.page) {
        navigator->push(opening.page);
    }
}

} // namespace kivo
