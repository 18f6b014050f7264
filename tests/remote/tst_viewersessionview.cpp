/*
 * Qt Test cases for ViewerSessionView, driven through fakes. ViewFixture builds the view around a
 * fake API, engine, signaling channel, manual clock and keyboard layout. Each test pushes JSON
 * messages through the fake signaling to walk the join (connect-decision, then offer), then emits
 * a track on the engine's last peer. Panel choice is checked as a pure function over a table and
 * on the live view, picture placement by rendering over red and sampling rows, repaint scope by
 * feeding I420 buffers through a real GStreamer pipeline while an event filter totals painted
 * area, and file sending by answering Qt's widget file dialog.
 */
#include "FileDialogDriver.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "ViewerFakes.h"

#include "platform/KeyboardLayout.h"
#include "remote/ViewerEventBus.h"
#include "remote/views/ViewerSessionView.h"
#include "rtc/gst/GstMedia.h"
#include "rtc/gst/GstSupport.h"
#include "rtc/gst/GstVideoRenderer.h"
#include "ui/Controls.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPaintEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace kivo;
using namespace kivo::test;
using Panel = ViewerSessionView::Panel;

// Lets Panel be a QTest data column, as addColumn<Panel> and QFETCH(Panel, ...) require.
Q_DECLARE_METATYPE(kivo::ViewerSessionView::Panel)

namespace {

// Keyboard layout that answers 0 for every unshifted character and Side::Unknown for every
// modifier, whatever the key codes.
class PlainLayout final : public platform::KeyboardLayout {
public:
    char32_t unshiftedCharacter(std::uint32_t, std::uint32_t) override { return 0; }
    Side modifierSide(std::uint32_t, std::uint32_t) override { return Side::Unknown; }
};

struct ViewFixture {
    // `makeRenderer`: what the controller gets for its picture, the fake when empty.
    explicit ViewFixture(bool resumed = false, std::optional<ConnectionSettings> settings = {},
                         std::function<std::unique_ptr<rtc::VideoRenderer>()> makeRenderer = {}) {
        engine.makeRenderer = std::move(makeRenderer);
        // The unique_ptr is moved into the services below, so the fixture keeps this raw pointer
        // to drive the fake after the hand-over.
        auto signalingFake = std::make_unique<FakeViewerSignaling>();
        signaling = signalingFake.get();
        ViewerSessionServices services;
        services.api = &api;
        services.engine = &engine;
        services.clock = &clock;
        services.signaling = std::move(signalingFake);
        services.keyboardLayout = &layout;
        // The tab id "tab-1" is the one sendFileOpensThePickerEveryTime posts its command to; the
        // close callback only counts calls, so a test can check how often the tab asked to close.
        view = std::make_unique<ViewerSessionView>(
            ViewerSessionParams{QStringLiteral("tab-1"), QStringLiteral("1234567"),
                                QStringLiteral("0000"), resumed, settings},
            std::move(services), [this] { ++closed; });
        // The 640 x 400 size is what the picture-placement and repaint tables compute their
        // expected rows and rectangles from.
        view->resize(640, 400);
    }
    void show() {
        view->show();
        // A failing QVERIFY here returns from show() only; the failure is still recorded and the
        // calling test carries on.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    // Saves a picture of the view when KIVO_SCREENSHOT_DIR names a folder.
    void shoot(const QString& name) {
        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        // The wait runs whether or not a folder is set, so a test paces the same with screenshots
        // on or off.
        QTest::qWait(150); // let the entrance animations move
        if (!dir.isEmpty()) {
            view->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
        }
    }

    FakeViewerApi api;
    FakeViewerEngine engine;
    ManualClock clock;
    PlainLayout layout;
    FakeViewerSignaling* signaling = nullptr;
    // Declared after the fakes it points to, so it is destroyed before them: members go in reverse
    // order of declaration.
    std::unique_ptr<ViewerSessionView> view;
    int closed = 0;
};

// RGB32 image of one colour, used as the fake renderer's frame.
QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A local track the test feeds I420 pictures into, as the decoder hands them on: grey, with
// one rectangle in red.
class FedPictures {
public:
    explicit FedPictures(QSize size) : m_size(size) {
        // A live appsrc that stamps each buffer on arrival, with a variable frame rate (0/1),
        // feeding a tee; allow-not-linked keeps pushes succeeding while no renderer branch is
        // linked to the tee yet.
        const QByteArray launch =
            QStringLiteral("appsrc name=feed is-live=true format=time do-timestamp=true "
                           "caps=video/x-raw,format=I420,width=%1,height=%2,framerate=0/1,"
                           "colorimetry=bt601 ! tee name=tee allow-not-linked=true")
                .arg(size.width())
                .arg(size.height())
                .toUtf8();
        m_pipeline = std::make_shared<rtc::gst::Pipeline>(
            gst_parse_launch(launch.constData(), nullptr), QStringLiteral("feed"));
        // The pipeline must be running before any buffer is pushed into the appsrc.
        runTask(m_pipeline->start());
        auto track =
            std::make_shared<rtc::gst::GstVideoTrack>(m_pipeline, m_pipeline->byName("tee"), true);
        stream = std::make_shared<rtc::gst::GstMediaStream>(QList<rtc::MediaStreamTrackPtr>{track});
    }
    // Stops the one track made in the constructor when the test is done with the pictures.
    ~FedPictures() {
        if (stream) {
            stream->getTracks().first()->stop();
        }
    }

