/*
 * Checks screen and window capture on a bare X server end to end: listing sources and their
 * thumbnails, pixels reaching a viewer through a loopback call, a window capture following its
 * window, encoding only on damage, per-frame damage rectangles from the capture element, the
 * pointer setting and refusal of bad sources. Desktop holds one X connection of its own and syncs
 * after each request, so the server has applied a change before the capturer, on its own
 * connection, looks. All cases share the engine made in initTestCase and the one Desktop, and each
 * destroys the windows it created so the next starts from a black root.
 */
#include "Pixels.h"
#include "RtcLoopback.h"

#include "rtc/DisplayCapture.h"
#include "rtc/gst/GstDamageMeta.h"
#include "rtc/gst/GstMedia.h"
#include "rtc/gst/GstRtpSender.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <QImage>
#include <QTest>

using namespace kivo;
using namespace kivo::test;

namespace {

// Packs the colour as 0xRRGGBB, 8 bits a channel; e.g. kRed (200,40,30) gives 200<<16 | 40<<8 | 30
// = 13117470.
unsigned long pixelOf(QColor color) {
    return (unsigned long)(color.red()) << 16 | (unsigned long)(color.green()) << 8 |
           (unsigned long)(color.blue());
}

// Plain X windows of one colour each; without a window manager they sit where they are put.
class Desktop {
public:
    // A null name makes Xlib open the display named by the DISPLAY environment variable.
    Desktop() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) {
            // qFatal aborts the whole test run, since no case can work without a server.
            qFatal("no X display");
        }
        const Window root = DefaultRootWindow(m_display);
        // Pixel 0 makes the root black, which screenColourReachesTheViewer checks outside its
        // window.
        XSetWindowBackground(m_display, root, 0);
        XClearWindow(m_display, root);
        // XSync waits until the server has processed every request sent so far, not just until
        // they are flushed.
        XSync(m_display, False);
    }
    ~Desktop() { XCloseDisplay(m_display); }

    Window create(const QRect& geometry, QColor color, const char* name) {
        // Border width and border pixel are 0; the background pixel alone gives the window its
        // colour, and with no window manager it stays at the given geometry.
        const Window window = XCreateSimpleWindow(
            m_display, DefaultRootWindow(m_display), geometry.x(), geometry.y(),
            unsigned(geometry.width()), unsigned(geometry.height()), 0, 0, pixelOf(color));
        // The capturer reports this WM_NAME as the source's name, which is what byName matches on.
        XStoreName(m_display, window, name);
        XMapWindow(m_display, window);
        XSync(m_display, False);
        return window;
    }
    void paint(Window window, QColor color) {
        // Changing the background and clearing the window repaints all of it, so the whole window
        // is damaged.
        XSetWindowBackground(m_display, window, pixelOf(color));
        XClearWindow(m_display, window);
        XSync(m_display, False);
    }
    void moveResize(Window window, const QRect& geometry) {
        XMoveResizeWindow(m_display, window, geometry.x(), geometry.y(), unsigned(geometry.width()),
                          unsigned(geometry.height()));
        XSync(m_display, False);
    }
    void rename(Window window, const char* name) {
        XStoreName(m_display, window, name);
        XSync(m_display, False);
    }
    // What a window manager publishes: the managed windows.
    void setClientList(const QList<Window>& windows) {
        // With only_if_exists False the atom is created if the server does not know it yet.
        const Atom atom = XInternAtom(m_display, "_NET_CLIENT_LIST", False);
        if (windows.isEmpty()) {
            // With the property gone, the window list comes from elsewhere again, as
            // prefersTheWindowManagersClientList checks by finding the unlisted window afterwards.
            XDeleteProperty(m_display, DefaultRootWindow(m_display), atom);
        } else {
            // Format-32 property data is passed to Xlib as an array of long, and Window is an
            // unsigned long XID, so the list's contiguous storage is handed over as is; the count
            // is the number of windows.
            XChangeProperty(
                m_display, DefaultRootWindow(m_display), atom, XA_WINDOW, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(windows.constData()), int(windows.size()));
        }
        XSync(m_display, False);
    }
    void warpPointer(QPoint at) {
        // With source window None the pointer moves to the absolute position at.x(), at.y() in
        // root coordinates.
        XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, at.x(), at.y());
        XSync(m_display, False);
    }
    void destroy(Window window) {
        XDestroyWindow(m_display, window);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

// Linear search returning the first source with that exact name, or nullptr; each case gives its
// windows distinct names.
rtc::CaptureSourcePtr byName(const QList<rtc::CaptureSourcePtr>& sources, const QString& name) {
    for (const auto& source : sources) {
        if (source->name() == name) {
            return source;
        }
    }
    return nullptr;
}

// Three colours far apart in every channel, so nearColour never mistakes one for another.
const QColor kRed(200, 40, 30);
const QColor kGreen(30, 190, 60);
const QColor kBlue(40, 60, 210);

// The region road's encoder still refines what changed (the full road's has no such state).
bool refining(GstElement* encoder) {
    // The property is looked up first because g_object_get on a property the class lacks only
    // warns; an encoder without it counts as not refining.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), "refining")) {
        return false;
    }
    gboolean value = FALSE;
    g_object_get(encoder, "refining", &value, nullptr);
    return value;
}

