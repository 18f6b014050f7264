/*
 * Exercises the host page and its dialogs as a user sees them, on fakes in place of the network,
 * the media engine and the desktop. PageFixture builds a HostPage inside a Navigator over fake
 * services and drives it with clicks and injected signaling or data-channel messages. The tests
 * then check widget text, enabled state, modal counts and the exact JSON the fakes sent. Other
 * tests run ConnectionRequestDialog, HostDialogsImpl and ShareSourcePicker on their own, with a
 * FakeDesktopCapturer and a ManualClock, so the timers and source events they depend on are under
 * the test's control. Screenshots are written only when KIVO_SCREENSHOT_DIR is set.
 */
#include "DevServer.h"
#include "FileDialogDriver.h"
#include "HostSessionFixture.h"
#include "ServerProfile.h"

#include "core/AccessToken.h"
#include "core/AdSettings.h"
#include "core/Async.h"
#include "core/Preferences.h"
#include "remote/views/ConnectionRequestDialog.h"
#include "remote/views/HostDialogsImpl.h"
#include "remote/views/HostPage.h"
#include "remote/views/ShareSourcePicker.h"
#include "ui/AdSlot.h"
#include "ui/ConfirmDialog.h"
#include "ui/Navigator.h"
#include "ui/TextLines.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace kivo;
using namespace kivo::test;

namespace {

// Host page on fakes, inside a navigator as in the application.
struct PageFixture {
    // The page's banner slots load their settings from `apiBaseUrl`; by default nothing
    // listens there, so they stay out of the way.
    explicit PageFixture(bool realDialogs = false,
                         const QString& apiBaseUrl = QStringLiteral("http://127.0.0.1:1"))
        : preferences(profile.preferencesFile()) {
        // Set before the page is built, because the banner slots read this base URL when they
        // load.
        setApiBaseUrl(apiBaseUrl);
        // AdSettings is a single shared instance; it is reset here so one test's banner state does
        // not carry into the next.
        AdSettings::instance().resetForTesting();
        // The channel is owned by the services and moved into the controller. The raw pointer kept
        // for the test stays usable only as long as the controller lives, which is why
        // realDialogsDriveTheShare clears it before deleting the page.
        auto owned = std::make_unique<FakeSignalingChannel>();
        signaling = owned.get();
        dialogs = std::make_shared<FakeHostDialogs>();
        notifier = std::make_shared<FakeHostNotifier>();
        input = std::make_shared<FakeHostInput>();
        screen = engine.capturer.addSource(QStringLiteral("screen:0"), QStringLiteral("Ekran 1"),
                                           rtc::CaptureSourceKind::Screen);
        // The fake dialogs hand back this screen whenever a source is asked for, so share()
        // reaches a peer connection without opening a picker.
        dialogs->pickAnswer = screen;
        HostSessionController::Services services;
        services.api = &api;
        services.engine = &engine;
        services.preferences = &preferences;
        services.clock = &clock;
        services.signaling = std::move(owned);
        // With realDialogs the fake is not passed in, so tests that use it find and click the real
        // dialog widgets on the navigator, and the fixture's dialogs fake records nothing.
        if (!realDialogs) {
            services.dialogs = dialogs;
        }
        services.notifier = notifier;
        services.input = input;
        // Diagnostics are accepted and dropped, so reports made during a test have nowhere to go.
        services.reportDiagnostic = [](WireJson, QString, QString, std::optional<QString>) {};
        navigator.resize(900, 820);
        page = new HostPage(std::move(services));
        navigator.setRoot(page);
        navigator.show();
        // Moves the page's entrance animation to 600 ms, so the first checks and screenshots see
        // the page's resting layout.
        page->entranceAnimation()->setCurrentTime(600);
        settle();
    }
    // Five rounds of event processing let queued work that is a few hops long finish. This does
    // not wait for timers; the tests advance the ManualClock for those.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    HostSessionController& c() { return page->controller(); }
    void deliver(const char* json) {
        signaling->deliverJson(QByteArray(json));
        settle();
    }
    void openSession() {
        QTest::mouseClick(page->mainButton(), Qt::LeftButton);
        settle();
    }
    // A viewer's request with the session's current code.
    void request() {
        signaling->deliver(QJsonObject{{QStringLiteral("type"), QStringLiteral("connect-request")},
                                       {QStringLiteral("code"), c().code().value_or(QString())}});
        settle();
    }
    // Returns null when the request did not lead to a peer connection, so callers check the result
    // before using it.
    FakePeerConnection* share() {
        openSession();
        request();
        return engine.connection();
    }
    // With the real dialogs: the request accepted in its dialog, the first source picked
    // and shared, the viewer's answer in and ICE connected.
    FakePeerConnection* shareThroughTheDialogs() {
        openSession();
        request();
        auto* asked = navigator.topModal()->widget()->findChild<ConnectionRequestDialog*>();
        if (!asked || !QTest::qWaitFor([asked] { return asked->isVisible(); })) {
            return nullptr;
        }
        QTest::mouseClick(asked->acceptButton(), Qt::LeftButton);
        settle();
        auto* picker = qobject_cast<ShareSourcePicker*>(navigator.topModal()->widget());
        if (!picker || !QTest::qWaitFor([picker] { return picker->tiles().size() == 1; })) {
            return nullptr;
        }
        // The tile's tapped signal is emitted directly, which selects the source without depending
        // on where the tile sits on screen.
        Q_EMIT picker->tiles()[0]->tapped();
        QTest::mouseClick(picker->shareButton(), Qt::LeftButton);
        settle();
        FakePeerConnection* pc = engine.connection();
        if (pc) {
            // An answer followed by ICE Connected is the same step pageFollowsStates uses to bring
            // the page to its connected state.
            deliver(R"({"type":"answer","sdp":"v=0 a"})");
            pc->setIceState(rtc::IceConnectionState::Connected);
            settle();
        }
        return pc;
    }
    // Grabs the whole navigator, so any open modal appears in the picture along with the page.
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            navigator.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        }
    }

    TempProfile profile;
    PreferencesStore preferences;
    ManualClock clock;
    FakeHostApi api;
    FakeRtcEngine engine;
    FakeSignalingChannel* signaling = nullptr;
    std::shared_ptr<FakeHostDialogs> dialogs;
    std::shared_ptr<FakeHostNotifier> notifier;
    std::shared_ptr<FakeHostInput> input;
    rtc::CaptureSourcePtr screen;
    Navigator navigator;
    HostPage* page = nullptr;
};

