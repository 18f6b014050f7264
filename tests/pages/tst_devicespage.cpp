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

using namespace kivo;

namespace {
class FakeService : public DeviceService {
public:
    QStringList asked;
    QCoro::Task<std::optional<DeviceInfo>> getDeviceByCode(QString code) override {
        asked.append(code);
        co_return DeviceInfo{code, QStringLiteral("<b>x</b>"), QStringLiteral("linux")};
    }
};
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
        auto* button = page->findChild<GradientButton*>();
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(service->asked, QStringList{QStringLiteral("1 234 567")});
        QTRY_COMPARE(page->resultText()->text(),
                     QStringLiteral("<b>x</b>\nKod: 1 234 567 | Platform: linux"));
        QCOMPARE(page->resultText()->textFormat(), Qt::PlainText);

        clock.advance(std::chrono::milliseconds(2000));
        QVERIFY(qAbs(page->wavePhase() - 0.5) < 0.05);
        clock.advance(std::chrono::milliseconds(2100));
        QVERIFY(page->wavePhase() < 0.1);
        page.reset();
        QCOMPARE(clock.activeTimerCount(), 0);
        setPagesClockForTesting(nullptr);
    }
};

QTEST_MAIN(TestDevicesPage)
#include "tst_devicespage.moc"
