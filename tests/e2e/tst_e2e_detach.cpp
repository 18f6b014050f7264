// A viewer tab moved into a window of its own and back, on the real multi-window facility:
// the window is the built kivo-desktop, a second process on this display, talking to the
// devserver through a profile of its own. The host runs here and shares a window of its
// own, so the detached window on the screen never shows up in the picture.

#include "E2eSupport.h"

#include "DevServer.h"
#include "Relay.h"
#include "ServerProfile.h"

#include "app/MultiWindow.h"
#include "core/AccessToken.h"
#include "core/Preferences.h"
#include "remote/SessionCode.h"
#include "remote/views/DetachedViewerWindow.h"
#include "rtc/gst/GstSupport.h"
#include "ui/Navigator.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <csignal>

using namespace kivo;
using namespace kivo::e2e;

namespace {

constexpr int kLong = 20000;
// Longer than a detached window takes to start and join, so the relay never reports the
// viewer gone while the session moves between the windows.
constexpr std::chrono::milliseconds kGrace{6000};

// The 2560x1440 screen: the shared window and the main window (at its minimum size) on the
// left, the detached window moved to the right, none over another.
constexpr QRect kTargetGeometry{0, 0, 400, 300};
constexpr QRect kMainGeometry{0, 320, 800, 720};
constexpr QPoint kDetachedPosition{820, 100};

const QString kDetachTip = QStringLiteral("Ayri Pencereye Tas");

// The detached window as the X server sees it: found by its title, moved, clicked through
// XTest and closed the way a window manager closes it.
class XDesktop {
public:
    XDesktop() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) {
            qFatal("no X display");
        }
    }
    ~XDesktop() { XCloseDisplay(m_display); }

    // A mapped top-level window with this title (_NET_WM_NAME); 0 when there is none.
    Window findByTitle(const QString& title) {
        const QByteArray wanted = title.toUtf8();
        const Atom name = XInternAtom(m_display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children,
                        &count)) {
            return 0;
        }
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(m_display, children[i], &attributes) ||
                attributes.map_state != IsViewable) {
                continue;
            }
            if (property(children[i], name, utf8) == wanted) {
                found = children[i];
            }
        }
        if (children) {
            XFree(children);
        }
        return found;
    }
    qint64 pidOf(Window window) {
        const QByteArray value =
            property(window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL);
        return value.size() >= qsizetype(sizeof(long))
                   ? qint64(*reinterpret_cast<const long*>(value.constData()))
                   : 0;
    }
    QRect geometryOf(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_display, window, &attributes);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y,
                              &child);
        return QRect(x, y, attributes.width, attributes.height);
    }
    // Without a window manager the window goes where it is put and stays on top.
    void moveAndRaise(Window window, QPoint to) {
        XMoveWindow(m_display, window, to.x(), to.y());
        XRaiseWindow(m_display, window);
        XSync(m_display, False);
    }
    void pointerTo(QPoint at) {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XSync(m_display, False);
    }
    void click() {
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }
    void askToClose(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XSync(m_display, False);
    }

private:
    QByteArray property(Window window, Atom name, Atom type) {
        Atom actualType = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        QByteArray value;
        if (XGetWindowProperty(m_display, window, name, 0, 1024, False, type, &actualType, &format,
                               &items, &after, &data) == Success &&
            data) {
            const int unit = format == 32 ? int(sizeof(long)) : format / 8;
            value = QByteArray(reinterpret_cast<const char*>(data), qsizetype(items) * unit);
        }
        if (data) {
            XFree(data);
        }
        return value;
    }

    Display* m_display;
};

class RecordingWorkspaceToasts final : public WorkspaceNotifier {
public:
    void toast(Kind, const QString& message) override { messages.append(message); }
    QStringList messages;
};