// Builds a 320x180 solid image with the label centred in 28-pixel white text and returns it
// encoded as PNG bytes, which the fake capturer uses as a source thumbnail.
QByteArray thumbnailPng(const QColor& color, const QString& label) {
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(28);
    p.setFont(f);
    p.drawText(image.rect(), Qt::AlignCenter, label);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Tests compare this dump against exact text, so they also fix the key order and the null spelling
// that the dump produces.
QString jsonTextOf(const WireJson& message) {
    return QString::fromStdString(message.dump());
}

void shotOf(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

} // namespace

class TestHostPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Native dialogs are turned off so that QFileDialog opens as a widget, which the tests can
    // find under the navigator and answer.
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
    void statusLook_data();
    void statusLook();
    void pageFollowsStates();
    void actionButtonsWrapAt580();
    void credentialsCopyAndMask();
    void transferBar();
    void requestDialogDecisions();
    void dialogsDismissedWhenPageCloses();
    void realDialogsDriveTheShare();
    void recordButtonAndConsentDialog();
    void fileButtonsDriveTheFileClipboard();
    void realFileDialogsAnswerThePage();
    void bannersAboveAndBelowTheCards();
    void pickerListsAndSelects();
    void pickerStates();
    void pickerDropsFetchAfterClose();
    void pickerShowsWindowTitlesAsPlainText();
    void pickerTilesStayThroughCapturerEvents();
    void pickerFollowsTheTheme_data();
    void pickerFollowsTheTheme();
};

// Each row pairs a status text with the look it must get. The two "session failed" rows start the
// same way but differ in look, so statusLookOf has to decide on a word inside the message and not
// on how the message starts.
void TestHostPage::statusLook_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("look");
    const int success = int(HostPage::StatusLook::success);
    const int error = int(HostPage::StatusLook::error);
    const int info = int(HostPage::StatusLook::info);
    QTest::newRow("connected") << QStringLiteral("Baglanti kuruldu, ekran paylasiliyor.")
                               << success;
    QTest::newRow("ice failed") << QStringLiteral("ICE baglantisi basarisiz!") << error;
    QTest::newRow("failed start") << QStringLiteral("Basarilamadi: capture refused") << error;
    QTest::newRow("session failed") << QStringLiteral("Oturum acilamadi: timeout") << info;
    QTest::newRow("session failed, word inside")
        << QStringLiteral("Oturum acilamadi: basarisiz istek") << error;
    QTest::newRow("idle") << QStringLiteral("Paylasima baslamak icin oturum olusturun.") << info;
}

void TestHostPage::statusLook() {
    QFETCH(QString, text);
    QFETCH(int, look);
    QCOMPARE(int(HostPage::statusLookOf(text)), look);
}

// Walks the page through one life of a share: idle, session open, offer sent, connected, ICE
// failed, stopped through the confirmation, a refused capture, and a cancelled source choice.
// After each step it checks the main button, the action buttons and the status.
void TestHostPage::pageFollowsStates() {
    PageFixture f;
    QCOMPARE(f.page->mainButton()->text(), QStringLiteral("Paylasimi Baslat"));
    QVERIFY(f.page->actionButtons().isEmpty());
    QVERIFY(f.page->codeTile()->isHidden() || !f.page->codeTile()->isVisibleTo(f.page));
    QVERIFY(!f.page->refreshButton()->isVisibleTo(f.page));
    QCOMPARE(f.page->statusLabel()->text(),
             QStringLiteral("Paylasima baslamak icin oturum olusturun."));
    QCOMPARE(f.page->statusLabel()->textFormat(), Qt::PlainText);
    QCOMPARE(f.page->helpButton()->toolTip(), QStringLiteral("Yardim"));
    f.shot(QStringLiteral("host-idle"));

    f.openSession();
    QCOMPARE(f.page->mainButton()->text(), QStringLiteral("Paylasimi Durdur"));
    QVERIFY(f.page->refreshButton()->isVisibleTo(f.page));
    QCOMPARE(f.page->refreshButton()->toolTip(), QStringLiteral("Kod ve Sifre Yenile"));
    // The tile shows the code in groups, here 1 234 561, while credentialsCopyAndMask shows that a
    // copy puts 1234561 on the clipboard without the spaces.
    QCOMPARE(f.page->codeTile()->shownText(), QStringLiteral("1 234 561"));
    // The record button alone, disabled, while no viewer is connected.
    QCOMPARE(f.page->actionButtons(), QList<HostActionButton*>{f.page->recordButton()});
    QCOMPARE(f.page->recordButton()->text(), QStringLiteral("Baglanti Yok"));
    QVERIFY(!f.page->recordButton()->isEnabled());
    f.shot(QStringLiteral("host-waiting"));

    FakePeerConnection* pc = nullptr;
    f.request();
    pc = f.engine.connection();
    QVERIFY(pc);
    // The three file buttons appear with the share, before the viewer has connected.
    QCOMPARE(f.page->actionButtons().size(), 4);
    QCOMPARE(f.page->sendFileButton()->text(), QStringLiteral("Dosya Gonder"));
    QCOMPARE(f.page->copyFileButton()->text(), QStringLiteral("Dosya Kopyala"));
    QCOMPARE(f.page->pasteFileButton()->text(), QStringLiteral("Yapistir (Pasif)"));
    QVERIFY(!f.page->pasteFileButton()->isEnabled());
    QCOMPARE(f.page->statusLabel()->text(), QStringLiteral("Karsi taraf bekleniyor..."));
    f.shot(QStringLiteral("host-offered"));

    f.deliver(R"({"type":"answer","sdp":"v=0 a"})");
    pc->setIceState(rtc::IceConnectionState::Connected);
    f.settle();
    QCOMPARE(int(f.page->statusLook()), int(HostPage::StatusLook::success));
    QCOMPARE(f.page->recordButton()->text(), QStringLiteral("Kaydi Baslat"));
    QVERIFY(f.page->recordButton()->isEnabled());
    f.shot(QStringLiteral("host-connected"));

    pc->setIceState(rtc::IceConnectionState::Failed);
    f.settle();
    QCOMPARE(int(f.page->statusLook()), int(HostPage::StatusLook::error));
    f.shot(QStringLiteral("host-ice-failed"));

    // Stop through the main button and the confirmation.
    QTest::mouseClick(f.page->mainButton(), Qt::LeftButton);
    f.settle();
    // The stop went through the fake's confirmation exactly once, and the fake's answer let it
    // proceed.
    QCOMPARE(f.dialogs->confirmCount, 1);
    QCOMPARE(f.page->mainButton()->text(), QStringLiteral("Paylasimi Baslat"));
    QVERIFY(f.page->actionButtons().isEmpty());

    // A failed start: no code, the failure text, the start button.
    f.openSession();
    // Capture is made to fail only after the session is open, so it is the viewer's request that
    // fails. The page then drops the code and shows the start label again.
    f.engine.capturer.failCapture = true;
    f.request();
    QCOMPARE(f.page->statusLabel()->text(), QStringLiteral("Basarilamadi: capture refused"));
    QCOMPARE(f.page->mainButton()->text(), QStringLiteral("Paylasimi Baslat"));
    QVERIFY(!f.page->codeTile()->isVisibleTo(f.page));
    f.shot(QStringLiteral("host-failed-start"));

    // A cancelled source choice keeps the session and the stop label.
    f.engine.capturer.failCapture = false;
    f.openSession();
    // A null pick stands for a cancelled source choice: the session stays open and the button
    // keeps its stop label.
    f.dialogs->pickAnswer = nullptr;
    f.request();
    QCOMPARE(f.page->statusLabel()->text(), QStringLiteral("Ekran paylasimi iptal edildi."));
    QCOMPARE(f.page->mainButton()->text(), QStringLiteral("Paylasimi Durdur"));
}

