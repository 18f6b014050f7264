/*
 * Builds the dashboard's session charts on Qt Charts: a two-section ring of active against idle
 * devices, and a smoothed trend line over a gradient-filled area with a toggle to its average.
 * Free functions turn raw figures into chart data: trend points, pie sections, line data, axis
 * titles and a Bézier curve. The widgets call them again whenever their figures, touch state or
 * size change. SessionPieChart and SessionLineChart each send every change through one apply
 * method that rebuilds all their series from the stored figures. SessionTrendChart keys each line
 * chart by period and point count, updating a chart with a matching key in place and cross-fading
 * in a new chart for any other key.
 */
#include "pages/DashboardCharts.h"

#include "pages/PageKit.h"
#include "ui/CrossFadeSwitcher.h"

#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QGraphicsLayout>
#include <QLineSeries>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {

// Four stops that alternate between two colours, so a gradient over them runs from the first to
// the second and back, then to the second again.
const QList<QColor> kGradientColors{QColor(0xC7, 0x23, 0x96), QColor(0xF9, 0x44, 0x3A),
                                    QColor(0xC7, 0x23, 0x96), QColor(0xF9, 0x44, 0x3A)};

// The chart's padding around its plot: left, top, right, bottom.
constexpr int kPadLeft = 12;
constexpr int kPadTop = 24;
constexpr int kPadRight = 18;
constexpr int kPadBottom = 12;

// Linear blend per channel, rounded to the nearest integer: t = 0 gives `from`, t = 1 gives `to`,
// and t = 0.2 moves a fifth of the way. Alpha is not blended, so the result is opaque.
QColor mix(const QColor& from, const QColor& to, double t) {
    auto channel = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

// The colours spread evenly from 0 to 1; one colour is the same at both ends.
void setGradientColors(QLinearGradient& gradient, const QList<QColor>& colors, double opacity) {
    // Stop i sits at i / (n - 1), so four colours land at 0, 1/3, 2/3 and 1; each colour's own
    // alpha is scaled by `opacity`.
    for (int i = 0; i < colors.size(); ++i) {
        QColor color = colors[i];
        color.setAlphaF(float(color.alphaF() * opacity));
        gradient.setColorAt(colors.size() == 1 ? 0.0 : double(i) / (colors.size() - 1), color);
    }
    // A single colour gets a stop only at 0, so it is copied to 1 to fill the whole span.
    if (colors.size() == 1) {
        gradient.setColorAt(1.0, gradient.stops().first().second);
    }
}

// Left to right across whatever it paints: right for the area, which is one shape.
QBrush horizontalGradient(const QList<QColor>& colors, double opacity) {
    QLinearGradient gradient(0, 0, 1, 0);
    // In object mode 0..1 means the bounding box of each painted shape, not widget pixels.
    gradient.setCoordinateMode(QGradient::ObjectMode);
    setGradientColors(gradient, colors, opacity);
    return QBrush(gradient);
}

// Strips the chart of background, margins and legend, and makes the view transparent so the card
// behind shows through. Series changes animate linearly over 150 ms.
void setUpChart(QChart* chart, QChartView* view) {
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::SeriesAnimations);
    chart->setAnimationDuration(150);
    chart->setAnimationEasingCurve(QEasingCurve(QEasingCurve::Linear));
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    view->setStyleSheet(QStringLiteral("background: transparent;"));
    view->setBackgroundBrush(Qt::NoBrush);
}

} // namespace

// Clamps the period into the table's range and keeps the newest `count` values, renumbering x from
// 0. For example, 10 values and a period of 7 points give first = 3 and points (0, h[3]) to (6,
// h[9]). An empty history yields the single point (0, 0), so a chart always has a point.
QList<QPointF> selectTrendPoints(const QList<qint64>& history, int selectedPeriod) {
    if (history.isEmpty()) {
        return {QPointF(0, 0)};
    }
    const int period = std::clamp(selectedPeriod, 0, int(kTrendPeriods.size()) - 1);
    const qsizetype count =
        std::min<qsizetype>(kTrendPeriods[size_t(period)].points, history.size());
    QList<QPointF> points;
    points.reserve(count);
    const qsizetype first = history.size() - count;
    for (qsizetype i = 0; i < count; ++i) {
        points.append(QPointF(double(i), double(history[first + i])));
    }
    return points;
}

