/*
 * Shared helpers for end-to-end tests that run a host and viewers against a local development
 * server with one loopback GStreamer engine. LineProcess drives a viewer in a child process over
 * stdin and stdout lines. HostSide, ViewerSide and WorkspaceSide wrap the session controllers and
 * views and record each change of status text. The pixel helpers sample frames and screens to
 * check what arrived. Destructors end sessions and then wait, with a bound, for session teardowns,
 * so no teardown coroutine is still suspended when a test ends.
 */
#include "E2eSupport.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"
#include "remote/SessionTeardown.h"
#include "rtc/gst/GstPeerConnection.h"
#include "ui/Navigator.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <X11/Xlib.h>

#include <cstdio>

namespace kivo::e2e {

namespace {
// A teardown ends on its own (its channel wait is bounded); this only keeps a hung one from
// holding the test until ctest's time-out.
constexpr std::chrono::seconds kTeardownBound{30};
} // namespace

rtc::gst::GstRtcEngine& loopbackEngine() {
    static std::unique_ptr<rtc::gst::GstRtcEngine> engine = [] {
        rtc::gst::GstRtcOptions options;
        options.iceAddresses = {QStringLiteral("127.0.0.1")};
        options.relayOnly = rtc::gst::GstRtcOptions::fromEnvironment().relayOnly;
        auto created = rtc::gst::GstRtcEngine::create(options);
        if (!created.engine) {
            qFatal("GStreamer engine unavailable: %s", qPrintable(created.error));
        }
        return std::move(created.engine);
    }();
    return *engine;
}

// Waits for the capture sources synchronously and returns the first screen, or a null pointer when
// there is none.
rtc::CaptureSourcePtr firstScreen() {
    const auto sources = test::runTask(
        loopbackEngine().desktopCapturer().getSources({rtc::CaptureSourceKind::Screen}));
    return sources.isEmpty() ? rtc::CaptureSourcePtr() : sources.first();
}

// Checks that expected occurs in seen as a subsequence: each entry is searched for after the
// previous match. With seen [a, b, c, b], expected [b, c] gives true, while [c, a] fails because
// no "a" follows index 2. A repeated expected entry needs a separate occurrence.
bool inOrder(const QStringList& seen, const QStringList& expected) {
    qsizetype at = 0;
    for (const QString& text : expected) {
        at = seen.indexOf(text, at);
        if (at < 0) {
            qWarning().noquote() << "missing in order:" << text << "\nseen:" << seen;
            return false;
        }
        ++at;
    }
    return true;
}

void usePrivateProfile(const QString& profile, const QString& apiBaseUrl) {
    setPreferencesFileForTesting(profile + QStringLiteral("/preferences.ini"));
    test::setApiBaseUrl(apiBaseUrl);
}

// Flushes after each line so a parent reading the pipe sees it at once rather than when the buffer
// fills.
void sayToTest(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

LineProcess::LineProcess() {
    // The child's stderr goes straight to the test's stderr; only stdout is read as lines.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

LineProcess::~LineProcess() {
    kill();
}

// Returns false if the child has not started within 10 seconds.
bool LineProcess::start(const QString& program, const QStringList& arguments,
                        const QProcessEnvironment& environment, const QString& workingFolder) {
    process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty()) {
        process.setWorkingDirectory(workingFolder);
    }
    process.start(program, arguments);
    return process.waitForStarted(10000);
}

void LineProcess::say(const QByteArray& line) {
    process.write(line + '\n');
}

// Moves each complete line into m_lines, trimmed; a partial line stays in the pipe until its
// newline arrives.
const QStringList& LineProcess::lines() {
    while (process.canReadLine()) {
        m_lines.append(QString::fromUtf8(process.readLine()).trimmed());
    }
    return m_lines;
}

// m_taken is a cursor shared by all calls: each line is examined once, and lines that match no
// prefix are passed over for good. The result is the first later line that starts with any prefix,
// or an empty string on time-out.
QString LineProcess::awaitLine(const QStringList& prefixes, int timeoutMs) {
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            const QStringList& seen = lines();
            for (; found.isEmpty() && m_taken < seen.size(); ++m_taken) {
                for (const QString& prefix : prefixes) {
                    if (seen.at(m_taken).startsWith(prefix)) {
                        found = seen.at(m_taken);
                    }
                }
            }
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

// Counts exact matches among all lines read so far, including those awaitLine has already passed.
qsizetype LineProcess::count(const QString& line) {
    return lines().count(line);
}

// Waits up to 5 seconds for the killed child to be reaped.
void LineProcess::kill() {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

LocalServer::LocalServer() {
    // Without a port no test can run, so the process aborts.
    if (!m_profile.ok()) {
        qFatal("the devserver found no port");
    }
    // Creates the shared engine now, before any session needs it.
    loopbackEngine();
}

// The viewer's arguments are the API address, the session code and the password, then any extras.
// Success needs both the viewer's READY line and the host's controller reporting a connection,
// each within 30 seconds.
bool joinFromViewerProcess(HostSide& host, LineProcess& viewer, const QString& program,
                           const QString& apiBaseUrl, const QStringList& arguments,
                           const QProcessEnvironment& environment, const QString& workingFolder) {
    host.openSession();
    if (!viewer.start(program, QStringList{apiBaseUrl, host.code(), host.password()} + arguments,
                      environment, workingFolder)) {
        return false;
    }
    constexpr int kJoin = 30000;
    return !viewer.awaitLine({QStringLiteral("READY")}, kJoin).isEmpty() &&
           QTest::qWaitFor([&] { return host.controller().connected(); }, kJoin);
}

// XQueryKeymap fills 32 bytes with one bit per key code; any bit set means some key is down.
// Without a display it answers false.
bool anyKeyPressed() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    for (char byte : keys) {
        if (byte != 0) {
            return true;
        }
    }
    return false;
}

// Averages a (2·radius+1)-pixel square clipped to the image: radius 1 at (0, 0) averages only the
// 4 pixels inside. Returns an invalid QColor when no pixel falls inside.
QColor meanColour(const QImage& image, QPoint centre, int radius) {
    qint64 r = 0, g = 0, b = 0, n = 0;
    for (int y = centre.y() - radius; y <= centre.y() + radius; ++y) {
        for (int x = centre.x() - radius; x <= centre.x() + radius; ++x) {
            if (image.rect().contains(x, y)) {
                const QColor c = image.pixelColor(x, y);
                r += c.red();
                g += c.green();
                b += c.blue();
                ++n;
            }
        }
    }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

// Each channel must be within the tolerance, inclusive.
bool closeTo(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// ---- TargetWindow ----------------------------------------------------------------------

TargetWindow::TargetWindow(QColor colour) : m_colour(colour) {
    // Frameless so kGeometry is exactly where the window sits, which editCentreOnScreen relies on.
    setWindowFlag(Qt::FramelessWindowHint);
    setGeometry(kGeometry);
    m_edit = new QLineEdit(this);
    m_edit->setGeometry(kEditGeometry);
    m_edit->installEventFilter(this);
}

QPoint TargetWindow::editCentreOnScreen() const {
    return kGeometry.topLeft() + kEditGeometry.center();
}

void TargetWindow::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), m_colour);
}

// Counts presses on the edit only and passes every event on unchanged.
bool TargetWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && event->type() == QEvent::MouseButtonPress) {
        ++m_clicks;
        // Without a window manager nobody moves the X keyboard focus on a click; do what
        // a click-to-focus manager would, so the injected keys come here.
        activateWindow();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- HostSide --------------------------------------------------------------------------

HostSide::HostSide(Clock* clock)
    : client(createApiClient()), api(std::make_unique<RemoteSessionApi>(*client)) {
    HostSessionController::Services services;
    services.clock = clock;
    services.api = api.get();
    services.engine = &loopbackEngine();
    services.preferences = &obtainPreferences();
    services.dialogs = dialogs;
    services.notifier = notifier;
    // Records each diagnostic as "level: message".
    services.reportDiagnostic = [this](WireJson, QString level, QString message,
                                       std::optional<QString>) {
        diagnostics.append(level + QStringLiteral(": ") + message);
    };
    m_controller = HostSessionController::create(std::move(services));
    // Appends the status text only when it differs from the last entry; the controller as context
    // ends the connection with it.
    QObject::connect(m_controller.get(), &HostSessionController::changed, m_controller.get(),
                     [this] {
                         const QString text = m_controller->statusText();
                         if (statuses.isEmpty() || statuses.last() != text) {
                             statuses.append(text);
                         }
                     });
    m_controller->init();
    // Records the initial status, which the changed signal does not report.
    statuses.append(m_controller->statusText());
}

HostSide::~HostSide() {
    close();
}

// Waits up to 10 seconds for the status text shown once the code and password are ready to hand
// out.
void HostSide::openSession() {
    test::runTask(m_controller->toggleSharing());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->statusText(),
                              QStringLiteral("Kod ve sifreyi karsi tarafa verin."), 10000);
}

// Safe to call twice: the second call finds no controller. After dispose the teardown may still
// own the controller, so the weak pointer is watched for up to 10 seconds before waiting on the
// teardowns themselves.
void HostSide::close() {
    if (!m_controller) {
        return;
    }
    std::weak_ptr<HostSessionController> weak = m_controller;
    m_controller->dispose();
    m_controller.reset();
    // The teardown keeps the controller alive until it ends.
    QDeadlineTimer deadline(10000);
    while (!weak.expired() && !deadline.hasExpired()) {
        QTest::qWait(10);
    }
    waitForSessionTeardowns(kTeardownBound);
}

// ---- ViewerSide ------------------------------------------------------------------------

ViewerSide::ViewerSide(const QString& code, const QString& password, bool resumed,
                       std::optional<ConnectionSettings> settings,
                       std::shared_ptr<SessionDialogs> dialogs, Clock* clock)
    : client(createApiClient()), api(std::make_unique<RemoteSessionApi>(*client)) {
    ViewerSessionServices services;
    services.dialogs = std::move(dialogs);
    services.clock = clock;
    services.api = api.get();
    services.engine = &loopbackEngine();
    // Gives each viewer made in this process its own tab id.
    static int counter = 0;
    m_view = std::make_unique<ViewerSessionView>(
        ViewerSessionParams{QStringLiteral("e2e-tab-%1").arg(++counter), code, password, resumed,
                            std::move(settings)},
        std::move(services), [] {});
    m_view->setWindowFlag(Qt::FramelessWindowHint);
    m_view->setGeometry(kGeometry);
    m_view->setToastHandler(
        [this](ViewerSessionController::ToastType, const QString& text) { toasts.append(text); });
    // Same deduplication as on the host side.
    QObject::connect(&m_view->controller(), &ViewerSessionController::changed, m_view.get(),
                     [this] {
                         const QString text = m_view->controller().statusText();
                         if (statuses.isEmpty() || statuses.last() != text) {
                             statuses.append(text);
                         }
                     });
    m_view->show();
}

ViewerSide::~ViewerSide() {
    m_view.reset();
    // The teardown closes the socket and the peer connection after the view has gone, as it
    // does when the application quits: wait for it the same way, or a loaded machine ends
    // the test with its coroutine still suspended (and reported as a leak).
    waitForSessionTeardowns(kTeardownBound);
}

QImage ViewerSide::frame() const {
    rtc::VideoRenderer* renderer = m_view->controller().renderer();
    return renderer ? renderer->currentFrame() : QImage();
}

// Scales each axis separately, truncating: a 1920×1080 screen in a 960×540 box maps (100, 200) to
// (50, 100).
QPoint ViewerSide::viewPointFor(QPoint screenPoint, QSize screenSize) const {
    // The view keeps the screen's aspect, so containing maps it without bands.
    const QSize box = m_view->remoteScreen()->size();
    return QPoint(screenPoint.x() * box.width() / screenSize.width(),
                  screenPoint.y() * box.height() / screenSize.height());
}

// ---- WorkspaceSide ---------------------------------------------------------------------

WorkspaceSide::WorkspaceSide(MultiConnectionPageState::Services services, QRect geometry) {
    navigator = std::make_unique<Navigator>();
    navigator->setRoot(new QWidget);
    navigator->setGeometry(geometry);
    // Each tab gets its own API client and session API, kept in clients and apis for the
    // workspace's lifetime.
    page = new MultiConnectionPage(std::move(services), [this] {
        clients.push_back(createApiClient());
        apis.push_back(std::make_unique<RemoteSessionApi>(*clients.back()));
        ViewerSessionServices tab;
        tab.api = apis.back().get();
        tab.engine = &loopbackEngine();
        return tab;
    });
    navigator->push(page);
    navigator->show();
    // Waits until the navigator reports one modal before popping it.
    QTRY_COMPARE(navigator->modalCount(), 1);
    navigator->pop();
}

WorkspaceSide::~WorkspaceSide() {
    leave();
}

// Runs once: the navigator goes, deferred deletions are delivered so the tabs' widgets are
// destroyed, and only then are their teardowns awaited.
void WorkspaceSide::leave() {
    if (navigator) {
        navigator.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        waitForSessionTeardowns(kTeardownBound); // they close their sockets and connections
    }
}

QString WorkspaceSide::open(const QString& code, const QString& password) {
    page->state().setCodeText(code);
    page->state().setPasswordText(password);
    page->state().submitNewConnection();
    // Takes the newest tab as the one the submission created.
    return page->state().tabs().last().id;
}

ViewerSessionController& WorkspaceSide::controller(const QString& id) {
    return page->view(id)->controller();
}

// Zero until the tab has a renderer.
quint64 WorkspaceSide::frames(const QString& id) {
    rtc::VideoRenderer* renderer = controller(id).renderer();
    return renderer ? renderer->framesReceived() : 0;
}

ChangingCorner::ChangingCorner() {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setGeometry(0, 0, 48, 48);
    // Each 30 ms tick adds 40 to the red shade, wrapping at 256 (240 + 40 → 24), so every captured
    // frame differs.
    connect(&m_tick, &QTimer::timeout, this, [this] {
        m_shade = (m_shade + 40) % 256;
        update();
    });
    m_tick.start(30);
    show();
}

void ChangingCorner::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor(m_shade, 90, 30));
}