    // Builds one I420 frame and returns whether the appsrc accepted it. The luma rows of the
    // rectangle get 81, and the chroma planes, at half resolution, get 90 and 240 over the halved
    // rectangle. For QRect(320, 160, 16, 16) the chroma rows run 80 to 87 from column 160 with 335
    // / 2 - 160 + 1 = 8 bytes; for QRect(1278, 798, 1, 1) it is row 399, column 639, one byte.
    bool push(QRect red) {
        // GStreamer's own layout for the size: rows padded to four bytes.
        GstVideoInfo info;
        gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(m_size.width()),
                                  guint(m_size.height()));
        // The appsrc takes ownership of the buffer when it is pushed, so there is no unref here.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        const auto plane = [&](int index) {
            return map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, index);
        };
        const auto stride = [&](int index) { return GST_VIDEO_INFO_PLANE_STRIDE(&info, index); };
        // 128 in every plane, padding included, gives mid grey with neutral chroma everywhere
        // outside the rectangle.
        std::memset(map.data, 128, map.size);
        for (int row = red.top(); !red.isEmpty() && row <= red.bottom(); ++row) {
            std::memset(plane(0) + qsizetype(row) * stride(0) + red.left(), 81,
                        size_t(red.width()));
        }
        // The isEmpty guard matters here: for QRect() bottom and right are -1, and -1 / 2 is 0 in
        // integer division, so without it row 0 would get one red chroma byte.
        for (int row = red.top() / 2; !red.isEmpty() && row <= red.bottom() / 2; ++row) {
            const int left = red.left() / 2;
            const auto count = size_t(red.right() / 2 - left + 1);
            std::memset(plane(1) + qsizetype(row) * stride(1) + left, 90, count);
            std::memset(plane(2) + qsizetype(row) * stride(2) + left, 240, count);
        }
        gst_buffer_unmap(buffer, &map);
        return gst_app_src_push_buffer(GST_APP_SRC(m_pipeline->byName("feed")), buffer) ==
               GST_FLOW_OK;
    }

    std::shared_ptr<rtc::gst::GstMediaStream> stream;

private:
    QSize m_size;
    std::shared_ptr<rtc::gst::Pipeline> m_pipeline;
};

// Sums the area of every paint `widget` gets.
class PaintedArea : public QObject {
public:
    // Has no parent and is meant to live on the stack for the span a test measures; Qt drops a
    // filter from the widget when the filter object is destroyed.
    explicit PaintedArea(QWidget* widget) { widget->installEventFilter(this); }
    qint64 area = 0;
    QRegion region;

protected:
    // Area adds every rectangle of every paint, so a spot painted twice counts twice and area can
    // exceed the area of region. Returning false lets the widget paint as usual.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const QRegion painted = static_cast<QPaintEvent*>(event)->region();
            region += painted;
            for (const QRect& rect : painted) {
                area += qint64(rect.width()) * rect.height();
            }
        }
        return false;
    }
};

} // namespace

