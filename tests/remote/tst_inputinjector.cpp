/*
 * Drives InputInjector against a RecordingInputSink and checks the exact InputRecords it emits.
 * Input reaches it either through direct inject calls or through viewer JSON messages passed to
 * handleInputMessage. init() runs before every test function and replaces both the sink and the
 * injector, so held keys, cursor state, share area and metric reads never carry over between
 * tests. Data-driven tests fill a QTest table in the _data slot and read it row by row with QFETCH
 * in the matching slot. Expected records are built with the local mouse, key and unicode helpers,
 * and the QTest::toString specialisation makes a failed comparison print every field.
 */
#include "KeySteps.h"
#include "RecordingInputSink.h"
#include "remote/InputInjector.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <limits>
#include <set>

using kivo::InputInjector;
using kivo::ShareTarget;
using kivo::platform::InputRecord;
using kivo::platform::ScreenRect;

// Lets std::optional<qint64> sit in a QTest data column; virtualKeys_data stores an empty optional
// for rows that carry no keyCode.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Short form for an expected mouse record: data carries the wheel amount or the extra-button
// number, and flags carries the event bits each row spells out.
InputRecord mouse(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags) {
    return InputRecord::mouse(dx, dy, data, flags);
}

// A virtual key with the character the viewer named for it, if any.
InputRecord key(std::uint16_t vk, std::uint32_t flags, char16_t character = 0) {
    // Expected keyboard records carry a scan value of vk + 0x100, so rows only state the virtual
    // key; e.g. key(65, 2, u'a') expects scan 0x141, flag 2 (read as a release in
    // pressReleaseSequences) and the named character a.
    return InputRecord::keyboard(vk, static_cast<std::uint16_t>(vk + 0x100), flags, character);
}

// A typed character has virtual key 0, the character in the scan field and flag 0x0004, which
// pressReleaseSequences reads as the mark of a typed record; passing 2 in flags makes it a
// release.
InputRecord unicode(char16_t c, std::uint32_t flags) {
    return InputRecord::keyboard(0, c, 0x0004 | flags);
}

// A key message as a viewer sends it, with a null keyCode and every modifier false; tests that
// need a keyCode or a modifier insert it afterwards.
QJsonObject keyMessage(const char* type, const QString& name) {
    return {{QStringLiteral("type"), QLatin1String(type)},
            {QStringLiteral("key"), name},
            {QStringLiteral("keyCode"), QJsonValue::Null},
            {QStringLiteral("ctrl"), false},
            {QStringLiteral("alt"), false},
            {QStringLiteral("shift"), false}};
}

} // namespace

namespace QTest {
// QCOMPARE calls this to print both sides of a failed InputRecord comparison; QTest takes the
// qstrdup copy and frees it. Flags print in hex to match how expected rows write them.
template <> char* toString(const InputRecord& r) {
    return qstrdup(
        QStringLiteral("{type %1 dx %2 dy %3 data %4 vk %5 scan %6 flags 0x%7 character %8}")
            .arg(int(r.type))
            .arg(r.dx)
            .arg(r.dy)
            .arg(qint32(r.mouseData))
            .arg(r.wVk)
            .arg(r.wScan)
            .arg(r.flags, 0, 16)
            .arg(r.character)
            .toUtf8()
            .constData());
}
} // namespace QTest

class InputInjectorTest : public QObject {
    Q_OBJECT

private:
    // Serves as both constructor arguments of the injector, so one object records the injected
    // input and answers the metric, monitor, window and cursor queries that tests set up on it.
    kivo::test::RecordingInputSink sink;
    std::unique_ptr<InputInjector> injector;

    // Goes through the message path, so parsing, key naming and modifier tracking all run; tests
    // that call the inject methods directly skip them.
    void send(const QJsonObject& message) { injector->handleInputMessage(message); }

private Q_SLOTS:
    // Resets the sink before building a new injector that refers to it, so each test function
    // starts with nothing held and no cached screen size.
    void init() {
        sink = {};
        injector = std::make_unique<InputInjector>(sink, sink);
    }