// Keeps the moving corner on screen and needs at least four new frames, more than before + 3,
// within 20 seconds.
bool framesKeepComing(const std::function<quint64()>& frames) {
    const ChangingCorner corner;
    const quint64 before = frames();
    return QTest::qWaitFor([&] { return frames() > before + 3; }, 20000);
}

void logRtpStatistics(const QString& who, rtc::PeerConnection* connection) {
    // Only a GStreamer connection can give statistics, and only entries whose type ends in "-rtp"
    // are printed.
    auto* gst = dynamic_cast<rtc::gst::GstPeerConnection*>(connection);
    if (!gst) {
        qWarning().noquote() << who << ": no peer connection";
        return;
    }
    const rtc::gst::GstStatsReport report = test::runTask(gst->getStats());
    for (const rtc::gst::GstStatsEntry& entry : report) {
        if (entry.type.endsWith(QLatin1String("-rtp"))) {
            qWarning().noquote() << who << entry.type << entry.values;
        }
    }
}

// On failure logs the frame count, the status and both sides' RTP statistics before returning
// false.
bool WorkspaceSide::keepsReceiving(const QString& id, rtc::PeerConnection* host) {
    if (framesKeepComing([&] { return frames(id); })) {
        return true;
    }
    qWarning().noquote() << "tab" << id << "received" << frames(id) << "frames in all, status"
                         << controller(id).statusText();
    logRtpStatistics(QStringLiteral("viewer"), controller(id).peerConnection());
    if (host) {
        logRtpStatistics(QStringLiteral("host"), host);
    }
    return false;
}

void WorkspaceSide::select(const QString& id) {
    const QList<ViewerTab>& tabs = page->state().tabs();
    // Selects the tab with this id; with no match nothing changes.
    for (int i = 0; i < tabs.size(); ++i) {
        if (tabs.at(i).id == id) {
            page->state().tabController()->setIndex(i);
        }
    }
}

} // namespace kivo::e2e
