#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;

namespace kivo {

class Clock;
class DashboardStore;
class SessionPages;
class SessionPieChart;
class SessionTrendChart;
class Timer;

// Sizes in fractions of the window content: W and H.
struct DashboardMetrics {
    double w = 0;
    double h = 0;
};

// A label above a large bold figure.
class StatCard : public QWidget {
    Q_OBJECT
public:
    StatCard(const QString& label, const QString& value, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const;
    void applyMetrics(const DashboardMetrics& m);

private:
    QLabel* m_value;
};

// Title, the two actions and the two counters.
class DashboardHeader : public QWidget {
    Q_OBJECT
public:
    DashboardHeader(DashboardStore* store, std::function<void()> onAddDevice,
                    std::function<void()> openHostPage, QWidget* parent = nullptr);
    // `cardWidth` 0: the full width of the one-column layout.
    void applyMetrics(const DashboardMetrics& m, int cardWidth);
    StatCard* devicesCard() const { return m_devices; }
    StatCard* sessionsCard() const { return m_sessions; }
    QList<QAbstractButton*> actions() const;

private:
    void refresh();

    DashboardStore* m_store;
    QAbstractButton* m_newSession;
    QAbstractButton* m_addDevice;
    StatCard* m_devices;
    StatCard* m_sessions;
};

// The active-session summary, the period chips and the trend chart.
class ConnectionStatsCard : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionStatsCard(DashboardStore* store, QWidget* parent = nullptr);
    void applyMetrics(const DashboardMetrics& m, int cardWidth);

    int selectedPeriod() const { return m_selectedPeriod; }
    void selectPeriod(int index);
    QList<QPushButton*> chips() const { return m_chips; }
    SessionTrendChart* trendChart() const { return m_trend; }
    // "n Aktif" and "Online" or "Bos".
    QString summaryText() const;
    QLabel* stateLabel() const { return m_state; }

private:
    void refresh();
    void styleChips();

    DashboardStore* m_store;
    int m_selectedPeriod;
    QLabel* m_count;
    QLabel* m_arrow;
    QLabel* m_state;
    QWidget* m_periodBox;
    QList<QPushButton*> m_chips;
    SessionTrendChart* m_trend;
};

// The counters again with the ring and the two session actions.
class DashboardSidePanel : public QWidget {
    Q_OBJECT
public:
    DashboardSidePanel(DashboardStore* store, std::function<void()> openViewerPage,
                       std::function<void()> openHostPage, QWidget* parent = nullptr);
    void applyMetrics(const DashboardMetrics& m);
    SessionPieChart* pieChart() const { return m_pie; }
    QLabel* ringDevices() const { return m_ringDevices; }
    QList<QAbstractButton*> actions() const;

private:
    void refresh();

    DashboardStore* m_store;
    QWidget* m_tile;
    QLabel* m_tileSessions;
    QWidget* m_ringStack;
    SessionPieChart* m_pie;
    QWidget* m_ringCentre;
    QLabel* m_ringDevices;
    QWidget* m_statRow;
    QLabel* m_rowSessions;
    QAbstractButton* m_openViewer;
    QWidget* m_buttonGap;
    QAbstractButton* m_newSession;
};

// The dashboard section: counters and charts, reloaded at once and every 30 s while shown.
class DashboardPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTwoColumnsFrom = 1180;
    static constexpr int kRefreshSeconds = 30;

    DashboardPage(std::shared_ptr<DashboardStore> store, std::function<void()> onAddDevice,
                  std::shared_ptr<SessionPages> sessionPages, Clock& clock,
                  QWidget* parent = nullptr);
    ~DashboardPage() override;

    bool isTwoColumn() const { return m_twoColumns; }
    // Counts the layouts built, so a test sees the cards made anew.
    int buildCount() const { return m_builds; }
    DashboardHeader* header() const { return m_header; }
    ConnectionStatsCard* statsCard() const { return m_stats; }
    DashboardSidePanel* sidePanel() const { return m_side; }
    bool isRefreshing() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void startLoad();
    void buildDashboardLayout();
    void applyMetrics();
    void openSessionPage(bool host);

    std::shared_ptr<DashboardStore> m_store;
    std::function<void()> m_onAddDevice;
    std::shared_ptr<SessionPages> m_sessionPages;
    std::unique_ptr<Timer> m_refreshTimer;
    QScrollArea* m_scroll;
    QPointer<QWidget> m_content;
    DashboardHeader* m_header = nullptr;
    ConnectionStatsCard* m_stats = nullptr;
    DashboardSidePanel* m_side = nullptr;
    bool m_twoColumns = false;
    int m_builds = 0;
};

} // namespace kivo