// Every status text each tab's session showed, from the moment its view was made.
class TabStatuses : public QObject {
public:
    explicit TabStatuses(MultiConnectionPage& page) : m_page(page) {
        connect(&page.state(), &MultiConnectionPageState::changed, this, [this] {
            for (const ViewerTab& tab : m_page.state().tabs()) {
                ViewerSessionView* view = m_page.view(tab.id);
                if (!view || m_watched.contains(view)) {
                    continue;
                }
                m_watched.append(view);
                ViewerSessionController* controller = &view->controller();
                const QString id = tab.id;
                const auto record = [this, controller, id] {
                    QStringList& seen = statuses[id];
                    if (seen.isEmpty() || seen.last() != controller->statusText()) {
                        seen.append(controller->statusText());
                    }
                };
                record();
                connect(controller, &ViewerSessionController::changed, this, record);
            }
        });
    }
    QHash<QString, QStringList> statuses;

private:
    MultiConnectionPage& m_page;
    QList<QPointer<ViewerSessionView>> m_watched;
};

bool showsColour(const QImage& frame, const QColor& colour) {
    return !frame.isNull() &&
           closeTo(meanColour(frame, QPoint(frame.width() / 2, frame.height() / 2)), colour);
}

} // namespace

class TestE2eDetach : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void tabMovesIntoItsOwnWindowAndBack();
    void killedWindowLeavesNoTabAndTheHostGoesIdle();

private:
    // Shares the target window from a new host session and opens a tab on it that shows
    // the picture; gives the tab's id.
    QString openSharedTab();
    // Presses the tab's "Ayri Pencereye Tas" and waits until its window shows the picture,
    // moved beside the main window. Gives the window.
    Window detach(const QString& tabId);
    // Moves the pointer through XTest onto the bar's button `fromRight` places from its
    // right end (0: the last) and waits until the button shows it hovered: a toast may
    // cover the bar's corner for its few seconds, and a user waits for it to go too.
    void hoverBarButton(Window window, int fromRight);
    // The tab's session shows the shared colour.
    bool tabShowsColour(const QString& id);
    // The detached window's view centre on the screen shows the shared colour.
    bool screenShowsColour(Window window);
    QString detachedTitle() const;

    std::unique_ptr<test::ServerProfile> m_profile;
    QTemporaryDir m_windowProfile;
    std::unique_ptr<XDesktop> m_desktop;
    std::unique_ptr<TargetWindow> m_target;

    std::unique_ptr<HostSide> m_host;
    std::unique_ptr<MultiWindow> m_windows;
    std::shared_ptr<RecordingWorkspaceToasts> m_toasts;
    std::unique_ptr<WorkspaceSide> m_workspace;
    std::unique_ptr<TabStatuses> m_tabStatuses;
    QList<QPair<QString, int>> m_ended;
};

void TestE2eDetach::initTestCase() {
    m_profile = std::make_unique<test::ServerProfile>();
    QVERIFY(m_profile->ok());
    devserver::relay(*m_profile->server).setGracePeriod(kGrace);

    // The windows inherit this environment: their own profile pointing at the devserver,
    // and ICE on the loopback address only.
    QVERIFY(m_windowProfile.isValid());
    QVERIFY(QDir().mkpath(m_windowProfile.path() + QStringLiteral("/Kivo")));
    {
        QSettings settings(m_windowProfile.path() + QStringLiteral("/Kivo/preferences.ini"),
                           QSettings::IniFormat);
        settings.setValue(QLatin1String(prefkeys::apiBaseUrl), m_profile->server->baseUrl());
    }
    qputenv("XDG_CONFIG_HOME", m_windowProfile.path().toUtf8());
    qputenv("KIVO_RTC_ICE_ADDRESSES", "127.0.0.1");

    loopbackEngine();
    m_desktop = std::make_unique<XDesktop>();
    m_target = std::make_unique<TargetWindow>();
    m_target->setWindowTitle(QStringLiteral("Kivo paylasilan pencere"));
    m_target->setGeometry(kTargetGeometry);
    m_target->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_target.get()));
}

