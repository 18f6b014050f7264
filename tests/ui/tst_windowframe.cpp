/*
 * Tests the main window frame as test::ProductWindow builds it: title bar, footer layout and
 * wrapping, caption buttons, resize handles that follow the window state, legal-text dialogs and
 * the filter for external links. Each test gets a fresh ServerProfile, and for the listed schemes
 * every URL the desktop would open is routed to UrlRecorder, so tests can see what would have been
 * opened without anything leaving the process. FramedWindow blocks until the window is exposed and
 * the update host has started its checks, so each test starts from a settled frame. The footer
 * switch is global, which is why init and cleanup both set it back to visible.
 */
#include "DevServer.h"
#include "SettingsRoutes.h"
#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/BuildConfig.h"
#include "core/Preferences.h"
#include "testsupport/ProductWindow.h"
#include "testsupport/RunTask.h"
#include "testsupport/ServerProfile.h"
#include "ui/FooterVisibility.h"
#include "ui/Navigator.h"
#include "ui/UpdateCheckHost.h"
#include "ui/WindowFrame.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include <memory>

using namespace kivo;
using kivo::test::runTask;

namespace {

// Receives every address the desktop would open, by scheme.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Every URL handed to open, in order; tests clear it between checks.
    QList<QUrl> opened;
public Q_SLOTS:
    // The slot's name must match the "open" string passed to setUrlHandler, or no URL is delivered
    // here.
    void open(const QUrl& url) { opened.append(url); }
};

// Schemes intercepted for the whole test case; a URL with a scheme not listed here would still go
// to the system's handler.
const QStringList kRecordedSchemes{QStringLiteral("http"),   QStringLiteral("https"),
                                   QStringLiteral("file"),   QStringLiteral("javascript"),
                                   QStringLiteral("mailto"), QStringLiteral("ftp"),
                                   QStringLiteral("kivo")};

// The main window as the program builds it, with the frame and navigator at hand.
struct FramedWindow {
    // Declared first because the references and pointers below are initialised from it.
    test::ProductWindow product;
    AppWindow& window = product.window;
    WindowFrame* frame = product.frame();
    Navigator* navigator = product.navigator();

    // Sizes and exposes the window, then waits until the UpdateCheckHost held as the frame's child
    // reports that its checks have started.
    explicit FramedWindow(test::ManualClock& clock) : product(clock) {
        QVERIFY(frame);
        window.resize(1000, 700);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The first frame is out: the updater's checks, "Guncelle"'s included, are running.
        auto* host = qobject_cast<UpdateCheckHost*>(frame->child());
        QVERIFY(host);
        QTRY_VERIFY(host->checksStarted());
    }
};

} // namespace

class TestWindowFrame : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ServerProfile> m_profile;
    // Target of the URL handlers for every recorded scheme; it lives as long as the test case.
    UrlRecorder m_urls;
    // One clock shared by every FramedWindow, handed to ProductWindow.
    test::ManualClock m_clock;