// 579 gives one column and 580 gives two. The 900-wide navigator lays the buttons out in two
// columns, and after the resize to 480 they fall to one.
void TestHostPage::actionButtonsWrapAt580() {
    PageFixture f;
    f.share();
    QCOMPARE(HostPage::actionColumnsFor(579), 1);
    QCOMPARE(HostPage::actionColumnsFor(580), 2);
    QCOMPARE(f.page->actionColumns(), 2);
    f.shot(QStringLiteral("host-wide"));
    f.navigator.resize(480, 820);
    f.settle();
    QCOMPARE(f.page->actionColumns(), 1);
    f.shot(QStringLiteral("host-narrow"));
}

// The code tile copies and shows an info toast. The eye hides the password, but a click on the
// masked tile still copies the real value.
void TestHostPage::credentialsCopyAndMask() {
    PageFixture f;
    f.openSession();
    QTest::mouseClick(f.page->codeTile(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("1234561"));
    QCOMPARE(f.notifier->toasts.last().first, HostNotifier::Kind::info);
    QCOMPARE(f.notifier->toasts.last().second, QStringLiteral("Oturum Kodu panoya kopyalandi!"));

    QCOMPARE(f.page->passwordTile()->shownText(), QStringLiteral("pw1"));
    QTest::mouseClick(f.page->passwordTile()->eyeButton(), Qt::LeftButton);
    f.settle();
    QVERIFY(!f.c().passwordVisible());
    QCOMPARE(f.page->passwordTile()->shownText(), QStringLiteral("****"));
    // The eye does not copy; the masked tile still copies the real password.
    QCOMPARE(f.notifier->toasts.size(), 2);
    QTest::mouseClick(f.page->passwordTile(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pw1"));
    QCOMPARE(f.notifier->toasts.last().second, QStringLiteral("Sifre panoya kopyalandi!"));
    f.shot(QStringLiteral("host-masked"));
}

// Progress text with a fraction shows the bar. A 150-character name with no spaces is broken into
// two lines, and the second line is cut with an ellipsis (U+2026) rather than widening the page.
// An error message hides again once the manual clock has moved 4 s forward.
void TestHostPage::transferBar() {
    PageFixture f;
    QVERIFY(!f.page->transferBar()->isVisibleTo(f.page));
    f.c().setTransferProgress(QStringLiteral("rapor.pdf gonderiliyor... %42"), 0.42);
    f.settle();
    QVERIFY(f.page->transferBar()->isVisibleTo(f.page));
    QCOMPARE(f.page->transferText()->text(), QStringLiteral("rapor.pdf gonderiliyor... %42"));
    QCOMPARE(f.page->transferText()->textFormat(), Qt::PlainText);
    const int pageWidth = f.page->width();
    f.shot(QStringLiteral("host-transfer"));
    f.c().setTransferProgress(QStringLiteral("Gonderiliyor: ") + QString(150, QLatin1Char('a')) +
                                  QStringLiteral(".pdf"),
                              0.7);
    f.settle();
    f.shot(QStringLiteral("host-transfer-long"));
    // A name without spaces keeps the bar on the page: two lines, the rest cut off.
    QCOMPARE(f.page->width(), pageWidth);
    // The bar's rectangle, mapped into page coordinates, must lie wholly inside the page.
    QVERIFY(f.page->rect().contains(
        QRect(f.page->transferBar()->mapTo(f.page, QPoint(0, 0)), f.page->transferBar()->size())));
    const QStringList shown = f.page->transferText()->text().split('\n');
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.first(), QStringLiteral("Gonderiliyor:"));
    QVERIFY(shown.last().startsWith(QStringLiteral("aaaa")));
    QVERIFY(shown.last().endsWith(QChar(0x2026)));
    f.c().setTransferProgress(QStringLiteral("Gonderilemedi: Kanal acik degil"), std::nullopt, true,
                              true);
    f.settle();
    f.shot(QStringLiteral("host-transfer-error"));
    f.clock.advance(std::chrono::seconds(4));
    f.settle();
    QVERIFY(!f.page->transferBar()->isVisibleTo(f.page));
}

// Runs refuse first and accept second, checking for each that the click finishes the route and
// that decisionOf turns its result into the matching decision. An empty result, as a dismissed
// dialog gives, yields no decision.
void TestHostPage::requestDialogDecisions() {
    Navigator navigator;
    navigator.resize(900, 700);
    navigator.show();
    for (const bool accept : {false, true}) {
        auto* dialog = new ConnectionRequestDialog;
        Route* route = navigator.openModal(dialog);
        QCoreApplication::processEvents();
        if (!accept) {
            shotOf(&navigator, QStringLiteral("request-dialog"));
        }
        QTest::mouseClick(accept ? dialog->acceptButton() : dialog->rejectButton(), Qt::LeftButton);
        QVERIFY(route->isFinished());
        const std::optional<ConnectionRequestDecision> decision =
            ConnectionRequestDialog::decisionOf(runTask(route->result()));
        QVERIFY(decision);
        QCOMPARE(*decision, accept ? ConnectionRequestDecision::accept()
                                   : ConnectionRequestDecision::refuse());
    }
    QVERIFY(!ConnectionRequestDialog::decisionOf(std::nullopt));
    QCOMPARE(ConnectionRequestDecision::refuse().reason,
             QStringLiteral("Host baglanti istegini reddetti."));
}

// Pending dialogs must end when the page goes: dismissAll ends the connection request with no
// decision. A tap on the barrier does not close the picker, but dismissShareDialogs does, with no
// source picked. An open stop confirmation ends as false.
void TestHostPage::dialogsDismissedWhenPageCloses() {
    Navigator navigator;
    QWidget* page = new QWidget;
    navigator.setRoot(page);
    navigator.show();
    FakeDesktopCapturer capturer;
    ManualClock clock;
    HostDialogsImpl dialogs(page, capturer, clock);
    // The outer optional is set once the task has finished, and the inner one stays empty when the
    // dialog was dismissed without an answer.
    std::optional<std::optional<ConnectionRequestDecision>> request;
    std::optional<rtc::CaptureSourcePtr> picked;
    startTask([&]() -> QCoro::Task<> { request = co_await dialogs.askConnectionRequest(); });
    QCOMPARE(navigator.modalCount(), 1);
    dialogs.dismissAll();
    QCoreApplication::processEvents();
    QVERIFY(request && !*request);
    startTask([&]() -> QCoro::Task<> { picked = co_await dialogs.pickShareSource(); });
    QCoreApplication::processEvents();
    // A tap on the barrier does not close the picker.
    QTest::mouseClick(&navigator, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!picked);
    dialogs.dismissShareDialogs();
    QCoreApplication::processEvents();
    QVERIFY(picked && !*picked);
    // An open stop confirmation goes too, and counts as no.
    std::optional<bool> confirmed;
    startTask([&]() -> QCoro::Task<> { confirmed = co_await dialogs.confirmStopSharing(); });
    QCOMPARE(navigator.modalCount(), 1);
    dialogs.dismissAll();
    QCoreApplication::processEvents();
    QCOMPARE(confirmed, std::optional<bool>(false));
    QCOMPARE(navigator.modalCount(), 0);
}

// The local DevServer supplies banner settings and images, so both slots switch to banner mode at
// a height of 90. The gaps are checked as bottom() + 1 + 16 because QRect::bottom() is the last
// row inside the widget; a banner at y 0 with height 90 has bottom 89, so the card below it sits
// at 106.
void TestHostPage::bannersAboveAndBelowTheCards() {
    devserver::DevServer server;
    QVERIFY(server.listen() != 0);
    {
        PageFixture f(false, server.baseUrl());
        AdSlot* top = f.page->topAdSlot();
        AdSlot* bottom = f.page->bottomAdSlot();
        QVERIFY(top && bottom);
        QCOMPARE(top->slotName(), QStringLiteral("host_top"));
        QCOMPARE(bottom->slotName(), QStringLiteral("host_bottom"));
        QTRY_VERIFY_WITH_TIMEOUT(top->hasImage() && bottom->hasImage(), 5000);
        f.settle();
        QCOMPARE(top->mode(), AdSlot::Mode::banner);
        QCOMPARE(bottom->mode(), AdSlot::Mode::banner);
        QCOMPARE(top->height(), 90);
        QCOMPARE(bottom->height(), 90);
        // The banner heads the body; the credentials card follows 16 below it.
        QWidget* credentials = f.page->codeTile()->parentWidget()->parentWidget();
        QCOMPARE(credentials->y(), top->geometry().bottom() + 1 + 16);
        QCOMPARE(bottom->y(), f.page->statusCard()->geometry().bottom() + 1 + 16);
        f.shot(QStringLiteral("host-banners"));
    }
    // Reset again after the fixture has gone, so later tests do not see the dev server's banner
    // settings.
    AdSettings::instance().resetForTesting();
}

// Copy and paste from the page's buttons: the copied file is announced to the viewer, and a
// paste asks the viewer for the file it announced.
void TestHostPage::fileButtonsDriveTheFileClipboard() {
    PageFixture f;
    FakePeerConnection* pc = f.share();
    QVERIFY(pc);
    f.deliver(R"({"type":"answer","sdp":"v=0 a"})");
    pc->setIceState(rtc::IceConnectionState::Connected);
    f.settle();
    auto* files = static_cast<FakeDataChannel*>(f.c().filesChannel());
    QVERIFY(files);
    files->open();
    f.settle();
    const auto typeOfLast = [files] {
        return QJsonDocument::fromJson(files->sentTexts.last())
            .object()
            .value(QStringLiteral("type"))
            .toString();
    };

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(path);
        // Four bytes are written, so the file the copy announces is known to be non-empty.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kivo") == 4);
    }
    f.dialogs->session.pickFileAnswer = path;
    QTest::mouseClick(f.page->copyFileButton(), Qt::LeftButton);
    // QTRY is used because the file pick and the message it triggers finish after the click
    // returns.
    QTRY_VERIFY(!files->sentTexts.isEmpty());
    QCOMPARE(typeOfLast(), QStringLiteral("file-clipboard-set"));

    // Nothing to paste until the viewer announces a file of its own.
    QVERIFY(!f.page->pasteFileButton()->isEnabled());
    files->receive(R"({"type":"file-clipboard-set","name":"plan.pdf","size":10})");
    f.settle();
    QVERIFY(f.page->pasteFileButton()->isEnabled());
    QTest::mouseClick(f.page->pasteFileButton(), Qt::LeftButton);
    f.settle();
    QCOMPARE(typeOfLast(), QStringLiteral("file-clipboard-paste-request"));
}

// The real file and folder dialogs, opened by the page's buttons and by an offer: chosen or
// cancelled, each answer comes back, the buttons come back and the viewer hears the outcome.
void TestHostPage::realFileDialogsAnswerThePage() {
    QTemporaryDir folder;
    // A file is created in the temporary folder first, because the file dialog can only pick a
    // file that exists.
    const std::optional<QString> picked = test::fileToPick(folder);
    QVERIFY(picked);
    const QString path = *picked;
    QTemporaryDir saveTo;
    PageFixture f(true);
    QVERIFY(f.shareThroughTheDialogs());
    auto* files = static_cast<FakeDataChannel*>(f.c().filesChannel());
    QVERIFY(files);
    files->open();
    f.settle();
    const auto last = [files] { return QJsonDocument::fromJson(files->sentTexts.last()).object(); };
    // Waits until a file dialog appears under the navigator, then answers it; nullopt cancels the
    // dialog.
    const auto pick = [&f](const std::optional<QString>& answer) {
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = shownFileDialog(&f.navigator)));
        QVERIFY(answerFileDialog(dialog, answer));
    };
    HostActionButton* send = f.page->sendFileButton();

    // "Dosya Gonder", cancelled: nothing is offered and the buttons come back.
    QTest::mouseClick(send, Qt::LeftButton);
    QTRY_COMPARE(send->text(), QStringLiteral("Gonderiliyor..."));
    // While a send is busy, the copy button is disabled too, so the two file pickers cannot
    // overlap.
    QVERIFY(!f.page->copyFileButton()->isEnabled());
    pick(std::nullopt);
    QTRY_VERIFY(!f.c().fileSendBusy());
    QCOMPARE(send->text(), QStringLiteral("Dosya Gonder"));
    QVERIFY(send->isEnabled() && f.page->copyFileButton()->isEnabled());
    QVERIFY(files->sentTexts.isEmpty());

    // Chosen: offered; refused by the viewer, the button comes back again.
    QTest::mouseClick(send, Qt::LeftButton);
    pick(path);
    QTRY_VERIFY(!files->sentTexts.isEmpty());
    QCOMPARE(last().value("type").toString(), QStringLiteral("file-offer"));
    QCOMPARE(last().value("name").toString(), QStringLiteral("notes.txt"));
    const QString offered = last().value("id").toString();
    // The refusal must carry the id of the offer, or the controller would not match it to the
    // pending send and fileSendBusy would never clear.
    files->receive(QStringLiteral(R"({"type":"file-decision","id":"%1","accepted":false})")
                       .arg(offered)
                       .toUtf8());
    QTRY_VERIFY(!f.c().fileSendBusy());
    QVERIFY(send->isEnabled());

    // "Dosya Kopyala", chosen: announced to the viewer.
    QTest::mouseClick(f.page->copyFileButton(), Qt::LeftButton);
    pick(path);
    QTRY_COMPARE(last().value("type").toString(), QStringLiteral("file-clipboard-set"));

    // An offer, "Kabul Et", then the folder dialog: chosen, and cancelled (the default
    // folder); both are accepted, and the file lands in the chosen folder.
    for (const bool choose : {true, false}) {
        const QString id = choose ? QStringLiteral("in-1") : QStringLiteral("in-2");
        files->receive(
            QStringLiteral(R"({"type":"file-offer","id":"%1","name":"plan.txt","size":4})")
                .arg(id)
                .toUtf8());
        f.settle();
        ConfirmDialogCard* card = nullptr;
        QTRY_VERIFY((card = f.navigator.findChild<ConfirmDialogCard*>()) && card->isVisible());
        QTest::mouseClick(card->confirmButton(), Qt::LeftButton);
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = shownFileDialog(&f.navigator)));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Kaydetme klasoru secin"));
        QVERIFY(answerFileDialog(dialog, choose ? std::optional(saveTo.path()) : std::nullopt));
        QTRY_COMPARE(last().value("id").toString(), id);
        QCOMPARE(last().value("type").toString(), QStringLiteral("file-decision"));
        QCOMPARE(last().value("accepted"), QJsonValue(true));
        QTRY_COMPARE(f.navigator.modalCount(), 0);
    }
    // Both offers are counted as accepted before any data arrives.
    QCOMPARE(f.c().fileTransfer().acceptedOfferCount(), 2);
    files->receive(R"({"type":"fileStart","id":"in-1","name":"plan.txt","size":4})");
    // A single chunk at index 0 carries the whole file, and its contents must come out as the four
    // bytes checked below.
    files->receive(R"({"type":"fileChunk","id":"in-1","index":0,"data":"a2l2bw=="})");
    files->receive(R"({"type":"fileEnd","id":"in-1"})");
    const QString saved = QDir(saveTo.path()).filePath(QStringLiteral("plan.txt"));
    QTRY_VERIFY(QFile::exists(saved));
    QFile written(saved);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("kivo"));
}

