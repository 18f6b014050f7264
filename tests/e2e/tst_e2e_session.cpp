// End-to-end sessions in one process: a host controller and viewer views on the real
// engine, the devserver's relay and session API, X11 capture and input injection.

#include "E2eSupport.h"

#include "DevServer.h"
#include "ServerProfile.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"
#include "remote/DataChannelProtocol.h"
#include "remote/SessionTeardown.h"
#include "rtc/gst/GstSupport.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <iterator>

using namespace kivo;
using namespace kivo::e2e;

namespace {

constexpr int kLong = 20000;

// Every log message while it lives, passed on to the handler before it.
class LogWatch {
public:
    LogWatch() {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogWatch::handle);
    }
    ~LogWatch() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    bool saw(const QString& text) const {
        return std::any_of(m_messages.cbegin(), m_messages.cend(),
                           [&](const QString& message) { return message.contains(text); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (s_current) {
            s_current->m_messages.append(text);
            if (s_current->m_previous) {
                s_current->m_previous(type, context, text);
            }
        }
    }
    static inline LogWatch* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_messages;
};

// Patches of known colours in a row on the host's screen, clear of the target window and of
// the viewer's window.
class ColourTable : public QWidget {
public:
    struct Patch {
        const char* name;
        QColor colour;
    };
    static constexpr int kSide = 100;
    static constexpr QPoint kOrigin{0, 600};
    // A stock browser showed the first within 12 levels; the whole table must come through
    // at least as well.
    static constexpr int kTolerance = 12;
    static inline const Patch kPatches[] = {
        {"cyan window", QColor(40, 200, 220)},
        {"red", QColor(255, 0, 0)},
        {"green", QColor(0, 255, 0)},
        {"blue", QColor(0, 0, 255)},
        {"grey", QColor(128, 128, 128)},
        {"white", QColor(255, 255, 255)},
        {"black", QColor(0, 0, 0)},
    };

    ColourTable() {
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(QRect(kOrigin, QSize(kSide * int(std::size(kPatches)), kSide)));
    }
    // The patch's centre on the host's screen.
    static QPoint centreOf(int index) {
        return kOrigin + QPoint(index * kSide + kSide / 2, kSide / 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (int i = 0; i < int(std::size(kPatches)); ++i) {
            painter.fillRect(QRect(i * kSide, 0, kSide, kSide), kPatches[i].colour);
        }
    }
};

} // namespace

class TestE2eSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void wholeJoinShowsTheScreenAndTakesInput();
    void coloursReachTheViewersScreenAsTheHostShowsThem();
    void refusalByTheHost();
    void cancelledPickerKeepsTheSession();
    void wrongCodeOrPassword();
    void hostLeaving();
    void viewerLeaving();
    void iceLossReconnectsAndShowsThePictureAgain();
    void silentReconnectOfASecondViewerWhileSharing();
    void stopWhileConnectedTearsDownInOrder();
    void refusedBystanderLeavingKeepsTheShare();
    void repeatedSharesLeaveNoPipelineBehind();
    void sharedPictureFollowsThePointerSetting();

private:
    // Joins a viewer to an open host session and waits for a picture.
    void joinAndShow(HostSide& host, ViewerSide& viewer);
    QSize screenSize() const { return QGuiApplication::primaryScreen()->geometry().size(); }
    // Our window as a source of its own.
    rtc::CaptureSourcePtr targetWindowSource() const;

    std::unique_ptr<test::ServerProfile> m_profile;
    std::unique_ptr<TargetWindow> m_target;
};

void TestE2eSession::initTestCase() {
    // The relay keeps its own grace period: a window resuming a session gets the time it
    // has in use to validate, fetch the ICE servers and build its peer connection.
    m_profile = std::make_unique<test::ServerProfile>();
    QVERIFY(m_profile->ok());
    loopbackEngine();
    m_target = std::make_unique<TargetWindow>();
    m_target->setWindowTitle(QStringLiteral("Kivo hedef pencere"));
    m_target->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_target.get()));
}

void TestE2eSession::cleanupTestCase() {
    // Every session's teardown has ended before the process does, as the application waits
    // for them before it quits.
    QCOMPARE(kivo::runningSessionTeardownCount(), 0);
    m_target.reset();
    m_profile.reset();
}