private Q_SLOTS:
    // Registered once so the routing holds for every test function.
    void initTestCase() {
        for (const QString& scheme : kRecordedSchemes) {
            QDesktopServices::setUrlHandler(scheme, &m_urls, "open");
        }
    }
    // Removed at the end so no handler still points at m_urls after it is gone.
    void cleanupTestCase() {
        for (const QString& scheme : kRecordedSchemes) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }
    // A fresh server profile that must report ready; recorded URLs and the global footer switch
    // also start from a known state.
    void init() {
        m_profile = std::make_unique<test::ServerProfile>();
        QVERIFY(m_profile->ok());
        m_urls.opened.clear();
        setFooterVisible(true);
    }
    void cleanup() {
        m_profile.reset();
        setFooterVisible(true);
    }

    void titleBarAndFooterLayout() {
        FramedWindow w(m_clock);
        QCOMPARE(w.frame->titleBar()->height(), WindowFrame::kTitleBarHeight);
        QCOMPARE(w.frame->titleBar()->geometry().top(), 0);
        QCOMPARE(w.frame->updateButton()->size(), QSize(92, 32));
        QCOMPARE(w.frame->updateButton()->text(), QStringLiteral("Guncelle"));
        QVERIFY(!w.frame->findChild<QLabel*>(QStringLiteral("titleLogo"))->pixmap().isNull());
        QCOMPARE(w.frame->findChild<QLabel*>(QStringLiteral("titleText"))->text(),
                 QStringLiteral("Kivo Desktop"));
        // The content sits between the bar and the footer, which lies at the bottom.
        QWidget* content = w.frame->child();
        QCOMPARE(content->geometry().top(), WindowFrame::kTitleBarHeight);
        // bottom() is inclusive, so a footer lying at the very bottom ends on row height - 1.
        QCOMPARE(w.frame->footer()->geometry().bottom(), w.frame->height() - 1);
        // No gap: the footer begins on the row right after the content's last row.
        QCOMPARE(content->geometry().bottom() + 1, w.frame->footer()->geometry().top());
        // The frame fills the window.
        QCOMPARE(w.frame->mapTo(&w.window, QPoint(0, 0)), QPoint(0, 0));
        QCOMPARE(w.frame->size(), w.window.size());
        // The label is "v" plus the build version; the next check pins that version to 1.2.17 in
        // the test build.
        QCOMPARE(w.frame->versionLabel()->text(),
                 QStringLiteral("v") + QString::fromUtf8(build::version));
        QCOMPARE(w.frame->versionLabel()->text(), QStringLiteral("v1.2.17"));

        // "Guncelle" runs the updater's manual check, whose dialogs open inside the frame.
        QCOMPARE(w.navigator->modalCount(), 0);
        // The manual check runs asynchronously, so QTRY waits for its dialog to appear.
        QTest::mouseClick(w.frame->updateButton(), Qt::LeftButton);
        QTRY_VERIFY(w.navigator->modalCount() > 0);
    }

    void footerLinksWrapAndStayCentred() {
        FramedWindow w(m_clock);
        QWidget* content = w.frame->versionLabel()->parentWidget();
        // The footer's inner content is capped at kFooterMaxWidth; at 1000 px it may be narrower
        // than the cap.
        QVERIFY(content->width() <= WindowFrame::kFooterMaxWidth);
        w.window.resize(1600, 700);
        // At 1600 px the cap is reached once the layout settles.
        QTRY_COMPARE(content->width(), WindowFrame::kFooterMaxWidth);
        const int left = content->mapTo(w.frame, QPoint(0, 0)).x();
        // Centred within one pixel: with the frame 1600 wide and the cap C, the left edge is (1600
        // - C) / 2, with one pixel allowed for integer division.
        QVERIFY(qAbs(left - (w.frame->width() - content->width()) / 2) <= 1);

        // Too narrow for one row: the links go on below each other, the footer grows.
        const int oneRow = w.frame->footer()->height();
        // Fixing the footer at 120 px and activating its layout makes the wrap happen now rather
        // than on a later pass.
        w.frame->footer()->setFixedWidth(120);
        w.frame->footer()->layout()->activate();
        QTRY_VERIFY(w.frame->footerLinks().at(2)->geometry().top() >
                    w.frame->footerLinks().at(0)->geometry().top());
        // Either measure may show the taller wrapped footer, so either one passing is enough.
        QVERIFY(w.frame->footer()->heightForWidth(120) > oneRow ||
                w.frame->footer()->sizeHint().height() > oneRow);
    }

    // Only the normal state has resize edges; maximised shows the Restore glyph, while full screen
    // keeps the Maximize glyph yet has no edges.
    void edgesFollowWindowState_data() {
        QTest::addColumn<Qt::WindowState>("state");
        QTest::addColumn<bool>("edges");
        QTest::addColumn<CaptionButton::Glyph>("glyph");
        QTest::newRow("normal") << Qt::WindowNoState << true << CaptionButton::Glyph::Maximize;
        QTest::newRow("maximised") << Qt::WindowMaximized << false << CaptionButton::Glyph::Restore;
        QTest::newRow("full screen")
            << Qt::WindowFullScreen << false << CaptionButton::Glyph::Maximize;
    }

    void edgesFollowWindowState() {
        QFETCH(Qt::WindowState, state);
        QFETCH(bool, edges);
        QFETCH(CaptionButton::Glyph, glyph);
        FramedWindow w(m_clock);
        // The window changing its state by itself (the system) is what the frame follows.
        w.window.setWindowState(state);
        QTRY_COMPARE(w.frame->maximizeButton()->glyph(), glyph);
        const Qt::Edges all = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge;
        QCOMPARE(w.frame->enabledResizeEdges(), edges ? all : Qt::Edges());
        const auto handles = w.frame->resizeHandles();
        // Eight handles, four sides and four corners; OR-ing their edges proves that every side is
        // reached.
        QCOMPARE(handles.size(), 8);
        Qt::Edges covered;
        for (ResizeHandle* handle : handles) {
            QCOMPARE(handle->isVisible(), edges);
            covered |= handle->edges();
        }
        QCOMPARE(covered, all);
        if (edges) {
            // Each handle is 8 px deep and lies on its own edge or corner.
            for (ResizeHandle* handle : handles) {
                const QRect r = handle->geometry();
                // Only the left and bottom sides are measured: handles touching the left edge
                // start at x 0 and are kResizeEdge wide, those touching the bottom end on the last
                // row and are kResizeEdge tall.
                if (handle->edges() & Qt::LeftEdge) {
                    QCOMPARE(r.left(), 0);
                    QCOMPARE(r.width(), WindowFrame::kResizeEdge);
                }
                if (handle->edges() & Qt::BottomEdge) {
                    QCOMPARE(r.bottom(), w.frame->height() - 1);
                    QCOMPARE(r.height(), WindowFrame::kResizeEdge);
                }
            }
        }
        // Back in the normal state the glyph returns to Maximize and all four edges are enabled
        // again.
        w.window.setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(w.frame->maximizeButton()->glyph(), CaptionButton::Glyph::Maximize);
        QCOMPARE(w.frame->enabledResizeEdges(), all);
    }

    void maximiseAndRestoreByButtonAndDoubleClick() {
        FramedWindow w(m_clock);
        QTest::mouseClick(w.frame->maximizeButton(), Qt::LeftButton);
        QTRY_VERIFY(w.frame->isMaximized());
        QCOMPARE(w.frame->maximizeButton()->glyph(), CaptionButton::Glyph::Restore);
        QCOMPARE(w.frame->enabledResizeEdges(), Qt::Edges());
        QTest::mouseClick(w.frame->maximizeButton(), Qt::LeftButton);
        QTRY_VERIFY(!w.frame->isMaximized());

        // The point (200, 16) lies in the drag area within the title bar; a double click there
        // toggles the maximised state.
        QTest::mouseDClick(w.frame->dragArea(), Qt::LeftButton, {}, QPoint(200, 16));
        QTRY_VERIFY(w.window.isMaximized());
        // The window and the frame must agree on the state.
        QTRY_VERIFY(w.frame->isMaximized());
        QTest::mouseDClick(w.frame->dragArea(), Qt::LeftButton, {}, QPoint(200, 16));
        QTRY_VERIFY(!w.frame->isMaximized());
        QVERIFY(!w.window.isMaximized());

        // A double click on a button is that button's, not the title's.
        QTest::mouseDClick(w.frame->updateButton(), Qt::LeftButton);
        QVERIFY(!w.window.isMaximized());
    }

    void minimiseTogglesAndCloseCloses() {
        FramedWindow w(m_clock);
        // toggleMinimize is a coroutine run to completion by runTask; the first call minimises,
        // the second restores.
        runTask(w.frame->toggleMinimize());
        QTRY_VERIFY(w.window.isMinimized());
        runTask(w.frame->toggleMinimize());
        QTRY_VERIFY(!w.window.isMinimized());
        QTest::mouseClick(w.frame->closeButton(), Qt::LeftButton);
        // The close button hides the window, seen as isVisible turning false.
        QTRY_VERIFY(!w.window.isVisible());
    }

    void footerSwitch() {
        FramedWindow w(m_clock);
        QVERIFY(w.frame->footer()->isVisible());
        // The switch is global and reaches existing frames at once, which is why visibility is
        // checked without waiting.
        setFooterVisible(false);
        QVERIFY(!w.frame->footerVisible());
        QVERIFY(!w.frame->footer()->isVisible());
        // The content takes the room.
        QTRY_COMPARE(w.frame->child()->geometry().bottom(), w.frame->height() - 1);
        setFooterVisible(true);
        QVERIFY(w.frame->footer()->isVisible());
    }

    void aFrameMadeWhileTheFooterIsHiddenStartsHidden() {
        // A frame reads the global switch when it is built, so it starts with its footer hidden.
        setFooterVisible(false);
        FramedWindow w(m_clock);
        QVERIFY(!w.frame->footerVisible());
        QVERIFY(!w.frame->footer()->isVisible());
        setFooterVisible(true);
        QVERIFY(w.frame->footer()->isVisible());
    }

    void legalTextsBuiltInThenServer() {
        // The server holds back its answer until the built-in texts have been checked.
        devserver::settingsGroupsOf(*m_profile->server).setStatus(QStringLiteral("legal"), 503);
        FramedWindow w(m_clock);
        // Waits until loading is over, here ended by the 503 answer, before the links are checked.
        QTRY_VERIFY(!w.frame->legalLoading());
        const auto links = w.frame->footerLinks();
        QCOMPARE(links.size(), 3);
        QCOMPARE(links.at(0)->text(), QStringLiteral("Gizlilik"));
        QCOMPARE(links.at(1)->text(), QStringLiteral("Kullanım Koşulları"));
        QCOMPARE(links.at(2)->text(), QStringLiteral("Destek"));

        // The terms link opens a LegalDocumentDialog at once, so the count is checked without
        // waiting; with the server failing, it shows the built-in fallback text.
        QTest::mouseClick(links.at(1), Qt::LeftButton);
        QCOMPARE(w.navigator->modalCount(), 1);
        auto* dialog = qobject_cast<LegalDocumentDialog*>(w.navigator->topModal()->widget());
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QStringLiteral("Hizmet Sartlari"));
        QVERIFY(dialog->textView()->toPlainText().contains(
            QStringLiteral("Hizmet sartlari metni bulunamadi.")));
        // The dialog's size stays within kMaxWidth by kMaxHeight.
        QVERIFY(dialog->width() <= LegalDocumentDialog::kMaxWidth);
        QVERIFY(dialog->height() <= LegalDocumentDialog::kMaxHeight);
        QCOMPARE(dialog->closeButton()->toolTip(), QStringLiteral("Kapat"));
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        QTRY_COMPARE(w.navigator->modalCount(), 0);

        // A tap outside the dialog closes it too.
        QTest::mouseClick(links.at(0), Qt::LeftButton);
        QCOMPARE(w.navigator->modalCount(), 1);
        // The dialog's parent is the barrier; a click at (3,3) lands outside the card.
        QWidget* barrier = w.navigator->topModal()->widget()->parentWidget();
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
        QTRY_COMPARE(w.navigator->modalCount(), 0);
    }

    void legalTextsOfTheServer() {
        // A frame made while the server answers shows the server's texts.
        FramedWindow second(m_clock);
        // With a fresh profile the legal group answers normally, so this frame loads the server's
        // texts; QTRY waits for the privacy title to change.
        QTRY_COMPARE(second.frame->legalDocuments().value(QStringLiteral("privacy")).title,
                     QStringLiteral("Gizlilik Politikası"));
        // The footer link keeps its short label even though the document title has changed.
        QCOMPARE(second.frame->footerLinks().at(0)->text(), QStringLiteral("Gizlilik"));
        // The support link's dialog shows text that comes from the server.
        QTest::mouseClick(second.frame->footerLinks().at(2), Qt::LeftButton);
        auto* support = qobject_cast<LegalDocumentDialog*>(second.navigator->topModal()->widget());
        QVERIFY(support->textView()->toPlainText().contains(QStringLiteral("Geri Bildirim")));
    }

    // Only http and https addresses that have a host are opened, after trimming surrounding
    // spaces; every other row must open nothing.
    void openExternalLinkOpensOnlyWebAddresses_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << "https://kivo.invalid/privacy"
                               << "https://kivo.invalid/privacy";
        QTest::newRow("http, padded") << "  http://kivo.invalid/a?b=1  "
                                      << "http://kivo.invalid/a?b=1";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank") << "   "
                               << "";
        QTest::newRow("unparsable") << "http://exa mple.com/%zz"
                                    << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("mailto") << "mailto:destek@kivo.invalid"
                                << "";
        QTest::newRow("custom scheme") << "kivo://run"
                                       << "";
        QTest::newRow("relative") << "/privacy"
                                  << "";
        QTest::newRow("no host") << "https:///x"
                                 << "";
    }

    // Besides the row's link, every row also checks that std::nullopt opens nothing.
    void openExternalLinkOpensOnlyWebAddresses() {
        QFETCH(QString, link);
        QFETCH(QString, opened);
        runTask(openExternalLink(link));
        if (opened.isEmpty()) {
            // On failure the first recorded URL, if any, is printed.
            QVERIFY2(m_urls.opened.isEmpty(), qPrintable(m_urls.opened.value(0).toString()));
        } else {
            QCOMPARE(m_urls.opened.size(), 1);
            QCOMPARE(m_urls.opened.at(0), QUrl(opened));
        }
        m_urls.opened.clear();
        runTask(openExternalLink(std::nullopt));
        QVERIFY(m_urls.opened.isEmpty());
    }

    // The HTML holds a web link, a script link, an empty link, a local image and unclosed tags.
    void legalTextLinksGoThroughTheFilter() {
        LegalDocument document{QStringLiteral("x"), QStringLiteral("Başlık"),
                               QStringLiteral("<p>a <a href=\"https://kivo.invalid/t\">web</a> "
                                              "<a href=\"javascript:alert(1)\">js</a> "
                                              "<a href=\"\">blank</a> <img src=\"file:///etc/"
                                              "hostname\"> <b>unclosed <i>tags")};
        LegalDocumentDialog dialog(document);
        dialog.resize(600, 400);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Nothing local is read for the page.
        QVERIFY(!dialog.textView()
                     ->loadResource(QTextDocument::ImageResource,
                                    QUrl(QStringLiteral("file:///etc/hostname")))
                     .isValid());
        // The anchor clicks are emitted directly; of the three, only the https address may reach
        // the recorder.
        for (const char* href : {"javascript:alert(1)", "", "https://kivo.invalid/t"}) {
            Q_EMIT dialog.textView()->anchorClicked(QUrl(QString::fromLatin1(href)));
        }
        QTRY_COMPARE(m_urls.opened.size(), 1);
        QCOMPARE(m_urls.opened.at(0), QUrl(QStringLiteral("https://kivo.invalid/t")));
        // A short wait, then a second count, so a late open would still be caught.
        QTest::qWait(20);
        QCOMPARE(m_urls.opened.size(), 1);
    }

    void blockQuotesGetALeftBorder() {
        LegalDocument document{QStringLiteral("x"), QStringLiteral("t"),
                               QStringLiteral("<p>before</p><blockquote>quoted text that is "
                                              "long enough</blockquote><p>after</p>")};
        LegalDocumentDialog dialog(document);
        dialog.resize(600, 400);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        LegalTextView* view = dialog.textView();
        QTextBlock quote;
        // Keeps the last block whose text starts with "quoted".
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
            if (b.text().startsWith(QLatin1String("quoted"))) {
                quote = b;
            }
        }
        QVERIFY(quote.isValid());
        // The blockquote must have been parsed as a quote, shown by a quote level above zero.
        QVERIFY(quote.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > 0);
        const QImage image = view->viewport()->grab().toImage();
        const QRectF box = view->document()->documentLayout()->blockBoundingRect(quote);
        const QColor bar = view->palette().color(QPalette::Highlight);
        bool found = false;
        // Scans the band left of the block's text, up to its left margin, on the block's vertical
        // centre, looking for the Highlight colour the bar is painted in.
        for (int x = 0; x < int(box.left() + quote.blockFormat().leftMargin()); ++x) {
            if (image.pixelColor(x, int(box.center().y())) == bar) {
                found = true;
            }
        }
        QVERIFY(found);
    }

    // Skipped unless KIVO_SCREENSHOT_DIR is set.
    void screenshots() {
        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            QSKIP("set KIVO_SCREENSHOT_DIR to write the screenshots");
        }
        FramedWindow w(m_clock);
        // Dark comes first; before the light shots the theme is toggled the way the user does.
        for (const QString& name : {QStringLiteral("dark"), QStringLiteral("light")}) {
            if (name == QLatin1String("light")) {
                // Switched the way the user does, once the window stands.
                runTask(w.product.root()->toggleThemeMode());
                // Waits for the theme animation plus 100 ms so the grab shows the finished
                // colours.
                QTest::qWait(RootApp::kThemeAnimationMs + 100);
            }
            QTest::qWait(50);
            w.window.grab().save(dir + QStringLiteral("/frame-") + name + QStringLiteral(".png"));
            QTest::mouseClick(w.frame->footerLinks().at(0), Qt::LeftButton);
            QTest::qWait(400);
            w.window.grab().save(dir + QStringLiteral("/frame-legal-") + name +
                                 QStringLiteral(".png"));
            // complete() closes the legal dialog directly, so the next pass starts with no modal.
            w.navigator->topModal()->complete();
            QTRY_COMPARE(w.navigator->modalCount(), 0);
        }
        // Toggles back to the first theme, then grabs the window maximised with the footer hidden.
        runTask(w.product.root()->toggleThemeMode());
        w.window.showMaximized();
        setFooterVisible(false);
        QTest::qWait(400);
        w.window.grab().save(dir + QStringLiteral("/frame-maximised-nofooter.png"));
        setFooterVisible(true);
    }
};

// Creates the application and runs each private slot as a test, wrapped by init and cleanup.
QTEST_MAIN(TestWindowFrame)
#include "tst_windowframe.moc"
