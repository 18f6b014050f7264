// Text typed through the real injector and the X11 backend, as a user of the host sees it:
// in a Qt text field on the same display, with the server's own keyboard map.
#include "KeySteps.h"
#include "platform/InputSink.h"
#include "remote/InputInjector.h"

#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

#include <X11/Xlib.h>

using kivo::InputInjector;

namespace {

// What the viewer sends for a key: its unshifted character, lower case where that is one
// character, with the code point of that as its keyCode.
QJsonObject keyMessage(const char* type, const QString& name, std::optional<qint64> code) {
    return {{QStringLiteral("type"), QLatin1String(type)},
            {QStringLiteral("key"), name},
            {QStringLiteral("keyCode"), code ? QJsonValue(double(*code)) : QJsonValue()},
            {QStringLiteral("ctrl"), false},
            {QStringLiteral("alt"), false},
            {QStringLiteral("shift"), false}};
}

} // namespace

class X11TypingTest : public QObject {
    Q_OBJECT

private:
    Display* display = nullptr;
    std::unique_ptr<QLineEdit> edit;
    std::unique_ptr<InputInjector> injector;

    void send(const QJsonObject& message) { injector->handleInputMessage(message); }
    // Each letter pressed and released as the viewer names it.
    void typeEach(const QString& letters) {
        for (const QChar c : letters) {
            const QString lower = QString(c).toLower();
            const QString name = lower.size() == 1 ? lower : QString(c);
            send(keyMessage("keyDown", name, name.front().unicode()));
            send(keyMessage("keyUp", name, name.front().unicode()));
        }
    }
    bool keymapEmpty() {
        char keys[32];
        XQueryKeymap(display, keys);
        return std::all_of(std::begin(keys), std::end(keys), [](char c) { return c == 0; });
    }

private Q_SLOTS:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs the xcb platform");
        }
        display = XOpenDisplay(nullptr);
        QVERIFY(display);
        auto& backend = kivo::platform::systemInputBackend();
        injector = std::make_unique<InputInjector>(backend, backend);
        injector->beginShare({});
        edit = std::make_unique<QLineEdit>();
        edit->setWindowFlag(Qt::FramelessWindowHint);
        edit->setGeometry(100, 100, 600, 60);
        edit->show();
        QVERIFY(QTest::qWaitForWindowExposed(edit.get()));
        // Without a window manager the keyboard follows the pointer.
        const QSize screen = edit->screen()->size();
        send({{"type", "mouseMove"},
              {"x", 400.0 / (screen.width() - 1)},
              {"y", 130.0 / (screen.height() - 1)}});
        edit->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(edit.get()));
        edit->setFocus();
    }

    void cleanupTestCase() {
        edit.reset();
        injector.reset();
        if (display) {
            XCloseDisplay(display);
        }
    }

    void turkishLettersArriveAsTyped() {
        const QString letters = QStringLiteral("çğıİöşüa1");
        typeEach(letters);
        QTRY_COMPARE(edit->text(), letters);

        send(keyMessage("keyDown", QStringLiteral("Shift Left"), 8589934850));
        typeEach(letters);
        send(keyMessage("keyUp", QStringLiteral("Shift Left"), 8589934850));
        QTRY_COMPARE(edit->text(), letters + QStringLiteral("ÇĞIİÖŞÜA!"));
        QVERIFY(!injector->hasPressedInput());
        QTRY_VERIFY(keymapEmpty());
    }

    // Releases that do not name their press as it was named: the field gets what was
    // typed and the server's keymap holds nothing afterwards.
    void releasesUnderOtherNames_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("typed");
        QTest::newRow("the digit's repeat under Shift")
            << QStringList{"down 1 49", "down Shift Left", "down ! 49", "up ! 49", "up Shift Left"}
            << "1!";
        QTest::newRow("the dotless i let go as i")
            << QStringList{"down ı 305", "up i 105"} << QStringLiteral("ı");
        QTest::newRow("a typed letter let go as its capital")
            << QStringList{"down ş 351", "up Ş 350"} << QStringLiteral("ş");
    }
    void releasesUnderOtherNames() {
        QFETCH(QStringList, steps);
        QFETCH(QString, typed);
        edit->clear();
        for (const QString& step : steps) {
            send(kivo::test::keyStepMessage(step));
        }
        QTRY_COMPARE(edit->text(), typed);
        QVERIFY(!injector->hasPressedInput());
        QTRY_VERIFY(keymapEmpty());
    }
};

QTEST_MAIN(X11TypingTest)
#include "tst_x11typing.moc"
