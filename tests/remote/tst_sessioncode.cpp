/*
 * Checks the session-code helpers: formatSessionCode regroups a code only when it holds exactly
 * seven ASCII digits, stripNonDigits keeps ASCII digits alone, and SessionCodeFormatter::format
 * regroups text as it is typed. Each data function feeds rows to the test slot of the same name,
 * which compares the result with the expected text.
 */
#include "remote/SessionCode.h"

#include <QTest>

using namespace kivo;

class TestSessionCode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs an input with its expected display. Dashes or an existing grouping around
    // seven digits give the same "1 234 567" form. Any other digit count, or a letter among the
    // digits, leaves the text as it came.
    void formatsOnlySevenDigits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("seven digits") << "1234567"
                                      << "1 234 567";
        QTest::newRow("dashed") << "1-234-567"
                                << "1 234 567";
        QTest::newRow("already grouped") << "1 234 567"
                                         << "1 234 567";
        QTest::newRow("eight digits unchanged") << "12345678"
                                                << "12345678";
        QTest::newRow("four digits and a space unchanged") << "1234 "
                                                           << "1234 ";
        QTest::newRow("six digits and a letter unchanged") << "12a4567"
                                                           << "12a4567";
        // Arabic-Indic digits are not code digits: six ASCII digits remain.
        QTest::newRow("other script digit")
            << QString::fromUtf8("123456\u0667") << QString::fromUtf8("123456\u0667");
        QTest::newRow("empty") << ""
                               << "";
    }
    void formatsOnlySevenDigits() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(formatSessionCode(text), shown);
    }

    void stripKeepsAsciiDigitsOnly() {
        // Of "1 2-3a", the Arabic-Indic four in both spellings and the final 4, only 1, 2, 3 and 4
        // survive, so non-ASCII digits are dropped like any other character.
        QCOMPARE(stripNonDigits(QString::fromUtf8("1 2-3a\u0664٤4")), QStringLiteral("1234"));
    }

    void formatterGroupsWhileTyping_data() {
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QString>("shown");
        const QStringList prefixes{"1", "1 2", "1 23", "1 234", "1 234 5", "1 234 56", "1 234 567"};
        QString digits;
        // Builds "1", "12", ... "1234567" and pairs each with its grouped prefix: one digit, then
        // groups of three, so three digits "123" become "1 23".
        for (int i = 0; i < prefixes.size(); ++i) {
            digits += QChar(u'1' + i);
            QTest::addRow("%d digits", i + 1) << digits << prefixes.at(i);
        }
        QTest::newRow("paste with letters and an eighth digit") << "12a3-45678"
                                                                << "1 234 567";
        // Typing 9 inside "1 234 567" gives the digits 12394567. The eighth digit is dropped,
        // leaving 1239456, shown as "1 239 456".
        QTest::newRow("edit inside the grouped text") << "1 2394 567"
                                                      << "1 239 456";
        QTest::newRow("only non-digits") << "ab- "
                                         << "";
    }
    void formatterGroupsWhileTyping() {
        QFETCH(QString, edited);
        QFETCH(QString, shown);
        const auto value = SessionCodeFormatter::format(edited);
        QCOMPARE(value.text, shown);
        // In every row the cursor lands after the last character, so it equals the length of the
        // shown text.
        QCOMPARE(value.cursor, int(shown.size()));
    }
};

QTEST_GUILESS_MAIN(TestSessionCode)
#include "tst_sessioncode.moc"
