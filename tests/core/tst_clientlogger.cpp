/*
 * Checks the client logger that sends diagnostic records to the server: repeats are dropped within
 * a window measured on a ManualClock, texts are cut to their limits with an ellipsis, records have
 * a fixed member order and a filled-in context, the token is masked out, and failed or impossible
 * uploads still finish. init starts a ServerProfile, resets the logger's state and installs the
 * clock; cleanup takes the clock and the token away before the profile goes, so nothing refers to
 * them after the test. send waits for each upload, so the server's records can be read right after
 * the call.
 */
#include "DevServer.h"
#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/ClientLogger.h"
#include "core/Preferences.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ServerProfile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include <QCoroTask>

#include <memory>

using namespace std::chrono_literals;
using kivo::WireJson;

namespace {

const QChar kEllipsis(0x2026);

struct Step {
    qint64 atMs; // offset from the first record
    QString level;
    QString message;
};

} // namespace

class TstClientLogger : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kivo::test::ServerProfile> m_profile;
    kivo::test::ManualClock m_clock;

    // waitFor blocks until the upload has finished, so each check sees the server state after the
    // send.
    void send(const WireJson& context, const QString& level, const QString& message,
              std::optional<QString> stack = std::nullopt) {
        QCoro::waitFor(kivo::logClientEvent(context, level, message, std::move(stack)));
    }