void TestE2eSession::joinAndShow(HostSide& host, ViewerSide& viewer) {
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().showing(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.frame().isNull(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(host.controller().peerConnected(), kLong);
    QCOMPARE(viewer.view().currentPanel(), ViewerSessionView::Panel::remoteScreen);
}

void TestE2eSession::wholeJoinShowsTheScreenAndTakesInput() {
    HostSide host;
    host.openSession();
    ViewerSide viewer(host.code(), host.password());
    joinAndShow(host, viewer);

    QVERIFY(inOrder(host.statuses,
                    {"Paylasima baslamak icin oturum olusturun.", "Oturum olusturuluyor...",
                     "Kod ve sifreyi karsi tarafa verin.", "Paylasim basliyor...",
                     "Ekran hazirlaniyor...", "Karsi taraf bekleniyor...", "Baglanti kuruluyor...",
                     "Baglanti kuruldu, ekran paylasiliyor."}));
    QTRY_VERIFY(inOrder(viewer.statuses,
                        {"Dogrulanıyor...", "Baglanti hazirlaniyor...", "Sinyal kanali aciliyor...",
                         "Host onayi bekleniyor...", "Onaylandi. Host ekran secimi yapiyor...",
                         "ICE baglantisi bekleniyor...", "Ekran goruntuleniyor."}));
    QVERIFY(viewer.toasts.contains(host.code() + QStringLiteral(" baglandi!")));
    QVERIFY(host.notifier->messages.contains(QStringLiteral("Uzak baglanti kuruldu!")));

    // The picture shows our window in its colour, where it sits on the host's screen.
    const QSize screen = screenSize();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QImage frame = viewer.frame();
            const QPoint centre = TargetWindow::kGeometry.center();
            const QPoint inFrame(centre.x() * frame.width() / screen.width(),
                                 centre.y() * frame.height() / screen.height());
            return closeTo(meanColour(frame, inFrame), m_target->colour());
        }(),
        kLong);

    if (const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR"); !dir.isEmpty()) {
        viewer.view().grab().save(dir + QStringLiteral("/viewer-picture-live.png"));
    }

    // A click and typed text at the viewer land in our text field on the host's screen.
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().inputReliable() &&
                                 viewer.controller().inputReliable()->isOpen(),
                             kLong);
    QWidget* remote = viewer.view().remoteScreen();
    const QPoint at = viewer.viewPointFor(m_target->editCentreOnScreen(), screen);
    QTest::mouseMove(remote, at);
    QTest::mouseClick(remote, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE_WITH_TIMEOUT(m_target->clicks(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_target->edit()->hasFocus(), 5000);
    QTest::keyClicks(remote, QStringLiteral("kivo 42"));
    QTRY_COMPARE_WITH_TIMEOUT(m_target->edit()->text(), QStringLiteral("kivo 42"), 5000);
    m_target->edit()->clear();
}

void TestE2eSession::coloursReachTheViewersScreenAsTheHostShowsThem() {
    ColourTable table;
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    HostSide host;
    host.openSession();
    ViewerSide viewer(host.code(), host.password());
    joinAndShow(host, viewer);

    // Read off the viewer's window as the X server shows it, where each patch lands.
    QWidget* remote = viewer.view().remoteScreen();
    QString mismatches;
    const auto allArrived = [&] {
        const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        mismatches.clear();
        for (int i = 0; i < int(std::size(ColourTable::kPatches)); ++i) {
            const auto& patch = ColourTable::kPatches[i];
            const QPoint at =
                remote->mapToGlobal(viewer.viewPointFor(ColourTable::centreOf(i), screenSize()));
            const QColor seen = meanColour(shown, at, 4);
            if (!closeTo(seen, patch.colour, ColourTable::kTolerance)) {
                mismatches += QStringLiteral(" %1 %2 shown as %3,%4,%5;")
                                  .arg(QLatin1String(patch.name), patch.colour.name())
                                  .arg(seen.red())
                                  .arg(seen.green())
                                  .arg(seen.blue());
            }
        }
        return mismatches.isEmpty();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(allArrived(), qPrintable(mismatches), kLong);
}

void TestE2eSession::refusalByTheHost() {
    HostSide host;
    host.dialogs->decision = ConnectionRequestDecision::refuse();
    host.openSession();
    ViewerSide viewer(host.code(), host.password());
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().error(), kLong);
    QCOMPARE(viewer.controller().statusText(), QStringLiteral("Host baglanti istegini reddetti."));
    QCOMPARE(viewer.view().currentPanel(), ViewerSessionView::Panel::error);
    QVERIFY(viewer.toasts.contains(QStringLiteral("Host baglanti istegini reddetti.")));
    QCOMPARE(host.controller().statusText(), QStringLiteral("Host baglanti istegini reddetti."));
    QVERIFY(host.controller().sessionId().has_value());
    QCOMPARE(host.dialogs->pickCount, 0);
}

void TestE2eSession::cancelledPickerKeepsTheSession() {
    HostSide host;
    host.dialogs->pick = [] { return rtc::CaptureSourcePtr(); };
    host.openSession();
    const QString sessionId = host.controller().sessionId().value_or(QString());
    {
        ViewerSide viewer(host.code(), host.password());
        QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().error(), kLong);
        QCOMPARE(viewer.controller().statusText(),
                 QStringLiteral("Host ekran paylasimini secmedi veya iptal etti."));
        QCOMPARE(host.controller().statusText(), QStringLiteral("Ekran paylasimi iptal edildi."));
        QVERIFY(!host.controller().sharing());
        QCOMPARE(host.controller().sessionId().value_or(QString()), sessionId);
    }
    // The viewer's tab closed; the next request opens the dialog again and is served.
    host.dialogs->pick = firstScreen;
    ViewerSide again(host.code(), host.password());
    joinAndShow(host, again);
    QCOMPARE(host.dialogs->requestCount, 2);
    QCOMPARE(host.controller().sessionId().value_or(QString()), sessionId);
}