    // x maps onto 0..65535 with halves rounded away from zero: 0.5 * 65535 = 32767.5 becomes
    // 32768. Values outside 0..1 clamp, NaN lands on 0 and infinity on 65535.
    void absoluteMove_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<std::int32_t>("expected");
        QTest::newRow("right edge") << 1.0 << 65535;
        QTest::newRow("beyond right") << 1.2 << 65535;
        QTest::newRow("beyond left") << -0.1 << 0;
        QTest::newRow("half rounds away") << 0.5 << 32768;
        QTest::newRow("not a number") << std::nan("") << 0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 65535;
    }
    void absoluteMove() {
        QFETCH(double, x);
        QFETCH(std::int32_t, expected);
        // Every row shares y = 0.25, which gives 0.25 * 65535 = 16383.75, rounded to 16384.
        injector->injectAbsoluteMove(x, 0.25);
        QCOMPARE(sink.records, QList<InputRecord>{mouse(expected, 16384, 0, 0xC001)});
    }

    // The first mouseMove reads the screen metrics and logs the screen and share area; the second
    // must not read again, so metricReads stays where the first left it. ignoreMessage also fails
    // the test if either line is not logged.
    void screenSizeIsReadOnceAndLogged() {
        QTest::ignoreMessage(QtInfoMsg, "[InputInjector] Screen: 1920x1080");
        QTest::ignoreMessage(QtInfoMsg, "[InputInjector] Share area: 1920x1080 at 0,0");
        send({{"type", "mouseMove"}, {"x", 0.1}, {"y", 0.1}});
        const int reads = sink.metricReads;
        send({{"type", "mouseMove"}, {"x", 0.2}, {"y", 0.2}});
        QCOMPARE(sink.metricReads, reads);
    }

    // Each button has its own down and up flags. Back and forward share flags and differ only in
    // data 1 or 2. An unknown button number such as 7 falls back to left.
    void buttons_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<std::uint32_t>("down");
        QTest::addColumn<std::uint32_t>("up");
        QTest::addColumn<std::uint32_t>("data");
        QTest::newRow("left") << 0 << 0xC003u << 0xC005u << 0u;
        QTest::newRow("middle") << 1 << 0xC021u << 0xC041u << 0u;
        QTest::newRow("right") << 2 << 0xC009u << 0xC011u << 0u;
        QTest::newRow("back") << 3 << 0xC081u << 0xC101u << 1u;
        QTest::newRow("forward") << 4 << 0xC081u << 0xC101u << 2u;
        QTest::newRow("unknown is left") << 7 << 0xC003u << 0xC005u << 0u;
    }
    void buttons() {
        QFETCH(int, button);
        QFETCH(std::uint32_t, down);
        QFETCH(std::uint32_t, up);
        QFETCH(std::uint32_t, data);
        // Down at (0, 1) and up at (1, 0) show that each button event carries its own absolute
        // position, mouse(0, 65535) then mouse(65535, 0); after the matching up the injector holds
        // nothing.
        send({{"type", "mouseDown"}, {"x", 0.0}, {"y", 1.0}, {"button", button}});
        send({{"type", "mouseUp"}, {"x", 1.0}, {"y", 0.0}, {"button", button}});
        QCOMPARE(sink.records,
                 (QList<InputRecord>{mouse(0, 65535, data, down), mouse(65535, 0, data, up)}));
        QVERIFY(!injector->hasPressedInput());
    }

    // Scroll amounts are in notches of 120. Vertical is inverted (dy 1 gives -120) and horizontal
    // is not (dx -0.5 gives -60). With both set, vertical is sent first. Each axis is cut to 8
    // notches, plus or minus 960, and zero or NaN sends no record.
    void scroll_data() {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::addColumn<QList<InputRecord>>("expected");
        QTest::newRow("one notch down")
            << 0.0 << 1.0 << QList{mouse(0, 0, std::uint32_t(-120), 0x0800)};
        QTest::newRow("half left") << -0.5 << 0.0 << QList{mouse(0, 0, std::uint32_t(-60), 0x1000)};
        QTest::newRow("both, vertical first")
            << 0.25 << -2.0 << QList{mouse(0, 0, 240, 0x0800), mouse(0, 0, 30, 0x1000)};
        QTest::newRow("nothing") << 0.0 << 0.0 << QList<InputRecord>{};
        QTest::newRow("huge is cut to 8 notches")
            << -1e300 << 1e300
            << QList{mouse(0, 0, std::uint32_t(-960), 0x0800),
                     mouse(0, 0, std::uint32_t(-960), 0x1000)};
        QTest::newRow("not a number is nothing")
            << std::nan("") << std::nan("") << QList<InputRecord>{};
    }
    void scroll() {
        QFETCH(double, dx);
        QFETCH(double, dy);
        QFETCH(QList<InputRecord>, expected);
        injector->injectScroll(dx, dy);
        QCOMPARE(sink.records, expected);
    }

    // Relative moves are fractions of the 1920x1080 screen: 0.1 * 1920 = 192 and -0.05 * 1080 =
    // -54. When both axes round to 0 (0.384 and -0.432 here), nothing is sent. Huge or infinite
    // inputs stop at 2.5 screens, 4800 and -2700.
    void relativeMove_data() {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::addColumn<QList<InputRecord>>("expected");
        QTest::newRow("tenth of the screen") << 0.1 << -0.05 << QList{mouse(192, -54, 0, 0x0001)};
        QTest::newRow("rounds to nothing") << 0.0002 << -0.0004 << QList<InputRecord>{};
        QTest::newRow("huge is cut") << 1e300 << -std::numeric_limits<double>::infinity()
                                     << QList{mouse(4800, -2700, 0, 0x0001)};
    }
    void relativeMove() {
        QFETCH(double, dx);
        QFETCH(double, dy);
        QFETCH(QList<InputRecord>, expected);
        send({{"type", "mouseMoveRelative"}, {"dx", dx}, {"dy", dy}});
        QCOMPARE(sink.records, expected);
    }

    // Positions are fractions of the shared picture, not of the whole desktop.
    void sharedMonitorAndWindow() {
        // The virtual desktop spans x -1000..1000, with HDMI-1 left of the primary monitor. A
        // position is placed within the shared monitor and then normalised over the desktop. x =
        // 1.0 lands on pixel -1, 999 of 2000 steps from the left edge, so 999 / 2000 * 65535
        // rounds to 32735. y = 1.0 lands on 800 of 1000, giving 52428.
        sink.virtualDesktop = {-1000, 0, 2001, 1001};
        sink.primary = {0, 0, 1001, 1001};
        sink.monitorList = {{"DP-1", {0, 0, 1001, 1001}, true},
                            {"HDMI-1", {-1000, 0, 1000, 801}, false}};
        injector->beginShare({ShareTarget::Kind::Monitor, QStringLiteral("HDMI-1"), -1, 0});
        injector->injectAbsoluteMove(0.0, 1.0);
        injector->injectAbsoluteMove(1.0, 0.0);
        // Relative moves scale by the shared area, not the screen: 0.5 * 1000 = 500 and 0.5 * 801
        // = 400.5, rounded to 401.
        injector->injectRelativeMove(0.5, 0.5);
        QCOMPARE(sink.takeRecords(),
                 (QList<InputRecord>{mouse(0, 52428, 0, 0xC001), mouse(32735, 0, 0, 0xC001),
                                     mouse(500, 401, 0, 0x0001)}));

        // For a window share, 0.5 maps to pixel (300, 300). Then (300 + 1000) / 2000 * 65535 =
        // 42597.75 gives 42598, and 300 / 1000 * 65535 = 19660.5 gives 19661.
        sink.windows[42] = {100, 200, 401, 201};
        injector->beginShare({ShareTarget::Kind::Window, {}, -1, 42});
        injector->injectAbsoluteMove(0.5, 0.5);
        sink.windows[42] = {-1000, 0, 401, 201}; // the window moved
        // The window's rectangle is looked up again for this event, so (0, 0) now falls on the
        // desktop's left edge and the down is sent as mouse(0, 0).
        injector->injectMouseDown(0, 0.0, 0.0);
        QCOMPARE(sink.takeRecords(),
                 (QList<InputRecord>{mouse(42598, 19661, 0, 0xC001), mouse(0, 0, 0, 0xC003)}));

        // A new share reads the metrics anew: a monitor added since is seen.
        sink.monitorList.push_back({"DP-2", {1001, 0, 1000, 1001}, false});
        sink.virtualDesktop = {-1000, 0, 3001, 1001};
        // DP-2's left edge, pixel 1001, is 2001 of the 3000 steps of the wider desktop: 2001 /
        // 3000 * 65535 = 43712.2, rounded to 43712.
        injector->beginShare({ShareTarget::Kind::Monitor, QStringLiteral("DP-2"), -1, 0});
        injector->injectAbsoluteMove(0.0, 0.0);
        QCOMPARE(sink.takeRecords(), QList<InputRecord>{mouse(43712, 0, 0, 0xC001)});
    }

    // A source id is prefix:value. After screen: the value is kept as the monitor name and, when
    // numeric, also as the index (-1 otherwise). After window: it is read as hex with 0x or as
    // decimal. An unreadable window id or any other prefix gives a Desktop target.
    void shareTargetFromSourceId_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("monitor");
        QTest::addColumn<int>("index");
        QTest::addColumn<quint64>("window");
        using K = ShareTarget::Kind;
        QTest::newRow("named monitor")
            << QString("screen:HDMI-1") << int(K::Monitor) << "HDMI-1" << -1 << quint64(0);
        QTest::newRow("monitor index")
            << QString("screen:1") << int(K::Monitor) << "1" << 1 << quint64(0);
        QTest::newRow("window, hex")
            << QString("window:0x2a00007") << int(K::Window) << "" << -1 << quint64(0x2a00007);
        QTest::newRow("window, decimal")
            << QString("window:42") << int(K::Window) << "" << -1 << quint64(42);
        QTest::newRow("broken window id")
            << QString("window:zz") << int(K::Desktop) << "" << -1 << quint64(0);
        QTest::newRow("other") << QString("camera:1") << int(K::Desktop) << "" << -1 << quint64(0);
    }
    void shareTargetFromSourceId() {
        QFETCH(QString, id);
        QFETCH(int, kind);
        QFETCH(QString, monitor);
        QFETCH(int, index);
        QFETCH(quint64, window);
        const ShareTarget target = ShareTarget::fromSourceId(id);
        QCOMPARE(int(target.kind), kind);
        QCOMPARE(target.monitorName, monitor);
        QCOMPARE(target.monitorIndex, index);
        QCOMPARE(target.windowId, window);
    }

    // Single characters map by their upper-case form when that is one character: ı upper-cases to
    // I (73), while ş has no mapping and ß upper-cases to two letters, so both give 0. Several
    // spellings such as Enter, Return and NUMPAD ENTER give one key, F keys end at F12, and the
    // keyCode is used only when the name yields nothing.
    void virtualKeys_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<qint64>>("keyCode");
        QTest::addColumn<int>("vk");
        const std::optional<qint64> none;
        QTest::newRow("a") << QString("a") << none << 65;
        QTest::newRow("A") << QString("A") << none << 65;
        QTest::newRow("7") << QString("7") << none << 55;
        QTest::newRow("dotless i") << QStringLiteral("ı") << none << 73;
        QTest::newRow("s cedilla") << QStringLiteral("ş") << none << 0;
        QTest::newRow("sharp s upper-cases to two") << QStringLiteral("ß") << none << 0;
        QTest::newRow("space") << QString(" ") << none << 32;
        QTest::newRow("grave") << QString("`") << none << 192;
        QTest::newRow("backslash") << QString("\\") << none << 220;
        QTest::newRow("Enter") << QString("Enter") << none << 13;
        QTest::newRow("Return") << QString("Return") << none << 13;
        QTest::newRow("NUMPAD ENTER") << QString("NUMPAD ENTER") << none << 13;
        QTest::newRow("Meta Right") << QString("Meta Right") << none << 91;
        QTest::newRow("Arrow Left") << QString("Arrow Left") << none << 37;
        QTest::newRow("Page Down") << QString("Page Down") << none << 34;
        QTest::newRow("F12") << QString("F12") << none << 123;
        QTest::newRow("F13") << QString("F13") << none << 0;
        QTest::newRow("Numpad 7") << QString("Numpad 7") << none << 103;
        QTest::newRow("keyCode fallback")
            << QString("") << std::optional<qint64>(0x100070028LL) << 13;
        QTest::newRow("keyCode for unmapped char")
            << QStringLiteral("ş") << std::optional<qint64>(0x10007002BLL) << 9;
        QTest::newRow("name wins over keyCode")
            << QString("Tab") << std::optional<qint64>(0x100070029LL) << 9;
    }
    void virtualKeys() {
        QFETCH(QString, name);
        QFETCH(std::optional<qint64>, keyCode);
        QFETCH(int, vk);
        // virtualKeyFor is static, so no injector state takes part in naming keys.
        QCOMPARE(InputInjector::virtualKeyFor(name, keyCode), vk);
    }

    // Shift Left and Shift count as one held Shift: the second down sends nothing, and only the
    // first of the two releases is sent. Releasing a Control that was never pressed sends nothing,
    // and the letter's records carry the named character.
    void keysAndModifiers() {
        send(keyMessage("keyDown", "Shift Left"));
        send(keyMessage("keyDown", "Shift"));
        send(keyMessage("keyUp", "Control"));
        send(keyMessage("keyDown", "a"));
        send(keyMessage("keyUp", "a"));
        send(keyMessage("keyUp", "Shift Right"));
        send(keyMessage("keyUp", "Shift"));
        QCOMPARE(sink.records,
                 (QList<InputRecord>{key(16, 0), key(65, 0, u'a'), key(65, 2, u'a'), key(16, 2)}));
    }

    // A character with no virtual key goes out as a typed press and release.
    void unmappedCharacterIsTyped() {
        send(keyMessage("keyDown", QStringLiteral("ş")));
        send(keyMessage("keyUp", QStringLiteral("ş")));
        // With the injector's Shift held the upper-case form is typed, and released even
        // when Shift goes up first.
        send(keyMessage("keyDown", "Shift"));
        send(keyMessage("keyDown", QStringLiteral("ğ")));
        send(keyMessage("keyUp", "Shift"));
        // Releases Ğ, the form that was pressed, not the lower-case name this message carries.
        send(keyMessage("keyUp", QStringLiteral("ğ")));
        send(keyMessage("keyUp", QStringLiteral("ö"))); // never pressed: nothing
        QCOMPARE(sink.records,
                 (QList<InputRecord>{unicode(u'ş', 0), unicode(u'ş', 2), key(16, 0),
                                     unicode(u'Ğ', 0), key(16, 2), unicode(u'Ğ', 2)}));
    }

    // Shift pressed while a typed character is held: the repeat types the capital, and the
    // releases still leave nothing down.
    void shiftDuringRepeatLeavesNothingHeld_data() {
        // The same sequence runs with a numeric keyCode and with null, so the outcome cannot
        // depend on the keyCode alone.
        QTest::addColumn<QJsonValue>("keyCode");
        QTest::newRow("with keyCode") << QJsonValue(228);
        QTest::newRow("without keyCode") << QJsonValue(QJsonValue::Null);
    }
    void shiftDuringRepeatLeavesNothingHeld() {
        QFETCH(QJsonValue, keyCode);
        auto umlaut = [&](const char* type, bool shift) {
            QJsonObject message = keyMessage(type, QStringLiteral("ä"));
            message.insert(QStringLiteral("keyCode"), keyCode);
            message.insert(QStringLiteral("shift"), shift);
            return message;
        };
        send(umlaut("keyDown", false));
        send(keyMessage("keyDown", "Shift"));
        // On a repeat under Shift the injector lets go of the held ä before pressing Ä, so one
        // typed character at most is down and the single keyUp releases Ä.
        send(umlaut("keyDown", true));
        send(umlaut("keyUp", true));
        send(keyMessage("keyUp", "Shift"));
        QCOMPARE(sink.records,
                 (QList<InputRecord>{unicode(u'ä', 0), key(16, 0), unicode(u'ä', 2),
                                     unicode(u'Ä', 0), unicode(u'Ä', 2), key(16, 2)}));
        QVERIFY(!injector->hasPressedInput());
    }

    // The down names 1 and the up names !, both with keyCode 49; the up releases the earlier press
    // as it was sent, with character 1, so nothing stays held.
    void releaseUnderAnotherNameLetsGoOfThePress() {
        QJsonObject down = keyMessage("keyDown", QStringLiteral("1"));
        down.insert(QStringLiteral("keyCode"), 49);
        QJsonObject up = keyMessage("keyUp", QStringLiteral("!"));
        up.insert(QStringLiteral("keyCode"), 49);
        send(down);
        send(up);
        QCOMPARE(sink.records, (QList<InputRecord>{key(49, 0, u'1'), key(49, 2, u'1')}));
        QVERIFY(!injector->hasPressedInput());
    }

    // The letter the viewer named goes with its virtual key: "ı" and "i" share the I key,
    // and a backend that types by character must tell them apart.
    void namedCharacterGoesWithTheVirtualKey() {
        // ı and i both map to virtual key 73, so the record's named character is what tells them
        // apart; a key whose name is not one character, like Enter, carries none.
        send(keyMessage("keyDown", QStringLiteral("ı")));
        send(keyMessage("keyUp", QStringLiteral("ı")));
        send(keyMessage("keyDown", "Enter"));
        send(keyMessage("keyUp", "Enter"));
        QCOMPARE(sink.records,
                 (QList<InputRecord>{key(73, 0, u'ı'), key(73, 2, u'ı'), key(13, 0), key(13, 2)}));
    }

    // Press and release sequences as viewers send them; whatever the names, nothing may be
    // left down on the host. The host's keymap is played from the records: a key is what
    // the backend presses for a record (its typed character, else its named character, else
    // its virtual key).
    void pressReleaseSequences_data() {
        // Each step is a string such as "down ! 49" that keyStepMessage turns into a key message;
        // the rows mix names, capitals and keyCodes so that a press and its release can disagree
        // on everything but the key.
        QTest::addColumn<QStringList>("sequence");
        QTest::newRow("digit repeated under Shift as its other character")
            << QStringList{"down 1 49", "down Shift", "down ! 49", "up ! 49", "up Shift"};
        QTest::newRow("letter released under another layout's letter")
            << QStringList{"down ı 305", "up i 105"};
        QTest::newRow("typed letter released without its keyCode")
            << QStringList{"down ş 351", "up ş"};
        QTest::newRow("typed letter released as its capital")
            << QStringList{"down ğ 287", "up Ğ 286"};
        QTest::newRow("Shift lets go between a typed press and its release")
            << QStringList{"down Shift", "down ğ 287", "up Shift", "up ğ 287"};
        QTest::newRow("repeats of one key")
            << QStringList{"down a 97", "down a 97", "down a 97", "up a 97"};
        QTest::newRow("letter under Control")
            << QStringList{"down Control Left", "down c 99", "up c 99", "up Control Left"};
        QTest::newRow("release of a key never pressed") << QStringList{"up a 97", "up ş"};
    }
    void pressReleaseSequences() {
        QFETCH(QStringList, sequence);
        for (const QString& step : sequence) {
            send(kivo::test::keyStepMessage(step));
        }
        // The keys the replayed host currently holds.
        std::set<std::pair<bool, std::uint16_t>> down;
        for (const InputRecord& r : sink.records) {
            QCOMPARE(int(r.type), int(InputRecord::Type::Keyboard));
            const bool unicode = r.flags & 0x0004;
            // A key is identified by a pair. The first element is true only for records with
            // neither a typed nor a named character. The second is the typed character from the
            // scan field, else the named character, else the virtual key. Presses insert it,
            // releases with flag 0x0002 erase it, and whatever remains is stuck down.
            const std::pair<bool, std::uint16_t> pressed{!unicode && !r.character, unicode ? r.wScan
                                                                                   : r.character
                                                                                       ? r.character
                                                                                       : r.wVk};
            if (r.flags & 0x0002) {
                down.erase(pressed);
            } else {
                down.insert(pressed);
            }
        }
        // Both the replay and the injector's own bookkeeping must end empty.
        QVERIFY2(down.empty(), qPrintable(QString::number(down.size()) + " keys left down"));
        QVERIFY(!injector->hasPressedInput());
    }

    // An unknown key logs only its keyCode, or null when absent, with no key name; the up of an
    // unknown key is dropped silently, and no record is sent.
    void unknownKeyLogsOnlyTheKeyCode() {
        QTest::ignoreMessage(QtInfoMsg, "[InputInjector] Unknown key: keyCode=4294969354");
        QTest::ignoreMessage(QtInfoMsg, "[InputInjector] Unknown key: keyCode=null");
        QJsonObject down = keyMessage("keyDown", "F13");
        // The keyCode arrives as a double wider than 32 bits, and the log prints it as a whole
        // number.
        down.insert("keyCode", 4294969354.0);
        send(down);
        send(keyMessage("keyDown", QStringLiteral("😀")));
        send(keyMessage("keyUp", "F13"));
        QVERIFY(sink.records.isEmpty());
    }

    // Each wrongly typed field is rejected before anything runs, with a warning naming the field;
    // these warnings carry the [InputHandler] prefix rather than [InputInjector].
    void malformedMessages_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("log");
        QTest::newRow("x is text") << QByteArray(R"({"type":"keyDown","key":"a","x":"1"})")
                                   << QString(R"([InputHandler] Error: "x" is not a number)");
        QTest::newRow("ctrl is text")
            << QByteArray(R"({"type":"keyDown","key":"a","ctrl":"yes"})")
            << QString(R"([InputHandler] Error: "ctrl" is not a boolean)");
        QTest::newRow("type is a number")
            << QByteArray(R"({"type":3})")
            << QString(R"([InputHandler] Error: "type" is not a text)");
        QTest::newRow("visible is a number")
            << QByteArray(R"({"type":"cursorVisibility","visible":0})")
            << QString(R"([InputHandler] Error: "visible" is not a boolean)");
        QTest::newRow("not an object")
            << QByteArray("[1,2]") << QString("[InputHandler] Error: message is not a JSON object");
    }
    void malformedMessages() {
        QFETCH(QByteArray, text);
        QFETCH(QString, log);
        // Passing a QByteArray takes the JSON-parsing overload; a rejected message must neither
        // inject input nor touch the cursor.
        QTest::ignoreMessage(QtWarningMsg, log.toUtf8().constData());
        injector->handleInputMessage(text);
        QVERIFY(sink.records.isEmpty());
        QVERIFY(sink.showCursorCalls.isEmpty());
    }

    void brokenJsonIsLogged() {
        // Text that is not JSON logs an Error warning, a message without type is dropped, and an
        // unknown type is dropped too; none of the three injects anything.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(R"(^\[InputHandler\] Error: )"));
        injector->handleInputMessage(QByteArray("{not json"));
        injector->handleInputMessage(QByteArray(R"({"key":"a"})")); // no type: ignored
        injector->handleInputMessage(QByteArray(R"({"type":"hello","x":1})"));
        QVERIFY(sink.records.isEmpty());
    }

    // A visibility change is sent only when it differs from the last known state, so the repeated
    // hide makes one call. A message without visible shows the cursor, and the sink's counter is
    // back at 0 after hide then show.
    void cursorVisibility() {
        send({{"type", "cursorVisibility"}, {"visible", false}});
        send({{"type", "cursorVisibility"}, {"visible", false}});
        QCOMPARE(sink.showCursorCalls, QList<bool>{false});
        send({{"type", "cursorVisibility"}}); // absent means visible
        QCOMPARE(sink.showCursorCalls, (QList<bool>{false, true}));
        QCOMPARE(sink.cursorCounter, 0);
    }

    // The sink models a show counter: showing from -3 takes three calls to reach 0. Hiding from
    // 100 stops after 16 calls.
    void showCursorCallsAreBounded() {
        // Another part of the process hid the cursor many times over.
        sink.cursorCounter = -3;
        injector->setCursorVisible(true);
        QCOMPARE(sink.showCursorCalls.size(), 3);
        QCOMPARE(sink.cursorCounter, 0);
        sink.showCursorCalls.clear();
        sink.cursorCounter = 100;
        injector->setCursorVisible(false);
        QCOMPARE(sink.showCursorCalls.size(), 16);
    }

    void teardownShowsCursorOnlyWhenHiddenOrUnknown() {
        // The first visible=true arrives while the state is unknown, so it makes one call; the
        // second finds the cursor already shown and makes none.
        injector->handleInputMessage(QByteArray(R"({"type":"cursorVisibility","visible":true})"));
        QCOMPARE(sink.showCursorCalls, QList<bool>{true});
        injector->handleInputMessage(QByteArray(R"({"type":"cursorVisibility","visible":true})"));
        QCOMPARE(sink.showCursorCalls, QList<bool>{true});
    }

    // Holds Control, Shift, Meta, a typed ç (sent as Ç because Shift is down) and the right and
    // back buttons. The records are then cleared so that only releaseAll's output is compared.
    void releaseAllLeavesNothingPressed() {
        send(keyMessage("keyDown", "Control Left"));
        send(keyMessage("keyDown", "Shift"));
        send(keyMessage("keyDown", "Meta Left"));
        send(keyMessage("keyDown", QStringLiteral("ç")));
        send({{"type", "mouseDown"}, {"x", 0.5}, {"y", 0.5}, {"button", 2}});
        send({{"type", "mouseDown"}, {"x", 0.5}, {"y", 0.5}, {"button", 3}});
        sink.records.clear();
        QTest::ignoreMessage(QtInfoMsg, "[InputInjector] Released 6 held keys and buttons");
        injector->releaseAll();
        // releaseAll sends one release per held item, in this order: Meta, the typed Ç, the right
        // and back buttons (back with data 1), then Shift and Control. The mouse releases carry no
        // position.
        QCOMPARE(sink.takeRecords(),
                 (QList<InputRecord>{key(91, 2), unicode(u'Ç', 2), mouse(0, 0, 0, 0x0010),
                                     mouse(0, 0, 1, 0x0100), key(16, 2), key(17, 2)}));
        QVERIFY(!injector->hasPressedInput());
        // With nothing held, a second releaseAll sends no record.
        injector->releaseAll();
        QVERIFY(sink.records.isEmpty());
        // The injector no longer believes Shift is down: the next press is sent.
        send(keyMessage("keyDown", "Shift"));
        QCOMPARE(sink.records, QList<InputRecord>{key(16, 0)});
    }
};

// Runs on a core application, since nothing here creates widgets.
QTEST_GUILESS_MAIN(InputInjectorTest)
#include "tst_inputinjector.moc"