// What leaves a sender's encoder: every frame and the key frames among them.
struct EncodedFrames {
    // Atomic because the probe runs on a streaming thread while the test thread reads the counts.
    std::atomic<int> all{0};
    std::atomic<int> key{0};

    explicit EncodedFrames(GstElement* encoder) {
        // gst_element_get_static_pad returns a new reference, released after the probe is added;
        // the probe itself stays on the pad.
        GstPad* pad = gst_element_get_static_pad(encoder, "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo* info, gpointer self) {
                auto* frames = static_cast<EncodedFrames*>(self);
                ++frames->all;
                // A buffer without the delta-unit flag can be decoded on its own, so it is counted
                // as a key frame.
                if (!GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info),
                                            GST_BUFFER_FLAG_DELTA_UNIT)) {
                    ++frames->key;
                }
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        gst_object_unref(pad);
    }
};

} // namespace

class TstDesktopCapture : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Created once for the whole run; every case takes its capturer, renderers and loopback pairs
    // from this engine.
    void initTestCase() { m_engine = makeLoopbackEngine(); }
    void listsScreensAndWindows();
    void prefersTheWindowManagersClientList();
    void screenColourReachesTheViewer();
    void windowCaptureFollowsTheWindow();
    void coveredWindowShowsItsOwnContents();
    void stillScreenSendsOnlyChanges();
    void changesTravelWithTheFrame();
    void pointerSettingChangesAStillPicture();
    void refusesUnknownSources();

private:
    std::unique_ptr<rtc::gst::GstRtcEngine> m_engine;
    // Constructed with the test object, before initTestCase, so the root is already black when the
    // engine starts.
    Desktop m_desktop;
};