void TestE2eDetach::init() {
    m_host = std::make_unique<HostSide>();
    m_host->dialogs->pick = [] {
        const auto windows = test::runTask(
            loopbackEngine().desktopCapturer().getSources({rtc::CaptureSourceKind::Window}));
        for (const auto& source : windows) {
            if (source->name() == QStringLiteral("Kivo paylasilan pencere")) {
                return source;
            }
        }
        return rtc::CaptureSourcePtr();
    };
    MultiWindow::Options options;
    options.program = QStringLiteral(KIVO_DESKTOP_PATH);
    m_windows = std::make_unique<MultiWindow>(options);
    connect(m_windows.get(), &MultiWindow::windowEnded, this,
            [this](const QString& id, int exitCode) {
                m_ended.append({id, exitCode});
            });
    m_toasts = std::make_shared<RecordingWorkspaceToasts>();
    MultiConnectionPageState::Services services;
    services.notifier = m_toasts;
    services.windows = m_windows.get();
    m_workspace = std::make_unique<WorkspaceSide>(std::move(services), kMainGeometry);
    m_tabStatuses = std::make_unique<TabStatuses>(*m_workspace->page);
}

void TestE2eDetach::cleanup() {
    m_tabStatuses.reset();
    m_workspace.reset();
    // Ends the windows still running, as the main process does when it ends.
    m_windows.reset();
    m_host.reset();
    m_ended.clear();
}

void TestE2eDetach::cleanupTestCase() {
    m_target.reset();
    m_desktop.reset();
    m_profile.reset();
}

QString TestE2eDetach::detachedTitle() const {
    return QStringLiteral("Kivo Viewer \u2014 ") + formatSessionCode(m_host->code());
}

QString TestE2eDetach::openSharedTab() {
    m_host->openSession();
    const QString id = m_workspace->open(m_host->code(), m_host->password());
    bool shows = false;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(tabShowsColour(id), kLong);
        shows = true;
    }();
    return shows ? id : QString();
}

bool TestE2eDetach::tabShowsColour(const QString& id) {
    ViewerSessionView* view = m_workspace->page->view(id);
    rtc::VideoRenderer* renderer = view ? view->controller().renderer() : nullptr;
    return renderer && view->controller().showing() &&
           showsColour(renderer->currentFrame(), m_target->colour());
}

bool TestE2eDetach::screenShowsColour(Window window) {
    QRect view = m_desktop->geometryOf(window);
    view.setTop(view.top() + DetachedViewerWindow::kBarHeight);
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, view.x(), view.y(), view.width(), view.height())
                              .toImage();
    return showsColour(screen, m_target->colour());
}

void TestE2eDetach::hoverBarButton(Window window, int fromRight) {
    using W = DetachedViewerWindow;
    const QRect geometry = m_desktop->geometryOf(window);
    const int right = geometry.right() + 1 - W::kBarRightMargin -
                      fromRight * (W::kBarButtonSize + W::kBarSpacing);
    const QRect button(right - W::kBarButtonSize,
                       geometry.top() + (W::kBarHeight - W::kBarButtonSize) / 2, W::kBarButtonSize,
                       W::kBarButtonSize);
    m_desktop->pointerTo(button.center());
    // Beside the icon, the hovered button's background lightens the bar's #0A0A0A.
    const QPoint probe(button.left() + 3, button.center().y());
    QTRY_VERIFY_WITH_TIMEOUT(closeTo(QGuiApplication::primaryScreen()
                                         ->grabWindow(0, probe.x(), probe.y(), 1, 1)
                                         .toImage()
                                         .pixelColor(0, 0),
                                     QColor(34, 34, 34), 6),
                             kLong);
}

Window TestE2eDetach::detach(const QString& tabId) {
    WorkspaceTabChip* chip = m_workspace->page->chip(tabId);
    [&] { QVERIFY(chip && chip->action(kDetachTip)); }();
    if (!chip) {
        return 0;
    }
    QTest::mouseClick(chip->action(kDetachTip), Qt::LeftButton);
    const QString title = detachedTitle();
    Window window = 0;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT((window = m_desktop->findByTitle(title)) != 0, kLong);
        // The tab goes once the window is on screen.
        QTRY_VERIFY_WITH_TIMEOUT(m_workspace->page->state().tabs().isEmpty(), kLong);
        QCOMPARE(m_toasts->messages.last(), QStringLiteral("Oturum yeni pencereye tasindi."));
        m_desktop->moveAndRaise(window, kDetachedPosition);
        QTRY_COMPARE(m_desktop->geometryOf(window).topLeft(), kDetachedPosition);
        QTRY_VERIFY_WITH_TIMEOUT(screenShowsColour(window), kLong);
    }();
    return window;
}

