// The devices page over a fake service: the typed code reaches the look-up trimmed, the
// result is shown as plain text, and the waves run on the page clock.

#include "ManualClock.h"
#include "pages/DeviceLookupStore.h"
#include "pages/DevicesPage.h"
#include "pages/PageKit.h"
#include "ui/Controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <QCoroSignal>

using namespace kivo;

namespace {
// Answers each code with a device; while held, answers only once released.
class FakeService : public QObject, public DeviceService {
    Q_OBJECT
public:
    QStringList asked;
    bool hold = false;
    QCoro::Task<std::optional<DeviceInfo>> getDeviceByCode(QString code) override {
        asked.append(code);
        if (hold) {
            co_await qCoro(this, &FakeService::released);
        }
        co_return DeviceInfo{code, QStringLiteral("<b>x</b>"), QStringLiteral("linux")};
    }
Q_SIGNALS:
    void released();
};

GradientButton* lookupButton(DevicesPage& page) {
    return page.findChild<GradientButton*>();
}
} // namespace

class TestDevicesPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lookUpAndWaves() {
        test::ManualClock clock;
        setPagesClockForTesting(&clock);
        auto service = std::make_shared<FakeService>();
        auto page = std::make_unique<DevicesPage>(std::make_shared<DeviceLookupStore>(service));
        page->resize(900, 700);
        page->show();
        QCOMPARE(page->resultText()->text(), QStringLiteral("Henuz bir cihaz secilmedi."));
        QTest::keyClicks(page->codeField(), QStringLiteral(" 1 234 567 "));
        auto* button = lookupButton(*page);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(service->asked, QStringList{QStringLiteral("1 234 567")});
        QTRY_VERIFY(page->deviceBox()->isVisible());
        QVERIFY(!page->resultText()->isVisible() && !page->spinner()->isVisible());
        QCOMPARE(page->deviceName()->text(), QStringLiteral("<b>x</b>"));
        QCOMPARE(page->deviceName()->textFormat(), Qt::PlainText);
        QCOMPARE(page->deviceName()->font().weight(), QFont::DemiBold);
        QCOMPARE(page->deviceDetail()->text(), QStringLiteral("Kod: 1 234 567 | Platform: linux"));
        QCOMPARE(page->deviceDetail()->font().pixelSize(), 12);
        QVERIFY(page->deviceBox()->findChild<QLabel*>(QStringLiteral("deviceIcon")));
        // The card fills the page's width up to its 560.
        QCOMPARE(page->card()->width(), 560);
        page->resize(420, 700);
        QTRY_VERIFY(page->card()->width() < 420);

        clock.advance(std::chrono::milliseconds(2000));
        QVERIFY(qAbs(page->wavePhase() - 0.5) < 0.05);
        clock.advance(std::chrono::milliseconds(2100));
        QVERIFY(page->wavePhase() < 0.1);
        page.reset();
        QCOMPARE(clock.activeTimerCount(), 0);
        setPagesClockForTesting(nullptr);
    }

    // A press with the field emptied while a look-up runs is the newest: the spinner goes,
    // its message stays, and the older answer, when it lands, changes nothing.
    void emptyCodeSupersedesARunningLookUp() {
        test::ManualClock clock;
        setPagesClockForTesting(&clock);
        auto service = std::make_shared<FakeService>();
        service->hold = true;
        DevicesPage page(std::make_shared<DeviceLookupStore>(service));
        page.resize(900, 700);
        page.show();
        QTest::keyClicks(page.codeField(), QStringLiteral("1234567"));
        QTest::mouseClick(lookupButton(page), Qt::LeftButton);
        QTRY_COMPARE(service->asked.size(), 1);
        QTRY_VERIFY(page.spinner()->isVisible());
        QVERIFY(!page.resultText()->isVisible());
        page.codeField()->clear();
        QTest::mouseClick(lookupButton(page), Qt::LeftButton);
        QTRY_COMPARE(page.resultText()->text(), QStringLiteral("Lutfen cihaz kodu girin."));
        QVERIFY(page.resultText()->isVisible() && !page.spinner()->isVisible());
        Q_EMIT service->released();
        QCoreApplication::processEvents();
        QCOMPARE(page.resultText()->text(), QStringLiteral("Lutfen cihaz kodu girin."));
        QVERIFY(!page.store()->device() && !page.store()->isLoading());
        QVERIFY(!page.deviceBox()->isVisible());
        setPagesClockForTesting(nullptr);
    }
};

QTEST_MAIN(TestDevicesPage)
#include "tst_devicespage.moc"