// For example, period 1 with 7 points gives "1-7"; SessionTrendChart compares these keys to decide
// between updating and replacing a chart.
QString trendChartKey(int selectedPeriod, int pointCount) {
    return QStringLiteral("%1-%2").arg(selectedPeriod).arg(pointCount);
}

// Idle is connected minus active, clamped to 0..999999, so more sessions than devices gives 0
// idle. A zero value becomes 0.1 so each section keeps a sliver and the two values never sum to
// zero. Only the section at `touchedIndex` is 25 thick; -1 thickens neither.
std::array<PieSection, 2> buildPieSections(qint64 connectedDevices, qint64 activeSessions,
                                           int touchedIndex) {
    const double idle = double(std::clamp<qint64>(connectedDevices - activeSessions, 0, 999999));
    const double values[2] = {double(activeSessions), idle};
    const QColor colors[2] = {dashboardcolors::activeSessions, dashboardcolors::idleDevices};
    std::array<PieSection, 2> sections;
    for (int i = 0; i < 2; ++i) {
        PieSection& section = sections[size_t(i)];
        section.value = values[i] > 0 ? values[i] : 0.1;
        section.color = colors[i];
        section.thickness = i == touchedIndex ? 25 : 20;
        section.borderWidth = 4;
        section.borderColor = dashboardcolors::sectionBorder;
        section.showTitle = false;
    }
    return sections;
}

// The main line uses all four gradient stops, with its area filled at 15% opacity.
LineChartData mainLineChartData(const QList<QPointF>& spots) {
    LineChartData data;
    data.spots = spots;
    data.lineColors = kGradientColors;
    data.areaOpacity = 0.15;
    data.gridColor = QColor(Qt::gray);
    data.gridColor.setAlphaF(0.1f);
    data.touchEnabled = true;
    return data;
}

// A flat line at the mean y, keeping each spot's x: y values 2, 4 and 9 become 5, 5 and 5. No
// spots give no spots and a mean of 0. Touch is off, so no tooltips show in this mode.
LineChartData averageLineChartData(const QList<QPointF>& spots) {
    double sum = 0;
    for (const QPointF& spot : spots) {
        sum += spot.y();
    }
    const double average = spots.isEmpty() ? 0.0 : sum / double(spots.size());
    LineChartData data;
    for (const QPointF& spot : spots) {
        data.spots.append(QPointF(spot.x(), average));
    }
    data.lineColors = {mix(kGradientColors[0], kGradientColors[1], 0.2)};
    data.areaOpacity = 0.10;
    data.gridColor = dashboardcolors::averageGrid;
    data.touchEnabled = false;
    return data;
}

// Truncates toward zero, so 3.7 reads as 3. Only 1, 3 and 5 have titles; every other value returns
// empty, and the constructor then appends no label for it.
QString leftAxisTitle(double value) {
    switch (int(std::trunc(value))) {
    case 1:
        return QStringLiteral("10K");
    case 3:
        return QStringLiteral("30k");
    case 5:
        return QStringLiteral("50k");
    default:
        return {};
    }
}

// Only 2, 5 and 8 have titles; every other value returns empty.
QString bottomAxisTitle(double value) {
    switch (int(std::trunc(value))) {
    case 2:
        return QStringLiteral("MAR");
    case 5:
        return QStringLiteral("JUN");
    case 8:
        return QStringLiteral("SEP");
    default:
        return {};
    }
}

