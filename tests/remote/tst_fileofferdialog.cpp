// The incoming-offer question as the user meets it: an offer on the "files" channel opens
// "Dosya Transferi" over the page, with the peer's name made safe and shown as plain text;
// "Kabul Et" goes on to Qt's own folder dialog.

#include "FakeDataChannel.h"
#include "FileDialogDriver.h"
#include "ManualClock.h"
#include "SessionFakes.h"

#include "remote/FileTransfer.h"
#include "remote/views/PageSessionDialogs.h"
#include "ui/ConfirmDialog.h"
#include "ui/Navigator.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kivo;
using namespace kivo::test;

namespace {

// Saves a screenshot only when the environment variable names a folder, and creates that folder
// first.
void shot(QWidget& widget, const QString& name) {
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

// Builds the compact JSON text of a file-offer message, which the channel then delivers to the
// transfer.
QString offer(const QString& id, const QString& name, qint64 size) {
    return QString::fromUtf8(
        QJsonDocument(
            QJsonObject{{"type", "file-offer"}, {"id", id}, {"name", name}, {"size", size}})
            .toJson(QJsonDocument::Compact));
}

// The "accepted" of the last decision sent, or none.
std::optional<bool> lastDecision(const FakeDataChannel& channel) {
    // Scans the sent messages from newest to oldest. Text that is not a JSON object parses to an
    // empty object and is skipped. A decision without an accepted field reads as false.
    for (auto it = channel.sentTexts.rbegin(); it != channel.sentTexts.rend(); ++it) {
        const QJsonObject message = QJsonDocument::fromJson(*it).object();
        if (message.value("type") == "file-decision") {
            return message.value("accepted").toBool();
        }
    }
    return std::nullopt;
}

} // namespace

class TestFileOfferDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Without native dialogs, the folder picker is a QFileDialog widget that the test can find and
    // answer.
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
    void init();
    void cleanup();
    void showsThePeersNameSafely_data();
    void showsThePeersNameSafely();
    void answersReachThePeer_data();
    void answersReachThePeer();

private:
    // Returns the first confirm card below the navigator, or null while none is shown.
    ConfirmDialogCard* card() const { return m_navigator->findChild<ConfirmDialogCard*>(); }
    // The card's message: the label that carries the offer text.
    QLabel* messageLabel() const;
    void deliverOffer(const QString& name, qint64 size = 2048);

    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<QWidget> m_window;
    // The window's widget tree owns the navigator and the page; these pointers do not own them.
    Navigator* m_navigator = nullptr;
    QWidget* m_page = nullptr;
    std::shared_ptr<FakeDataChannel> m_channel;
    std::unique_ptr<FakeTransferOwner> m_owner;
    std::unique_ptr<PageSessionDialogs> m_dialogs;
    std::unique_ptr<FileTransfer> m_transfer;
};

void TestFileOfferDialog::init() {
    m_clock = std::make_unique<ManualClock>();
    // Installs the manual clock for dialog transitions. Cleanup clears it before the clock is
    // destroyed.
    setDialogClock(m_clock.get());
    m_window = std::make_unique<QWidget>();
    m_window->resize(900, 600);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(m_window.get());
    layout->addWidget(m_navigator);
    m_page = new QWidget;
    m_page->setStyleSheet(QStringLiteral("background: #0A0A0A;"));
    // The page is the navigator's root, and the session dialogs open over it.
    m_navigator->setRoot(m_page);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    m_channel = std::make_shared<FakeDataChannel>(QStringLiteral("files"));
    m_channel->open();
    m_owner = std::make_unique<FakeTransferOwner>();
    m_dialogs = std::make_unique<PageSessionDialogs>(m_page);
    m_transfer =
        std::make_unique<FileTransfer>(FileTransferTexts::host(), *m_owner, *m_dialogs, *m_clock);
    m_transfer->bindChannel(m_channel);
}

void TestFileOfferDialog::cleanup() {
    // Objects are reset in reverse order of dependency. The transfer refers to the dialogs, owner
    // and clock, and the dialogs sit over a page inside the window. The next init replaces the
    // channel and the owner.
    m_transfer.reset();
    m_dialogs.reset();
    m_window.reset();
    setDialogClock(nullptr);
    m_clock.reset();
}

QLabel* TestFileOfferDialog::messageLabel() const {
    for (QLabel* label : card()->findChildren<QLabel*>()) {
        // The card holds several labels; the message is the one whose text starts with the offer
        // sentence.
        if (label->text().startsWith(QLatin1String("Karsi taraf size"))) {
            return label;
        }
    }
    return nullptr;
}

void TestFileOfferDialog::deliverOffer(const QString& name, qint64 size) {
    // The offer always uses the id id-1, which the file messages in answersReachThePeer reuse.
    m_channel->receive(offer(QStringLiteral("id-1"), name, size));
    QTRY_VERIFY(card());
    // Advancing the manual clock by one transition and processing events comes before the label
    // and placement checks.
    m_clock->advance(kDialogTransition);
    QCoreApplication::processEvents();
}

