/*
 * Exercises the update dialogs that NavigatorUpdateDialogs opens as modals on a Navigator: the
 * check and download progress dialogs, the info dialog, the update offer, the required update and
 * the missing-installer notice. Before each test, init builds a fresh shown window with a
 * Navigator over a dark root page and installs a ManualClock as the dialog clock, so tests drive
 * the open and close animations by calling advance(). Dialogs that return an answer are awaited
 * inside tasks started with startTask, their results land in optionals, and QTRY macros wait for
 * the event loop to resume them. The last test checks that UpdateCheckHost starts the service's
 * timers only after it is painted and stops them when it is destroyed.
 */
#include "core/Async.h"
#include "core/UpdateService.h"
#include "testsupport/ManualClock.h"
#include "testsupport/RunTask.h"
#include "ui/ConfirmDialog.h"
#include "ui/Navigator.h"
#include "ui/UpdateCheckHost.h"
#include "ui/UpdateDialogViews.h"
#include "ui/WindowFrame.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace kivo;
using namespace std::chrono_literals;

namespace {

// Gathers the texts of every QLabel under root in findChildren order, dropping labels with empty
// text, so tests can compare or search the visible wording.
QStringList labelTexts(const QWidget* root) {
    QStringList texts;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            texts.append(label->text());
        }
    }
    return texts;
}

// Gathers every push button's text under root in findChildren order, empty texts included; tests
// compare the whole list to pin both the wording and the order of the buttons.
QStringList buttonTexts(const QWidget* root) {
    QStringList texts;
    for (const QPushButton* button : root->findChildren<QPushButton*>()) {
        texts.append(button->text());
    }
    return texts;
}

} // namespace

class TestUpdateDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ManualClock> m_clock;
    // Owns the navigator through its layout, so resetting it destroys the navigator together with
    // any modal still open.
    std::unique_ptr<QWidget> m_window;
    // Non-owning pointer into m_window; it dangles once m_window is reset.
    Navigator* m_navigator = nullptr;
    // One dialogs object serves every test function and outlives each window built in init.
    NavigatorUpdateDialogs m_dialogs;

    // Widget of the topmost modal; callers must have at least one modal open, since the result of
    // topModal() is used directly.
    QWidget* top() const { return m_navigator->topModal()->widget(); }

    // Saves a grab of the whole window as update-<name>.png, but only when KIVO_SCREENSHOT_DIR is
    // set; the short wait lets pending paints finish before the grab.
    void shoot(const QString& name) {
        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QTest::qWait(50);
            m_window->grab().save(dir + QStringLiteral("/update-") + name + QStringLiteral(".png"));
        }
    }