// Each segment is a cubic Bézier sampled at t = k / steps for k below steps, and the final point
// is appended once, giving (n - 1) * steps + 1 points: 3 points at 4 steps give 9. Control points
// follow the neighbours' direction scaled by smoothness / 2; an end with no neighbour uses itself.
// Under 2 points, or steps below 1, returns the input unchanged.
QList<QPointF> smoothCurve(const QList<QPointF>& points, double smoothness, int steps) {
    if (points.size() < 2 || steps < 1) {
        return points;
    }
    QList<QPointF> curve;
    curve.reserve((points.size() - 1) * steps + 1);
    const qsizetype last = points.size() - 1;
    for (qsizetype i = 0; i < last; ++i) {
        const QPointF p0 = points[i];
        const QPointF p1 = points[i + 1];
        const QPointF before = i > 0 ? points[i - 1] : p0;
        const QPointF after = i + 2 <= last ? points[i + 2] : p1;
        const QPointF c1 = p0 + (p1 - before) * (smoothness / 2);
        const QPointF c2 = p1 - (after - p0) * (smoothness / 2);
        for (int k = 0; k < steps; ++k) {
            const double t = double(k) / steps;
            const double u = 1 - t;
            curve.append(p0 * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) +
                         p1 * (t * t * t));
        }
    }
    curve.append(points[last]);
    return curve;
}

// --- SessionPieChart ---

SessionPieChart::SessionPieChart(qint64 connectedDevices, qint64 activeSessions, QWidget* parent)
    : QWidget(parent), m_connectedDevices(connectedDevices), m_activeSessions(activeSessions),
      m_chart(new QChart), m_view(new QChartView(m_chart, this)) {
    setObjectName(QStringLiteral("sessionPieChart"));
    setUpChart(m_chart, m_view);
    // Each section is its own series with one placeholder slice of value 1; apply sets the real
    // values, angles and colours.
    for (int s = 0; s < 2; ++s) {
        auto* series = new QPieSeries(m_chart);
        QPieSlice* slice = series->append(QString(), 1);
        connect(slice, &QPieSlice::hovered, this, [this, s](bool state) {
            // A leave that arrives after the next section's enter must not clear it.
            if (state) {
                onPieTouch(true, s);
            } else if (m_touchedIndex == s) {
                onPieTouch(false, std::nullopt);
            }
        });
        m_chart->addSeries(series);
        m_series[size_t(s)] = series;
    }
    // Only changes of the figures and of the touch animate: the first colours and angles and
    // the fitting to a new size are set at once, or the ring would sweep in from the
    // theme's colours.
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { apply(false); });
    apply(false);
}

// Figure changes animate, unlike the first layout and resizes.
void SessionPieChart::setCounters(qint64 connectedDevices, qint64 activeSessions) {
    m_connectedDevices = connectedDevices;
    m_activeSessions = activeSessions;
    apply(true);
}

void SessionPieChart::onPieTouch(bool isInteraction, std::optional<int> section) {
    // Any leave, or a touch without a section, means no section touched (-1).
    const int next = isInteraction && section ? *section : -1;
    // An unchanged touch returns early and does not rebuild the ring.
    if (next == m_touchedIndex) {
        return;
    }
    m_touchedIndex = next;
    apply(true);
}

// Before the chart has laid out, its plot area can be empty, so the widget's smaller side stands
// in.
double SessionPieChart::plotSide() const {
    const QRectF plot = m_chart->plotArea();
    const double side = std::min(plot.width(), plot.height());
    return side > 0 ? side : std::min(width(), height());
}

void SessionPieChart::apply(bool animated) {
    m_chart->setAnimationOptions(animated ? QChart::SeriesAnimations : QChart::NoAnimation);
    m_sections = buildPieSections(m_connectedDevices, m_activeSessions, m_touchedIndex);
    // At least 1 so the size fractions below never divide by zero.
    const double radius = std::max(1.0, plotSide() / 2);
    // Each section is a series of its own arc, so each can have its own thickness.
    const double split = 360.0 * m_sections[0].value / (m_sections[0].value + m_sections[1].value);
    // For example, 3 active and 1 idle give split = 270: series 0 draws 0 to 270 degrees and
    // series 1 draws 270 to 360.
    const double arcs[2][2] = {{0.0, split}, {split, 360.0}};
    for (int s = 0; s < 2; ++s) {
        QPieSeries* series = m_series[size_t(s)];
        const PieSection& section = m_sections[size_t(s)];
        series->setPieStartAngle(arcs[s][0]);
        series->setPieEndAngle(arcs[s][1]);
        QPieSlice* slice = series->slices().first();
        slice->setValue(section.value);
        // The chart's theme recolours slices when a series is added, so the colours are
        // set here, after it.
        slice->setBrush(section.color);
        slice->setPen(QPen(section.borderColor, section.borderWidth));
        slice->setLabelVisible(section.showTitle);
        // Hole and pie sizes are fractions of the radius capped at 1, so both series share one
        // hole, and only the touched section's outer edge grows by its extra thickness.
        series->setHoleSize(std::min(1.0, kHoleRadius / radius));
        series->setPieSize(std::min(1.0, (kHoleRadius + section.thickness) / radius));
    }
}