class TestViewerSessionView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Forces Qt's widget-based file dialog, which sendFileOpensThePickerEveryTime must find and
    // answer as a child widget; it is set before any test runs.
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
    void panelChoice_data();
    void panelChoice();
    void newJoinShowsTheFullPanelUntilThePicture();
    void resumedJoinShowsTheCompactPanelOnlyWhileJoining();
    void errorReplacesThePictureAndClosesTheTab();
    void pictureIsContainedOrCovered_data();
    void pictureIsContainedOrCovered();
    void bannerIsDrawnOverThePicture();
    void changedBlockRepaintsOnlyItsArea_data();
    void changedBlockRepaintsOnlyItsArea();
    void sendFileOpensThePickerEveryTime();
};

// Expected panel for each mix of error, picture shown, connecting, status text and resumed join.
// Going by the rows: an error wins over all else, a shown picture keeps remoteScreen through a
// reconnect, a resumed join while connecting gets compact, and the status text alone separates
// "connecting" from "remoteScreen" when nothing is shown.
void TestViewerSessionView::panelChoice_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("showing");
    QTest::addColumn<bool>("connecting");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("resumed");
    QTest::addColumn<Panel>("panel");
    QTest::newRow("start") << false << false << true << "Baglaniyor..." << false
                           << Panel::connecting;
    QTest::newRow("waiting for approval")
        << false << false << false << "Host onayi bekleniyor..." << false << Panel::connecting;
    QTest::newRow("approved") << false << false << false
                              << "Onaylandi. Host ekran secimi yapiyor..." << false
                              << Panel::connecting;
    QTest::newRow("offer too early")
        << false << false << false << "Onay bekleniyor..." << false << Panel::connecting;
    QTest::newRow("answer sent, no stream")
        << false << false << false << "ICE baglantisi bekleniyor..." << false
        << Panel::remoteScreen;
    QTest::newRow("resumed joining")
        << false << false << true << "Dogrulanıyor..." << true << Panel::compact;
    QTest::newRow("resumed request sent")
        << false << false << false << "Baglanti devam ettiriliyor..." << true
        << Panel::remoteScreen;
    QTest::newRow("resumed approved") << false << false << false << "Mevcut oturum geri aliniyor..."
                                      << true << Panel::remoteScreen;
    QTest::newRow("reconnect after picture")
        << false << true << true << "Dogrulanıyor..." << false << Panel::remoteScreen;
    QTest::newRow("error wins") << true << true << true << "Host baglantiyi kapatti." << false
                                << Panel::error;
}

// The QFETCH names and types must match the columns above, and the arguments go to panelFor in the
// same order.
void TestViewerSessionView::panelChoice() {
    QFETCH(bool, error);
    QFETCH(bool, showing);
    QFETCH(bool, connecting);
    QFETCH(QString, status);
    QFETCH(bool, resumed);
    QFETCH(Panel, panel);
    QCOMPARE(ViewerSessionView::panelFor(error, showing, connecting, status, resumed), panel);
}

// With validation held, the view must stay on the full panel through the opening of signaling and
// show the picture area only after the approval and the offer, before any track arrives. The focus
// check also passes when the window has no focused widget at all.
void TestViewerSessionView::newJoinShowsTheFullPanelUntilThePicture() {
    ViewFixture f;
    f.api.validationGate.closed = true;
    f.show();
    QCOMPARE(f.view->currentPanel(), Panel::connecting);
    f.shoot(QStringLiteral("viewer-connecting-full"));
    f.api.validationGate.open();
    QTRY_VERIFY(f.signaling->open());
    QCOMPARE(f.view->currentPanel(), Panel::connecting);
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    QCOMPARE(f.view->currentPanel(), Panel::remoteScreen);
    QVERIFY(f.view->remoteScreen()->hasFocus() || !QApplication::focusWidget());
}

// A resumed join shows the compact panel only while validation is held; once it opens, the view
// reaches remoteScreen without any signaling message being delivered.
void TestViewerSessionView::resumedJoinShowsTheCompactPanelOnlyWhileJoining() {
    ViewFixture f(true);
    f.api.validationGate.closed = true;
    f.show();
    QCOMPARE(f.view->currentPanel(), Panel::compact);
    f.shoot(QStringLiteral("viewer-connecting-compact"));
    f.api.validationGate.open();
    QTRY_COMPARE(f.view->currentPanel(), Panel::remoteScreen);
}

