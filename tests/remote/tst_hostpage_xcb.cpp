// The share-source picker on the real desktop capturer of an X display: screens and windows
// with live thumbnails, and a window that closes while the picker is open.

#include "ManualClock.h"

#include "remote/views/ShareSourcePicker.h"
#include "rtc/gst/GstRtcEngine.h"
#include "ui/Navigator.h"

#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

using namespace kivo;

namespace {

class ColourWindow : public QWidget {
public:
    ColourWindow(const QString& title, QColor colour) : m_colour(colour) {
        setWindowTitle(title);
        resize(320, 200);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

void shot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

} // namespace

class TestHostPageXcb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pickerOnTheDesktop();
};

void TestHostPageXcb::pickerOnTheDesktop() {
    rtc::gst::GstRtcEngine::Created created = rtc::gst::GstRtcEngine::create();
    if (!created.engine) {
        QSKIP(qPrintable(created.error));
    }
    ColourWindow green(QStringLiteral("Yesil pencere"), QColor(20, 160, 60));
    ColourWindow markup(QStringLiteral("<b>Kalin</b> baslik"), QColor(40, 60, 200));
    green.move(40, 40);
    markup.move(400, 40);
    green.show();
    markup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&markup));

    Navigator navigator;
    navigator.resize(900, 700);
    navigator.move(100, 300);
    navigator.show();
    QVERIFY(QTest::qWaitForWindowExposed(&navigator));
    // The refresh runs on the real clock here: events from the capturer are what is tested.
    auto* picker = new ShareSourcePicker(created.engine->desktopCapturer(), Clock::system());
    navigator.openModal(picker, ModalOptions{false, QColor(0, 0, 0, 153), Qt::AlignCenter});
    QTRY_VERIFY_WITH_TIMEOUT(!picker->isLoading(), 10000);
    QVERIFY2(!picker->errorText(), qPrintable(picker->errorText().value_or(QString())));
    QVERIFY(picker->tiles().size() >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(!picker->tiles().first()->source()->thumbnail().isEmpty(), 10000);
    QVERIFY(picker->refreshRunning());
    shot(&navigator, QStringLiteral("xcb-picker-screens"));

    QTest::mouseClick(picker->windowChip(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!picker->isLoading(), 10000);
    ShareSourceTile* greenTile = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (ShareSourceTile* tile : picker->tiles()) {
                if (tile->source()->name() == QLatin1String("Yesil pencere")) {
                    greenTile = tile;
                }
            }
            return greenTile != nullptr;
        }(),
        10000);
    Q_EMIT greenTile->tapped();
    QVERIFY(picker->shareButton()->isEnabled());
    // Thumbnails arrive from the capturer's events after the list.
    QTest::qWait(3500);
    shot(&navigator, QStringLiteral("xcb-picker-windows"));

    // The chosen window closes: the refresh reports it gone, "Paylas" turns off.
    green.close();
    QTRY_VERIFY_WITH_TIMEOUT(!picker->selected(), 10000);
    QVERIFY(!picker->shareButton()->isEnabled());
}

QTEST_MAIN(TestHostPageXcb)
#include "tst_hostpage_xcb.moc"
