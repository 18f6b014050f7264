#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

class QAreaSeries;
class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QPieSeries;
class QPushButton;
class QValueAxis;

namespace kivo {

class CrossFadeSwitcher;

// The period chips of the statistics card: how many of the latest loads the trend shows.
struct TrendPeriod {
    const char* label;
    int points;
};
inline constexpr std::array<TrendPeriod, 5> kTrendPeriods{{
    {"1D", 4},
    {"1W", 6},
    {"1M", 8},
    {"1Y", 10},
    {"MAX", 12},
}};
inline constexpr int kDefaultTrendPeriod = 2;

// The last entries of `history` the period shows, at x 0, 1, ...; (0, 0) alone when empty.
QList<QPointF> selectTrendPoints(const QList<qint64>& history, int selectedPeriod);
// A chart is replaced, not updated, when this changes: "<period>-<point count>".
QString trendChartKey(int selectedPeriod, int pointCount);

struct PieSection {
    double value = 0;
    QColor color;
    double thickness = 20;
    int borderWidth = 4;
    QColor borderColor;
    bool showTitle = false;
};

namespace dashboardcolors {
inline const QColor activeSessions{0xB1, 0x11, 0xF1};
inline const QColor idleDevices{0xCB, 0x91, 0x5D};
inline const QColor sectionBorder{0x12, 0x12, 0x12};
inline const QColor averageGrid{0x37, 0x43, 0x4D};
} // namespace dashboardcolors

// Active sessions against the remaining devices; a value that is not above 0 is drawn as
// 0.1 so both sections stay visible.
std::array<PieSection, 2> buildPieSections(qint64 connectedDevices, qint64 activeSessions,
                                           int touchedIndex);

struct LineChartData {
    QList<QPointF> spots;     // the points the line runs through
    QList<QColor> lineColors; // left to right
    double areaOpacity = 0.15;
    QColor gridColor;
    bool touchEnabled = true;
};

inline constexpr double kTrendSmoothness = 0.35;
inline constexpr double kTrendMaxX = 11;
inline constexpr double kTrendMaxY = 6;

LineChartData mainLineChartData(const QList<QPointF>& spots);
LineChartData averageLineChartData(const QList<QPointF>& spots);
QString leftAxisTitle(double value);
QString bottomAxisTitle(double value);

// The curve through `points`: cubic segments whose control points follow the neighbours'
// slope scaled by `smoothness`, each sampled at `steps` points. Sample i * steps is
// points[i] exactly.
QList<QPointF> smoothCurve(const QList<QPointF>& points, double smoothness, int steps);

// The ring of active against idle devices; the section under the pointer thickens.
class SessionPieChart : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHoleRadius = 80;
    static constexpr int kAnimationMs = 150;

    SessionPieChart(qint64 connectedDevices, qint64 activeSessions, QWidget* parent = nullptr);

    void setCounters(qint64 connectedDevices, qint64 activeSessions);
    // `section` is the section under the pointer, none when the chart reports none.
    void onPieTouch(bool isInteraction, std::optional<int> section);
    int touchedIndex() const { return m_touchedIndex; }

    // One series per section, so each can have its own thickness: series i holds one
    // slice, section i, over its share of the circle.
    QPieSeries* series(int section) const { return m_series[size_t(section)]; }
    QChart* chart() const { return m_chart; }
    QChartView* chartView() const { return m_view; }
    // The ring's thickness in pixels as the chart draws it.
    double drawnThickness(int section) const;
    double drawnHoleRadius() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply(bool animated);
    double plotSide() const;

    qint64 m_connectedDevices;
    qint64 m_activeSessions;
    int m_touchedIndex = -1;
    std::array<PieSection, 2> m_sections;
    QChart* m_chart;
    QChartView* m_view;
    std::array<QPieSeries*, 2> m_series{};
};

// A box as high as the trend chart needs for its width: a 2:1 plot and its padding.
class TrendChartBox : public QWidget {
    Q_OBJECT
public:
    explicit TrendChartBox(QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
};

// The trend line with its fixed axes; "avg" flips to the flat mean of the same points.
class SessionLineChart : public TrendChartBox {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 150;
    static constexpr int kCurveSteps = 12;

    SessionLineChart(QString key, QList<QPointF> spots, QWidget* parent = nullptr);

    QString key() const { return m_key; }
    QList<QPointF> spots() const { return m_spots; }
    // Same key: the chart animates to the new points.
    void setSpots(QList<QPointF> spots);
    bool showAverage() const { return m_showAverage; }
    void toggleAverage();
    LineChartData currentData() const;

    QChart* chart() const { return m_chart; }
    QLineSeries* lineSeries() const { return m_line; }
    QAreaSeries* areaSeries() const { return m_area; }
    QValueAxis* gridAxis(Qt::Orientation orientation) const;
    QCategoryAxis* labelAxis(Qt::Orientation orientation) const;
    QPushButton* avgButton() const { return m_avg; }
    // The text the pointer's tooltip shows for the nearest point, none in the average view.
    std::optional<QString> tooltipAt(double x) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply();
    void applyLinePen();

    QString m_key;
    QList<QPointF> m_spots;
    bool m_showAverage = false;
    QChart* m_chart;
    QChartView* m_view;
    QLineSeries* m_line;
    QLineSeries* m_areaUpper;
    QLineSeries* m_areaLower;
    QAreaSeries* m_area;
    QValueAxis* m_gridX;
    QValueAxis* m_gridY;
    QCategoryAxis* m_labelsX;
    QCategoryAxis* m_labelsY;
    QPushButton* m_avg;
};

// The statistics card's trend: a new key cross-fades to a fresh chart, the same key updates
// the one shown.
class SessionTrendChart : public TrendChartBox {
    Q_OBJECT
public:
    static constexpr int kCrossFadeMs = 320;

    explicit SessionTrendChart(QWidget* parent = nullptr);

    void showHistory(const QList<qint64>& history, int selectedPeriod);
    SessionLineChart* chart() const;
    CrossFadeSwitcher* switcher() const { return m_switcher; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CrossFadeSwitcher* m_switcher;
};

} // namespace kivo
