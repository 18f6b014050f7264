/*
 * Tests the shared button and card widgets. Most of them take their height from the content size
 * of their window, so each test gets a fresh 800x600 shown window with a vertical layout. The
 * tests check sizing, enabled state and fill colours, press and cancelled-tap handling, and
 * rounded painting by sampling grabbed pixels. gallery() only renders one of each control for a
 * screenshot.
 */
#include "ui/Controls.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

void saveShot(QWidget& widget, const QString& name) {
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

} // namespace

class TstControls : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;
    QVBoxLayout* m_layout = nullptr;

private Q_SLOTS:
    void init() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_layout = new QVBoxLayout(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    void screenSizeIsTheWindowContent() {
        auto* inner = new QWidget;
        inner->setFixedSize(100, 50);
        m_layout->addWidget(inner);
        // The answer is the window's 800x600 content, not the 100x50 of the widget passed in.
        QCOMPARE(kivo::screenWidthOf(inner), 800.0);
        QCOMPARE(kivo::screenHeightOf(inner), 600.0);
    }

    void gradientButtonFollowsWindowHeight() {
        int presses = 0;
        auto* button = new kivo::GradientButton(220, QStringLiteral("Baglan"), false, std::nullopt,
                                                [&] { ++presses; });
        m_layout->addWidget(button);
        // Height is 5 % of the window height: 0.05 × 600 = 30, and after the resize 0.05 × 900 =
        // 45. The width stays at the 220 given.
        QCOMPARE(button->height(), 30); // 5 % of 600
        QCOMPARE(button->width(), 220);
        m_window->resize(800, 900);
        // The resize reaches the button through events, hence the retrying compare.
        QTRY_COMPARE(button->height(), 45);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCOMPARE(presses, 1);
        QCOMPARE(button->fillColors(),
                 kivo::ColorPair(QColor(0xF9, 0x44, 0x3A), QColor(0xFA, 0x5F, 0x31)));
    }

    void gradientButtonWithoutActionIsGrey() {
        // Without an action the button is disabled and filled grey, not with the accent pair.
        auto* button = new kivo::GradientButton(220, QStringLiteral("Baglan"));
        m_layout->addWidget(button);
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->fillColors(),
                 kivo::ColorPair(QColor(0x61, 0x61, 0x61), QColor(0x75, 0x75, 0x75)));
    }

    void unboundedWidthFillsParent() {
        auto* row = new QWidget;
        row->setFixedWidth(500);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        // With kUnbounded the width comes from the parent row, here 500. Passing true asks for the
        // add icon.
        auto* button =
            new kivo::GradientButton(kivo::WindowSizedButton::kUnbounded,
                                     QStringLiteral("Yeni baglanti"), true, std::nullopt, [] {});
        rowLayout->addWidget(button);
        m_layout->addWidget(row);
        QTRY_COMPARE(button->width(), 500);
        QVERIFY(button->showsAddIcon());
    }

    void outlineButtonHeight() {
        int presses = 0;
        auto* button =
            new kivo::OutlineActionButton(180, QStringLiteral("Vazgec"), [&] { ++presses; });
        m_layout->addWidget(button);
        // The outline button follows the same 5 % rule: 30 px in a 600 px window.
        QCOMPARE(button->height(), 30);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCOMPARE(presses, 1);
    }

    void dialogButtonPressAndCancelledTap() {
        int taps = 0;
        auto* button = new kivo::DialogHoverButton(QStringLiteral("Evet"), [&] { ++taps; });
        m_layout->addWidget(button);
        // The dialog button keeps a fixed height of 48 px, whatever the window size.
        QCOMPARE(button->height(), 48);
        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        QVERIFY(button->pressed());
        // A press shrinks the target scale to 0.96.
        QCOMPARE(button->targetScale(), 0.96);
        // Drag off the button, then let go: the tap is cancelled.
        QMouseEvent move(QEvent::MouseMove, QPointF(button->width() + 30, 10),
                         button->mapToGlobal(QPointF(button->width() + 30, 10)), Qt::NoButton,
                         Qt::LeftButton, {});
        // A move with the left button held, 30 px past the right edge, clears the press before any
        // release.
        QApplication::sendEvent(button, &move);
        QVERIFY(!button->pressed());
        QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() + 30, 10));
        // Releasing away from the button gives no tap and brings the target scale back to 1.0.
        QCOMPARE(taps, 0);
        QCOMPARE(button->targetScale(), 1.0);

        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCOMPARE(taps, 1);
        QVERIFY(!button->pressed());
    }

    // The filled button's corners stay rounded at any height: at its natural height of about
    // 32 px a fixed 18 px radius is more than half of it, and the style then paints it square.
    void filledButtonIsAPill_data() {
        // A height of 0 keeps the button's natural size; a positive height is applied with
        // setFixedHeight.
        QTest::addColumn<int>("height");
        QTest::newRow("natural height") << 0;
        QTest::newRow("tall") << 60;
    }
    void filledButtonIsAPill() {
        QFETCH(int, height);
        // A known page colour lets the corner pixels be compared against it exactly.
        const QColor page(0x0A, 0x0A, 0x0A);
        QPalette palette = m_window->palette();
        palette.setColor(QPalette::Window, page);
        m_window->setPalette(palette);
        m_window->setAutoFillBackground(true);
        auto* button = new kivo::FilledButton(QStringLiteral("Gönder"));
        if (height > 0) {
            button->setFixedHeight(height);
        }
        m_layout->addWidget(button, 0, Qt::AlignCenter);
        // The short wait lets the layout place the button and paint it before the grab.
        QTest::qWait(50);
        if (height == 0) {
            QVERIFY2(button->height() < 36, "the natural height is the case of the fault");
        }
        // Grabbing the window over the button's rectangle includes the page behind any rounded
        // corner.
        const QImage shot = m_window->grab(button->geometry()).toImage();
        // If the corners are round, the pixels just inside the top-left and bottom-right corners
        // show the page colour.
        QCOMPARE(shot.pixelColor(1, 1), page);
        QCOMPARE(shot.pixelColor(shot.width() - 2, shot.height() - 2), page);
        // The top middle and a point on the midline near the left end must both be filled. That
        // only holds if the ends are full half circles.
        QCOMPARE(shot.pixelColor(shot.width() / 2, 2), QColor(0xF9, 0x44, 0x3A));
        QCOMPARE(shot.pixelColor(height > 0 ? 20 : shot.height() / 2, shot.height() / 2),
                 QColor(0xF9, 0x44, 0x3A));
    }

    // This test asserts nothing; it lays out one of each control on a dark page and saves a
    // screenshot.
    void gallery() {
        m_window->resize(720, 560);
        QPalette dark = m_window->palette();
        dark.setColor(QPalette::Window, QColor(0x0A, 0x0A, 0x0A));
        dark.setColor(QPalette::WindowText, Qt::white);
        m_window->setPalette(dark);
        m_window->setAutoFillBackground(true);
        const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
        m_layout->addWidget(
            new kivo::GradientButton(260, QStringLiteral("Baglan"), false, icon, [] {}));
        m_layout->addWidget(new kivo::GradientButton(260, QStringLiteral("Yeni baglanti"), true,
                                                     std::nullopt, [] {}));
        // This button has no action, so it shows the disabled grey state.
        m_layout->addWidget(new kivo::GradientButton(260, QStringLiteral("Devre disi")));
        m_layout->addWidget(
            new kivo::OutlineActionButton(260, QStringLiteral("Yeniden dene"), [] {}));
        auto* row = new QHBoxLayout;
        row->addWidget(new kivo::DialogHoverButton(
            QStringLiteral("Vazgec"), [] {}, true));
        row->addWidget(new kivo::DialogHoverButton(QStringLiteral("Onayla"), [] {}));
        m_layout->addLayout(row);
        m_layout->addWidget(new kivo::FilledButton(QStringLiteral("Gönder")), 0, Qt::AlignRight);
        auto* body = new QLabel(QStringLiteral("Bildirimler acik"));
        m_layout->addWidget(new kivo::SectionCard(
            QStringLiteral("Genel Ayarlar"),
            QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView), body));
        QTest::qWait(50);
        saveShot(*m_window, QStringLiteral("controls"));
    }
};

QTEST_MAIN(TstControls)
#include "tst_controls.moc"