void TstDesktopCapture::listsScreensAndWindows() {
    auto& capturer = m_engine->desktopCapturer();
    const Window red = m_desktop.create(QRect(200, 150, 400, 300), kRed, "Kivo kirmizi");

    // The spy is set up before getSources so a thumbnail event arriving right after the listing is
    // not missed.
    QSignalSpy thumbnails(&capturer, &rtc::DesktopCapturer::sourceThumbnailChanged);
    const auto screens = runTask(capturer.getSources({rtc::CaptureSourceKind::Screen}));
    QCOMPARE(screens.size(), 1);
    QCOMPARE(screens.first()->kind(), rtc::CaptureSourceKind::Screen);
    QCOMPARE(screens.first()->name(), QStringLiteral("Ekran 1"));
    // The list comes at once; its thumbnail follows as an event of its own.
    QVERIFY(screens.first()->thumbnail().isEmpty());
    // Zero at this point shows the thumbnail is never delivered inside getSources itself.
    QCOMPARE(thumbnails.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(thumbnails.size(), 1, 10000);
    QCOMPARE(thumbnails.first().first().value<rtc::CaptureSourcePtr>(), screens.first());
    const QImage screenThumb = QImage::fromData(screens.first()->thumbnail(), "PNG");
    // Thumbnail point from screen point (400,300): x = 320 * 400 / 1920 = 66 with integer
    // division, and y scales the same way by height; the red window spans 200..600 by 150..450, so
    // the point is inside it.
    QCOMPARE(screenThumb.width(), 320);
    // The red window covers the middle-left of the 1920x1080 screen.
    const QRgb thumbPixel =
        screenThumb.pixel(screenThumb.width() * 400 / 1920, screenThumb.height() * 300 / 1080);
    QVERIFY2(nearColour(thumbPixel, kRed), qPrintable(describePixel(thumbPixel)));

    // The window thumbnail is not awaited through a spy here; polling until it is non-empty covers
    // both an early and a late event.
    const auto windows = runTask(capturer.getSources({rtc::CaptureSourceKind::Window}));
    const auto redSource = byName(windows, QStringLiteral("Kivo kirmizi"));
    QVERIFY(redSource);
    QCOMPARE(redSource->kind(), rtc::CaptureSourceKind::Window);
    QTRY_VERIFY_WITH_TIMEOUT(!redSource->thumbnail().isEmpty(), 10000);
    const QImage windowThumb = QImage::fromData(redSource->thumbnail(), "PNG");
    QVERIFY(!windowThumb.isNull());
    QVERIFY(nearColour(windowThumb.pixel(windowThumb.width() / 2, windowThumb.height() / 2), kRed));

    QSignalSpy added(&capturer, &rtc::DesktopCapturer::sourceAdded);
    QSignalSpy removed(&capturer, &rtc::DesktopCapturer::sourceRemoved);
    QSignalSpy renamed(&capturer, &rtc::DesktopCapturer::sourceNameChanged);
    const Window other = m_desktop.create(QRect(50, 50, 100, 80), kGreen, "Kivo ikinci");
    // updateSources compares against the earlier listing and reports the difference as signals; it
    // is run after each change so every signal can be matched to one step.
    QVERIFY(runTask(capturer.updateSources({rtc::CaptureSourceKind::Window})));
    QCOMPARE(added.size(), 1);
    const auto otherSource = added.first().first().value<rtc::CaptureSourcePtr>();
    QCOMPARE(otherSource->name(), QStringLiteral("Kivo ikinci"));

    m_desktop.rename(other, "Kivo yeni ad");
    QVERIFY(runTask(capturer.updateSources({rtc::CaptureSourceKind::Window})));
    QCOMPARE(renamed.size(), 1);
    QCOMPARE(otherSource->name(), QStringLiteral("Kivo yeni ad"));

    m_desktop.destroy(other);
    QVERIFY(runTask(capturer.updateSources({rtc::CaptureSourceKind::Window})));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.first().first().value<rtc::CaptureSourcePtr>(), otherSource);
    // Still one: a destroyed window is only reported removed, with no extra added signal.
    QCOMPARE(added.size(), 1);
    m_desktop.destroy(red);
}

void TstDesktopCapture::prefersTheWindowManagersClientList() {
    auto& capturer = m_engine->desktopCapturer();
    const Window managed = m_desktop.create(QRect(10, 10, 120, 90), kRed, "Kivo yonetilen");
    const Window unmanaged = m_desktop.create(QRect(300, 10, 120, 90), kGreen, "Kivo yonetilmeyen");
    // Only the first window is listed, as a window manager would publish it; the second must then
    // be left out of the sources.
    m_desktop.setClientList({managed});
    auto windows = runTask(capturer.getSources({rtc::CaptureSourceKind::Window}));
    QVERIFY(byName(windows, QStringLiteral("Kivo yonetilen")));
    QVERIFY(!byName(windows, QStringLiteral("Kivo yonetilmeyen")));
    // Clearing the list deletes the property, and the unlisted window comes back, so later cases
    // are not filtered by a stale list.
    m_desktop.setClientList({});
    windows = runTask(capturer.getSources({rtc::CaptureSourceKind::Window}));
    QVERIFY(byName(windows, QStringLiteral("Kivo yonetilmeyen")));
    m_desktop.destroy(managed);
    m_desktop.destroy(unmanaged);
}

