// The dashboard: the trend's points and keys, the ring's sections, the two line views and
// the fixed axes read back from the chart objects; the page against the devserver with its
// refresh, its two layouts, its counters and its session actions.

#include "AccountRoutes.h"
#include "PagesFixture.h"
#include "core/Async.h"
#include "pages/DashboardCharts.h"
#include "pages/DashboardPage.h"
#include "pages/DashboardStore.h"
#include "pages/SectionPages.h"
#include "pages/SessionPages.h"
#include "ui/CrossFadeSwitcher.h"

#include <QAbstractButton>
#include <QAreaSeries>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QValueAxis>

using namespace kivo;
using Endpoint = devserver::AccountData::Endpoint;
using test::FakeSessionPages;

namespace {

// The points the drawn curve passes through: every kCurveSteps-th sample.
QList<QPointF> throughPoints(const QLineSeries* series) {
    QList<QPointF> points;
    const QList<QPointF> curve = series->points();
    // Takes the samples at indexes 0, kCurveSteps, 2·kCurveSteps and so on. The tests compare
    // these with the chart's spots, so each spot is expected at a multiple of kCurveSteps in the
    // sampled curve.
    for (qsizetype i = 0; i < curve.size(); i += SessionLineChart::kCurveSteps) {
        points.append(curve[i]);
    }
    return points;
}

// Gives each y its index as x, using the list size before the append, so line({2, 4}) is
// (0,2),(1,4) and line({0}) is the single point (0,0).
QList<QPointF> line(std::initializer_list<double> ys) {
    QList<QPointF> points;
    for (double y : ys) {
        points.append(QPointF(double(points.size()), y));
    }
    return points;
}

// Counts 1 to n, so countsUpTo(5) is {1,2,3,4,5}; a zero or negative n gives an empty list.
QList<qint64> countsUpTo(qint64 n) {
    QList<qint64> counts;
    for (qint64 i = 1; i <= n; ++i) {
        counts.append(i);
    }
    return counts;
}

// Keys each label by its end value, so one map comparison checks both the text and the position of
// every label. The map sorts by value, and if two labels shared an end value only the later one
// would be kept.
QMap<double, QString> categoryLabels(QCategoryAxis* axis) {
    QMap<double, QString> labels;
    for (const QString& label : axis->categoriesLabels()) {
        labels.insert(axis->endValue(label), label);
    }
    return labels;
}

} // namespace

// init gives each test a fresh fixture, user, token and fake session pages; cleanup drops them
// again.
class TestDashboardPage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PagesFixture> f;
    // Records how many times the host and viewer pages were opened, so the action tests can count
    // clicks without real session pages.
    std::shared_ptr<FakeSessionPages> m_sessions;
    // Id of the user created in init; setStats and setStatsBody program the devserver's replies
    // for this id.
    qint64 m_ayse = 0;
    // Counts calls of the add-device callback handed to the page in openPage.
    int m_addDevice = 0;

    // The devserver's account data for the fixture's server, used both to set replies and to count
    // requests per endpoint.
    devserver::AccountData& data() { return devserver::accountData(f->server()); }
    // Taken from the service locator on each call, so a page opened later sees the same store and
    // the same history as the earlier one.
    std::shared_ptr<DashboardStore> store() {
        return ServiceLocator::instance().get<DashboardStore>();
    }
    // The number of stats requests the devserver has received so far.
    int statsRequests() { return data().requestCount(Endpoint::DashboardStats); }

    // Builds a page on the shared store, with a callback that only counts add-device requests, the
    // fake session pages and the fixture clock, so its refresh timer moves only when a test
    // advances the clock. The width picks the layout and the height stays at 820. processEvents
    // lets the first layout and the first load start before the caller checks anything.
    DashboardPage* openPage(int width) {
        auto* page = new DashboardPage(
            store(), [this] { ++m_addDevice; }, m_sessions, f->clock);
        f->navigator->resize(width, 820);
        f->navigator->setRoot(page);
        QCoreApplication::processEvents();
        return page;
    }

