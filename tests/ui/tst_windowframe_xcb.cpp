// Real drags through the X server under a window manager (openbox): the frame hands moves
// and resizes to it with startSystemMove / startSystemResize.
#include "ui/Navigator.h"
#include "ui/WindowFrame.h"

#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <functional>
#include <memory>

using namespace kivo;

// Drives real pointer input through a second Xlib connection with the XTest extension, so each
// press and motion reaches both the application and openbox exactly as a user's would, and then
// checks where the window really ended up.
class TestWindowFrameXcb : public QObject {
    Q_OBJECT

    Display* m_display = nullptr;
    // The openbox process is started once in initTestCase and shared by every test, then
    // terminated in cleanupTestCase.
    QProcess m_wm;

    // Reads one window-typed item of _NET_SUPPORTING_WM_CHECK on the root window; the property
    // only holds exactly one window once a window manager has claimed the screen. The returned
    // buffer is freed whether or not it was found.
    bool windowManagerRunning() {
        const Atom check = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status =
            XGetWindowProperty(m_display, DefaultRootWindow(m_display), check, 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &data);
        const bool found = status == Success && count == 1;
        if (data) {
            XFree(data);
        }
        return found;
    }

    void pointerTo(QPoint p) {
        // A screen of -1 lets XTest use the pointer's current screen, so p is in global
        // coordinates. The flush pushes the event out of Xlib's buffer before the wait lets Qt and
        // openbox react.
        XTestFakeMotionEvent(m_display, -1, p.x(), p.y(), CurrentTime);
        XFlush(m_display);
        QTest::qWait(30);
    }
    void button(bool down) {
        // Button 1 is the left button; both press and release take the same pause.
        XTestFakeButtonEvent(m_display, 1, down ? True : False, CurrentTime);
        XFlush(m_display);
        QTest::qWait(60);
    }
    // Presses at `from`, moves by `by` (a few pixels first, as a hand does, then in steps),
    // releases. `handedOver` tells when the application has passed the drag to the window
    // manager: the rest of the pointer's way must reach the window manager after that.
    void drag(QPoint from, QPoint by, const std::function<bool()>& handedOver) {
        pointerTo(from);
        button(true);
        // The first nudge is 4 pixels along x toward by's sign, so by (120,80) goes to from+(4,0)
        // and by (-150,90) to from+(-4,0).
        pointerTo(from + QPoint(by.x() > 0 ? 4 : -4, 0));
        // The lambda confines QTRY_VERIFY's early return to itself, so the pointer still moves and
        // the button is still released after a failed handover.
        [&] { QTRY_VERIFY(handedOver()); }();
        QTest::qWait(50);
        // Step i goes to from + by*i/10; with by (120,80), step 3 is from+(36,24) and step 10
        // lands exactly on from+by.
        for (int i = 1; i <= 10; ++i) {
            pointerTo(from + by * i / 10);
        }
        QTest::qWait(100);
        button(false);
        QTest::qWait(150);
    }

    // A frameless 800x560 top-level at (200,150) whose only content is the WindowFrame, so any
    // move or resize must come from the frame.
    struct Window {
        QWidget top;
        WindowFrame* frame;
        Window() {
            top.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
            top.setMinimumSize(400, 300);
            auto* layout = new QVBoxLayout(&top);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* navigator = new Navigator;
            navigator->setRoot(new QWidget);
            frame = new WindowFrame(navigator, [] {});
            // Adding to the layout reparents the frame into top, which then owns and deletes it.
            layout->addWidget(frame);
            top.setGeometry(200, 150, 800, 560);
            top.show();
        }
    };

    std::unique_ptr<Window> showWindow() {
        auto w = std::make_unique<Window>();
        // QVERIFY's bare return cannot compile in a function returning a pointer, hence the
        // lambda.
        [&] { QVERIFY(QTest::qWaitForWindowExposed(&w->top)); }();
        // Let the window manager place it before anything is measured.
        QTest::qWait(300);
        return w;
    }

private Q_SLOTS:
    void initTestCase() {
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
        m_wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY2(m_wm.waitForStarted(), "openbox is needed (scripts/packages.txt)");
        // Waits up to 15 s for openbox to claim the root window before any test shows a window.
        QTRY_VERIFY_WITH_TIMEOUT(windowManagerRunning(), 15000);
    }
    void cleanupTestCase() {
        m_wm.terminate();
        m_wm.waitForFinished(3000);
        if (m_display) {
            XCloseDisplay(m_display);
        }
    }

    void aDragInTheTitleBarMovesTheWindow() {
        auto w = showWindow();
        const QPoint before = w->top.pos();
        const QPoint grab = w->frame->dragArea()->mapToGlobal(QPoint(250, 16));
        TitleDragArea* area = w->frame->dragArea();
        // Handover is when the drag area has asked the window manager for exactly one system move.
        drag(grab, QPoint(120, 80), [area] { return area->systemMoves() == 1; });
        // Allows 4 pixels of Manhattan error: a move of (118,81) leaves (-2,1), which sums to 3
        // and passes.
        QTRY_VERIFY2((w->top.pos() - before - QPoint(120, 80)).manhattanLength() <= 4,
                     qPrintable(QStringLiteral("moved by %1,%2")
                                    .arg((w->top.pos() - before).x())
                                    .arg((w->top.pos() - before).y())));
        QCOMPARE(w->top.size(), QSize(800, 560));
    }

    void aDragStartingOnTheUpdateButtonDoesNotMove() {
        auto w = showWindow();
        const QPoint before = w->top.pos();
        const QPoint grab =
            w->frame->updateButton()->mapToGlobal(w->frame->updateButton()->rect().center());
        TitleDragArea* area = w->frame->dragArea();
        // Nothing is awaited here; the drag simply runs its full course over the button.
        drag(grab, QPoint(-150, 90), [] { return true; });
        QCOMPARE(area->systemMoves(), 0);
        // The extra wait gives a late move by the window manager time to show before comparing.
        QTest::qWait(200);
        QCOMPARE(w->top.pos(), before);
        QCOMPARE(w->top.size(), QSize(800, 560));
    }

    void aDragAtACornerResizes() {
        auto w = showWindow();
        const QRect before = w->top.geometry();
        // Three pixels inside the window's bottom-right corner, in global coordinates.
        const QPoint corner = w->top.mapToGlobal(QPoint(before.width() - 3, before.height() - 3));
        ResizeHandle* handle = nullptr;
        for (ResizeHandle* h : w->frame->resizeHandles()) {
            if (h->edges() == (Qt::BottomEdge | Qt::RightEdge)) {
                handle = h;
            }
        }
        QVERIFY(handle);
        drag(corner, QPoint(100, 60), [handle] { return handle->systemResizes() == 1; });
        // Expects 800+100 by 560+60, within 6 pixels.
        QTRY_VERIFY(
            (QPoint(w->top.width(), w->top.height()) - QPoint(900, 620)).manhattanLength() <= 6);
        // Only the bottom and right edges should move, so the top-left stays within 2 pixels.
        QVERIFY((w->top.pos() - before.topLeft()).manhattanLength() <= 2);
    }
};

QTEST_MAIN(TestWindowFrameXcb)
#include "tst_windowframe_xcb.moc"