void TstDesktopCapture::screenColourReachesTheViewer() {
    auto& capturer = m_engine->desktopCapturer();
    const Window red = m_desktop.create(QRect(200, 150, 400, 300), kRed, "Kivo kirmizi");
    const auto screens = runTask(capturer.getSources({rtc::CaptureSourceKind::Screen}));
    auto stream = runTask(rtc::openDisplayCapture(capturer, 30.0, screens.first()));

    LoopbackPair pair(*m_engine);
    runTask(pair.host->addTrack(stream->videoTracks().first(), stream));
    pair.negotiate();
    QTRY_COMPARE_WITH_TIMEOUT(pair.viewerTracks.size(), 1, 10000);
    auto renderer = m_engine->createVideoRenderer();
    renderer->setSource(pair.viewerTracks.first().streams.first());
    // The screen source gives full 1920x1080 frames; the longer timeout covers negotiation and the
    // first decoded frame.
    QTRY_COMPARE_WITH_TIMEOUT(renderer->currentFrame().size(), QSize(1920, 1080), 20000);
    // Pixels, not just frames: the window's colour inside it, the black root outside.
    QTRY_VERIFY_WITH_TIMEOUT(nearColour(renderer->currentFrame().pixel(400, 300), kRed), 10000);
    QVERIFY(nearColour(renderer->currentFrame().pixel(1500, 200), Qt::black));

    m_desktop.paint(red, kGreen);
    QTRY_VERIFY_WITH_TIMEOUT(nearColour(renderer->currentFrame().pixel(400, 300), kGreen), 10000);

    stream->dispose();
    // Disposing the stream ends its video track at once, with no wait needed.
    QVERIFY(stream->videoTracks().first()->ended());
    m_desktop.destroy(red);
}

void TstDesktopCapture::windowCaptureFollowsTheWindow() {
    auto& capturer = m_engine->desktopCapturer();
    const Window red = m_desktop.create(QRect(100, 100, 400, 300), kRed, "Kivo takip");
    const auto source = byName(runTask(capturer.getSources({rtc::CaptureSourceKind::Window})),
                               QStringLiteral("Kivo takip"));
    QVERIFY(source);
    auto stream = runTask(rtc::openDisplayCapture(capturer, 30.0, source));
    auto renderer = m_engine->createVideoRenderer();
    renderer->setSource(stream);
    // A window source's frame is the window's own size, 400x300, and (200,150) is its centre.
    QTRY_COMPARE_WITH_TIMEOUT(renderer->currentFrame().size(), QSize(400, 300), 10000);
    QVERIFY(nearColour(renderer->currentFrame().pixel(200, 150), kRed));

    // Moved elsewhere, repainted and resized: the capture stays on the window.
    m_desktop.moveResize(red, QRect(900, 500, 400, 300));
    m_desktop.paint(red, kGreen);
    QTRY_VERIFY_WITH_TIMEOUT(nearColour(renderer->currentFrame().pixel(200, 150), kGreen), 10000);
    m_desktop.moveResize(red, QRect(900, 500, 500, 200));
    QTRY_COMPARE_WITH_TIMEOUT(renderer->currentFrame().size(), QSize(500, 200), 10000);
    QVERIFY(nearColour(renderer->currentFrame().pixel(250, 100), kGreen));

    // The window goes away: the track ends instead of the process.
    m_desktop.destroy(red);
    // Destroying the captured window ends the track; the renderer is detached before the stream is
    // disposed.
    QTRY_VERIFY_WITH_TIMEOUT(stream->videoTracks().first()->ended(), 10000);
    renderer->setSource(nullptr);
    stream->dispose();
}