private Q_SLOTS:
    void init() {
        m_profile = std::make_unique<kivo::test::ServerProfile>();
        QVERIFY(m_profile->ok());
        kivo::resetClientLoggerForTesting();
        kivo::setClientLoggerClock(&m_clock);
    }
    void cleanup() {
        kivo::setClientLoggerClock(nullptr);
        kivo::setCurrentAccessToken(std::nullopt);
        m_profile.reset();
    }

    void repeatSuppression_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("sent");
        const QString e = QStringLiteral("error");
        const QString w = QStringLiteral("warning");
        const QString a = QStringLiteral("A");
        const QString b = QStringLiteral("B");
        QTest::newRow("repeat within 3.9 s dropped")
            << QList<Step>{{0, e, a}, {3900, e, a}} << QStringList{a};
        QTest::newRow("repeat after 4.0 s sent")
            << QList<Step>{{0, e, a}, {4000, e, a}} << QStringList{a, a};
        QTest::newRow("level is part of the key")
            << QList<Step>{{0, e, a}, {100, w, a}} << QStringList{a, a};
        // Only the last sent key is kept, so A after B counts as new even within the window.
        QTest::newRow("only the last key is remembered")
            << QList<Step>{{0, e, a}, {100, e, b}, {200, e, a}} << QStringList{a, b, a};
        // The dropped repeat at 3000 ms does not restart the window, so the one at 4000 ms,
        // counted from 0, is sent.
        QTest::newRow("window counts from the last sent record")
            << QList<Step>{{0, e, a}, {3000, e, a}, {4000, e, a}} << QStringList{a, a};
        QTest::newRow("blank message sends nothing")
            << QList<Step>{{0, e, QStringLiteral("   ")}} << QStringList{};
    }
    void repeatSuppression() {
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, sent);
        qint64 elapsed = 0;
        for (const Step& step : steps) {
            // Steps hold offsets from the start, so the clock advances by the difference: for
            // offsets 0 and 3900 it moves 3900 ms.
            m_clock.advance(std::chrono::milliseconds(step.atMs - elapsed));
            elapsed = step.atMs;
            send(WireJson::object(), step.level, step.message);
        }
        QStringList got;
        for (const QJsonObject& record : m_profile->server->clientLogs()) {
            got.append(record.value(QStringLiteral("message")).toString());
        }
        QCOMPARE(got, sent);
    }

    void blankMessageKeepsLastKey() {
        send(WireJson::object(), QStringLiteral("error"), QStringLiteral("first"));
        send(WireJson::object(), QStringLiteral("error"), QStringLiteral(" \t "));
        // A blank message sends nothing and leaves the remembered key, made of level and message
        // joined by a bar, unchanged.
        QCOMPARE(kivo::clientLoggerLastKeyForTesting(),
                 std::optional(QStringLiteral("error|first")));
    }

    void cuts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("expected");
        const QString m8000(8000, QLatin1Char('m'));
        const QString s16000(16000, QLatin1Char('s'));
        // Exactly 8000 characters stay as they are; at 8001 the text becomes its first 8000
        // characters plus an ellipsis.
        QTest::newRow("message of exactly 8000 unchanged")
            << m8000 << kivo::kMaxDiagnosticMessage << m8000;
        QTest::newRow("message of 8001 cut")
            << m8000 + QLatin1Char('x') << kivo::kMaxDiagnosticMessage << m8000 + kEllipsis;
        QTest::newRow("stack of 16001 cut")
            << s16000 + QLatin1Char('x') << kivo::kMaxDiagnosticStackTrace << s16000 + kEllipsis;
        // U+1F600 is two code units; the pair straddles the limit.
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        const QString m7999(7999, QLatin1Char('m'));
        // Cutting at 8000 would split the pair sitting at positions 7999 and 8000, so the whole
        // pair goes and 7999 characters remain before the ellipsis.
        QTest::newRow("pair across the cut is kept whole")
            << m7999 + emoji + QLatin1Char('x') << kivo::kMaxDiagnosticMessage << m7999 + kEllipsis;
        // Here the pair ends at exactly 8000 characters, so it stays and only the x is cut.
        QTest::newRow("pair before the cut stays")
            << QString(7998, QLatin1Char('m')) + emoji + QLatin1Char('x')
            << kivo::kMaxDiagnosticMessage << QString(7998, QLatin1Char('m')) + emoji + kEllipsis;
    }
    void cuts() {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(QString, expected);
        QCOMPARE(kivo::cutDiagnosticText(text, limit), expected);
    }

    void recordOnTheWire() {
        // The version set here must replace the caller's appVersion in the context.
        kivo::setClientAppVersion(QStringLiteral("1.2.3+45"));
        WireJson context = WireJson::object();
        context["appVersion"] = "caller's";
        context["sessionId"] = "s-1";
        const QString longMessage(8001, QLatin1Char('m'));
        send(context, QStringLiteral("error"), longMessage, QString(16001, QLatin1Char('s')));

        QCOMPARE(m_profile->server->clientLogBodies().size(), 1);
        const QByteArray raw = m_profile->server->clientLogBodies().first();
        const QJsonObject record = QJsonDocument::fromJson(raw).object();
        // Member order is checked on the raw bytes; QJsonObject would sort them.
        const QList<QByteArray> order{"\"source\"", "\"level\"", "\"message\"", "\"stackTrace\"",
                                      "\"contextJson\""};
        // Each member must be found after the previous one, which proves the order in the raw
        // text.
        qsizetype at = -1;
        for (const QByteArray& member : order) {
            const qsizetype next = raw.indexOf(member);
            QVERIFY2(next > at, member.constData());
            at = next;
        }
        QCOMPARE(record.value(QStringLiteral("source")).toString(), QStringLiteral("kivo-desktop"));
        QCOMPARE(record.value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        QCOMPARE(record.value(QStringLiteral("message")).toString(),
                 QString(8000, QLatin1Char('m')) + kEllipsis);
        QCOMPARE(record.value(QStringLiteral("stackTrace")).toString(),
                 QString(16000, QLatin1Char('s')) + kEllipsis);
        // The caller's appVersion is replaced in place, sessionId keeps its position, and platform
        // is added at the end.
        QCOMPARE(record.value(QStringLiteral("contextJson")).toString(),
                 QStringLiteral(
                     "{\"appVersion\":\"1.2.3+45\",\"sessionId\":\"s-1\",\"platform\":\"linux\"}"));
    }

    void noStackTraceIsNull() {
        send(WireJson{{"stage", "main-bootstrap"}}, QStringLiteral("error"),
             QStringLiteral("Bootstrap failed: x"));
        const QByteArray raw = m_profile->server->clientLogBodies().value(0);
        // A missing stack trace must be sent as an explicit null, not left out.
        QVERIFY(raw.contains("\"stackTrace\":null"));
        const QJsonObject record = QJsonDocument::fromJson(raw).object();
        // When the caller gives no appVersion it is added after the caller's own members, followed
        // by platform.
        QCOMPARE(record.value(QStringLiteral("contextJson")).toString(),
                 QStringLiteral(
                     "{\"stage\":\"main-bootstrap\",\"appVersion\":\"%1\",\"platform\":\"linux\"}")
                     .arg(kivo::clientAppVersion()));
    }

    void versionText_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("expected");
        // Only both parts together give version+build; if either is empty the text is unknown.
        QTest::newRow("both") << "2.4.1"
                              << "88"
                              << "2.4.1+88";
        QTest::newRow("no build number") << "2.4.1"
                                         << ""
                                         << "unknown";
        QTest::newRow("no version") << ""
                                    << "88"
                                    << "unknown";
    }
    void versionText() {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, expected);
        QCOMPARE(kivo::versionTextOf(version, build), expected);
    }

    void tokenNeverLeavesInARecord_data() {
        QTest::addColumn<QString>("messagePad");
        QTest::addColumn<QString>("stackPad");
        QTest::newRow("short texts") << QStringLiteral("failed with ") << QString();
        // The token starts just before the 8000/16000 cut, so a cut made first would keep
        // its head.
        QTest::newRow("token across the cut")
            << QString(kivo::kMaxDiagnosticMessage - 10, QLatin1Char('m'))
            << QString(kivo::kMaxDiagnosticStackTrace - 10, QLatin1Char('s'));
    }
    void tokenNeverLeavesInARecord() {
        QFETCH(QString, messagePad);
        QFETCH(QString, stackPad);
        // The token is masked before the cut: with 7990 characters of padding the message becomes
        // 7990 plus three asterisks, under the limit, whereas a cut made first would leave 10
        // characters of the token.
        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.secret-token-value");
        kivo::setCurrentAccessToken(token);
        send(WireJson{{"note", kivo::toStd(QStringLiteral("header Bearer ") + token)}},
             QStringLiteral("error"), messagePad + token, stackPad + token);
        const QByteArray raw = m_profile->server->clientLogBodies().value(0);
        QVERIFY(!raw.isEmpty());
        // The head of the token must appear nowhere in the raw body, the context's note included.
        QVERIFY(!raw.contains(token.left(10).toUtf8()));
        const QJsonObject record = QJsonDocument::fromJson(raw).object();
        QCOMPARE(record.value(QStringLiteral("message")).toString(),
                 messagePad + QStringLiteral("***"));
        QCOMPARE(record.value(QStringLiteral("stackTrace")).toString(),
                 stackPad + QStringLiteral("***"));
    }

    void failingUploadStillCompletes_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("500") << 500;
        QTest::newRow("401") << 401;
    }
    void failingUploadStillCompletes() {
        QFETCH(int, status);
        // The server now answers uploads with this status, yet send must still return normally.
        m_profile->server->setClientLogStatus(status);
        send(WireJson::object(), QStringLiteral("error"), QStringLiteral("refused"));
        QCOMPARE(m_profile->server->clientLogBodies().size(), 1);
        // The failed one still counts as sent for the repeat suppression.
        send(WireJson::object(), QStringLiteral("error"), QStringLiteral("refused"));
        QCOMPARE(m_profile->server->clientLogBodies().size(), 1);
        // Nothing may be left in flight after a failed upload.
        QCOMPARE(kivo::clientLogUploadsInFlight(), 0);
    }

    void serverDownCompletes() {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        // A port that was just closed makes the upload fail to connect, and send must still
        // return.
        kivo::test::setApiBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
        send(WireJson::object(), QStringLiteral("error"), QStringLiteral("nobody listens"));
        QCOMPARE(kivo::clientLogUploadsInFlight(), 0);
    }

    void invalidBaseUrlCompletes() {
        kivo::test::setApiBaseUrl(QStringLiteral("not a url"));
        send(WireJson::object(), QStringLiteral("error"), QStringLiteral("bad base"));
        // With a base URL that cannot be used, nothing reaches the server, and send still returns.
        QCOMPARE(m_profile->server->clientLogBodies().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TstClientLogger)
#include "tst_clientlogger.moc"