// Turns the size fractions back into pixels of the current plot side.
double SessionPieChart::drawnThickness(int section) const {
    const QPieSeries* series = m_series[size_t(section)];
    return (series->pieSize() - series->holeSize()) * plotSide() / 2;
}

double SessionPieChart::drawnHoleRadius() const {
    // Series 0 stands for both, as apply gives both the same hole size.
    return m_series[0]->holeSize() * plotSide() / 2;
}

void SessionPieChart::resizeEvent(QResizeEvent*) {
    // The view is kept square and centred, then the ring is refitted at once, without animation.
    const int side = std::min(width(), height());
    m_view->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
    apply(false);
}

// --- TrendChartBox ---

TrendChartBox::TrendChartBox(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height for width lets layouts keep the plot at twice as wide as it is tall.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int TrendChartBox::heightForWidth(int width) const {
    // For example, width 480 gives a plot width of 450, so the height is 225 + 24 + 12 = 261.
    const int plotWidth = std::max(0, width - kPadLeft - kPadRight);
    return plotWidth / 2 + kPadTop + kPadBottom;
}

QSize TrendChartBox::sizeHint() const {
    return QSize(480, heightForWidth(480));
}

// --- SessionLineChart ---

SessionLineChart::SessionLineChart(QString key, QList<QPointF> spots, QWidget* parent)
    : TrendChartBox(parent), m_key(std::move(key)), m_spots(std::move(spots)), m_chart(new QChart),
      m_view(new QChartView(m_chart, this)), m_line(new QLineSeries(m_chart)),
      m_areaUpper(new QLineSeries(m_chart)), m_areaLower(new QLineSeries(m_chart)),
      m_area(new QAreaSeries(m_areaUpper, m_areaLower)), m_gridX(new QValueAxis(m_chart)),
      m_gridY(new QValueAxis(m_chart)), m_labelsX(new QCategoryAxis(m_chart)),
      m_labelsY(new QCategoryAxis(m_chart)), m_avg(new QPushButton(QStringLiteral("avg"), this)) {
    setObjectName(QStringLiteral("sessionLineChart"));
    setUpChart(m_chart, m_view);
    // The label colour is chosen once from the palette at construction.
    const QColor labelColor =
        isDarkPalette(this) ? QColor(255, 255, 255, 150) : QColor(0x13, 0x16, 0x1D, 150);
    m_chart->setPlotAreaBackgroundVisible(true);
    m_chart->setPlotAreaBackgroundBrush(Qt::NoBrush);
    // This pen draws the frame around the plot.
    m_chart->setPlotAreaBackgroundPen(QPen(dashboardcolors::averageGrid, 1));

    m_chart->addSeries(m_area);
    m_chart->addSeries(m_line);

    // The grid axes sit at the top and right with their labels hidden; the label axes at
    // the left and bottom name only the whole values their title function names.
    for (QValueAxis* axis : {m_gridX, m_gridY}) {
        axis->setLabelsVisible(false);
        axis->setLineVisible(false);
        axis->setMinorGridLineVisible(false);
        axis->setTitleVisible(false);
    }
    m_gridX->setRange(0, kTrendMaxX);
    // One tick per whole value puts a grid line at every integer from 0 to the maximum.
    m_gridX->setTickCount(int(kTrendMaxX) + 1);
    m_gridY->setRange(0, kTrendMaxY);
    m_gridY->setTickCount(int(kTrendMaxY) + 1);
    for (QCategoryAxis* axis : {m_labelsX, m_labelsY}) {
        axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        axis->setGridLineVisible(false);
        axis->setLineVisible(false);
        axis->setMinorGridLineVisible(false);
        axis->setLabelsColor(labelColor);
        QFont font = axis->labelsFont();
        font.setPixelSize(11);
        axis->setLabelsFont(font);
    }
    m_labelsX->setRange(0, kTrendMaxX);
    for (int x = 0; x <= int(kTrendMaxX); ++x) {
        if (const QString title = bottomAxisTitle(x); !title.isEmpty()) {
            m_labelsX->append(title, x);
        }
    }
    m_labelsY->setRange(0, kTrendMaxY);
    for (int y = 0; y <= int(kTrendMaxY); ++y) {
        if (const QString title = leftAxisTitle(y); !title.isEmpty()) {
            m_labelsY->append(title, y);
        }
    }
    m_chart->addAxis(m_gridX, Qt::AlignTop);
    m_chart->addAxis(m_gridY, Qt::AlignRight);
    m_chart->addAxis(m_labelsX, Qt::AlignBottom);
    m_chart->addAxis(m_labelsY, Qt::AlignLeft);
    // Every axis is attached to both series, so the grid and label axes share the data
    // coordinates; the axes have to be added to the chart first.
    for (QAbstractSeries* series :
         {static_cast<QAbstractSeries*>(m_line), static_cast<QAbstractSeries*>(m_area)}) {
        for (QAbstractAxis* axis : m_chart->axes()) {
            series->attachAxis(axis);
        }
    }

    // The gradient pen is in plot pixels, so it has to be rebuilt whenever the plot area moves or
    // resizes.
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { applyLinePen(); });
    connect(m_line, &QLineSeries::hovered, this, [this](const QPointF& point, bool state) {
        // tooltipAt gives nothing while the average shows, so hovering then only hides the tip.
        const std::optional<QString> text = state ? tooltipAt(point.x()) : std::nullopt;
        if (text) {
            QToolTip::showText(QCursor::pos(), *text, m_view);
        } else {
            QToolTip::hideText();
        }
    });

    m_avg->setObjectName(QStringLiteral("avgButton"));
    m_avg->setFlat(true);
    m_avg->setCursor(Qt::PointingHandCursor);
    // The button sits at the box's top left over the view, and resizeEvent raises it again.
    m_avg->setGeometry(0, 0, 60, 34);
    connect(m_avg, &QPushButton::clicked, this, [this] { toggleAverage(); });
    m_avg->raise();
    apply();
}