// Another window over the shared one: its frames and its thumbnail show what it paints
// itself underneath, not what lies on top.
void TstDesktopCapture::coveredWindowShowsItsOwnContents() {
    auto& capturer = m_engine->desktopCapturer();
    // The red window spans x 300..700, y 200..500 on the screen.
    const Window red = m_desktop.create(QRect(300, 200, 400, 300), kRed, "Kivo ortulu");
    // Covers the right half of the red window and more.
    const Window blue = m_desktop.create(QRect(500, 100, 500, 500), kBlue, "Kivo ustteki");
    const auto source = byName(runTask(capturer.getSources({rtc::CaptureSourceKind::Window})),
                               QStringLiteral("Kivo ortulu"));
    QVERIFY(source);
    QTRY_VERIFY_WITH_TIMEOUT(!source->thumbnail().isEmpty(), 10000);
    const QImage thumb = QImage::fromData(source->thumbnail(), "PNG");
    // 240x180 is the 400x300 window scaled by 0.6.
    QCOMPARE(thumb.size(), QSize(240, 180));
    // (60,90) maps to window point (100,150), left of the blue window; (200,90) maps to about
    // (333,150), which lies under the blue window from screen x 500.
    for (const QPoint at : {QPoint(60, 90), QPoint(200, 90)}) {
        QVERIFY2(nearColour(thumb.pixel(at), kRed),
                 qPrintable(QStringLiteral("thumbnail at %1,%2: %3")
                                .arg(at.x())
                                .arg(at.y())
                                .arg(describePixel(thumb.pixel(at)))));
    }

    auto stream = runTask(rtc::openDisplayCapture(capturer, 30.0, source));
    auto renderer = m_engine->createVideoRenderer();
    renderer->setSource(stream);
    QTRY_COMPARE_WITH_TIMEOUT(renderer->currentFrame().size(), QSize(400, 300), 10000);
    const auto frameAt = [&](QPoint at) { return renderer->currentFrame().pixel(at); };
    // Window point (350,150) is screen (650,350), under the blue window; (50,150) is screen
    // (350,350), uncovered.
    QTRY_VERIFY_WITH_TIMEOUT(nearColour(frameAt(QPoint(350, 150)), kRed), 10000);
    QVERIFY(nearColour(frameAt(QPoint(50, 150)), kRed));

    // Painted while covered: the change under the other window arrives too.
    m_desktop.paint(red, kGreen);
    QTRY_VERIFY_WITH_TIMEOUT(nearColour(frameAt(QPoint(350, 150)), kGreen), 10000);
    QVERIFY2(nearColour(frameAt(QPoint(50, 150)), kGreen),
             qPrintable(describePixel(frameAt({50, 150}))));
    // Resized under the other window: the capture follows the window's new contents.
    m_desktop.moveResize(red, QRect(300, 200, 500, 200));
    QTRY_COMPARE_WITH_TIMEOUT(renderer->currentFrame().size(), QSize(500, 200), 10000);
    // After the resize the window spans screen x 300..800; window point (450,100) is screen
    // (750,300), under the blue window.
    QTRY_VERIFY_WITH_TIMEOUT(nearColour(frameAt(QPoint(450, 100)), kGreen), 10000);

    renderer->setSource(nullptr);
    stream->dispose();
    m_desktop.destroy(blue);
    m_desktop.destroy(red);
}