void TestE2eSession::wrongCodeOrPassword() {
    HostSide host;
    host.openSession();
    ViewerSide wrongPassword(host.code(), QStringLiteral("xxxx"));
    ViewerSide wrongCode(QStringLiteral("0 000 000"), host.password());
    for (ViewerSide* viewer : {&wrongPassword, &wrongCode}) {
        QTRY_VERIFY_WITH_TIMEOUT(viewer->controller().error(), kLong);
        QCOMPARE(viewer->controller().statusText(), QStringLiteral("Kod veya sifre hatali!"));
        QVERIFY(viewer->toasts.contains(QStringLiteral("Kod veya sifre hatali!")));
    }
    QCOMPARE(host.dialogs->requestCount, 0);
}

void TestE2eSession::hostLeaving() {
    auto host = std::make_unique<HostSide>();
    host->openSession();
    ViewerSide viewer(host->code(), host->password());
    joinAndShow(*host, viewer);
    host->close();
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().error(), kLong);
    QCOMPARE(viewer.controller().statusText(), QStringLiteral("Host baglantiyi kapatti."));
    QVERIFY(viewer.toasts.contains(QStringLiteral("Host baglantidan ayrildi.")));
    QCOMPARE(viewer.view().currentPanel(), ViewerSessionView::Panel::error);
    QTRY_VERIFY(viewer.controller().peerConnection() == nullptr);
}

void TestE2eSession::viewerLeaving() {
    HostSide host;
    host.openSession();
    {
        ViewerSide viewer(host.code(), host.password());
        joinAndShow(host, viewer);
    }
    QTRY_COMPARE_WITH_TIMEOUT(host.controller().statusText(),
                              HostSessionController::idleStatusText(), kLong);
    QVERIFY(host.notifier->messages.contains(QStringLiteral("Viewer baglantidan ayrildi.")));
    QVERIFY(!host.controller().sessionId());
    QVERIFY(!host.controller().sharing());
    QCOMPARE(host.controller().peerConnection(), nullptr);
    QCOMPARE(host.controller().captureStream(), nullptr);
}