void SessionLineChart::setSpots(QList<QPointF> spots) {
    m_spots = std::move(spots);
    apply();
}

void SessionLineChart::toggleAverage() {
    m_showAverage = !m_showAverage;
    apply();
}

LineChartData SessionLineChart::currentData() const {
    return m_showAverage ? averageLineChartData(m_spots) : mainLineChartData(m_spots);
}

QValueAxis* SessionLineChart::gridAxis(Qt::Orientation orientation) const {
    return orientation == Qt::Horizontal ? m_gridX : m_gridY;
}

QCategoryAxis* SessionLineChart::labelAxis(Qt::Orientation orientation) const {
    return orientation == Qt::Horizontal ? m_labelsX : m_labelsY;
}

// Picks the data spot, not the smoothed curve point, nearest in x; on a tie the first wins. Its y
// is shown as plain number text.
std::optional<QString> SessionLineChart::tooltipAt(double x) const {
    const LineChartData data = currentData();
    if (!data.touchEnabled || data.spots.isEmpty()) {
        return std::nullopt;
    }
    const auto nearest = std::min_element(data.spots.begin(), data.spots.end(),
                                          [x](const QPointF& a, const QPointF& b) {
                                              return std::fabs(a.x() - x) < std::fabs(b.x() - x);
                                          });
    return QString::number(nearest->y());
}