private Q_SLOTS:
    // The clock is installed before any dialog exists, so every animation reads manual time from
    // the start; the window is shown and exposed so clicks and grabs act on real geometry.
    void init() {
        m_clock = std::make_unique<test::ManualClock>();
        setDialogClock(m_clock.get());
        m_window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_navigator = new Navigator;
        layout->addWidget(m_navigator);
        auto* page = new QWidget;
        page->setStyleSheet(QStringLiteral("background: #0A0A0A;"));
        m_navigator->setRoot(page);
        m_window->resize(1000, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Order matters: the window and any dialog still reading the clock go first, then the dialog
    // clock is unset, and only then is the clock freed.
    void cleanup() {
        m_window.reset();
        setDialogClock(nullptr);
        m_clock.reset();
    }

    void progressDialogsCloseOnlyThemselves() {
        auto check = m_dialogs.openCheckProgress(m_navigator);
        QCOMPARE(labelTexts(top()), QStringList{QStringLiteral("Güncelleme kontrol ediliyor...")});
        shoot(QStringLiteral("check-progress"));
        // Neither a tap outside nor Escape closes it.
        QTest::mouseClick(top()->parentWidget(), Qt::LeftButton, {}, QPoint(3, 3));
        QTest::keyClick(top()->parentWidget(), Qt::Key_Escape);
        QCOMPARE(m_navigator->modalCount(), 1);
        check->close();
        QCOMPARE(m_navigator->modalCount(), 0);
        // Calling close on a handle whose dialog is already gone is exercised here and must be
        // tolerated.
        check->close();

        // A legal text opened from the footer above the download dialog outlives it.
        auto download = m_dialogs.openDownloadProgress(m_navigator);
        QCOMPARE(labelTexts(top()), QStringList{QStringLiteral("Kurulum dosyası indiriliyor...")});
        shoot(QStringLiteral("download-progress"));
        // Opened after the download dialog, so it is the top modal when the download handle
        // closes; that close must remove only the download dialog and leave this one on top.
        auto* legal =
            new LegalDocumentDialog(defaultLegalDocuments().value(QStringLiteral("privacy")));
        m_navigator->openModal(legal);
        download->close();
        QCOMPARE(m_navigator->modalCount(), 1);
        QCOMPARE(top(), legal);
        // Without a navigator nothing opens.
        QVERIFY(!m_dialogs.openDownloadProgress(nullptr));
    }

    // What the barrier paints at its corner, on its own.
    static QRgb barrierPixel(QWidget* barrier) {
        // Starting from a transparent image means only the barrier's own painting sets the pixel;
        // only the top-left 4x4 region is rendered, and (1,1) is read from it.
        QImage image(barrier->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        barrier->render(&image, QPoint(), QRegion(0, 0, 4, 4), QWidget::RenderFlags());
        return image.pixel(1, 1);
    }

    // Clicking Tamam starts the closing animation; 300 ms of manual time lets it run out, and QTRY
    // waits for the event loop to drop the modal.
    void infoClosesByButtonAndOutside() {
        m_dialogs.showUpdateInfo(m_navigator,
                                 QStringLiteral("Kullandığınız sürüm güncel (v1.2.17)."));
        QCOMPARE(m_navigator->modalCount(), 1);
        // The card's parent is the barrier, and the barrier carries the accessible name that
        // identifies this kind of dialog.
        QCOMPARE(top()->parentWidget()->accessibleName(), QStringLiteral("UpdateInfo"));
        // Lets the opening animation finish so the card has its final size before its width is
        // checked against kInfoMaxWidth.
        m_clock->advance(300ms);
        const QStringList texts = labelTexts(top());
        QVERIFY(texts.contains(QStringLiteral("Güncelleme")));
        QVERIFY(texts.contains(QStringLiteral("Kullandığınız sürüm güncel (v1.2.17).")));
        QVERIFY(top()->width() <= NavigatorUpdateDialogs::kInfoMaxWidth);
        shoot(QStringLiteral("info"));
        auto* ok = top()->findChild<QPushButton*>(QStringLiteral("infoOk"));
        QCOMPARE(ok->text(), QStringLiteral("Tamam"));
        ok->click();
        m_clock->advance(300ms);
        QTRY_COMPARE(m_navigator->modalCount(), 0);

        // A tap outside and Escape close it the same way: the card shrinks and fades and
        // the barrier fades with it, and only then is the dialog gone.
        for (const bool escape : {false, true}) {
            m_dialogs.showUpdateInfo(m_navigator, QStringLiteral("x"));
            m_clock->advance(300ms);
            QWidget* barrier = top()->parentWidget();
            // Alpha of the barrier once fully open, the baseline for the fade check.
            const int openAlpha = qAlpha(barrierPixel(barrier));
            if (escape) {
                QTest::keyClick(barrier, Qt::Key_Escape);
            } else {
                QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
            }
            // At 130 ms the closing animation is midway: the modal is still counted but the
            // barrier is already fainter; another 200 ms, 330 ms in all, lets it finish.
            m_clock->advance(130ms);
            QCOMPARE(m_navigator->modalCount(), 1);
            QVERIFY(qAlpha(barrierPixel(barrier)) < openAlpha);
            m_clock->advance(200ms);
            QTRY_COMPARE(m_navigator->modalCount(), 0);
        }
    }

    // Each row names the button's object name to click and the UpdateChoice it must yield, stored
    // as int in the table; silent picks the wording used for automatic checks.
    void offerTextsAndAnswers_data() {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("choice");
        QTest::newRow("manual, yes") << false << "offerInstall" << int(UpdateChoice::Install);
        QTest::newRow("automatic, no") << true << "offerDecline" << int(UpdateChoice::Decline);
        QTest::newRow("page only") << true << "offerPageOnly" << int(UpdateChoice::DownloadPage);
    }
    void offerTextsAndAnswers() {
        QFETCH(bool, silent);
        QFETCH(QString, button);
        QFETCH(int, choice);
        std::optional<UpdateChoice> answer;
        // The coroutine suspends inside offerUpdate, so the dialog is already open when startTask
        // returns and answer stays empty until a button is clicked.
        startTask([&]() -> QCoro::Task<> {
            answer = co_await m_dialogs.offerUpdate(m_navigator, QStringLiteral("1.2.17"),
                                                    QStringLiteral("1.3.0"), silent);
        });
        QCOMPARE(m_navigator->modalCount(), 1);
        const QStringList texts = labelTexts(top());
        QVERIFY(texts.contains(QStringLiteral("Yeni sürüm var")));
        QVERIFY(texts.contains(
            silent
                ? QStringLiteral("Yeni bir sürüm yayınlandı. Şimdi güncellemek ister misiniz?")
                : QStringLiteral("Daha yeni bir Kivo sürümü mevcut. Güncellemek ister misiniz?")));
        QVERIFY(texts.contains(QStringLiteral(
            "Güncelle derseniz kurulum dosyası indirilir, kurulum başlar ve uygulama kapanır. "
            "Hayır derseniz şimdilik bu sürümü atlamış olursunuz; otomatik kontrollerde bir süre "
            "yeniden sorulmaz.")));
        // The current version comes first and is not highlighted, the new version second and
        // highlighted; a "v" prefix is added to the bare numbers that were passed in.
        const auto rows = top()->findChildren<VersionRow*>();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0)->label(), QStringLiteral("Şu anki sürümünüz"));
        QCOMPARE(rows.at(0)->version(), QStringLiteral("v1.2.17"));
        QVERIFY(!rows.at(0)->isHighlighted());
        QCOMPARE(rows.at(1)->label(), QStringLiteral("Yeni sürüm"));
        QCOMPARE(rows.at(1)->version(), QStringLiteral("v1.3.0"));
        QVERIFY(rows.at(1)->isHighlighted());
        // Buttons in findChildren order: decline, download page only, install.
        QCOMPARE(buttonTexts(top()),
                 QStringList({QStringLiteral("Hayır"), QStringLiteral("Sadece indirme sayfası"),
                              QStringLiteral("Evet, güncelle")}));
        shoot(silent ? QStringLiteral("offer-automatic") : QStringLiteral("offer-manual"));
        // A tap outside does not answer it.
        QTest::mouseClick(top()->parentWidget(), Qt::LeftButton, {}, QPoint(3, 3));
        QCOMPARE(m_navigator->modalCount(), 1);
        top()->findChild<QPushButton*>(button)->click();
        // QTRY because the coroutine resumes from the event loop after the click, not inside it.
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(int(*answer), choice);
        QCOMPARE(m_navigator->modalCount(), 0);
    }

    void requiredDialogsStayUntilAnswered() {
        std::optional<UpdateChoice> answer;
        startTask([&]() -> QCoro::Task<> {
            answer = co_await m_dialogs.requiredUpdate(m_navigator, QStringLiteral("1.2.17"),
                                                       QStringLiteral("1.4.0"));
        });
        const QStringList texts = labelTexts(top());
        QVERIFY(texts.contains(QStringLiteral("Zorunlu güncelleme")));
        QVERIFY(texts.contains(QStringLiteral(
            "Yönetici hesabınız için en az v1.4.0 sürümü zorunludur. Güncellemeden uygulamayı "
            "kullanmaya devam edemezsiniz.")));
        QVERIFY(texts.contains(QStringLiteral(
            "Güncelle derseniz kurulum indirilir ve başlatılır; uygulama kapanır.")));
        const auto rows = top()->findChildren<VersionRow*>();
        QCOMPARE(rows.at(0)->label(), QStringLiteral("Cihazınız"));
        QCOMPARE(rows.at(0)->version(), QStringLiteral("v1.2.17"));
        QCOMPARE(rows.at(1)->label(), QStringLiteral("Gerekli"));
        QCOMPARE(rows.at(1)->version(), QStringLiteral("v1.4.0"));
        QCOMPARE(buttonTexts(top()), QStringList({QStringLiteral("İndirme sayfasını aç"),
                                                  QStringLiteral("Güncelle ve kur")}));
        shoot(QStringLiteral("required"));
        // An outside tap, Escape on the barrier and Escape on the card itself are all ignored, so
        // exactly one modal remains.
        QTest::mouseClick(top()->parentWidget(), Qt::LeftButton, {}, QPoint(3, 3));
        QTest::keyClick(top()->parentWidget(), Qt::Key_Escape);
        QTest::keyClick(top(), Qt::Key_Escape);
        QCOMPARE(m_navigator->modalCount(), 1);
        // Only a button answers it: requiredPage yields DownloadPage and closes the dialog.
        top()->findChild<QPushButton*>(QStringLiteral("requiredPage"))->click();
        QTRY_COMPARE(answer, std::optional<UpdateChoice>(UpdateChoice::DownloadPage));

        // missingInstaller resolves to a bool rather than a choice; it becomes true once the close
        // button is used.
        std::optional<bool> closed;
        startTask([&]() -> QCoro::Task<> {
            closed = co_await m_dialogs.missingInstaller(m_navigator, QStringLiteral("1.2.17"),
                                                         QStringLiteral("1.4.0"));
        });
        // The message puts the required version in without a "v" and the current version with one,
        // after a blank line.
        QVERIFY(labelTexts(top()).contains(QStringLiteral(
            "Yönetici en az 1.4.0 sürümünü zorunlu kıldı; ancak Windows kurulum adresi sunucuda "
            "kapalı veya tanımlı değil. Panelde İndirme → Windows ayarını kontrol edin.\n\nSiz: "
            "v1.2.17")));
        QCOMPARE(buttonTexts(top()), QStringList{QStringLiteral("Uygulamayı kapat")});
        shoot(QStringLiteral("missing-installer"));
        // Escape leaves this notice open as well.
        QTest::keyClick(top()->parentWidget(), Qt::Key_Escape);
        QCOMPARE(m_navigator->modalCount(), 1);
        top()->findChild<QPushButton*>(QStringLiteral("missingClose"))->click();
        QTRY_COMPARE(closed, std::optional<bool>(true));

        // The navigator going away answers none.
        std::optional<UpdateChoice> gone;
        startTask([&]() -> QCoro::Task<> {
            gone = co_await m_dialogs.requiredUpdate(m_navigator, QStringLiteral("1"),
                                                     QStringLiteral("2"));
        });
        // Resetting the window takes the navigator and the open modal with it; the waiting
        // coroutine must still resume, with UpdateChoice::None.
        m_window.reset();
        QTRY_COMPARE(gone, std::optional<UpdateChoice>(UpdateChoice::None));
    }

    void hostStartsAfterTheFirstPaintAndStopsWhenGone() {
        // A clock local to this test drives the service, separate from the dialog clock set in
        // init.
        test::ManualClock clock;
        UpdateService::Options options;
        options.clock = &clock;
        options.dialogs = &m_dialogs;
        UpdateService service(std::move(options));
        NavigatorKey key;
        auto* navigator = new Navigator;
        // An opaque page (like the splash) leaves the navigator and the host no paint of
        // their own.
        auto* page = new QWidget;
        page->setAttribute(Qt::WA_OpaquePaintEvent);
        page->setAutoFillBackground(true);
        navigator->setRoot(page);
        key.attach(navigator);
        // The host is built but not shown yet; processing pending events proves that construction
        // alone does not start the timers.
        auto host = std::make_unique<UpdateCheckHost>(key, navigator, &service);
        QCoreApplication::processEvents();
        QVERIFY(!service.timersActive());
        host->resize(400, 300);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        // QTRY because the checks start only once the host's first paint has happened.
        QTRY_VERIFY(host->checksStarted());
        QVERIFY(service.timersActive());
        // Destroying the host stops the service's timers at once, checked without waiting.
        host.reset();
        QVERIFY(!service.timersActive());
    }
};

// Creates the application and runs each private slot as a test, wrapped by init and cleanup.
QTEST_MAIN(TestUpdateDialogs)
#include "tst_updatedialogs.moc"