// The working directory is switched to a temporary folder for the test, so anything written
// relative to it stays there. The scope guard restores the old directory even when a check fails
// early.
void TestHostPage::recordButtonAndConsentDialog() {
    QTemporaryDir folder;
    const QString before = QDir::currentPath();
    QDir::setCurrent(folder.path());
    auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
    PageFixture f(true);
    QVERIFY(f.shareThroughTheDialogs());
    HostActionButton* record = f.page->recordButton();
    QCOMPARE(record->text(), QStringLiteral("Kaydi Baslat"));

    // Asked: the button waits, disabled, until the viewer answers.
    QTest::mouseClick(record, Qt::LeftButton);
    f.settle();
    QCOMPARE(record->text(), QStringLiteral("Kayit Onayi Bekleniyor..."));
    QVERIFY(!record->isEnabled());
    f.shot(QStringLiteral("host-record-pending"));
    // The request id is read from the last signaling message, so the approval below answers that
    // very request.
    const QString requestId = QJsonDocument::fromJson(jsonTextOf(f.signaling->sent.last()).toUtf8())
                                  .object()
                                  .value(QStringLiteral("requestId"))
                                  .toString();
    QVERIFY(!requestId.isEmpty());
    f.signaling->deliverJson(
        QStringLiteral(R"({"type":"record-decision","requestId":"%1","approved":true})")
            .arg(requestId)
            .toUtf8());
    QTRY_VERIFY(f.c().recording());
    f.settle();
    QCOMPARE(record->text(), QStringLiteral("Kaydi Durdur"));
    QVERIFY(record->isEnabled());
    f.shot(QStringLiteral("host-recording"));

    // The viewer asks too: the consent dialog over the page; "Evet" approves.
    f.deliver(R"({"type":"record-request","requestId":"77","by":"viewer","message":"x"})");
    auto* consent = f.navigator.topModal()->widget()->findChild<ConfirmDialogCard*>();
    QVERIFY(consent);
    QVERIFY(!consent->isDestructive());
    QCOMPARE(consent->cancelButton()->label(), QStringLiteral("Hayir"));
    QCOMPARE(consent->confirmButton()->label(), QStringLiteral("Evet"));
    QCOMPARE(consent->findChild<QLabel*>(QStringLiteral("confirmTitle"))->text(),
             QStringLiteral("Kayit Onayi"));
    QCOMPARE(consent->findChild<QLabel*>(QStringLiteral("confirmMessage"))->text(),
             QStringLiteral("Karsi taraf oturumu kayda almak istiyor. Onayliyor musunuz?"));
    QTRY_VERIFY(consent->isVisible());
    f.shot(QStringLiteral("record-consent"));
    QTest::mouseClick(consent->confirmButton(), Qt::LeftButton);
    QTRY_COMPARE(f.navigator.modalCount(), 0);
    f.settle();
    // Approval is sent with a null reason; the whole text is compared, so the key order counts
    // too.
    QCOMPARE(jsonTextOf(f.signaling->sent.last()),
             QStringLiteral(R"({"type":"record-decision","requestId":"77","approved":true,)"
                            R"("by":"host","reason":null})"));

    // A second click stops the running recording, and the button goes back to its start label.
    QTest::mouseClick(record, Qt::LeftButton);
    QTRY_VERIFY(!f.c().recording());
    f.settle();
    QCOMPARE(record->text(), QStringLiteral("Kaydi Baslat"));
}

