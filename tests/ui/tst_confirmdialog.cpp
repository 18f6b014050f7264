/*
 * Drives showConfirmDialog on a Navigator whose transitions run on a ManualClock, so animations
 * move only when the test advances the clock. open() starts the dialog coroutine with startTask,
 * checks that one modal is up, and steps through the entrance. Outcome records the answer when the
 * coroutine ends. Tests then tap the confirm button, the cancel button or the barrier, and compare
 * the answer. Other tests check the destructive and plain colour schemes and the pop transition's
 * curves.
 */
#include "core/Async.h"
#include "testsupport/ManualClock.h"
#include "ui/ClockAnimation.h"
#include "ui/ConfirmDialog.h"
#include "ui/Controls.h"
#include "ui/Navigator.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>

using namespace std::chrono_literals;
using kivo::ConfirmDialogCard;

// This registration lets QFETCH and the data rows carry an optional answer.
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// Holds what the dialog answered once its task ends.
struct Outcome {
    // This flag is kept apart from value because an empty value is itself a valid answer, the one
    // given when the dialog is dismissed from outside.
    bool done = false;
    std::optional<bool> value;
};

QIcon warningIcon() {
    return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
}

void saveShot(QWidget& widget, const QString& name) {
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

} // namespace

class TstConfirmDialog : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kivo::test::ManualClock> m_clock;
    std::unique_ptr<QWidget> m_window;
    kivo::Navigator* m_navigator = nullptr;

    // The coroutine writes into outcome by reference, so the caller's Outcome must outlive the
    // dialog. A cancel label picks the overload that takes one; without it the dialog uses its
    // default label.
    void open(Outcome& outcome, bool destructive, std::optional<QString> cancelLabel = {}) {
        auto run = [](Outcome& out, QWidget* context, bool destructive,
                      std::optional<QString> cancel) -> QCoro::Task<> {
            std::optional<bool> answer;
            if (cancel) {
                answer = co_await kivo::showConfirmDialog(
                    context, QStringLiteral("Kayit istegi"),
                    QStringLiteral("Karsi taraf oturumu kaydetmek istiyor. Izin veriyor musunuz?"),
                    QStringLiteral("Evet"), warningIcon(), destructive, *cancel);
            } else {
                answer = co_await kivo::showConfirmDialog(
                    context, QStringLiteral("Paylasimi durdur"),
                    QStringLiteral("Ekran paylasimini durdurmak istediginize emin misiniz?"),
                    QStringLiteral("Durdur"), warningIcon(), destructive);
            }
            out.value = answer;
            out.done = true;
        };
        // The task runs detached. It is given the navigator's current page as the dialog's
        // context.
        kivo::startTask(
            [&outcome, page = m_navigator->currentPage(), destructive, cancelLabel,
             run]() -> QCoro::Task<> { co_await run(outcome, page, destructive, cancelLabel); });
        // The modal is already pushed by the time startTask returns, before the coroutine first
        // suspends for the answer.
        QCOMPARE(m_navigator->modalCount(), 1);
        // Finishing the entrance transition puts the card and its buttons in place before any
        // click.
        m_clock->advance(kivo::kDialogTransition);
    }
    // This assumes at most one card is open, because it returns the first one it finds.
    ConfirmDialogCard* card() const { return m_navigator->findChild<ConfirmDialogCard*>(); }