void SessionLineChart::applyLinePen() {
    const LineChartData data = currentData();
    // The chart draws a line segment by segment, so a gradient of each piece's own box
    // would start over on every one. This one runs from the line's first point to its last,
    // in the coordinates the line is painted in: the plot area's, from its top left.
    const QList<QPointF> points = m_line->points();
    const QRectF area = m_chart->plotArea();
    double x0 = 0;
    // With no points the gradient spans the plot width. x1 is kept at least a pixel past x0 so the
    // gradient never has zero length.
    double x1 = std::max(1.0, area.width());
    if (!points.isEmpty()) {
        x0 = m_chart->mapToPosition(points.first(), m_line).x() - area.left();
        x1 = std::max(x0 + 1, m_chart->mapToPosition(points.last(), m_line).x() - area.left());
    }
    QLinearGradient gradient(x0, 0, x1, 0);
    setGradientColors(gradient, data.lineColors, 1.0);
    m_line->setPen(QPen(QBrush(gradient), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void SessionLineChart::apply() {
    const LineChartData data = currentData();
    // The curve is replaced before applyLinePen, which reads the line's points to place its
    // gradient.
    const QList<QPointF> curve = smoothCurve(data.spots, kTrendSmoothness, kCurveSteps);
    m_line->setPointsVisible(false);
    m_line->replace(curve);
    applyLinePen();
    m_areaUpper->replace(curve);
    QList<QPointF> baseline;
    if (!curve.isEmpty()) {
        // The area's lower edge is a two-point baseline at y = 0 under the curve's first and last
        // x, so the fill reaches down to zero; an empty curve leaves both edges empty.
        baseline = {QPointF(curve.first().x(), 0), QPointF(curve.last().x(), 0)};
    }
    m_areaLower->replace(baseline);
    m_area->setPen(Qt::NoPen);
    m_area->setBrush(horizontalGradient(data.lineColors, data.areaOpacity));
    const QPen gridPen(data.gridColor, 1);
    m_gridX->setGridLinePen(gridPen);
    m_gridY->setGridLinePen(gridPen);
    QColor avgColor(Qt::white);
    // The label dims to half opacity while the average line shows.
    avgColor.setAlphaF(m_showAverage ? 0.5f : 1.0f);
    // The text stays white in both themes; on a light card it needs a dark chip to be seen.
    m_avg->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none;"
                                        " border-radius: 8px; font-size: 12px; color: %2; }")
                             .arg(isDarkPalette(this) ? QStringLiteral("transparent")
                                                      : QStringLiteral("rgba(19, 22, 29, 140)"),
                                  avgColor.name(QColor::HexArgb)));
}

void SessionLineChart::resizeEvent(QResizeEvent*) {
    // The view is inset by the same paddings that heightForWidth adds around the plot.
    m_view->setGeometry(kPadLeft, kPadTop, std::max(0, width() - kPadLeft - kPadRight),
                        std::max(0, height() - kPadTop - kPadBottom));
    m_avg->raise();
}

// --- SessionTrendChart ---

SessionTrendChart::SessionTrendChart(QWidget* parent)
    : TrendChartBox(parent),
      m_switcher(new CrossFadeSwitcher(QEasingCurve(QEasingCurve::Linear),
                                       QEasingCurve(QEasingCurve::Linear), kCrossFadeMs, this)) {
    setObjectName(QStringLiteral("sessionTrendChart"));
}

// A chart with the same period and point count takes the new points in place. Any other key builds
// a new chart, which the switcher cross-fades in.
void SessionTrendChart::showHistory(const QList<qint64>& history, int selectedPeriod) {
    QList<QPointF> points = selectTrendPoints(history, selectedPeriod);
    const QString key = trendChartKey(selectedPeriod, int(points.size()));
    SessionLineChart* current = chart();
    if (current && current->key() == key) {
        current->setSpots(std::move(points));
        return;
    }
    m_switcher->setChild(new SessionLineChart(key, std::move(points)));
}

// Null when the switcher holds no child or the child is not a SessionLineChart.
SessionLineChart* SessionTrendChart::chart() const {
    return qobject_cast<SessionLineChart*>(m_switcher->child());
}

void SessionTrendChart::resizeEvent(QResizeEvent*) {
    // The switcher fills the whole box; each chart applies the paddings itself.
    m_switcher->setGeometry(rect());
}

} // namespace kivo