private Q_SLOTS:
    // The new user's token becomes the current access token, so the page's stats requests come
    // back with this user's counters.
    void init() {
        f = std::make_unique<test::PagesFixture>();
        m_sessions = std::make_shared<FakeSessionPages>();
        m_addDevice = 0;
        m_ayse = f->users().addUser(QStringLiteral("dash@example.com"), QStringLiteral("Dash"),
                                    QStringLiteral("sifre123"), true);
        setCurrentAccessToken(f->users().issueToken(*f->users().userById(m_ayse)));
    }
    // Clears the token first so no later test runs as this user, then drops the fixture and the
    // fakes.
    void cleanup() {
        setCurrentAccessToken(std::nullopt);
        f.reset();
        m_sessions.reset();
    }

    // Each key is period-count, where count is the number of spots drawn. An empty history still
    // draws one zero point ("2-1"). Period 0 keeps the last four of twelve values (9..12, "0-4").
    // Period 4 keeps all twelve.
    void trendPointsAndKeys_data() {
        QTest::addColumn<QList<qint64>>("history");
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<QPointF>>("points");
        QTest::newRow("empty") << QList<qint64>{} << 2 << "2-1" << line({0});
        QTest::newRow("five with 1M") << countsUpTo(5) << 2 << "2-5" << line({1, 2, 3, 4, 5});
        QTest::newRow("twelve with 1D") << countsUpTo(12) << 0 << "0-4" << line({9, 10, 11, 12});
        QTest::newRow("twelve with MAX")
            << countsUpTo(12) << 4 << "4-12" << line({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    }
    // The drawn curve must pass through every spot, and the area's upper edge must follow the line
    // sample for sample.
    void trendPointsAndKeys() {
        QFETCH(QList<qint64>, history);
        QFETCH(int, period);
        QFETCH(QString, key);
        QFETCH(QList<QPointF>, points);
        SessionTrendChart trend;
        trend.showHistory(history, period);
        SessionLineChart* chart = trend.chart();
        QVERIFY(chart);
        QCOMPARE(chart->key(), key);
        QCOMPARE(chart->spots(), points);
        QCOMPARE(throughPoints(chart->lineSeries()), points);
        QCOMPARE(chart->areaSeries()->upperSeries()->points(), chart->lineSeries()->points());
    }

    // Shown on screen so the cross-fade runs with real painting.
    void aNewKeyCrossFadesToAFreshChart() {
        SessionTrendChart trend;
        trend.resize(600, 320);
        trend.show();
        trend.showHistory(countsUpTo(5), 2);
        QPointer<SessionLineChart> first = trend.chart();
        // Turns the average on so the test can tell a reused chart, which keeps it, from a fresh
        // one, which starts without it.
        first->toggleAverage();
        QVERIFY(first->showAverage());

        // The same key: the chart shown takes the new values itself.
        trend.showHistory({5, 4, 3, 2, 1}, 2);
        QCOMPARE(trend.chart(), first.data());
        QCOMPARE(first->spots(), line({5, 4, 3, 2, 1}));
        QVERIFY(first->showAverage());

        // One more load makes 2-6: a fresh chart fades in over the old one.
        trend.showHistory(countsUpTo(6), 2);
        // Five values become six, so the key changes from "2-5" to "2-6".
        SessionLineChart* second = trend.chart();
        QVERIFY(second != first);
        QCOMPARE(second->key(), QStringLiteral("2-6"));
        QVERIFY(!second->showAverage());
        // The old chart is the outgoing side of a running switch of kCrossFadeMs, and QTRY waits
        // until it has been deleted after the fade.
        QCOMPARE(trend.switcher()->duration(), SessionTrendChart::kCrossFadeMs);
        QVERIFY(trend.switcher()->isSwitching());
        QCOMPARE(trend.switcher()->outgoing(), first.data());
        QTRY_VERIFY(first.isNull());

        // Another period is another key as well.
        second->toggleAverage();
        trend.showHistory(countsUpTo(6), 0);
        QCOMPARE(trend.chart()->key(), QStringLiteral("0-4"));
        QVERIFY(!trend.chart()->showAverage());
    }

    // Index 0 is active sessions and index 1 is devices minus sessions, each raised to at least
    // 0.1. With 3 devices and 5 sessions the values are {5, 0.1}. With -4 and -9 they are {0.1,
    // -4-(-9)=5}. The touched index draws 25 thick and the others 20; -1 touches none.
    void pieSections_data() {
        QTest::addColumn<qint64>("devices");
        QTest::addColumn<qint64>("sessions");
        QTest::addColumn<int>("touched");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<double>>("thickness");
        QTest::newRow("more sessions than devices")
            << qint64(3) << qint64(5) << -1 << QList<double>{5, 0.1} << QList<double>{20, 20};
        QTest::newRow("both zero: equal halves")
            << qint64(0) << qint64(0) << -1 << QList<double>{0.1, 0.1} << QList<double>{20, 20};
        QTest::newRow("negative counters")
            << qint64(-4) << qint64(-9) << 1 << QList<double>{0.1, 5} << QList<double>{20, 25};
        QTest::newRow("hovered active")
            << qint64(8) << qint64(3) << 0 << QList<double>{3, 5} << QList<double>{25, 20};
    }
    // The border, hidden title and per-index colour do not depend on the counters or the touch.
    void pieSections() {
        QFETCH(qint64, devices);
        QFETCH(qint64, sessions);
        QFETCH(int, touched);
        QFETCH(QList<double>, values);
        QFETCH(QList<double>, thickness);
        const auto sections = buildPieSections(devices, sessions, touched);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(sections[size_t(i)].value, values[i]);
            QCOMPARE(sections[size_t(i)].thickness, thickness[i]);
            QCOMPARE(sections[size_t(i)].borderWidth, 4);
            QCOMPARE(sections[size_t(i)].borderColor, QColor(0x12, 0x12, 0x12));
            QVERIFY(!sections[size_t(i)].showTitle);
        }
        QCOMPARE(sections[0].color, QColor(0xB1, 0x11, 0xF1));
        QCOMPARE(sections[1].color, QColor(0xCB, 0x91, 0x5D));
    }

    // The window must be exposed and the plot area laid out wider than 200 before the drawn radii
    // below mean anything.
    void theRingThickensUnderThePointer() {
        SessionPieChart pie(3, 5);
        pie.resize(260, 260);
        pie.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pie));
        QTRY_VERIFY(pie.chart()->plotArea().width() > 200);
        const QPieSlice* active = pie.series(0)->slices().constFirst();
        const QPieSlice* idle = pie.series(1)->slices().constFirst();
        QCOMPARE(active->value(), 5.0);
        QCOMPARE(idle->value(), 0.1);
        QCOMPARE(active->brush().color(), QColor(0xB1, 0x11, 0xF1));
        QCOMPARE(idle->brush().color(), QColor(0xCB, 0x91, 0x5D));
        QCOMPARE(active->pen().widthF(), 4.0);
        QVERIFY(!active->isLabelVisible() && !idle->isLabelVisible());
        // The two arcs share the circle in the ratio of their values.
        QCOMPARE(pie.series(0)->pieStartAngle(), 0.0);
        QCOMPARE(pie.series(0)->pieEndAngle(), pie.series(1)->pieStartAngle());
        QCOMPARE(pie.series(1)->pieEndAngle(), 360.0);
        // Active takes 5/(5+0.1) of the circle, so its end angle times 5.1 equals 360·5 once
        // rounded.
        QCOMPARE(qRound(pie.series(0)->pieEndAngle() * 5.1), qRound(360.0 * 5));
        QCOMPARE(pie.chart()->animationDuration(), 150);
        QCOMPARE(pie.chart()->animationEasingCurve().type(), QEasingCurve::Linear);
        QCOMPARE(qRound(pie.drawnHoleRadius()), 80);
        QCOMPARE(qRound(pie.drawnThickness(0)), 20);

        // The arguments are whether the touch is an interaction and which ring it hit. Only the
        // touched ring grows from 20 to 25, and the hole stays at 80.
        pie.onPieTouch(true, 1);
        QCOMPARE(pie.touchedIndex(), 1);
        QCOMPARE(qRound(pie.drawnThickness(1)), 25);
        QCOMPARE(qRound(pie.drawnThickness(0)), 20);
        QCOMPARE(qRound(pie.drawnHoleRadius()), 80);
        // A touch that is not an interaction, or one off the ring, clears it.
        pie.onPieTouch(false, 1);
        QCOMPARE(pie.touchedIndex(), -1);
        QCOMPARE(qRound(pie.drawnThickness(1)), 20);
        pie.onPieTouch(true, 0);
        pie.onPieTouch(true, std::nullopt);
        QCOMPARE(pie.touchedIndex(), -1);

        // A slice's own hover is the touch.
        Q_EMIT pie.series(0)->slices()[0]->hovered(true);
        QCOMPARE(pie.touchedIndex(), 0);
        // The leave of slice 0 comes after slice 1 was entered, and it does not clear the touch
        // held by slice 1.
        Q_EMIT pie.series(1)->slices()[0]->hovered(true);
        Q_EMIT pie.series(0)->slices()[0]->hovered(false);
        QCOMPARE(pie.touchedIndex(), 1);
    }

    void averageViewIsFlatAtTheMean() {
        // Two spots at 2 and 4, so the mean is 3.
        SessionLineChart chart(QStringLiteral("2-2"), line({2, 4}));
        // Position 0.9 gives the tooltip of the second spot, value 4.
        QVERIFY(chart.tooltipAt(0.9).has_value());
        QCOMPARE(*chart.tooltipAt(0.9), QStringLiteral("4"));
        QCOMPARE(chart.avgButton()->text(), QStringLiteral("avg"));
        QVERIFY(chart.avgButton()->styleSheet().contains(QStringLiteral("#ffffffff")));

        // A click on the button switches to the mean. Every curve sample goes to 3, the tooltip
        // goes away and the button text turns to half-strength white.
        QTest::mouseClick(chart.avgButton(), Qt::LeftButton);
        QVERIFY(chart.showAverage());
        for (const QPointF& point : chart.lineSeries()->points()) {
            QCOMPARE(point.y(), 3.0);
        }
        QCOMPARE(throughPoints(chart.lineSeries()), (QList<QPointF>{{0, 3}, {1, 3}}));
        QCOMPARE(chart.gridAxis(Qt::Horizontal)->gridLinePen().color(), QColor(0x37, 0x43, 0x4D));
        QVERIFY(!chart.tooltipAt(0.9));
        // White at half strength while the mean shows.
        QVERIFY(chart.avgButton()->styleSheet().contains(QStringLiteral("#80ffffff")));
        // The average view draws one line colour with the area at 0.10 opacity; the normal view
        // draws the area at 0.15.
        const LineChartData average = chart.currentData();
        QCOMPARE(average.lineColors, QList<QColor>{QColor(209, 42, 132)});
        QCOMPARE(average.areaOpacity, 0.10);

        QTest::mouseClick(chart.avgButton(), Qt::LeftButton);
        QVERIFY(!chart.showAverage());
        QCOMPARE(throughPoints(chart.lineSeries()), line({2, 4}));
        QCOMPARE(chart.lineSeries()->pen().widthF(), 5.0);
        QCOMPARE(chart.lineSeries()->pen().capStyle(), Qt::RoundCap);
        QVERIFY(!chart.lineSeries()->pointsVisible());
        QCOMPARE(chart.currentData().areaOpacity, 0.15);

        // An empty input gives no spots rather than a mean point.
        QCOMPARE(averageLineChartData({}).spots, QList<QPointF>{});
    }

    // The line's colours run once from its first point to its last, as one stroke: the
    // chart draws it in short pieces, and a gradient per piece would repeat on each.
    void theLineGradientSpansTheWholeLine() {
        // Every value is 3, so the line is flat and the blue channel read along it depends only on
        // where the gradient is at that x.
        SessionLineChart chart(QStringLiteral("2-3"), line({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
        chart.resize(760, 320);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QTest::qWait(400); // the chart's own change animation
        auto* view = chart.findChild<QChartView*>();
        QVERIFY(view);
        const QImage image = chart.grab().toImage();
        // Maps a data point on the line from chart to scene to view to widget coordinates, then
        // reads the pixel's blue from the grabbed image.
        const auto blueAt = [&](double x) {
            const QPointF inChart = chart.chart()->mapToPosition(QPointF(x, 3), chart.lineSeries());
            const QPoint inView = view->mapFromScene(chart.chart()->mapToScene(inChart));
            const QPoint at = view->viewport()->mapTo(&chart, inView);
            return image.pixelColor(at).blue();
        };
        // #C72396 at both ends of the first third, #F9443A a third and the whole way along.
        const double last = kTrendMaxX;
        const QList<int> blues{blueAt(0.2), blueAt(last / 3), blueAt(2 * last / 3),
                               blueAt(last - 0.2)};
        // The four readings are printed if the check fails, so the part of the gradient that went
        // wrong can be seen.
        QVERIFY2(blues[0] > 120 && blues[1] < 90 && blues[2] > 120 && blues[3] < 90,
                 qPrintable(QStringLiteral("%1 %2 %3 %4")
                                .arg(blues[0])
                                .arg(blues[1])
                                .arg(blues[2])
                                .arg(blues[3])));
    }

    // The values go up to 40, yet the x axis stays 0..11 with 12 ticks and the y axis 0..6 with 7
    // ticks. The grid axes hide their labels, and the label axes place fixed category texts.
    void theAxesStayFixedWhateverTheValues() {
        SessionLineChart chart(QStringLiteral("2-3"), line({9, 40, 7}));
        const QValueAxis* x = chart.gridAxis(Qt::Horizontal);
        const QValueAxis* y = chart.gridAxis(Qt::Vertical);
        QCOMPARE(x->min(), 0.0);
        QCOMPARE(x->max(), 11.0);
        QCOMPARE(x->tickCount(), 12);
        QCOMPARE(y->min(), 0.0);
        QCOMPARE(y->max(), 6.0);
        QCOMPARE(y->tickCount(), 7);
        QVERIFY(!x->labelsVisible() && !y->labelsVisible());
        QCOMPARE(chart.labelAxis(Qt::Vertical)->max(), 6.0);
        QCOMPARE(categoryLabels(chart.labelAxis(Qt::Vertical)),
                 (QMap<double, QString>{{1, "10K"}, {3, "30k"}, {5, "50k"}}));
        QCOMPARE(categoryLabels(chart.labelAxis(Qt::Horizontal)),
                 (QMap<double, QString>{{2, "MAR"}, {5, "JUN"}, {8, "SEP"}}));
        // The value is cut to a whole number before the look-up.
        QCOMPARE(leftAxisTitle(3.9), QStringLiteral("30k"));
        QCOMPARE(bottomAxisTitle(8.5), QStringLiteral("SEP"));
        // 4 has no label in the bottom table, so the title is empty.
        QCOMPARE(bottomAxisTitle(4), QString());
        QCOMPARE(chart.chart()->animationDuration(), 150);
    }

    void loadsAtOnceThenEvery30sUntilLeft() {
        data().setStats(m_ayse, 4, 2);
        DashboardPage* page = openPage(1300);
        // Taken after the page opens, so leaving must leave exactly one fewer active timer.
        const int timersWithPage = f->clock.activeTimerCount();
        QTRY_COMPARE(statsRequests(), 1);
        QTRY_COMPARE(store()->activeSessions(), qint64(2));
        QVERIFY(page->isRefreshing());

        // At 29999 ms no second request has gone out; the one extra millisecond below reaches 30 s
        // and starts it.
        f->clock.advance(std::chrono::milliseconds(29999));
        QCoreApplication::processEvents();
        QCOMPARE(statsRequests(), 1);
        data().setStats(m_ayse, 5, 3);
        f->clock.advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(statsRequests(), 2);
        // Each load appends the active count, so 2 and then 3.
        QTRY_COMPARE(store()->sessionHistory(), (QList<qint64>{2, 3}));
        QCOMPARE(page->header()->sessionsCard()->value(), QStringLiteral("3"));

        // Leaving cancels the timer; the store keeps what it has.
        f->navigator->setRoot(new QWidget);
        // The old page is only deleted on deferred delete, and its timer is cancelled only then.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(f->clock.activeTimerCount(), timersWithPage - 1);
        f->clock.advance(std::chrono::seconds(90));
        QCoreApplication::processEvents();
        QCOMPARE(statsRequests(), 2);
        QCOMPARE(store()->sessionHistory(), (QList<qint64>{2, 3}));

        // Coming back loads at once.
        openPage(1300);
        QTRY_COMPARE(statsRequests(), 3);
    }

    // A string where a number is expected makes the load fail through the uncaught-error handler.
    // The scope guard resets the handler even if a check returns early.
    void aWrongCounterTypeReachesTheHandlerAndChangesNothing() {
        int uncaught = 0;
        setUncaughtErrorHandler([&uncaught](std::exception_ptr) { ++uncaught; });
        const auto restore = qScopeGuard([] { setUncaughtErrorHandler(nullptr); });
        data().setStats(m_ayse, 1, 1);
        DashboardPage* page = openPage(1000);
        QTRY_COMPARE(store()->sessionHistory().size(), 1);
        data().setStatsBody(m_ayse, QByteArrayLiteral("{\"activeSessions\": \"2\"}"));
        f->clock.advance(std::chrono::seconds(30));
        QTRY_COMPARE(uncaught, 1);
        // The failed load appends nothing, and the card keeps the summary from the last good load.
        QCOMPARE(store()->sessionHistory(), QList<qint64>{1});
        QCOMPARE(page->statsCard()->summaryText(), QStringLiteral("1 Aktif Online"));
    }

    // 1179 stays one column and 1180 switches to two.
    void twoColumnsFrom1180AndTheCrossingRebuilds() {
        DashboardPage* page = openPage(1000);
        page->resize(1179, 800);
        QVERIFY(!page->isTwoColumn());
        // Selects period 0 so the test can see the rebuilt card start again at the default period.
        page->statsCard()->selectPeriod(0);
        const int builds = page->buildCount();
        QPointer<ConnectionStatsCard> oldCard = page->statsCard();
        page->resize(1180, 800);
        QVERIFY(page->isTwoColumn());
        QCOMPARE(page->buildCount(), builds + 1);
        QCOMPARE(page->statsCard()->selectedPeriod(), kDefaultTrendPeriod);
        // The card replaced by the rebuild is deleted.
        QTRY_VERIFY(oldCard.isNull());
        // The header's top row and the side panel stand side by side.
        QVERIFY(page->sidePanel()->mapTo(page, QPoint()).x() >
                page->header()->mapTo(page, QPoint()).x() + page->header()->width());
        // A resize that stays on one side keeps the cards.
        page->resize(1400, 800);
        QCOMPARE(page->buildCount(), builds + 1);
        // Back under 1180 the side panel moves below the stats card.
        page->resize(1179, 800);
        QVERIFY(!page->isTwoColumn());
        QVERIFY(page->sidePanel()->mapTo(page, QPoint()).y() >
                page->statsCard()->mapTo(page, QPoint()).y());
    }

    void besideARailTheChipsStayInsideTheirCard() {
        // A wide window whose page, beside a rail, is just wide enough for two columns.
        auto* host = new QWidget;
        auto* row = new QHBoxLayout(host);
        // The 180-pixel left margin stands in for a rail, so the page gets less width than the
        // navigator.
        row->setContentsMargins(180, 0, 0, 0);
        auto* page = new DashboardPage(
            store(), [] {}, m_sessions, f->clock);
        row->addWidget(page);
        f->navigator->resize(1360, 820);
        f->navigator->setRoot(host);
        QTRY_VERIFY(page->isTwoColumn());
        QCoreApplication::processEvents();
        ConnectionStatsCard* card = page->statsCard();
        for (QPushButton* chip : card->chips()) {
            // Each chip's rectangle in card coordinates must lie inside the card; a failure names
            // the chip.
            const QRect inCard(chip->mapTo(card, QPoint()), chip->size());
            QVERIFY2(card->rect().contains(inCard), qPrintable(chip->text()));
        }
    }

    void countersSummaryAndActions() {
        data().setStats(m_ayse, 0, 0);
        DashboardPage* page = openPage(1300);
        QTRY_COMPARE(store()->sessionHistory().size(), 1);
        // Zero active sessions gives the "Bos" summary.
        QCOMPARE(page->statsCard()->summaryText(), QStringLiteral("0 Aktif Bos"));
        QCOMPARE(page->sidePanel()->ringDevices()->text(), QStringLiteral("0"));
        f->screenshot(page, QStringLiteral("dashboard-wide-empty"));

        data().setStats(m_ayse, 7, 1);
        f->clock.advance(std::chrono::seconds(30));
        QTRY_COMPARE(store()->activeSessions(), qint64(1));
        QCOMPARE(page->statsCard()->summaryText(), QStringLiteral("1 Aktif Online"));
        QCOMPARE(page->header()->devicesCard()->value(), QStringLiteral("7"));
        QCOMPARE(page->sidePanel()->ringDevices()->text(), QStringLiteral("7"));
        // The idle slice is devices minus active, 7 - 1 = 6.
        QCOMPARE(page->sidePanel()->pieChart()->series(1)->slices()[0]->value(), 6.0);
        // Two loads give two spots at the default period, hence "2-2".
        QCOMPARE(page->statsCard()->trendChart()->chart()->key(), QStringLiteral("2-2"));

        // Both "Yeni Oturum" open the host page, "Izleyiciyi Ac" the workspace.
        QCOMPARE(page->header()->actions()[0]->text(), QStringLiteral("Yeni Oturum"));
        QCOMPARE(page->header()->actions()[1]->text(), QStringLiteral("Cihaz Ekle"));
        QCOMPARE(page->sidePanel()->actions()[0]->text(), QStringLiteral("Izleyiciyi Ac"));
        QTest::mouseClick(page->header()->actions()[0], Qt::LeftButton);
        QCOMPARE(m_sessions->hostOpened, 1);
        // Opening a session page pushes a second page, and pop brings the navigator back to the
        // dashboard before the next click.
        QTRY_COMPARE(f->navigator->pageCount(), 2);
        f->navigator->pop();
        QTRY_COMPARE(f->navigator->pageCount(), 1);
        QTest::mouseClick(page->sidePanel()->actions()[0], Qt::LeftButton);
        QCOMPARE(m_sessions->viewerOpened, 1);
        QTRY_COMPARE(f->navigator->pageCount(), 2);
        f->navigator->pop();
        QTRY_COMPARE(f->navigator->pageCount(), 1);
        // The side panel's second action opens the host page as well, so hostOpened reaches 2.
        QTest::mouseClick(page->sidePanel()->actions()[1], Qt::LeftButton);
        QCOMPARE(m_sessions->hostOpened, 2);
        QTRY_COMPARE(f->navigator->pageCount(), 2);
        f->navigator->pop();
        QTRY_COMPARE(f->navigator->pageCount(), 1);
        // "Cihaz Ekle" hands over to the shell.
        QTest::mouseClick(page->header()->actions()[1], Qt::LeftButton);
        QCOMPARE(m_addDevice, 1);
        // The add-device click opens no session page, so the three earlier opens stay the total.
        QCOMPARE(m_sessions->hostOpened + m_sessions->viewerOpened, 3);
    }
};

// Creates the application and runs every private slot, with init before and cleanup after each
// one.
QTEST_MAIN(TestDashboardPage)
#include "tst_dashboardpage.moc"
