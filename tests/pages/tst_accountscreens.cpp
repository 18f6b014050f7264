// Screenshots of the dashboard, devices, settings and feedback views in both themes,
// against the devserver, for a person to look at. Runs only with KIVO_SCREENSHOT_DIR set.

#include "AccountRoutes.h"
#include "PagesFixture.h"
#include "core/Async.h"
#include "pages/DashboardCharts.h"
#include "pages/DashboardPage.h"
#include "pages/DashboardStore.h"
#include "pages/DevicesPage.h"
#include "pages/FeedbackDialog.h"
#include "pages/SettingsPage.h"
#include "ui/Controls.h"
#include "ui/Theme.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace kivo;
using Endpoint = devserver::AccountData::Endpoint;

// Every row of these tests builds a fresh PagesFixture in init and signs in a new account, then
// writes PNG files named with a theme suffix; nothing is compared, so a failing step shows up only
// as a QTRY time-out or a missing picture.
class TestAccountScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PagesFixture> f;
    // Id of the account added in init; the devserver's stats and the issued token both refer to
    // it, and it stays 0 when init skips.
    qint64 m_account = 0;

    devserver::AccountData& data() { return devserver::accountData(f->server()); }
    // Gives each theme row its own file name, e.g. "settings" in the light row becomes
    // "settings-light".
    QString themed(const QString& name, ThemeMode mode) {
        return name +
               (mode == ThemeMode::Dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
    }
    // The fixture keeps the toolkit's palette and style sheet on the first switch and puts them
    // back when it is destroyed, so a row's theme does not leak into the next.
    void useTheme(ThemeMode mode) { f->useAppTheme(mode == ThemeMode::Dark); }

private Q_SLOTS:
    void init() {
        // The skip comes before the fixture exists, so without the variable no server, profile or
        // window is made, and cleanup then resets an empty pointer.
        if (qEnvironmentVariable("KIVO_SCREENSHOT_DIR").isEmpty()) {
            QSKIP("set KIVO_SCREENSHOT_DIR to write the screenshots");
        }
        f = std::make_unique<test::PagesFixture>();
        m_account = f->users().addUser(QStringLiteral("shots@example.com"), QStringLiteral("Shots"),
                                       QStringLiteral("sifre123"), true);
        // From here the API client's requests carry this account's token, so setStats(m_account,
        // ...) is what the pages show.
        setCurrentAccessToken(f->users().issueToken(*f->users().userById(m_account)));
    }
    void cleanup() {
        // The token is cleared before the fixture goes, so the next row's init starts signed out.
        setCurrentAccessToken(std::nullopt);
        f.reset();
    }

    // Shared by all three _data functions: the "dark" row carries false, the "light" row true.
    void themes_data() {
        QTest::addColumn<bool>("light");
        QTest::newRow("dark") << false;
        QTest::newRow("light") << true;
    }

    void dashboard_data() { themes_data(); }
    void dashboard() {
        QFETCH(bool, light);
        const ThemeMode mode = light ? ThemeMode::Light : ThemeMode::Dark;
        useTheme(mode);
        auto store = ServiceLocator::instance().get<DashboardStore>();
        // Zero devices and zero sessions give the empty dashboard.
        data().setStats(m_account, 0, 0);
        for (int width : {1400, 1000}) {
            f->navigator->resize(width, 860);
            auto* page = new DashboardPage(
                store, [] {}, nullptr, f->clock);
            f->navigator->setRoot(page);
            // Waits for at least one stats request and one history entry, so the picture shows a
            // loaded empty dashboard rather than its loading state.
            QTRY_COMPARE(data().requestCount(Endpoint::DashboardStats) > 0, true);
            QTRY_VERIFY(!store->sessionHistory().isEmpty());
            QTest::qWait(300); // the charts' own animations run on real time
            f->screenshot(f->navigator.get(),
                          themed(QStringLiteral("dashboard-%1-empty").arg(width), mode));
            // The store is a lazy singleton shared by every page built here, so its history is
            // emptied before the next width or pass.
            store->reset();
        }
        // Twelve counts, as many entries as the history keeps in historyKeepsTheLastTwelve, so the
        // chart ends full.
        const qint64 sessions[] = {1, 3, 2, 4, 3, 5, 4, 6, 5, 4, 5, 3};
        for (int width : {1400, 1000}) {
            f->navigator->resize(width, 860);
            auto* page = new DashboardPage(
                store, [] {}, nullptr, f->clock);
            f->navigator->setRoot(page);
            for (qint64 count : sessions) {
                const int before = int(store->sessionHistory().size());
                data().setStats(m_account, 8, count);
                // The first load comes with the page itself; for each later count the manual clock
                // moves 30 seconds before the wait for a new entry.
                if (before > 0) {
                    f->clock.advance(std::chrono::seconds(30));
                }
                // A full history may not grow on a new load, so reaching kHistoryLength also ends
                // the wait.
                QTRY_VERIFY(store->sessionHistory().size() > before ||
                            store->sessionHistory().size() == DashboardStore::kHistoryLength);
            }
            page->statsCard()->selectPeriod(4);
            QTest::qWait(400);
            f->screenshot(f->navigator.get(),
                          themed(QStringLiteral("dashboard-%1-full").arg(width), mode));
            // The average stays on for both "-avg" pictures, the scrolled one too.
            page->statsCard()->trendChart()->chart()->toggleAverage();
            QTest::qWait(200);
            f->screenshot(f->navigator.get(),
                          themed(QStringLiteral("dashboard-%1-avg").arg(width), mode));
            // Scrolling to the maximum shows the lower part of the page that the window cuts off
            // at that width.
            auto* scroll = page->findChild<QScrollArea*>();
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            f->screenshot(f->navigator.get(),
                          themed(QStringLiteral("dashboard-%1-avg-bottom").arg(width), mode));
            store->reset();
        }
    }

    void devices_data() { themes_data(); }
    void devices() {
        QFETCH(bool, light);
        const ThemeMode mode = light ? ThemeMode::Light : ThemeMode::Dark;
        useTheme(mode);
        // DeviceLookupStore is registered as a factory, so this page gets a store of its own.
        auto* page = new DevicesPage(ServiceLocator::instance().get<DeviceLookupStore>());
        f->navigator->resize(1100, 760);
        f->navigator->setRoot(page);
        f->screenshot(f->navigator.get(), themed(QStringLiteral("devices-empty"), mode));
        auto* connect = page->findChild<GradientButton*>();
        // Holding the device request keeps the page loading; a held count of 1 shows the request
        // reached the server before the picture is taken.
        data().hold(Endpoint::Device);
        QTest::keyClicks(page->codeField(), QStringLiteral("1 234 567"));
        QTest::mouseClick(connect, Qt::LeftButton);
        QTRY_COMPARE(data().heldCount(Endpoint::Device), 1);
        f->screenshot(f->navigator.get(), themed(QStringLiteral("devices-loading"), mode));
        // Holding stops before the release, so the second look-up below is answered at once.
        data().stopHolding(Endpoint::Device);
        data().releaseAll(Endpoint::Device);
        QTRY_VERIFY(page->store()->device().has_value());
        f->screenshot(f->navigator.get(), themed(QStringLiteral("devices-found"), mode));
        // No device with this code is added for the account, so the look-up ends with an error
        // message.
        page->codeField()->setText(QStringLiteral("7 654 321"));
        QTest::mouseClick(connect, Qt::LeftButton);
        QTRY_VERIFY(page->store()->errorMessage().has_value());
        f->screenshot(f->navigator.get(), themed(QStringLiteral("devices-failed"), mode));
    }

    void settingsAndFeedback_data() { themes_data(); }
    void settingsAndFeedback() {
        QFETCH(bool, light);
        const ThemeMode mode = light ? ThemeMode::Light : ThemeMode::Dark;
        useTheme(mode);
        f->navigator->resize(1100, 760);
        f->navigator->setRoot(new SettingsPage([] {}));
        f->screenshot(f->navigator.get(), themed(QStringLiteral("settings"), mode));
        // The dialog is awaited inside a started task so the test goes on while it is open and
        // finds it through the navigator's modal count.
        startTask([this]() -> QCoro::Task<> {
            co_await showFeedbackDialog(f->navigator->currentPage());
        });
        QTRY_COMPARE(f->navigator->modalCount(), 1);
        auto* dialog = f->navigator->findChild<FeedbackDialog*>();
        dialog->messageField()->setPlainText(QStringLiteral("Baglanti cok hizli, tesekkurler."));
        f->screenshot(f->navigator.get(), themed(QStringLiteral("feedback"), mode));
        // Held like the device request above, so the sending state can be pictured.
        data().hold(Endpoint::Feedback);
        QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
        QTRY_COMPARE(data().heldCount(Endpoint::Feedback), 1);
        f->screenshot(f->navigator.get(), themed(QStringLiteral("feedback-sending"), mode));
        data().stopHolding(Endpoint::Feedback);
        data().releaseAll(Endpoint::Feedback);
        // The dialog closes once the released feedback request has been answered.
        QTRY_COMPARE(f->navigator->modalCount(), 0);
        f->screenshot(f->navigator.get(), themed(QStringLiteral("feedback-sent"), mode));
    }
};

QTEST_MAIN(TestAccountScreens)
#include "tst_accountscreens.moc"
