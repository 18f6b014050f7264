// The share-source picker on the real desktop capturer of an X display: screens and windows
// with live thumbnails, tiles that can be chosen before their thumbnails have come, a window
// under another one, and a window that closes while the picker is open.

#include "ManualClock.h"
#include "Pixels.h"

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

// The page the picker opens over, below the test's windows.
bool showBelowTheWindows(Navigator& navigator) {
    navigator.resize(900, 700);
    navigator.move(100, 310);
    navigator.show();
    return QTest::qWaitForWindowExposed(&navigator);
}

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
    void tilesComeBeforeTheirThumbnails();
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
    QVERIFY(showBelowTheWindows(navigator));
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

void TestHostPageXcb::tilesComeBeforeTheirThumbnails() {
    rtc::gst::GstRtcEngine::Created created = rtc::gst::GstRtcEngine::create();
    if (!created.engine) {
        QSKIP(qPrintable(created.error));
    }
    const QColor green(20, 160, 60);
    const QColor blue(40, 60, 200);
    ColourWindow covered(QStringLiteral("Ortulu pencere"), green);
    covered.move(40, 40);
    covered.show();
    QVERIFY(QTest::qWaitForWindowExposed(&covered));
    // Mapped later, so on top: it hides the right half of the green window.
    ColourWindow above(QStringLiteral("Ustteki pencere"), blue);
    above.setGeometry(200, 20, 320, 260);
    above.show();
    QVERIFY(QTest::qWaitForWindowExposed(&above));

    Navigator navigator;
    QVERIFY(showBelowTheWindows(navigator));
    rtc::DesktopCapturer& capturer = created.engine->desktopCapturer();
    auto* picker = new ShareSourcePicker(capturer, Clock::system());

    // Looked at once the list has reached the picker and before anything a worker made
    // after it: thumbnails come through the same queue, behind this call.
    struct {
        bool looked = false;
        bool loading = true;
        qsizetype tiles = 0;
        qsizetype withThumbnail = 0;
        bool chosen = false;
        bool shareEnabled = false;
    } early;
    QObject::connect(&capturer, &rtc::DesktopCapturer::sourceAdded, picker, [&early, picker] {
        if (std::exchange(early.looked, true)) {
            return;
        }
        QMetaObject::invokeMethod(
            picker,
            [&early, picker] {
                early.loading = picker->isLoading();
                early.tiles = picker->tiles().size();
                for (ShareSourceTile* tile : picker->tiles()) {
                    early.withThumbnail += tile->thumbnail().isNull() ? 0 : 1;
                }
                if (early.tiles == 0) {
                    return;
                }
                // Laid out as for the first paint, then clicked.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                ShareSourceTile* tile = picker->tiles().first();
                QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(tile->width() / 2, 20));
                early.chosen = picker->selected() == tile->source();
                early.shareEnabled = picker->shareButton()->isEnabled();
            },
            Qt::QueuedConnection);
    });
    navigator.openModal(picker, ModalOptions{false, QColor(0, 0, 0, 153), Qt::AlignCenter});
    QTRY_VERIFY_WITH_TIMEOUT(early.looked && !picker->isLoading(), 10000);
    QTRY_VERIFY(early.tiles > 0);
    QVERIFY(!early.loading);
    QCOMPARE(early.withThumbnail, 0);
    QVERIFY(early.chosen);
    QVERIFY(early.shareEnabled);
    // The screen's thumbnail fills its tile in afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(!picker->tiles().first()->thumbnail().isNull(), 10000);
    shot(&navigator, QStringLiteral("xcb-picker-filled"));

    QTest::mouseClick(picker->windowChip(), Qt::LeftButton);
    QPointer<ShareSourceTile> tile;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (ShareSourceTile* candidate : picker->tiles()) {
                if (candidate->source()->name() == QLatin1String("Ortulu pencere")) {
                    tile = candidate;
                }
            }
            return tile && !tile->thumbnail().isNull();
        }(),
        10000);
    // The part under the other window shows the window's own green, as its uncovered part
    // does: 320x200 drawn at 288x180, the blue window from x 160 of it.
    const auto thumbnailAt = [&](QPoint at) { return tile ? tile->thumbnail().pixel(at) : 0; };
    QTRY_VERIFY2_WITH_TIMEOUT(test::nearColour(thumbnailAt({250, 90}), green),
                              qPrintable(test::describePixel(thumbnailAt({250, 90}))), 10000);
    QVERIFY2(test::nearColour(thumbnailAt({50, 90}), green),
             qPrintable(test::describePixel(thumbnailAt({50, 90}))));
    shot(&navigator, QStringLiteral("xcb-picker-covered-window"));
}

QTEST_MAIN(TestHostPageXcb)
#include "tst_hostpage_xcb.moc"
