/*
 * Checks the Windows argument quoting and joining helpers with Qt's data-driven tests. Each row
 * pairs an argument with the exact text the quoting helper must return, compared after converting
 * the wide string back to a QString. The rows cover arguments left bare, arguments wrapped in
 * quotes because of a space, a tab or being empty, and backslashes that are doubled only when a
 * quote follows them, whether an inner quote or the closing one.
 */
#include "platform/WindowsCommandLine.h"

#include <QTest>

using kivo::platform::quoteWindowsArgument;
using kivo::platform::windowsCommandLine;

class TestWindowsCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What CommandLineToArgvW reads back must be the argument itself.
    void quoting_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "-NoProfile"
                               << "-NoProfile";
        QTest::newRow("empty") << ""
                               << "\"\"";
        QTest::newRow("space") << "C:\\Users\\Ali Veli\\a.ps1"
                               << "\"C:\\Users\\Ali Veli\\a.ps1\"";
        // Backslashes not followed by a quote stay single, and with no space the argument gets no
        // quotes either.
        QTest::newRow("backslashes without quote stay") << "C:\\a\\b"
                                                        << "C:\\a\\b";
        QTest::newRow("quote") << "a\"b"
                               << "\"a\\\"b\"";
        // The one backslash before the quote doubles to two, and the quote gets its own escaping
        // backslash, so three backslashes precede it.
        QTest::newRow("backslash before quote") << "a\\\"b"
                                                << "\"a\\\\\\\"b\"";
        // The closing backslash is doubled so that the added closing quote is not read as escaped.
        QTest::newRow("trailing backslash in quotes") << "C:\\My Dir\\"
                                                      << "\"C:\\My Dir\\\\\"";
        QTest::newRow("tab") << "a\tb"
                             << "\"a\tb\"";
        QTest::newRow("Turkish and apostrophe") << "C:\\Users\\Şükrü O'Neil"
                                                << "\"C:\\Users\\Şükrü O'Neil\"";
    }
    void quoting() {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(QString::fromStdWString(quoteWindowsArgument(argument.toStdWString())), quoted);
    }

    void joinsWithSingleSpaces() {
        QCOMPARE(QString::fromStdWString(windowsCommandLine(
                     {L"-File", L"C:\\Temp\\kivo x\\KivoRunMsiInstall.ps1", L""})),
                 QStringLiteral("-File \"C:\\Temp\\kivo x\\KivoRunMsiInstall.ps1\" \"\""));
        // An empty argument list joins to an empty string, not to a pair of quotes.
        QCOMPARE(QString::fromStdWString(windowsCommandLine({})), QString());
    }
};

QTEST_GUILESS_MAIN(TestWindowsCommandLine)
#include "tst_windowscommandline.moc"