private Q_SLOTS:
    void init() {
        m_clock = std::make_unique<kivo::test::ManualClock>();
        // The clock is installed before any dialog is created, so every transition reads it.
        kivo::setDialogClock(m_clock.get());
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 600);
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_navigator = new kivo::Navigator(m_window.get());
        layout->addWidget(m_navigator);
        auto* page = new QLabel(QStringLiteral("Sayfa"));
        page->setAlignment(Qt::AlignCenter);
        page->setStyleSheet(QStringLiteral("background: #0A0A0A; color: white; font-size: 40px;"));
        m_navigator->setRoot(page);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() {
        // The window goes first, which removes the navigator and any dialog while the clock is
        // still installed.
        m_window.reset();
        kivo::setDialogClock(nullptr);
        m_clock.reset();
    }

    void outcomes_data() {
        QTest::addColumn<QString>("tap");
        QTest::addColumn<std::optional<bool>>("expected");
        QTest::newRow("confirm") << "confirm" << std::optional<bool>(true);
        QTest::newRow("cancel") << "cancel" << std::optional<bool>(false);
        // A tap outside the card ends the dialog without an answer, unlike cancel, which answers
        // false.
        QTest::newRow("outside the card") << "barrier" << std::optional<bool>();
    }
    void outcomes() {
        QFETCH(QString, tap);
        QFETCH(std::optional<bool>, expected);
        Outcome outcome;
        open(outcome, true);
        QVERIFY(card());
        if (tap == QLatin1String("barrier")) {
            // The parent of the top modal's widget is the barrier; point (10, 10) lies outside the
            // centred card.
            QTest::mouseClick(m_navigator->topModal()->widget()->parentWidget(), Qt::LeftButton, {},
                              QPoint(10, 10));
        } else {
            auto* button =
                tap == QLatin1String("confirm") ? card()->confirmButton() : card()->cancelButton();
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            QVERIFY(!outcome.done); // the card leaves first
            // Advancing through the exit transition lets the card leave so the answer can be
            // delivered.
            m_clock->advance(kivo::kDialogTransition);
        }
        // The coroutine resumes through the event loop, so the test waits rather than checking at
        // once.
        QTRY_VERIFY(outcome.done);
        QCOMPARE(outcome.value, expected);
        QTRY_COMPARE(m_navigator->modalCount(), 0);
    }

    void labelsAndColours() {
        Outcome stop;
        open(stop, true);
        // A destructive dialog with no cancel label falls back to "Vazgec" and uses the first
        // accent.
        QCOMPARE(card()->cancelButton()->label(), QStringLiteral("Vazgec"));
        QCOMPARE(card()->accentColor(), QColor(0xEF, 0x44, 0x44));
        QCOMPARE(card()->confirmButton()->gradient(),
                 kivo::ColorPair(QColor(0xEF, 0x44, 0x44), QColor(0xDC, 0x26, 0x26)));
        QCOMPARE(card()->width(), ConfirmDialogCard::kWidth);
        saveShot(*m_window, QStringLiteral("confirm-destructive"));
        QTest::mouseClick(card()->cancelButton(), Qt::LeftButton, {},
                          card()->cancelButton()->rect().center());
        m_clock->advance(kivo::kDialogTransition);
        QTRY_VERIFY(stop.done);

        Outcome consent;
        // A plain dialog with its own cancel label uses the other accent, the same pair as a
        // GradientButton's default fill.
        open(consent, false, QStringLiteral("Hayir"));
        QCOMPARE(card()->cancelButton()->label(), QStringLiteral("Hayir"));
        QCOMPARE(card()->accentColor(), QColor(0xF9, 0x44, 0x3A));
        QCOMPARE(card()->confirmButton()->gradient(),
                 kivo::ColorPair(QColor(0xF9, 0x44, 0x3A), QColor(0xFA, 0x5F, 0x31)));
        saveShot(*m_window, QStringLiteral("confirm-plain"));
        // A barrier tap ends the dialog with no clock advance, so the test only waits for the
        // coroutine to finish.
        QTest::mouseClick(m_navigator->topModal()->widget()->parentWidget(), Qt::LeftButton, {},
                          QPoint(5, 5));
        QTRY_VERIFY(consent.done);
    }

    void popTransitionCurves() {
        auto* child = new QWidget;
        child->setFixedSize(200, 100);
        // The 300 ms animation runs on the manual clock and is driven directly, with no navigator
        // involved.
        kivo::ClockAnimation animation(*m_clock, 300ms);
        std::unique_ptr<QWidget> wrapper(kivo::buildDialogPopTransition(&animation, child));
        auto* pop = qobject_cast<kivo::DialogPopTransition*>(wrapper.get());
        QVERIFY(pop);
        animation.forward();
        m_clock->advance(150ms);
        // At 150 ms, halfway through, a linear opacity sits near 0.5.
        QVERIFY(pop->opacity() > 0.45 && pop->opacity() < 0.55); // linear
        QVERIFY(pop->scale() > pop->opacity());                  // ease-out-back leads
        QVERIFY(!child->isVisible());
        bool overshot = false;
        // Nine 16 ms steps cover 150 to 294 ms. The scale must pass 1.0 in at least one of them,
        // which is the overshoot of the back curve.
        for (int i = 0; i < 9; ++i) {
            m_clock->advance(16ms);
            overshot = overshot || pop->scale() > 1.0;
        }
        QVERIFY(overshot);
        // Going well past the end must settle the scale at exactly 1.0, not at an overshoot value.
        m_clock->advance(300ms);
        QCOMPARE(pop->scale(), 1.0);
        animation.reverse();
        // Reversing for half the duration brings the opacity back down toward its midpoint.
        m_clock->advance(150ms);
        QVERIFY(pop->opacity() < 0.55);
    }
};

QTEST_MAIN(TstConfirmDialog)
#include "tst_confirmdialog.moc"