// A host disconnect after the picture switches to the error panel, whose button asks to close the
// tab on every click: two clicks give two calls.
void TestViewerSessionView::errorReplacesThePictureAndClosesTheTab() {
    ViewFixture f;
    f.show();
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    auto stream = std::make_shared<FakeViewerStream>(QStringLiteral("s"));
    Q_EMIT f.engine.lastPeer()->track(rtc::TrackEvent{stream->getTracks().first(), {stream}});
    QCOMPARE(f.view->currentPanel(), Panel::remoteScreen);
    f.signaling->deliverJson(R"({"type":"peer-disconnected","role":"host"})");
    QCOMPARE(f.view->currentPanel(), Panel::error);
    auto* button = f.view->findChild<OutlineActionButton*>(QStringLiteral("closeTabButton"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Sekmeyi Kapat"));
    QCOMPARE(button->width(), 160);
    f.shoot(QStringLiteral("viewer-error"));
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(f.closed, 2);
}

// Expected rows: 1600 x 600 contained scales by min(640 / 1600, 400 / 600) = 0.4 to 640 x 240,
// centred from y 80, so rows 80 to 319. Covered, it scales by 0.667 to about 1067 x 400 and fills
// all 400 rows.
void TestViewerSessionView::pictureIsContainedOrCovered_data() {
    QTest::addColumn<bool>("contain");
    QTest::addColumn<QSize>("frame");
    // The picture's rows in the 640 x 400 box; none when it covers the box.
    QTest::addColumn<int>("firstRow");
    QTest::addColumn<int>("lastRow");
    QTest::newRow("contain, whole rows") << true << QSize(1600, 600) << 80 << 319;
    // 1000 x 333 contained is 640 x 213.12 from y 93.44: rows 93 and 306 are cut by the edge.
    QTest::newRow("contain, cut rows") << true << QSize(1000, 333) << 94 << 305;
    QTest::newRow("cover") << false << QSize(1600, 600) << 0 << 399;
}

void TestViewerSessionView::pictureIsContainedOrCovered() {
    QFETCH(bool, contain);
    QFETCH(QSize, frame);
    QFETCH(int, firstRow);
    QFETCH(int, lastRow);
    ViewFixture f(false, defaultConnectionSettings().copyWith(
                             [contain](ConnectionSettings& s) { s.fitContain = contain; }));
    f.show();
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    const QColor green(30, 200, 60);
    // The frame is set before the track arrives and then announced whole with frameReady, so the
    // first paint has a full picture.
    f.engine.renderer->frame = solid(frame, green);
    auto stream = std::make_shared<FakeViewerStream>(QStringLiteral("s"));
    Q_EMIT f.engine.lastPeer()->track(rtc::TrackEvent{stream->getTracks().first(), {stream}});
    Q_EMIT f.engine.renderer->frameReady(QRegion(f.engine.renderer->frame.rect()));
    QCOMPARE(f.view->currentPanel(), Panel::remoteScreen);
    // Painted over red, without the window's background: a pixel that neither the picture
    // nor a bar wrote stays red.
    QImage shot(f.view->size(), QImage::Format_RGB32);
    shot.fill(Qt::red);
    f.view->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    // Every seventh column of every row is sampled. The row just outside each edge of the picture
    // is skipped for the black check, since smoothing may blend it; in the cover row every row
    // must be green.
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); x += 7) {
            const QColor c = shot.pixelColor(x, y);
            QVERIFY2(c != QColor(Qt::red),
                     qPrintable(QStringLiteral("unpainted at %1,%2").arg(x).arg(y)));
            if (y >= firstRow && y <= lastRow) {
                QVERIFY2(c.green() > 150,
                         qPrintable(QStringLiteral("no picture at %1,%2").arg(x).arg(y)));
            } else if (y < firstRow - 1 || y > lastRow + 1) {
                QCOMPARE(c, QColor(Qt::black));
            }
        }
    }
    // Only one row saves a screenshot, so rows never overwrite one another's file.
    if (contain && frame == QSize(1600, 600)) {
        f.shoot(QStringLiteral("viewer-picture-contain"));
    }
}