void TestE2eDetach::tabMovesIntoItsOwnWindowAndBack() {
    // 1. A tab shows the picture.
    const QString id = openSharedTab();
    QVERIFY(!id.isEmpty());
    QCOMPARE(m_host->dialogs->requestCount, 1);

    // 2. Into a window of its own: the host moves the share over without asking again.
    Window window = detach(id);
    QVERIFY(window);
    QVERIFY(m_host->statuses.contains(
        QStringLiteral("Bagli viewer oturumu detached pencereye tasindi.")));
    QTRY_VERIFY_WITH_TIMEOUT(m_host->controller().peerConnected(), kLong);
    QCOMPARE(m_host->dialogs->requestCount, 1);

    // 3. "Ana pencereye geri al", pressed where the bar's layout puts it.
    hoverBarButton(window, 1);
    if (QTest::currentTestFailed()) {
        return;
    }
    if (const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            dir + QStringLiteral("/detached-window-beside-main.png"));
    }
    m_desktop->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_workspace->page->state().tabs().size(), 1, kLong);
    const ViewerTab back = m_workspace->page->state().tabs().first();
    QCOMPARE(back.id, id);
    QVERIFY(back.resumed);
    QCOMPARE(m_toasts->messages.last(), QStringLiteral("Oturum ana pencereye geri alindi."));
    QTRY_VERIFY_WITH_TIMEOUT(tabShowsColour(id), kLong);
    QVERIFY(
        inOrder(m_tabStatuses->statuses.value(id), {QStringLiteral("Baglanti devam ettiriliyor..."),
                                                    QStringLiteral("Ekran goruntuleniyor.")}));
    QTRY_COMPARE_WITH_TIMEOUT(m_ended.size(), 1, kLong);
    QCOMPARE(m_ended.last().second, 0);
    // The X server drops the window once it has seen the process go.
    QTRY_VERIFY(!m_desktop->findByTitle(detachedTitle()));

    // 4. Once more, closed by the window manager instead: the window's disposal hands back.
    window = detach(id);
    QVERIFY(window);
    m_desktop->askToClose(window);
    QTRY_COMPARE_WITH_TIMEOUT(m_workspace->page->state().tabs().size(), 1, kLong);
    QCOMPARE(m_workspace->page->state().tabs().first().id, id);
    QTRY_VERIFY_WITH_TIMEOUT(tabShowsColour(id), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(m_ended.size(), 2, kLong);
    QCOMPARE(m_ended.last().second, 0);
    QCOMPARE(m_host->dialogs->requestCount, 1);
    QVERIFY(m_host->controller().peerConnected());
}

void TestE2eDetach::killedWindowLeavesNoTabAndTheHostGoesIdle() {
    const QString id = openSharedTab();
    QVERIFY(!id.isEmpty());
    const Window window = detach(id);
    QVERIFY(window);
    const qint64 pid = m_desktop->pidOf(window);
    QVERIFY(pid > 0);
    QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);

    // The main window forgets the window and takes no tab back.
    QTRY_COMPARE_WITH_TIMEOUT(m_ended.size(), 1, kLong);
    QVERIFY(m_ended.last().second != 0);
    QVERIFY(m_windows->windowIds().isEmpty());
    // After the grace period the host hears the viewer has gone and is idle.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_host->notifier->messages.contains(QStringLiteral("Viewer baglantidan ayrildi.")), kLong);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->controller().statusText(),
                              HostSessionController::idleStatusText(), kLong);
    QVERIFY(m_workspace->page->state().tabs().isEmpty());
    QVERIFY(m_workspace->page->showsStartView());
    // The idle host holds no capture and no connection.
    QTRY_COMPARE_WITH_TIMEOUT(rtc::gst::livePipelineCount(), 0, kLong);

    // A new share and a new tab connect, and detach again.
    const QString next = openSharedTab();
    QVERIFY(!next.isEmpty() && next != id);
    QVERIFY(detach(next));
    QCOMPARE(m_host->dialogs->requestCount, 2);
}

QTEST_MAIN(TestE2eDetach)
#include "tst_e2e_detach.moc"