// The whole share is driven through the real dialogs: the request card's entrance on a manual
// clock, the source picker, the stop confirmation with cancel and then confirm, the help dialog,
// and the page closing while a request is open.
void TestHostPage::realDialogsDriveTheShare() {
    PageFixture f(true);
    f.screen->setThumbnail(thumbnailPng(QColor(0x1E, 0x3A, 0x8A), QStringLiteral("Ekran 1")));
    f.openSession();
    // The request card's pop-in runs on a clock of the test's: on the system clock a busy
    // machine could pass its start (or reach its overshoot) before the first look.
    ManualClock entrance;
    // The dialog clock is set only around request(), so this card takes its timing from
    // `entrance`, while dialogs opened later fall back to the system clock.
    setDialogClock(&entrance);
    f.request();
    setDialogClock(nullptr);
    QCOMPARE(f.navigator.modalCount(), 1);
    auto* pop = qobject_cast<DialogPopTransition*>(f.navigator.topModal()->widget());
    QVERIFY(pop);
    auto* request = qobject_cast<ConnectionRequestDialog*>(pop->child());
    QVERIFY(request);
    QCOMPARE(pop->parentWidget()->accessibleName(), QStringLiteral("dismiss"));
    // The card pops in: it grows from its centre while fading in, then the live card shows.
    QVERIFY(pop->scale() < 1.0);
    QVERIFY(!request->isVisible());
    // 120 ms puts the entrance partway through: the card is growing but not yet fully opaque.
    entrance.advance(std::chrono::milliseconds(120));
    f.settle();
    QVERIFY(pop->scale() > 0.0 && pop->opacity() < 1.0);
    f.shot(QStringLiteral("request-entrance"));
    // A further kDialogTransition carries the entrance past its end, so scale and opacity both
    // reach exactly 1.
    entrance.advance(kDialogTransition);
    f.settle();
    QVERIFY(request->isVisible());
    QCOMPARE(pop->scale(), 1.0);
    QCOMPARE(pop->opacity(), 1.0);
    f.shot(QStringLiteral("request-over-page"));
    QTest::mouseClick(request->acceptButton(), Qt::LeftButton);
    // The card's exit runs on the same manual clock, so without this advance it would not finish
    // and the picker would not come up.
    entrance.advance(kDialogTransition); // its way out
    f.settle();
    QCOMPARE(jsonTextOf(f.signaling->sent.last()),
             QStringLiteral(R"({"type":"connect-decision","approved":true})"));
    auto* picker = qobject_cast<ShareSourcePicker*>(f.navigator.topModal()->widget());
    QVERIFY(picker);
    QTRY_COMPARE(picker->tiles().size(), 1);
    Q_EMIT picker->tiles()[0]->tapped();
    // A real wait, because the picker opened after the dialog clock was cleared and its fade-in
    // runs on the system clock.
    QTest::qWait(350); // the card's fade-in
    f.shot(QStringLiteral("picker-over-page"));
    QTest::mouseClick(picker->shareButton(), Qt::LeftButton);
    f.settle();
    QCOMPARE(f.navigator.modalCount(), 0);
    QCOMPARE(f.c().statusText(), QStringLiteral("Karsi taraf bekleniyor..."));
    QCOMPARE(f.c().shareSource(), f.screen);

    // The stop confirmation: cancel keeps everything, confirm stops.
    QTest::mouseClick(f.page->mainButton(), Qt::LeftButton);
    f.settle();
    auto* confirm = f.navigator.topModal()->widget()->findChild<ConfirmDialogCard*>();
    QVERIFY(confirm);
    QVERIFY(confirm->isDestructive());
    QCOMPARE(confirm->cancelButton()->label(), QStringLiteral("Vazgec"));
    QCOMPARE(confirm->confirmButton()->label(), QStringLiteral("Evet, Durdur"));
    QTRY_VERIFY(confirm->isVisible()); // the card's pop-in
    f.shot(QStringLiteral("confirm-stop"));
    QTest::mouseClick(confirm->cancelButton(), Qt::LeftButton);
    QTRY_COMPARE(f.navigator.modalCount(), 0);
    f.settle();
    QVERIFY(f.c().sharing());
    QTest::mouseClick(f.page->mainButton(), Qt::LeftButton);
    f.settle();
    confirm = f.navigator.topModal()->widget()->findChild<ConfirmDialogCard*>();
    QVERIFY(confirm);
    QTRY_VERIFY(confirm->isVisible());
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    // Confirming ends the session, and sessionId becomes empty once the stop has finished.
    QTRY_VERIFY(!f.c().sessionId());
    QVERIFY(!f.c().sessionId());

    // The help dialog.
    QTest::mouseClick(f.page->helpButton(), Qt::LeftButton);
    f.settle();
    QCOMPARE(f.navigator.topModal()->widget()->objectName(), QStringLiteral("hostHelp"));
    f.shot(QStringLiteral("host-help"));
    QTest::mouseClick(
        f.navigator.topModal()->widget()->findChild<QPushButton*>(QStringLiteral("helpOk")),
        Qt::LeftButton);
    QCOMPARE(f.navigator.modalCount(), 0);

    // The page closes while the request dialog is open: it ends without an answer.
    f.openSession();
    f.request();
    QCOMPARE(f.navigator.modalCount(), 1);
    const int decisions = f.signaling->count(QStringLiteral("connect-decision"));
    QStringList sentAfter;
    // A weak_ptr tracks the controller without keeping it alive, so the test can see when the
    // teardown releases it.
    std::weak_ptr<HostSessionController> controller = f.page->controllerPtr();
    // The channel goes with the controller: watch what it sends until then.
    f.signaling->events.clear();
    FakeSignalingChannel* channel = f.signaling;
    // The channel is destroyed with the controller, so the fixture's pointer is cleared, and the
    // channel's events are read only while the controller is still alive.
    f.signaling = nullptr;
    delete f.page;
    f.page = nullptr;
    if (!controller.expired()) {
        sentAfter = channel->events;
    }
    f.settle();
    QCOMPARE(f.navigator.modalCount(), 0);
    QVERIFY(!sentAfter.contains(QStringLiteral("send:connect-decision")));
    // The teardown ran to its end and released the controller.
    QTRY_VERIFY(controller.expired());
    // The count read before the deletion is not used in any check.
    Q_UNUSED(decisions);
}