void TestE2eSession::iceLossReconnectsAndShowsThePictureAgain() {
    HostSide host;
    host.openSession();
    ViewerSide viewer(host.code(), host.password());
    joinAndShow(host, viewer);

    // Kill the viewer's peer connection. A local close is reported as "closed", which
    // the controller leaves alone; the network would report the loss as "disconnected".
    // Watched, not kept as an address: the new connection may be built where the old was.
    QPointer<rtc::PeerConnection> lost = viewer.controller().peerConnection();
    QVERIFY(lost);
    test::runTask(lost->close());
    Q_EMIT lost->iceConnectionStateChanged(rtc::IceConnectionState::Disconnected);
    QCOMPARE(viewer.controller().statusText(), QStringLiteral("Baglanti yeniden kuruluyor..."));
    QVERIFY(!viewer.controller().error());

    // The lost connection is freed once replaced, and its successor may take its address.
    const QPointer<rtc::PeerConnection> lostAlive(lost);
    QTRY_VERIFY_WITH_TIMEOUT(
        viewer.controller().peerConnection() &&
            (lostAlive.isNull() || viewer.controller().peerConnection() != lost),
        kLong);
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.controller().reconnecting(), kLong);
    // The sharing host took the viewer back without asking and sent a new offer.
    QCOMPARE(host.dialogs->requestCount, 1);
    QCOMPARE(host.dialogs->pickCount, 1);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().remoteStream() != nullptr, kLong);
    QVERIFY(framesKeepComing([&] { return viewer.controller().renderer()->framesReceived(); }));
    QTRY_VERIFY_WITH_TIMEOUT(host.controller().peerConnected(), kLong);
    QCOMPARE(viewer.controller().statusText(), QStringLiteral("Ekran goruntuleniyor."));
    QCOMPARE(viewer.view().currentPanel(), ViewerSessionView::Panel::remoteScreen);
}

void TestE2eSession::silentReconnectOfASecondViewerWhileSharing() {
    HostSide host;
    host.openSession();
    auto first = std::make_unique<ViewerSide>(host.code(), host.password());
    joinAndShow(host, *first);
    // The tab moves to a window of its own: the tab lets go, the window resumes.
    first.reset();
    ViewerSide second(host.code(), host.password(), true);
    QTRY_VERIFY_WITH_TIMEOUT(second.controller().showing(), kLong);
    QVERIFY(framesKeepComing([&] { return second.controller().renderer()->framesReceived(); }));
    QVERIFY(inOrder(second.statuses,
                    {"Baglanti devam ettiriliyor...", "Mevcut oturum geri aliniyor..."}));
    QCOMPARE(host.dialogs->requestCount, 1);
    QCOMPARE(host.dialogs->pickCount, 1);
    QTRY_VERIFY_WITH_TIMEOUT(host.controller().peerConnected(), kLong);
    QVERIFY(host.controller().sharing());
}

void TestE2eSession::stopWhileConnectedTearsDownInOrder() {
    HostSide host;
    host.openSession();
    ViewerSide viewer(host.code(), host.password());
    joinAndShow(host, viewer);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().inputReliable() &&
                                 viewer.controller().inputReliable()->isOpen(),
                             kLong);
    // Shift goes down at the host and is never released by the viewer.
    viewer.controller().inputSender().sendReliable(
        channels::keyDownMessage(QStringLiteral("Shift Left"), std::nullopt, false, false, true));
    QTRY_VERIFY_WITH_TIMEOUT(anyKeyPressed(), 5000);

    QPointer<rtc::PeerConnection> peer = host.controller().peerConnection();
    test::runTask(host.controller().toggleSharing());
    // After the teardown: no key held, no capture, no peer connection, the idle page.
    QVERIFY(!anyKeyPressed());
    QCOMPARE(host.controller().captureStream(), nullptr);
    QCOMPARE(host.controller().peerConnection(), nullptr);
    QVERIFY(peer.isNull());
    QCOMPARE(host.controller().statusText(), HostSessionController::idleStatusText());
    QVERIFY(!host.controller().sessionId());
    QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().error(), kLong);
    QCOMPARE(viewer.controller().statusText(), QStringLiteral("Host baglantiyi kapatti."));
    QTRY_VERIFY(viewer.controller().peerConnection() == nullptr);
}