void TestViewerSessionView::bannerIsDrawnOverThePicture() {
    ViewFixture f;
    f.show();
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    // 1280 x 800 scales by exactly 0.5 to fill the 640 x 400 box, so every sampled pixel outside
    // the banner shows the blue picture.
    f.engine.renderer->frame = solid(QSize(1280, 800), QColor(40, 60, 160));
    auto stream = std::make_shared<FakeViewerStream>(QStringLiteral("s"));
    Q_EMIT f.engine.lastPeer()->track(rtc::TrackEvent{stream->getTracks().first(), {stream}});
    // A long name checks how the banner handles text far wider than the view.
    const QString text = QStringLiteral("Dosya gonderiliyor: ") + QString(300, QLatin1Char('a')) +
                         QStringLiteral(".zip");
    f.view->controller().showTransferBanner(text, 0.4, false, true);
    // Painted, so the view itself tells assistive technology what the banner says.
    QCOMPARE(f.view->remoteScreen()->accessibleDescription(), text);
    const QImage shot = f.view->grab().toImage();
    // The banner's dark box sits on the bottom edge with 12 px margins.
    QVERIFY(shot.pixelColor(320, 385).blue() < 100);
    // x 5 lies inside the 12 px margin, so the picture's blue (160) shows there beside the banner.
    QVERIFY(shot.pixelColor(5, 385).blue() > 120);
    f.shoot(QStringLiteral("viewer-picture-banner"));
    // Four seconds on the manual clock clear the banner and, with it, the accessible description.
    f.clock.advance(std::chrono::seconds(4));
    QVERIFY(!f.view->controller().transferBanner().text);
    QCOMPARE(f.view->remoteScreen()->accessibleDescription(), QString());
}

// For "one block", 1280 x 800 is shown at 0.5, so the 16 x 16 block at 320, 160 lands at 160, 80
// as 8 x 8.
void TestViewerSessionView::changedBlockRepaintsOnlyItsArea_data() {
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("change");
    // Where the change shows in the 640 x 400 box; null when nothing changed.
    QTest::addColumn<QRect>("shown");
    // One 16 x 16 block at half size: 8 x 8 px, and a picture pixel's worth around it.
    QTest::newRow("one block") << QSize(1280, 800) << QRect(320, 160, 16, 16)
                               << QRect(160, 80, 8, 8);
    // A pixel in the last, partial block of an odd-sized picture (contained: 639.5 x 400 from
    // x 0.25): the block of 15 x 15 picture pixels from 1264, 784.
    QTest::newRow("last pixel of an odd size")
        << QSize(1279, 799) << QRect(1278, 798, 1, 1) << QRect(632, 392, 8, 8);
    // An empty change pushes the same grey frame again, so no paint at all is expected.
    QTest::newRow("nothing") << QSize(1280, 800) << QRect() << QRect();
}