// A press and release that straddle the capturer's thumbnail and added events must land on the
// same tile objects; the QPointers show the tiles were not rebuilt or deleted in between. Removing
// one source removes only its own tile.
void TestHostPage::pickerTilesStayThroughCapturerEvents() {
    FakeDesktopCapturer capturer;
    ManualClock clock;
    auto one = capturer.addSource(QStringLiteral("screen:0"), QStringLiteral("Ekran 1"),
                                  rtc::CaptureSourceKind::Screen);
    capturer.addSource(QStringLiteral("screen:1"), QStringLiteral("Ekran 2"),
                       rtc::CaptureSourceKind::Screen);
    ShareSourcePicker picker(capturer, clock);
    picker.show();
    QCoreApplication::processEvents();
    QCOMPARE(picker.tiles().size(), 2);
    const QPointer<ShareSourceTile> first = picker.tiles()[0];
    const QPointer<ShareSourceTile> second = picker.tiles()[1];
    // A click whose press and release straddle the capturer's thumbnail events.
    const QPoint at(first->width() / 2, first->height() / 4);
    QTest::mousePress(first, Qt::LeftButton, Qt::NoModifier, at);
    one->setThumbnail(thumbnailPng(QColor(0x1E, 0x3A, 0x8A), QStringLiteral("Ekran 1")));
    Q_EMIT capturer.sourceThumbnailChanged(one);
    Q_EMIT capturer.sourceAdded(one);
    QCoreApplication::processEvents();
    QVERIFY(first && second);
    QCOMPARE(picker.tiles(), (QList<ShareSourceTile*>{first, second}));
    QTest::mouseRelease(first, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(picker.selected(), one);
    QVERIFY(first->isSelected() && !second->isSelected());
    // A source that goes takes only its own tile.
    capturer.removeSource(QStringLiteral("screen:1"));
    QCoreApplication::processEvents();
    QCOMPARE(picker.tiles(), QList<ShareSourceTile*>{first});
}

// The light row expects the window colour itself as the background, while the dark row expects a
// different, darker colour than its window, so the picker derives its background from the palette
// rather than copying it.
void TestHostPage::pickerFollowsTheTheme_data() {
    QTest::addColumn<QColor>("window");
    QTest::addColumn<QColor>("background");
    QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::white);
    QTest::newRow("dark") << QColor(0x20, 0x20, 0x20) << QColor(0x12, 0x12, 0x12);
}

