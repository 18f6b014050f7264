/*
 * Tests toasts: showToast adds ToastOverlay widgets as direct children of the window. Their corner
 * comes from a placement stored in preferences, and they animate in, live and leave on a
 * ManualClock. While the window is minimized, showToast also raises a desktop notification through
 * a replaceable DesktopNotifier. init gives each test a temporary profile, a fresh clock, reset
 * toast state and a RecordingNotifier writing into m_log. cleanup removes the window and flushes
 * deferred deletes before the clock goes.
 */
#include "core/Preferences.h"
#include "platform/DesktopNotifier.h"
#include "testsupport/ManualClock.h"
#include "testsupport/TempProfile.h"
#include "ui/Toast.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QUuid>
#include <QWidget>

#include <memory>

using namespace std::chrono_literals;
using kivo::ToastOverlay;
using kivo::ToastPlacement;
using kivo::ToastType;

// This registration lets the placement travel through test data rows.
Q_DECLARE_METATYPE(ToastPlacement)

namespace {

// These counts outlive any one notifier, so a test can swap notifiers and still read one log.
struct NotifierLog {
    int setups = 0;
    QList<kivo::platform::DesktopNotification> shown;
};

// Stands in for the operating system's notification service.
class RecordingNotifier final : public kivo::platform::DesktopNotifier {
public:
    RecordingNotifier(NotifierLog& log, bool setupWorks) : m_log(log), m_setupWorks(setupWorks) {}
    // The return value, fixed at construction, decides whether setup reports success.
    bool setup(const QString&) override {
        ++m_log.setups;
        return m_setupWorks;
    }
    bool show(const kivo::platform::DesktopNotification& n) override {
        m_log.shown.append(n);
        return true;
    }

private:
    NotifierLog& m_log;
    bool m_setupWorks;
};

// Only direct children count, so widgets nested inside a toast are never mistaken for toasts.
QList<ToastOverlay*> toastsOf(QWidget& window) {
    return window.findChildren<ToastOverlay*>(QString(), Qt::FindDirectChildrenOnly);
}

// Runs pending deleteLater calls now, so toasts that have finished leaving show up as null
// QPointers without spinning the event loop.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TstToast : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kivo::test::TempProfile> m_profile;
    std::unique_ptr<kivo::test::ManualClock> m_clock;
    std::unique_ptr<QWidget> m_window;
    NotifierLog m_log;

private Q_SLOTS:
    void init() {
        m_profile = std::make_unique<kivo::test::TempProfile>();
        m_clock = std::make_unique<kivo::test::ManualClock>();
        // Toast state is reset because it keeps what the last test left, such as the placement
        // already read.
        kivo::resetToastStateForTesting();
        kivo::setToastClock(m_clock.get());
        m_log = {};
        // Every test starts with a notifier whose setup succeeds; failedSetupIsNotRetried swaps it
        // out.
        kivo::setDesktopNotifierForTesting(std::make_unique<RecordingNotifier>(m_log, true));
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 700);
        m_window->show();
    }
    void cleanup() {
        m_window.reset();
        // Toasts are deleted with deferred deletes, so they are flushed while the clock they read
        // is still installed.
        flushDeletes();
        kivo::setToastClock(nullptr);
        kivo::resetToastStateForTesting();
        m_clock.reset();
        m_profile.reset();
    }

    void placement_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<ToastPlacement>("expected");
        QTest::newRow("nothing stored") << QString() << ToastPlacement::topRight;
        QTest::newRow("bottomRight") << "bottomRight" << ToastPlacement::bottomRight;
        QTest::newRow("topRight") << "topRight" << ToastPlacement::topRight;
        QTest::newRow("other letter case") << "BottomRight" << ToastPlacement::topRight;
        // Only the exact string "bottomRight" selects the bottom corner; nothing stored, other
        // letter case or any other text gives topRight.
        QTest::newRow("junk") << "left" << ToastPlacement::topRight;
    }
    void placement() {
        QFETCH(QString, stored);
        QFETCH(ToastPlacement, expected);
        if (!stored.isNull()) {
            kivo::obtainPreferences().setString(QString::fromLatin1(kivo::prefkeys::toastPlacement),
                                                stored);
        }
        // The first toast is built before the stored corner has been read; the next one
        // uses what was stored.
        kivo::showToast(m_window.get(), QStringLiteral("Kaydediliyor"), ToastType::info);
        kivo::showToast(m_window.get(), QStringLiteral("Kaydedildi"), ToastType::success);
        const auto toasts = toastsOf(*m_window);
        QCOMPARE(toasts.size(), 2);
        QCOMPARE(toasts.first()->placement(), ToastPlacement::topRight);
        QCOMPARE(toasts.last()->placement(), expected);
        const QRect rest = toasts.last()->restingRect();
        // QRect::right() is the last pixel column, hence the +1: the toast rests kEdgeSpacing in
        // from the window's right edge.
        QCOMPARE(rest.right() + 1, m_window->width() - ToastOverlay::kEdgeSpacing);
        if (expected == ToastPlacement::topRight) {
            QCOMPARE(rest.top(), ToastOverlay::kEdgeSpacing);
        } else {
            QCOMPARE(rest.bottom() + 1, m_window->height() - ToastOverlay::kEdgeSpacing);
        }
    }

    void setPlacementAppliesToNextToastAndIsStored() {
        kivo::showToast(m_window.get(), QStringLiteral("once"), ToastType::info);
        // Setting the placement is asynchronous and stores it in preferences. The toast shown
        // before it keeps topRight.
        QCoro::waitFor(kivo::setToastPlacement(ToastPlacement::bottomRight));
        kivo::showToast(m_window.get(), QStringLiteral("twice"), ToastType::info);
        const auto toasts = toastsOf(*m_window);
        QCOMPARE(toasts.size(), 2);
        QCOMPARE(toasts.at(0)->placement(), ToastPlacement::topRight);
        QCOMPARE(toasts.at(1)->placement(), ToastPlacement::bottomRight);
        QCOMPARE(kivo::obtainPreferences().getString(
                     QString::fromLatin1(kivo::prefkeys::toastPlacement)),
                 std::optional(QStringLiteral("bottomRight")));
        QCOMPARE(QCoro::waitFor(kivo::getToastPlacement()), ToastPlacement::bottomRight);
    }

    void entranceStartsBesideTheCorner_data() {
        QTest::addColumn<ToastPlacement>("placement");
        QTest::addColumn<bool>("startsBelow");
        QTest::newRow("top right: above and right") << ToastPlacement::topRight << false;
        QTest::newRow("bottom right: below and right") << ToastPlacement::bottomRight << true;
    }
    void entranceStartsBesideTheCorner() {
        QFETCH(ToastPlacement, placement);
        QFETCH(bool, startsBelow);
        // Building a toast directly sets its placement and removal callback without showToast or
        // preferences.
        ToastOverlay toast(m_window.get(), QStringLiteral("m"), ToastType::info, placement,
                           *m_clock, [] {});
        const QPoint rest = toast.restingRect().center();
        const QPoint start = toast.geometry().center();
        // The entrance starts to the right of the resting spot: above it for the top corner and
        // below it for the bottom one.
        QVERIFY(start.x() > rest.x());
        QCOMPARE(start.y() > rest.y(), startsBelow);
        m_clock->advance(ToastOverlay::kEntrance);
        QCOMPARE(toast.progress(), 1.0);
        // After the full entrance, progress is exactly 1 and the toast is within one pixel of its
        // resting centre.
        QVERIFY((toast.geometry().center() - rest).manhattanLength() <= 1);
    }

    // Toasts start at 0, 300 and 600 ms, so they are gone at 3400, 3700 and 4000 ms.
    void lifeOfThreeToasts() {
        kivo::showToast(m_window.get(), QStringLiteral("a"), ToastType::success);
        m_clock->advance(300ms);
        kivo::showToast(m_window.get(), QStringLiteral("b"), ToastType::error);
        m_clock->advance(300ms);
        kivo::showToast(m_window.get(), QStringLiteral("c"), ToastType::warning);
        auto toasts = toastsOf(*m_window);
        QCOMPARE(toasts.size(), 3);
        // Same corner, the newest drawn on top.
        QCOMPARE(toasts.at(0)->restingRect(), toasts.at(2)->restingRect());
        QCOMPARE(m_window->childAt(toasts.at(2)->restingRect().center()), toasts.at(2));

        QList<QPointer<ToastOverlay>> alive{toasts.at(0), toasts.at(1), toasts.at(2)};
        auto count = [&] {
            flushDeletes();
            return std::count_if(alive.begin(), alive.end(),
                                 [](const auto& t) { return !t.isNull(); });
        };
        // Each leaves 3 s after its own entrance began, plus its 400 ms exit.
        m_clock->advance(3000ms - 600ms + 399ms);
        QCOMPARE(count(), 3);
        m_clock->advance(2ms);
        QCOMPARE(count(), 2);
        QVERIFY(alive.at(0).isNull());
        m_clock->advance(300ms);
        QCOMPARE(count(), 1);
        m_clock->advance(300ms);
        QCOMPARE(count(), 0);
    }

    void dismissedTwiceIsRemovedOnce() {
        int removals = 0;
        ToastOverlay toast(m_window.get(), QStringLiteral("m"), ToastType::info,
                           ToastPlacement::topRight, *m_clock, [&] { ++removals; });
        // At 200 ms the entrance is still running when the click starts the dismissal.
        m_clock->advance(200ms); // still entering
        QTest::mouseClick(&toast, Qt::LeftButton, {}, toast.rect().center());
        QVERIFY(toast.isDismissing());
        const double from = toast.progress();
        QVERIFY(from > 0.0 && from < 1.0);
        // A second dismissal while already leaving must not restart the exit or call the removal
        // callback again.
        toast.dismissToast();
        m_clock->advance(100ms);
        QVERIFY(toast.progress() < from);      // runs back from where the entrance had got to
        m_clock->advance(ToastOverlay::kLife); // the life timer must not fire a second exit
        QCOMPARE(removals, 1);
    }

    void longMessageShowsSixLines() {
        QStringList lines;
        for (int i = 1; i <= 10; ++i) {
            lines << QStringLiteral("Satir %1").arg(i);
        }
        ToastOverlay toast(m_window.get(), lines.join(QLatin1Char('\n')), ToastType::info,
                           ToastPlacement::topRight, *m_clock, [] {});
        // Ten lines are cut to kMaxMessageLines and marked as elided.
        QCOMPARE(toast.messageLineCount(), ToastOverlay::kMaxMessageLines);
        QVERIFY(toast.messageElided());
        ToastOverlay shortOne(m_window.get(), QStringLiteral("Kisa"), ToastType::info,
                              ToastPlacement::topRight, *m_clock, [] {});
        QCOMPARE(shortOne.messageLineCount(), 1);
        QVERIFY(!shortOne.messageElided());
        // Even a one-line message rests at kMaxWidth, so toast width does not shrink to fit its
        // text.
        QCOMPARE(shortOne.restingRect().width(), ToastOverlay::kMaxWidth);
    }

    void desktopNotificationOnlyWhileMinimized() {
        kivo::showToast(m_window.get(), QStringLiteral("shown in the window"), ToastType::error);
        QCOMPARE(m_log.shown.size(), 0);
        // The notifier is set up only when the first toast appears while the window is minimized.
        QCOMPARE(m_log.setups, 0); // not set up before it is needed

        m_window->showMinimized();
        QVERIFY(kivo::isWindowMinimized(m_window.get()));
        kivo::showToast(m_window.get(), QStringLiteral("Baglanti koptu"), ToastType::error);
        kivo::showToast(m_window.get(), QStringLiteral("Dosya alindi"), ToastType::success);
        // Two minimized toasts need one setup and give two notifications, titled by toast type,
        // each with its own random UUID as id.
        QCOMPARE(m_log.setups, 1);
        QCOMPARE(m_log.shown.size(), 2);
        QCOMPARE(m_log.shown.at(0).title, QStringLiteral("Kivo - Hata"));
        QCOMPARE(m_log.shown.at(0).body, QStringLiteral("Baglanti koptu"));
        QCOMPARE(m_log.shown.at(0).silent, false);
        QCOMPARE(m_log.shown.at(1).title, QStringLiteral("Kivo - Basarili"));
        QVERIFY(QUuid::fromString(m_log.shown.at(0).id).version() == QUuid::Random);
        QVERIFY(m_log.shown.at(0).id != m_log.shown.at(1).id);
        // The toast is raised in the window as well.
        QCOMPARE(toastsOf(*m_window).size(), 3);
    }

    void failedSetupIsNotRetried() {
        // A notifier whose setup fails replaces the one installed by init.
        kivo::setDesktopNotifierForTesting(std::make_unique<RecordingNotifier>(m_log, false));
        m_window->showMinimized();
        kivo::showToast(m_window.get(), QStringLiteral("a"), ToastType::warning);
        kivo::showToast(m_window.get(), QStringLiteral("b"), ToastType::info);
        // The failed setup is tried once and not again; no notification is shown, yet both window
        // toasts appear.
        QCOMPARE(m_log.setups, 1);
        QCOMPARE(m_log.shown.size(), 0);
        QCOMPARE(toastsOf(*m_window).size(), 2);
    }

    void gallery() {
        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            // This test asserts nothing; it only produces screenshots and is skipped without a
            // directory.
            QSKIP("set KIVO_SCREENSHOT_DIR to write the screenshots");
        }
        m_window->setStyleSheet(QStringLiteral("background: #0A0A0A;"));
        m_window->resize(520, 140);
        const QList<QPair<ToastType, QString>> kinds{
            {ToastType::success, QStringLiteral("success")},
            {ToastType::error, QStringLiteral("error")},
            {ToastType::warning, QStringLiteral("warning")},
            {ToastType::info, QStringLiteral("info")}};
        for (const auto& [type, name] : kinds) {
            // Each toast is destroyed at the end of its iteration, so every shot shows a single
            // toast after its full entrance.
            ToastOverlay toast(m_window.get(),
                               QStringLiteral("Baglanti kuruldu. Karsi taraf ekranini paylasiyor "
                                              "ve <b>kontrol</b> izni verdi."),
                               type, ToastPlacement::topRight, *m_clock, [] {});
            toast.show();
            m_clock->advance(ToastOverlay::kEntrance);
            m_window->grab().save(dir + QStringLiteral("/toast-") + name + QStringLiteral(".png"));
        }
    }

    void desktopTitles() {
        // Each type has its own desktop notification title, the same ones checked in
        // desktopNotificationOnlyWhileMinimized.
        QCOMPARE(kivo::toastDesktopTitle(ToastType::success), QStringLiteral("Kivo - Basarili"));
        QCOMPARE(kivo::toastDesktopTitle(ToastType::error), QStringLiteral("Kivo - Hata"));
        QCOMPARE(kivo::toastDesktopTitle(ToastType::warning), QStringLiteral("Kivo - Uyari"));
        QCOMPARE(kivo::toastDesktopTitle(ToastType::info), QStringLiteral("Kivo - Bilgi"));
    }
};

QTEST_MAIN(TstToast)
#include "tst_toast.moc"