void TstDesktopCapture::stillScreenSendsOnlyChanges() {
    auto& capturer = m_engine->desktopCapturer();
    const Window window = m_desktop.create(QRect(300, 200, 400, 300), kRed, "Kivo durgun");
    const auto screens = runTask(capturer.getSources({rtc::CaptureSourceKind::Screen}));
    auto stream = runTask(rtc::openDisplayCapture(capturer, 60.0, screens.first()));

    LoopbackPair pair(*m_engine);
    auto sender = runTask(pair.host->addTrack(stream->videoTracks().first(), stream));
    // The cast reaches the GStreamer sender, whose encoder and receiver state the checks below
    // need.
    auto* gstSender = dynamic_cast<rtc::gst::GstRtpSender*>(sender.get());
    QVERIFY(gstSender);
    // The probe goes on before negotiation so the very first encoded frames are counted too.
    EncodedFrames encoded(gstSender->encoder());
    pair.negotiate();
    QTRY_COMPARE_WITH_TIMEOUT(pair.viewerTracks.size(), 1, 10000);
    auto renderer = m_engine->createVideoRenderer();
    renderer->setSource(pair.viewerTracks.first().streams.first());
    // The first picture arrives although nothing on the screen moves.
    QTRY_VERIFY_WITH_TIMEOUT(nearColour(renderer->currentFrame().pixel(500, 350), kRed), 20000);

    // Still: nothing more is encoded (a fixed capture tick would give ~60 frames a second),
    // once the receiver has reported on the stream, the frames asked for until then are
    // out and the picture's refinement is done.
    QTRY_VERIFY_WITH_TIMEOUT(gstSender->heardFromReceiver(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!refining(gstSender->encoder()), 10000);
    // The extra 300 ms lets frames already in flight leave the encoder before the count is taken
    // as settled.
    QTest::qWait(300);
    // Over the next second a fixed capture tick at 60 fps would add about 60 frames; an unchanged
    // count shows none were encoded.
    const int settled = encoded.all;
    QTest::qWait(1000);
    QCOMPARE(encoded.all.load(), settled);

    // A change goes out, as a few frames rather than a stream (~80 at 60 fps over this
    // time): the change, in a frame or two as its damage arrives, and its top-off (two
    // passes, each over at most three frames), then nothing.
    m_desktop.paint(window, kGreen);
    QTRY_VERIFY_WITH_TIMEOUT(nearColour(renderer->currentFrame().pixel(500, 350), kGreen), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!refining(gstSender->encoder()), 10000);
    QTest::qWait(300);
    const int changed = encoded.all - settled;
    // The count is printed when it fails; at most 12 frames stands for the change itself plus its
    // refinement passes.
    QVERIFY2(changed <= 12, qPrintable(QString::number(changed)));
    QTest::qWait(500);
    // 500 ms more with no new frames shows the change ended the sending rather than restarting a
    // steady stream.
    QCOMPARE(encoded.all - settled, changed);

    // The viewer asks for a key frame (as after a loss): the still screen still answers.
    const int keys = encoded.key;
    auto viewerTrack = std::dynamic_pointer_cast<rtc::gst::GstVideoTrack>(
        pair.viewerTracks.first().streams.first()->videoTracks().first());
    QVERIFY(viewerTrack);
    // The force-key-unit event goes upstream from the sink pad of the viewer track's tee, as a
    // decoder would ask after a loss; running time none, all headers, count 0.
    GstPad* teeSink = gst_element_get_static_pad(viewerTrack->tee(), "sink");
    gst_pad_push_event(teeSink,
                       gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    // gst_element_get_static_pad returned a reference; the event was already pushed, so the pad is
    // released here.
    gst_object_unref(teeSink);
    QTRY_VERIFY_WITH_TIMEOUT(encoded.key > keys, 10000);

    // Under a frame-rate cap, a change right after another is held back, not lost: the
    // screen's last state reaches the viewer.
    auto parameters = sender->getParameters();
    // At 2 fps the second paint comes well within one interval of the first, so it must be held
    // back and still delivered.
    parameters.encodings.first().maxFramerate = 2.0;
    runTask(sender->setParameters(parameters));
    m_desktop.paint(window, kRed);
    QTRY_VERIFY_WITH_TIMEOUT(nearColour(renderer->currentFrame().pixel(500, 350), kRed), 10000);
    m_desktop.paint(window, kBlue);
    QTRY_VERIFY_WITH_TIMEOUT(nearColour(renderer->currentFrame().pixel(500, 350), kBlue), 10000);

    renderer->setSource(nullptr);
    stream->dispose();
    m_desktop.destroy(window);
}

namespace {
// Reads one pixel from a sample of the whole 1920-wide root, taken as 4 bytes a pixel with bytes
// 2, 1, 0 as red, green and blue and no row padding; e.g. (1,0) is at byte offset 4.
QRgb pixelAt(GstSample* sample, QPoint at) {
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    const guint8* p = map.data + (at.y() * 1920 + at.x()) * 4; // the root is 1920 wide
    const QRgb pixel = qRgb(p[2], p[1], p[0]);
    gst_buffer_unmap(buffer, &map);
    return pixel;
}
} // namespace

// Each frame says what changed since the one before; only that is grabbed, into a picture
// that keeps the rest, and a frame still held downstream is never written over.
void TstDesktopCapture::changesTravelWithTheFrame() {
    // The capture element is run on its own, without the engine: show-pointer=false keeps the
    // cursor out of the damage and sync=false lets the appsink take frames as fast as they come.
    GstElement* pipeline =
        gst_parse_launch("kivoscreensrc show-pointer=false ! video/x-raw,framerate=60/1 ! "
                         "appsink name=sink sync=false",
                         nullptr);
    QVERIFY(pipeline);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Returns nullptr if no sample arrives within 10 seconds; every returned sample must be
    // unreffed by the caller.
    const auto pull = [sink] {
        return gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
    };
    const auto rectsOf = [](GstSample* sample) {
        const auto* damage = rtc::gst::damageMetaOf(gst_sample_get_buffer(sample));
        // A buffer without damage meta counts as having no changed rectangles.
        return damage ? *damage->rects : std::vector<QRect>{};
    };

    GstSample* first = pull();
    QVERIFY(first);
    // The first frame has nothing before it, so its damage is the whole screen.
    QCOMPARE(rectsOf(first), std::vector<QRect>{QRect(0, 0, 1920, 1080)});

    const QRect geometry(1500, 800, 64, 48); // clear of the other cases' windows
    const Window window = m_desktop.create(geometry, kRed, "Kivo parca");
    // Pulls up to 100 samples and returns the first whose damage lies wholly inside the window and
    // whose centre has the colour; the caller owns it, and every other pulled sample is unreffed.
    const auto changedTo = [&](QColor colour) -> GstSample* {
        for (int i = 0; i < 100; ++i) {
            GstSample* sample = pull();
            if (!sample) {
                return nullptr;
            }
            const auto rects = rectsOf(sample);
            // std::all_of is true for an empty list, which is why the match below also needs the
            // list to be non-empty.
            const bool inside = std::all_of(rects.begin(), rects.end(),
                                            [&](const QRect& r) { return geometry.contains(r); });
            if (!inside) {
                // Damage outside the window is only logged, so the wait for a matching frame goes
                // on.
                qWarning() << "changed outside the window:" << rects;
            }
            if (inside && !rects.empty() && nearColour(pixelAt(sample, geometry.center()), colour)) {
                return sample;
            }
            gst_sample_unref(sample);
        }
        return nullptr;
    };
    GstSample* red = changedTo(kRed);
    QVERIFY(red);
    // The rest of the picture is the one before; the frame held here was not written over.
    QCOMPARE(pixelAt(red, QPoint(geometry.right() + 40, geometry.center().y())),
             pixelAt(first, QPoint(geometry.right() + 40, geometry.center().y())));
    // The first sample, still held here, must not show the red window: the source did not write
    // into a buffer still in use.
    QVERIFY(!nearColour(pixelAt(first, geometry.center()), kRed));

    m_desktop.paint(window, kGreen);
    GstSample* green = changedTo(kGreen);
    QVERIFY(green);
    // The red sample, still held, keeps its red after green frames were made.
    QVERIFY(nearColour(pixelAt(red, geometry.center()), kRed));
    QCOMPARE(pixelAt(green, QPoint(geometry.left() - 40, geometry.top())),
             pixelAt(first, QPoint(geometry.left() - 40, geometry.top())));

    // The held samples are released before the pipeline stops, then the sink and pipeline
    // references are dropped.
    for (GstSample* sample : {first, red, green}) {
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    m_desktop.destroy(window);
}

// Nothing on the screen moves, so only the setting itself can bring the picture with or
// without the pointer.
void TstDesktopCapture::pointerSettingChangesAStillPicture() {
    auto& capturer = m_engine->desktopCapturer();
    const QRect geometry(300, 200, 400, 300);
    const Window window = m_desktop.create(geometry, kRed, "Kivo imlec");
    // The pointer goes to the window's centre, (500,350) on the screen, before capture starts.
    const QPoint pointer = geometry.center();
    m_desktop.warpPointer(pointer);
    const auto screens = runTask(capturer.getSources({rtc::CaptureSourceKind::Screen}));
    auto stream = runTask(rtc::openDisplayCapture(capturer, 30.0, screens.first()));
    rtc::MediaStreamTrackPtr track = stream->videoTracks().first();

    LoopbackPair pair(*m_engine);
    auto sender = runTask(pair.host->addTrack(track, stream));
    pair.negotiate();
    QTRY_COMPARE_WITH_TIMEOUT(pair.viewerTracks.size(), 1, 10000);
    auto renderer = m_engine->createVideoRenderer();
    renderer->setSource(pair.viewerTracks.first().streams.first());
    // The server's own cursor sits on the window: pixels around its hot spot are not red.
    auto pointerDrawn = [&] {
        const QImage frame = renderer->currentFrame();
        if (frame.size() != QSize(1920, 1080)) {
            return false;
        }
        for (int y = pointer.y() - 4; y <= pointer.y() + 4; ++y) {
            for (int x = pointer.x() - 4; x <= pointer.x() + 4; ++x) {
                if (!nearColour(frame.pixel(x, y), kRed)) {
                    return true;
                }
            }
        }
        return false;
    };
    // (320,220) is far from the pointer, so this checks the window alone.
    auto windowShown = [&] {
        const QImage frame = renderer->currentFrame();
        return frame.size() == QSize(1920, 1080) &&
               nearColour(frame.pixel(geometry.left() + 20, geometry.top() + 20), kRed);
    };
    // Both must hold on the same frame before the setting is switched.
    QTRY_VERIFY_WITH_TIMEOUT(windowShown() && pointerDrawn(), 20000);
    auto* gstSender = dynamic_cast<rtc::gst::GstRtpSender*>(sender.get());
    QVERIFY(gstSender);
    // Waiting for the receiver's report and 300 ms more leaves the picture still, so only the
    // setting can change it.
    QTRY_VERIFY_WITH_TIMEOUT(gstSender->heardFromReceiver(), 10000);
    QTest::qWait(300);

    // Each switch, including the one back to false, must show on a screen where nothing else
    // moves.
    for (const bool drawn : {false, true, false}) {
        track->setPointerDrawn(drawn);
        QTRY_COMPARE_WITH_TIMEOUT(pointerDrawn(), drawn, 10000);
    }

    renderer->setSource(nullptr);
    stream->dispose();
    m_desktop.destroy(window);
}

void TstDesktopCapture::refusesUnknownSources() {
    auto& capturer = m_engine->desktopCapturer();
    // A null source is an argument error, thrown as std::invalid_argument.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             runTask(rtc::openDisplayCapture(capturer, 30.0, nullptr)));
    // A source made by hand rather than by getSources names a window that does not exist; opening
    // it throws RtcError instead.
    auto ghost = std::make_shared<rtc::CaptureSource>(
        QStringLiteral("window:0x7fffff"), QStringLiteral("yok"), rtc::CaptureSourceKind::Window);
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError,
                             runTask(rtc::openDisplayCapture(capturer, 30.0, ghost)));
}

// QTEST_GUILESS_MAIN runs the cases under a QCoreApplication with no GUI application object.
QTEST_GUILESS_MAIN(TstDesktopCapture)
#include "tst_desktopcapture.moc"