void TestViewerSessionView::changedBlockRepaintsOnlyItsArea() {
    QFETCH(QSize, frame);
    QFETCH(QRect, change);
    QFETCH(QRect, shown);
    // The test goes on only when this call returns a false or empty result, before any pipeline is
    // built.
    QVERIFY(!rtc::gst::initializeGStreamer());
    // Declared before the fixture, so the view and its renderer are destroyed before the feed's
    // track is stopped.
    FedPictures pictures(frame);
    // A real GStreamer renderer in place of the fake, so frames come from the fed pipeline.
    ViewFixture f(false, {}, [] { return std::make_unique<rtc::gst::GstVideoRenderer>(); });
    f.show();
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    Q_EMIT f.engine.lastPeer()->track(
        rtc::TrackEvent{pictures.stream->getTracks().first(), {pictures.stream}});
    rtc::VideoRenderer* renderer = f.view->controller().renderer();
    QVERIFY(renderer);
    QWidget* screen = f.view->remoteScreen();
    // The whole picture first (fed until the renderer's branch hangs on the track); then the
    // view has nothing else to repaint.
    QTRY_VERIFY(pictures.push(QRect()) && renderer->framesReceived() > 0);
    // Lets the paints for the first whole picture finish before the count is taken and the filter
    // is installed.
    QTest::qWait(200);
    const quint64 before = renderer->framesReceived();

    // Installed only now, so only paints caused by the next frame are counted.
    PaintedArea painted(screen);
    QVERIFY(pictures.push(change));
    QTRY_VERIFY(renderer->framesReceived() > before);
    QTest::qWait(200); // time for any paint the frame asked for
    if (shown.isNull()) {
        QCOMPARE(painted.area, 0);
        return;
    }
    // The changed block's area and the pixel of smoothing around it, nothing more.
    const QRect allowed = shown.adjusted(-2, -2, 2, 2);
    QString rects;
    for (const QRect& rect : painted.region) {
        rects += QStringLiteral(" %1,%2 %3x%4")
                     .arg(rect.x())
                     .arg(rect.y())
                     .arg(rect.width())
                     .arg(rect.height());
    }
    QVERIFY2(painted.area > 0 && painted.area <= qint64(allowed.width()) * allowed.height(),
             qPrintable(QStringLiteral("painted %1 px:%2").arg(painted.area).arg(rects)));
    QVERIFY(QRegion(allowed).contains(painted.region.boundingRect()));
    QVERIFY(painted.region.contains(shown.center()));
    // And what was painted is the new picture: red where a change of some size shows, grey
    // beside it (a single picture pixel is half a pixel of the box, mixed by the smoothing).
    const QImage shot = screen->grab().toImage();
    // For "one block" the scale is 640 / 1280 = 0.5 and the centre of the change, 328, 168, lands
    // at 164, 84, which must be red.
    const double scale = double(screen->width()) / double(frame.width());
    const QPointF middle = QRectF(change).center() * scale;
    const QPoint centre(int(middle.x()), int(middle.y()));
    // A change narrower than 8 picture pixels is under 4 box pixels wide, too blended by smoothing
    // to expect solid red.
    if (change.width() >= 8) {
        QVERIFY2(shot.pixelColor(centre).red() > 200, qPrintable(shot.pixelColor(centre).name()));
    }
    // 12 px up and left of the centre falls outside the allowed area in both rows (152, 72 for
    // "one block"), so it must still show the grey picture, with red near 130.
    QVERIFY(std::abs(shot.pixelColor(centre - QPoint(12, 12)).red() - 130) < 10);
}

// Builds the application and runs each private slot as a test, data-driven ones once per row.
QTEST_MAIN(TestViewerSessionView)
// "Dosya Gonder" of the tab, as the tab bar posts it, opens Qt's file dialog over the view;
// a cancel and a choice both end the send, so the next command opens it again.
void TestViewerSessionView::sendFileOpensThePickerEveryTime() {
    // The folder and whatever is made in it are removed when the test returns.
    QTemporaryDir folder;
    const std::optional<QString> picked = test::fileToPick(folder);
    QVERIFY(picked);
    const QString path = *picked;
    ViewFixture f;
    f.show();
    // Messages are delivered only once the fake signaling reports open.
    QTRY_VERIFY(f.signaling->open());
    f.signaling->deliverJson(R"({"type":"connect-decision","approved":true})");
    f.signaling->deliverJson(R"({"type":"offer","sdp":"offer-1"})");
    // The controller must adopt the channel labelled "files" that the peer opens as its files
    // channel.
    auto files = f.engine.lastPeer()->arriveChannel(QStringLiteral("files"));
    QCOMPARE(f.view->controller().filesChannel(), files.get());
    // The first round cancels the dialog and the second picks the file; both must end the send, or
    // the next command would find the view still busy.
    for (const bool choose : {false, true}) {
        postViewerCommand(QStringLiteral("tab-1"), ViewerSessionCommand::sendFile);
        QFileDialog* dialog = nullptr;
        // The assignment inside QTRY_VERIFY retries until the dialog over the view appears.
        QTRY_VERIFY((dialog = test::shownFileDialog(f.view.get())));
        QVERIFY(f.view->controller().fileSendBusy());
        QVERIFY(test::answerFileDialog(dialog, choose ? std::optional(path) : std::nullopt));
        if (choose) {
            QTRY_VERIFY(!files->sentTexts.isEmpty());
            const QJsonObject offer = QJsonDocument::fromJson(files->sentTexts.last()).object();
            QCOMPARE(offer.value("type").toString(), QStringLiteral("file-offer"));
            // Declining the offer by its own id ends the send without any file data being sent.
            files->receive(QStringLiteral(R"({"type":"file-decision","id":"%1","accepted":false})")
                               .arg(offer.value("id").toString()));
        }
        QTRY_VERIFY(!f.view->controller().fileSendBusy());
    }
}

#include "tst_viewersessionview.moc"
