/*
 * Exercises the encoding and parsing of a detached viewer session, a record of id, code and
 * password carried as compact JSON inside a typed envelope. encodeDetachedWindowArgs writes the
 * envelope, parseDetachedWindowArgs reads it back, and parseDetachedSession checks the inner
 * object alone. Each _data table feeds the slot of the same name. The tables separate three
 * outcomes: a session, an empty optional for well-formed JSON of the wrong shape, and a
 * DetachedArgsDecodeError for text that is not JSON at all.
 */
#include "remote/DetachedSession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using kivo::DetachedSession;

// Lets std::optional<DetachedSession> serve as a QTest data column and pass through QFETCH.
Q_DECLARE_METATYPE(std::optional<DetachedSession>)

namespace {
// JSON written with ' for " keeps the tables readable.
QString q(const char* text) {
    // Every apostrophe becomes a double quote, so no JSON value built this way can contain an
    // apostrophe.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}
QJsonValue json(const char* text) {
    // Text that does not parse to an object gives an empty object here, so the not-an-object row
    // builds its value directly.
    return QJsonDocument::fromJson(q(text).toUtf8()).object();
}
} // namespace

class TestDetachedSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void encodesKeysInOrder() {
        const DetachedSession session{QStringLiteral("tab-1"), QStringLiteral("1234567"),
                                      QStringLiteral("p\"w")};
        // Keys come out as type then session, and inside the session as id, code, password. The
        // double quote in p"w is escaped with a backslash. The unqualified call is found by
        // argument-dependent lookup on kivo::DetachedSession.
        QCOMPARE(
            encodeDetachedWindowArgs(session),
            QStringLiteral("{\"type\":\"viewer_detached_window\",\"session\":"
                           "{\"id\":\"tab-1\",\"code\":\"1234567\",\"password\":\"p\\\"w\"}}"));
        QCOMPARE(kivo::parseDetachedWindowArgs(encodeDetachedWindowArgs(session)), session);
    }

    void parseSession_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<std::optional<DetachedSession>>("expected");
        const auto s = [](const char* id, const char* code, const char* pw) {
            return std::optional<DetachedSession>(DetachedSession{
                QString::fromUtf8(id), QString::fromUtf8(code), QString::fromUtf8(pw)});
        };
        const std::optional<DetachedSession> none;
        QTest::newRow("all three")
            << json("{'id':'a','code':'1234567','password':'x'}") << s("a", "1234567", "x");
        // Values are kept exactly, spaces included, and a password of one space still counts as
        // present.
        QTest::newRow("not trimmed")
            << json("{'id':' a ','code':'1','password':' '}") << s(" a ", "1", " ");
        // JSON numbers are accepted as their decimal text: 1234567 becomes "1234567" and 42
        // becomes "42".
        QTest::newRow("numbers as text")
            << json("{'id':'a','code':1234567,'password':42}") << s("a", "1234567", "42");
        // An empty string, a null and a missing key each reject the whole session.
        QTest::newRow("empty code") << json("{'id':'a','code':'','password':'x'}") << none;
        QTest::newRow("null password") << json("{'id':'a','code':'1','password':null}") << none;
        QTest::newRow("missing id") << json("{'code':'1','password':'x'}") << none;
        QTest::newRow("not an object") << QJsonValue(QStringLiteral("a")) << none;
    }

    void parseSession() {
        QFETCH(QJsonValue, value);
        QFETCH(std::optional<DetachedSession>, expected);
        QCOMPARE(kivo::parseDetachedSession(value), expected);
    }

    void parseWindowArgs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid")
            << q("{'type':'viewer_detached_window','session':{'id':'a','code':'1','password':'x'}}")
            << true;
        // Empty or whitespace-only text yields no session instead of throwing, unlike the rows in
        // nonJsonThrows.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("blank") << QStringLiteral(" \n\t") << false;
        QTest::newRow("other type")
            << q("{'type':'other','session':{'id':'a','code':'1','password':'x'}}") << false;
        // The type must be that exact string; a number here is refused, not converted as the
        // session fields are.
        QTest::newRow("type not a string")
            << q("{'type':7,'session':{'id':'a','code':'1','password':'x'}}") << false;
        QTest::newRow("no session") << q("{'type':'viewer_detached_window'}") << false;
        QTest::newRow("session lacks password")
            << q("{'type':'viewer_detached_window','session':{'id':'a','code':'1'}}") << false;
        // Well-formed JSON that is not an object gives an empty optional, not a decode error.
        QTest::newRow("array") << QStringLiteral("[1,2]") << false;
        QTest::newRow("bare number") << QStringLiteral("42") << false;
        QTest::newRow("null") << QStringLiteral("null") << false;
    }

    void parseWindowArgs() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto session = kivo::parseDetachedWindowArgs(text);
        QCOMPARE(session.has_value(), valid);
        if (valid) {
            QCOMPARE(*session, (DetachedSession{QStringLiteral("a"), QStringLiteral("1"),
                                                QStringLiteral("x")}));
        }
    }

    // Each row fails as a whole document, even where a piece of it, such as the 1 in "1,2", would
    // parse alone.
    void nonJsonThrows_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain text") << QStringLiteral("not json");
        QTest::newRow("truncated") << q("{'type':'viewer_detached_window'");
        QTest::newRow("two values") << QStringLiteral("1,2");
        QTest::newRow("bracket escape") << QStringLiteral("1],[2");
    }

    void nonJsonThrows() {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(kivo::DetachedArgsDecodeError,
                                 kivo::parseDetachedWindowArgs(text));
    }
};

QTEST_GUILESS_MAIN(TestDetachedSession)
#include "tst_detachedsession.moc"