void TestHostPage::pickerFollowsTheTheme() {
    QFETCH(QColor, window);
    QFETCH(QColor, background);
    FakeDesktopCapturer capturer;
    ManualClock clock;
    ShareSourcePicker picker(capturer, clock);
    QPalette palette = picker.palette();
    palette.setColor(QPalette::Window, window);
    picker.setPalette(palette);
    picker.show();
    QCoreApplication::processEvents();
    const QImage shot = picker.grab().toImage();
    shotOf(&picker, QStringLiteral("picker-theme-") + QTest::currentDataTag());
    // Sampled at the horizontal middle, 70 pixels above the bottom edge.
    QCOMPARE(shot.pixelColor(picker.width() / 2, picker.height() - 70).rgb(), background.rgb());
}

// Three screen tiles would be wrong here: only screens are asked for first, so the two screens are
// listed and the three windows wait for the window chip. When that chip is clicked, the window
// list is fetched and holds four entries: the three added here and the one that appeared later.
// The editor is the first of them.
void TestHostPage::pickerListsAndSelects() {
    FakeDesktopCapturer capturer;
    ManualClock clock;
    auto one = capturer.addSource(QStringLiteral("screen:0"), QStringLiteral("Ekran 1"),
                                  rtc::CaptureSourceKind::Screen);
    auto two = capturer.addSource(QStringLiteral("screen:1"), QStringLiteral("Ekran 2"),
                                  rtc::CaptureSourceKind::Screen);
    one->setThumbnail(thumbnailPng(QColor(0x1E, 0x3A, 0x8A), QStringLiteral("Ekran 1")));
    two->setThumbnail(thumbnailPng(QColor(0x14, 0x53, 0x2D), QStringLiteral("Ekran 2")));
    auto editor = capturer.addSource(QStringLiteral("window:0x1a00007"),
                                     QStringLiteral("Metin Duzenleyici - notlar.txt"),
                                     rtc::CaptureSourceKind::Window);
    capturer.addSource(QStringLiteral("window:0x1c00003"), QStringLiteral("Terminal"),
                       rtc::CaptureSourceKind::Window);
    capturer.addSource(
        QStringLiteral("window:0x2000004"),
        QStringLiteral("Cok uzun bir pencere basligi olan tarayici penceresi - sekme adi burada"),
        rtc::CaptureSourceKind::Window);
    editor->setThumbnail(thumbnailPng(QColor(0x4A, 0x4A, 0x4A), QStringLiteral("notlar.txt")));

    Navigator navigator;
    navigator.resize(900, 700);
    navigator.show();
    auto* picker = new ShareSourcePicker(capturer, clock);
    Route* route =
        navigator.openModal(picker, ModalOptions{false, QColor(0, 0, 0, 153), Qt::AlignCenter});
    // The picker is still loading right after opening, and its first fetch finishes only once
    // events are processed.
    QVERIFY(picker->isLoading());
    shotOf(&navigator, QStringLiteral("picker-loading"));
    QCoreApplication::processEvents();
    QVERIFY(!picker->isLoading());
    // The first getSources call asked for screens alone.
    QCOMPARE(capturer.getSourcesCalls.value(0),
             QList<rtc::CaptureSourceKind>{rtc::CaptureSourceKind::Screen});
    QCOMPARE(picker->tiles().size(), 2);
    QVERIFY(!picker->shareButton()->isEnabled());
    QVERIFY(picker->screenChip()->isChecked());

    // The 3 s refresh asks the capturer to re-enumerate the listed kind.
    clock.advance(std::chrono::seconds(3));
    QCOMPARE(capturer.updateSourcesCalls.size(), 1);

    Q_EMIT picker->tiles()[1]->tapped();
    QCOMPARE(picker->selected(), two);
    QVERIFY(picker->shareButton()->isEnabled());
    shotOf(&navigator, QStringLiteral("picker-screens"));

    // The chip of the listed kind refetches nothing and keeps the selection.
    QTest::mouseClick(picker->screenChip(), Qt::LeftButton);
    QCOMPARE(capturer.getSourcesCalls.size(), 1);
    QCOMPARE(picker->selected(), two);

    // A source of the other kind that appears stays out of the grid.
    capturer.addSource(QStringLiteral("window:0x3000001"), QStringLiteral("Yeni"),
                       rtc::CaptureSourceKind::Window, true);
    // The new window source does not get a tile while screens are listed.
    QCOMPARE(picker->tiles().size(), 2);

    // The selected source disappears: the selection goes, "Paylas" is disabled again.
    capturer.removeSource(QStringLiteral("screen:1"));
    QVERIFY(!picker->selected());
    QVERIFY(!picker->shareButton()->isEnabled());
    QCOMPARE(picker->tiles().size(), 1);

    QTest::mouseClick(picker->windowChip(), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(capturer.getSourcesCalls.size(), 2);
    QCOMPARE(picker->tiles().size(), 4);
    Q_EMIT picker->tiles()[0]->tapped();
    shotOf(&navigator, QStringLiteral("picker-windows"));
    QTest::mouseClick(picker->shareButton(), Qt::LeftButton);
    QVERIFY(route->isFinished());
    QCOMPARE(ShareSourcePicker::sourceOf(runTask(route->result())), editor);
    // Closing stops the refresh.
    QCOMPARE(clock.activeTimerCount(), 0);
}

// The first block covers an empty capturer: it shows a message and the share stays disabled. The
// second covers a failing capturer: the error text replaces the message, the refresh timer does
// not run, and picking the other kind retries and clears the error.
void TestHostPage::pickerStates() {
    FakeDesktopCapturer capturer;
    ManualClock clock;
    Navigator navigator;
    navigator.resize(900, 700);
    navigator.show();
    {
        auto* picker = new ShareSourcePicker(capturer, clock);
        Route* route = navigator.openModal(picker);
        QCoreApplication::processEvents();
        QCOMPARE(picker->messageLabel()->text(), QStringLiteral("Kaynak bulunamadi."));
        QVERIFY(!picker->shareButton()->isEnabled());
        shotOf(&navigator, QStringLiteral("picker-empty"));
        QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
        QVERIFY(!ShareSourcePicker::sourceOf(runTask(route->result())));
    }
    {
        capturer.failGetSources = true;
        auto* picker = new ShareSourcePicker(capturer, clock);
        Route* route = navigator.openModal(picker);
        QCoreApplication::processEvents();
        QCOMPARE(picker->errorText(), QStringLiteral("desktop cannot be read"));
        QCOMPARE(picker->messageLabel()->text(), QStringLiteral("desktop cannot be read"));
        QVERIFY(!picker->refreshRunning());
        shotOf(&navigator, QStringLiteral("picker-error"));
        // Switching the kind retries.
        capturer.failGetSources = false;
        capturer.addSource(QStringLiteral("window:0x1"), QStringLiteral("Terminal"),
                           rtc::CaptureSourceKind::Window);
        QTest::mouseClick(picker->windowChip(), Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(!picker->errorText());
        QCOMPARE(picker->tiles().size(), 1);
        // Dismissed, because this route is not finished by any button.
        route->dismiss();
    }
}

// The fetch is held open by the closed gate while the picker is dismissed and deleted. When the
// gate opens afterwards, the late result must not start a refresh timer for a picker that no
// longer exists.
void TestHostPage::pickerDropsFetchAfterClose() {
    FakeDesktopCapturer capturer;
    ManualClock clock;
    capturer.addSource(QStringLiteral("screen:0"), QStringLiteral("Ekran 1"),
                       rtc::CaptureSourceKind::Screen);
    capturer.getSourcesGate.close();
    Navigator navigator;
    navigator.show();
    QPointer<ShareSourcePicker> picker = new ShareSourcePicker(capturer, clock);
    Route* route = navigator.openModal(picker);
    QCoreApplication::processEvents();
    QCOMPARE(capturer.getSourcesGate.waiting(), 1);
    route->dismiss();
    // Runs the pending deferred deletion, so the picker is really destroyed before the held fetch
    // completes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    capturer.getSourcesGate.open();
    QCoreApplication::processEvents();
    QCOMPARE(clock.activeTimerCount(), 0);
}

// A title containing markup must reach the tile unchanged. The tile draws it as plain text, so the
// tags show as written.
void TestHostPage::pickerShowsWindowTitlesAsPlainText() {
    FakeDesktopCapturer capturer;
    ManualClock clock;
    capturer.addSource(QStringLiteral("window:0x5"), QStringLiteral("<b>bold</b> <img src=x>"),
                       rtc::CaptureSourceKind::Window);
    capturer.getSourcesGate.open();
    Navigator navigator;
    navigator.resize(900, 700);
    navigator.show();
    auto* picker = new ShareSourcePicker(capturer, clock);
    navigator.openModal(picker);
    QTest::mouseClick(picker->windowChip(), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(picker->tiles().size(), 1);
    // The tile paints the title itself as plain text; the markup shows as written.
    shotOf(&navigator, QStringLiteral("picker-markup-title"));
    QCOMPARE(picker->tiles()[0]->source()->name(), QStringLiteral("<b>bold</b> <img src=x>"));
}

QTEST_MAIN(TestHostPage)
#include "tst_hostpage.moc"