void TestFileOfferDialog::showsThePeersNameSafely_data() {
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("shown");
    // The name is 180 letters plus .pdf, one word of 184 characters, and it is shown without
    // shortening.
    const QString longName = QString(180, QLatin1Char('a')) + QStringLiteral(".pdf");
    QTest::newRow("long name") << longName << longName;
    QTest::newRow("right-to-left override")
        << QStringLiteral("fatura\u202Efdp.exe") << QStringLiteral("fatura_fdp.exe");
    // Each <, > and / becomes an underscore, so <b>kalin</b>.txt gives _b_kalin__b_.txt.
    QTest::newRow("markup") << QStringLiteral("<b>kalin</b>.txt")
                            << QStringLiteral("_b_kalin__b_.txt");
}

void TestFileOfferDialog::showsThePeersNameSafely() {
    QFETCH(QString, sent);
    QFETCH(QString, shown);
    deliverOffer(sent);
    QLabel* label = messageLabel();
    QVERIFY(label);
    // The text as it stands, with nothing added for the layout: the label wraps by itself.
    QCOMPARE(label->text(),
             "Karsi taraf size \"" + shown +
                 "\" dosyasini gondermek istiyor.\nBoyut: 2.0 KB\n\nKabul etmek ister misiniz?");
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(!label->text().contains(QChar(0x202E)));
    // However long the name, every line fits the card, the card sits in the middle of the
    // window, and the whole text shows above the buttons.
    QVERIFY2(label->minimumSizeHint().width() <= label->contentsRect().width(),
             qPrintable(QStringLiteral("a word of %1 px in a label of %2 px")
                            .arg(label->minimumSizeHint().width())
                            .arg(label->contentsRect().width())));
    // The label is at least as tall as its wrapped text needs at its current width, so no line is
    // cut off.
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    // Its line breaks hold however wide it could be: four lines, the third one empty.
    QVERIFY(label->heightForWidth(4000) >= 4 * label->fontMetrics().lineSpacing());
    const QRect inWindow(card()->mapTo(m_window.get(), QPoint(0, 0)), card()->size());
    QVERIFY(m_window->rect().contains(inWindow));
    QVERIFY2(qAbs(inWindow.center().x() - m_window->rect().center().x()) <= 2,
             qPrintable(QStringLiteral("card centred at x %1").arg(inWindow.center().x())));
    // The message ends above the confirm button, so no text hides behind the buttons.
    QVERIFY(label->geometry().bottom() < card()->confirmButton()->geometry().top());
    QCOMPARE(card()->confirmButton()->label(), QStringLiteral("Kabul Et"));
    QCOMPARE(card()->cancelButton()->label(), QStringLiteral("Reddet"));
    shot(*m_window,
         QStringLiteral("file-offer-") + QString(QTest::currentDataTag()).replace(' ', '-'));
}

void TestFileOfferDialog::answersReachThePeer_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("accepted");
    // Three ways to decline and two to accept. Cancelling the folder dialog after Kabul Et still
    // sends accepted as true.
    QTest::newRow("Reddet") << "cancel" << false;
    QTest::newRow("tap outside") << "outside" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("Kabul Et, a folder chosen") << "choose" << true;
    QTest::newRow("Kabul Et, the folder dialog cancelled") << "default" << true;
}

void TestFileOfferDialog::answersReachThePeer() {
    QFETCH(QString, how);
    QFETCH(bool, accepted);
    QTemporaryDir folder;
    // A size of 2 matches the size in the fileStart message sent below.
    deliverOffer(QStringLiteral("rapor.pdf"), 2);
    if (how == QLatin1String("cancel")) {
        QTest::mouseClick(card()->cancelButton(), Qt::LeftButton, {},
                          card()->cancelButton()->rect().center());
    } else if (how == QLatin1String("outside")) {
        // Clicks at (10, 10) on the widget behind the top modal's card, away from the card itself.
        QTest::mouseClick(m_navigator->topModal()->widget()->parentWidget(), Qt::LeftButton, {},
                          QPoint(10, 10));
    } else if (how == QLatin1String("escape")) {
        QTest::keyClick(card(), Qt::Key_Escape);
    } else {
        QTest::mouseClick(card()->confirmButton(), Qt::LeftButton, {},
                          card()->confirmButton()->rect().center());
        // The card's transition is run out before the test waits for the folder dialog.
        m_clock->advance(kDialogTransition);
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = shownFileDialog(m_window.get())));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Kaydetme klasoru secin"));
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        const std::optional<QString> chosen =
            how == QLatin1String("choose") ? std::optional(folder.path()) : std::nullopt;
        QVERIFY(answerFileDialog(dialog, chosen));
    }
    m_clock->advance(kDialogTransition);
    QTRY_VERIFY(lastDecision(*m_channel).has_value());
    QCOMPARE(lastDecision(*m_channel), std::optional<bool>(accepted));
    // A declined offer leaves the accepted count at zero, and either accept path counts one.
    QCOMPARE(m_transfer->acceptedOfferCount(), accepted ? 1 : 0);
    if (how == QLatin1String("choose")) {
        // The chosen folder is where the file goes.
        m_channel->receive(R"({"type":"fileStart","id":"id-1","name":"rapor.pdf","size":2})");
        m_channel->receive(R"({"type":"fileChunk","id":"id-1","index":0,"data":"b2s="})");
        m_channel->receive(R"({"type":"fileEnd","id":"id-1"})");
        // On failure, the message lists the owner's notices and the folder that should hold the
        // file.
        QTRY_VERIFY2(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("rapor.pdf"))),
                     qPrintable(m_owner->noticeTexts().join(" | ") + " " + folder.path()));
    }
}

QTEST_MAIN(TestFileOfferDialog)
#include "tst_fileofferdialog.moc"