void TestE2eSession::refusedBystanderLeavingKeepsTheShare() {
    HostSide host;
    host.openSession();
    ViewerSide viewer(host.code(), host.password());
    joinAndShow(host, viewer);
    LogWatch log;
    {
        // A second viewer with the code and password: refused as busy, then closed.
        ViewerSide bystander(host.code(), host.password());
        QTRY_VERIFY_WITH_TIMEOUT(bystander.controller().error(), kLong);
        QCOMPARE(bystander.controller().statusText(),
                 QStringLiteral("Host su an baska bir paylasimda."));
    }
    // The relay reports a viewer gone; it cannot say which one.
    QTRY_VERIFY_WITH_TIMEOUT(log.saw(QStringLiteral("onSignal: type=peer-disconnected")), kLong);
    QVERIFY(host.controller().sharing());
    QVERIFY(host.controller().peerConnected());
    QVERIFY(!host.notifier->messages.contains(QStringLiteral("Viewer baglantidan ayrildi.")));

    // The approved viewer keeps its picture and its input.
    QVERIFY(framesKeepComing([&] { return viewer.controller().renderer()->framesReceived(); }));
    const int clicks = m_target->clicks();
    QWidget* remote = viewer.view().remoteScreen();
    const QPoint at = viewer.viewPointFor(m_target->editCentreOnScreen(), screenSize());
    QTest::mouseMove(remote, at);
    QTest::mouseClick(remote, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE_WITH_TIMEOUT(m_target->clicks(), clicks + 1, 5000);
    QCOMPARE(viewer.controller().statusText(), QStringLiteral("Ekran goruntuleniyor."));
}

// One host process serves many shares: each one's capture and connections go with it.
void TestE2eSession::repeatedSharesLeaveNoPipelineBehind() {
    QTRY_COMPARE_WITH_TIMEOUT(rtc::gst::livePipelineCount(), 0, kLong);
    for (int share = 0; share < 3; ++share) {
        HostSide host;
        host.openSession();
        ViewerSide viewer(host.code(), host.password());
        joinAndShow(host, viewer);
        QVERIFY(rtc::gst::livePipelineCount() >= 2); // the capture and the host's connection
        test::runTask(host.controller().toggleSharing());
        QTRY_VERIFY_WITH_TIMEOUT(viewer.controller().error(), kLong);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rtc::gst::livePipelineCount(), 0, kLong);
}

rtc::CaptureSourcePtr TestE2eSession::targetWindowSource() const {
    const QString id = QStringLiteral("window:0x%1").arg(quint64(m_target->winId()), 0, 16);
    const auto windows = test::runTask(
        loopbackEngine().desktopCapturer().getSources({rtc::CaptureSourceKind::Window}));
    for (const auto& source : windows) {
        if (source->id() == id) {
            return source;
        }
    }
    return {};
}

// The pointer is parked over our window, away from its text field, and the host shares that
// window alone: nothing in it changes, so each picture after the first comes from a change
// of the viewer's setting, not from the viewer's own view repainting on the shared screen.
void TestE2eSession::sharedPictureFollowsThePointerSetting() {
    const QPoint inWindow(500, 300);
    const QPoint parked = TargetWindow::kGeometry.topLeft() + inWindow;
    QCursor::setPos(parked);
    QTRY_COMPARE(QCursor::pos(), parked);

    HostSide host;
    host.dialogs->pick = [this] { return targetWindowSource(); };
    host.openSession();
    // Default settings: the host's pointer is left out.
    ViewerSide viewer(host.code(), host.password());
    joinAndShow(host, viewer);
    // Just below and right of the arrow's tip, inside the arrow when it is drawn.
    auto pointerDrawn = [&] {
        const QImage frame = viewer.frame();
        const QPoint at = inWindow + QPoint(3, 7);
        const QColor seen =
            meanColour(frame,
                       QPoint(at.x() * frame.width() / TargetWindow::kGeometry.width(),
                              at.y() * frame.height() / TargetWindow::kGeometry.height()),
                       1);
        return !closeTo(seen, m_target->colour());
    };
    QTRY_VERIFY_WITH_TIMEOUT(!pointerDrawn(), kLong);

    for (const bool hide : {false, true}) {
        ConnectionSettings settings = defaultConnectionSettings();
        settings.hideHostCursor = hide;
        viewer.controller().settingsChanged(settings);
        QTRY_COMPARE_WITH_TIMEOUT(pointerDrawn(), !hide, kLong);
    }
}

QTEST_MAIN(TestE2eSession)
#include "tst_e2e_session.moc"
