/*
 * Tests the remote-session client against the dev server owned by a test profile: creating,
 * validating and refreshing sessions, parsing ICE server lists, deriving a host key, and buffering
 * ICE candidates. Each test gets a fresh profile, client and API from init, and cleanup tears them
 * down in reverse order. Coroutine tasks are run to completion with test::runTask. The server's
 * session store is used both to read back recorded request bodies and to inject raw answers that
 * force malformed responses. Slots ending in _data supply rows for the test slot of the same name.
 */
#include "DevServer.h"
#include "ManualClock.h"
#include "RunTask.h"
#include "ServerProfile.h"
#include "SessionRoutes.h"
#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Preferences.h"
#include "remote/IceConfig.h"
#include "remote/RemoteSessionApi.h"
#include "remote/WireFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace kivo;
using Route = devserver::SessionStore::Route;

namespace {

// Parses JSON text and returns its top-level array; input that is invalid or not an array gives an
// empty array, as QJsonDocument does.
QJsonArray array(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).array();
}

} // namespace

class TestRemoteSessionApi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void sessionLifecycle();
    void validateRemovesWhitespace_data();
    void validateRemovesWhitespace();
    void malformedAnswers_data();
    void malformedAnswers();
    void refusedRequestThrowsApiError();
    void iceConfigEntries();
    void iceConfigWrongCredentialFails();

    void hostKey_data();
    void hostKey();
    void hostKeyNumberStaysBelowBound();

    void candidateKey();
    void bufferAddsDuplicatesOnce();
    void bufferAfterRemoteDescription();
    void bufferRefusalIsRetried();

private:
    std::unique_ptr<test::ServerProfile> m_profile;
    std::unique_ptr<ApiClient> m_client;
    // The API is built on a reference to m_client, so it must be destroyed first; both the
    // declaration order and cleanup ensure that.
    std::unique_ptr<RemoteSessionApi> m_api;
};

void TestRemoteSessionApi::init() {
    m_profile = std::make_unique<test::ServerProfile>();
    // A profile that failed to start aborts the test here, before any client is built.
    QVERIFY(m_profile->ok());
    m_client = std::make_unique<ApiClient>();
    m_api = std::make_unique<RemoteSessionApi>(*m_client);
}

void TestRemoteSessionApi::cleanup() {
    m_api.reset();
    m_client.reset();
    m_profile.reset();
}

void TestRemoteSessionApi::sessionLifecycle() {
    // The host key passed in must appear as the only field of the create request body.
    const RemoteSessionInfo info = test::runTask(m_api->createSession(QStringLiteral("hk-1")));
    QCOMPARE(devserver::sessionStore(*m_profile->server).lastRequestBody(Route::Create),
             QByteArray(R"({"hostKey":"hk-1"})"));
    QVERIFY(!info.sessionId.isEmpty());
    // The check assumes a new session has a seven-digit code and a four-digit password.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{7}$")).match(info.code).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}$")).match(info.password).hasMatch());

    const SessionValidation valid = test::runTask(m_api->validateSession(info.code, info.password));
    QVERIFY(valid.valid);
    QCOMPARE(valid.sessionId, info.sessionId);

    // Refresh must issue a new credential pair while sending an empty request body.
    const SessionCredentials fresh = test::runTask(m_api->refreshSession(info.sessionId));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{7}$")).match(fresh.code).hasMatch());
    QVERIFY(devserver::sessionStore(*m_profile->server).lastRequestBody(Route::Refresh).isEmpty());

    // The old pair no longer opens the session; the new one does.
    if (fresh.code != info.code || fresh.password != info.password) {
        // Refresh may happen to draw the same pair again, so rejecting the old pair is only
        // checked when the pair actually changed.
        QVERIFY(!test::runTask(m_api->validateSession(info.code, info.password)).valid);
    }
    QVERIFY(test::runTask(m_api->validateSession(fresh.code, fresh.password)).valid);
}

void TestRemoteSessionApi::validateRemovesWhitespace_data() {
    QTest::addColumn<QString>("typed");
    // Each row types the code 1234567 with a different kind of whitespace mixed in, covering ASCII
    // blanks, U+00A0, U+2009, U+202F and U+3000.
    QTest::newRow("ASCII blanks") << QStringLiteral(" 1 234\t567 ");
    QTest::newRow("no-break spaces") << QStringLiteral("1\u00a0234\u00a0567");
    QTest::newRow("thin and narrow spaces") << QStringLiteral("\u20091\u2009234\u202f567\u3000");
}

void TestRemoteSessionApi::validateRemovesWhitespace() {
    QFETCH(QString, typed);
    devserver::sessionStore(*m_profile->server)
        .add({QStringLiteral("s1"), QStringLiteral("1234567"), QStringLiteral(" 12 "),
              QStringLiteral("hk")});
    // The password keeps its spaces, so the body below shows that whitespace is removed from the
    // code only.
    const auto result = test::runTask(m_api->validateSession(typed, QStringLiteral(" 12 ")));
    QCOMPARE(devserver::sessionStore(*m_profile->server).lastRequestBody(Route::Validate),
             QByteArray(R"({"code":"1234567","password":" 12 "})"));
    QVERIFY(result.valid);
    QCOMPARE(result.sessionId, QStringLiteral("s1"));
}

void TestRemoteSessionApi::malformedAnswers_data() {
    // The route is carried as an int and cast back to Route where it is read.
    QTest::addColumn<int>("route");
    QTest::addColumn<QByteArray>("body");
    const int create = int(Route::Create);
    const int refresh = int(Route::Refresh);
    const int validate = int(Route::Validate);
    const int ice = int(Route::IceConfig);
    // Every row must fail to decode. The cases cover an empty body, the wrong top-level type, a
    // missing field, a wrong field type, null, and a number that is out of range.
    QTest::newRow("create: empty body") << create << QByteArray();
    QTest::newRow("create: array") << create << QByteArray(R"([{"sessionId":"s"}])");
    QTest::newRow("create: missing password")
        << create << QByteArray(R"({"sessionId":"s","code":"1234567"})");
    QTest::newRow("create: numeric code")
        << create << QByteArray(R"({"sessionId":"s","code":1234567,"password":"1"})");
    QTest::newRow("refresh: null code") << refresh << QByteArray(R"({"code":null,"password":"1"})");
    QTest::newRow("validate: no sessionId") << validate << QByteArray(R"({"valid":false})");
    QTest::newRow("validate: valid as text")
        << validate << QByteArray(R"({"sessionId":"s","valid":"true"})");
    QTest::newRow("validate: huge number id")
        << validate << QByteArray(R"({"sessionId":1e999,"valid":true})");
    QTest::newRow("ice: empty body") << ice << QByteArray();
    QTest::newRow("ice: a list") << ice << QByteArray(R"([])");
    QTest::newRow("ice: not JSON") << ice << QByteArray("<html>");
}

void TestRemoteSessionApi::malformedAnswers() {
    QFETCH(int, route);
    QFETCH(QByteArray, body);
    devserver::sessionStore(*m_profile->server).setRawAnswer(Route(route), body);
    const auto call = [&] {
        switch (Route(route)) {
        case Route::Create:
            test::runTask(m_api->createSession(QStringLiteral("hk")));
            break;
        case Route::Refresh:
            test::runTask(m_api->refreshSession(QStringLiteral("s")));
            break;
        case Route::Validate:
            test::runTask(m_api->validateSession(QStringLiteral("1"), QStringLiteral("2")));
            break;
        case Route::IceConfig:
            test::runTask(m_api->fetchIceConfig());
            break;
        }
    };
    // Only a MessageFormatError or a Decode-kind ApiError counts as a pass. Any other ApiError
    // kind leaves failed false, and any other exception escapes the test.
    bool failed = false;
    try {
        call();
    } catch (const MessageFormatError&) {
        failed = true;
    } catch (const ApiError& error) {
        failed = error.kind() == ApiError::Kind::Decode;
    }
    QVERIFY(failed);
}

void TestRemoteSessionApi::refusedRequestThrowsApiError() {
    try {
        // The store does not know this id, so the request must fail as a Status-kind error
        // carrying HTTP 404.
        test::runTask(m_api->refreshSession(QStringLiteral("unknown")));
        QFAIL("expected a failure");
    } catch (const ApiError& error) {
        QCOMPARE(error.kind(), ApiError::Kind::Status);
        QCOMPARE(error.status(), 404);
    }
    // An id with path characters stays inside the refresh route.
    QVERIFY_THROWS_EXCEPTION(ApiError,
                             test::runTask(m_api->refreshSession(QStringLiteral("../validate"))));
}

void TestRemoteSessionApi::iceConfigEntries() {
    auto& store = devserver::sessionStore(*m_profile->server);
    // With no servers configured, the store answers with an empty iceServers list.
    QCOMPARE(test::runTask(m_api->fetchIceConfig()).toJson(),
             QJsonDocument::fromJson(R"({"iceServers":[]})").object());

    // An iceServers value that is not an array is read as an empty list, not as an error.
    store.setRawAnswer(Route::IceConfig, QByteArray(R"({"iceServers":"stun:x"})"));
    QVERIFY(test::runTask(m_api->fetchIceConfig()).iceServers.isEmpty());
    store.clearRawAnswers();

    // Entries that are not objects, or whose urls is missing or not a string or list, are expected
    // to be dropped. An empty username and null username or credential are expected to disappear
    // from the output, which leaves three of the seven entries.
    store.setIceServers(array(R"([5, {"urls":7}, {"urls":"stun:a:3478","username":""},
        {"urls":["turn:b:3478","turns:b:5349"],"username":"u","credential":"p"},
        {"urls":"stun:c","username":null,"credential":null}, "x", {"username":"u"}])"));
    const IceServerConfig config = test::runTask(m_api->fetchIceConfig());
    QCOMPARE(config.toJson(), QJsonDocument::fromJson(R"({"iceServers":[
        {"urls":"stun:a:3478"},
        {"urls":["turn:b:3478","turns:b:5349"],"username":"u","credential":"p"},
        {"urls":"stun:c"}]})")
                                  .object());
    // In the engine configuration, a single urls string becomes a one-element list.
    const rtc::RtcConfiguration engine = toEngineConfiguration(config);
    QCOMPARE(engine.iceServers.size(), 3);
    QCOMPARE(engine.iceServers[0].urls, QStringList{QStringLiteral("stun:a:3478")});
    QCOMPARE(engine.iceServers[1].username, QStringLiteral("u"));
    QCOMPARE(engine.iceServers[1].credential, QStringLiteral("p"));
    QCOMPARE(IceServerConfig::urlsOf(config.iceServers[1]),
             (QStringList{QStringLiteral("turn:b:3478"), QStringLiteral("turns:b:5349")}));
}

void TestRemoteSessionApi::iceConfigWrongCredentialFails() {
    // Unlike the skipped entries above, a credential of the wrong type fails the whole fetch.
    devserver::sessionStore(*m_profile->server)
        .setIceServers(
            array(R"([{"urls":"stun:a"},{"urls":"turn:b","username":"u","credential":42}])"));
    QVERIFY_THROWS_EXCEPTION(MessageFormatError, test::runTask(m_api->fetchIceConfig()));
}

void TestRemoteSessionApi::hostKey_data() {
    QTest::addColumn<QString>("held");
    QTest::addColumn<QVariant>("stored");  // invalid: nothing stored
    QTest::addColumn<QString>("expected"); // empty: a new key
    QTest::addColumn<QString>("storedAfter");
    // A key already held wins, and the stored one is left alone. A stored key is trimmed for use
    // but kept as written. A blank or absent stored key causes a new one to be generated.
    QTest::newRow("held wins") << "held-1" << QVariant(QStringLiteral("stored-1")) << "held-1"
                               << "stored-1";
    QTest::newRow("stored, trimmed, not rewritten")
        << "" << QVariant(QStringLiteral("  stored-2 ")) << "stored-2"
        << "  stored-2 ";
    QTest::newRow("only spaces: new key") << "" << QVariant(QStringLiteral("   ")) << ""
                                          << "";
    QTest::newRow("nothing stored: new key") << "" << QVariant() << ""
                                             << "";
}

void TestRemoteSessionApi::hostKey() {
    QFETCH(QString, held);
    QFETCH(QVariant, stored);
    QFETCH(QString, expected);
    QFETCH(QString, storedAfter);
    auto& prefs = obtainPreferences();
    const QLatin1StringView key(prefkeys::remoteHostKey);
    if (stored.isValid()) {
        prefs.setString(key, stored.toString());
    }
    test::ManualClock clock;
    QString holder = held;
    // obtainHostKey also writes its result back into holder, which is why the next line compares
    // the two.
    const QString result = obtainHostKey(holder, prefs, clock);
    QCOMPARE(holder, result);
    if (!expected.isEmpty()) {
        QCOMPARE(result, expected);
        QCOMPARE(prefs.getString(key).value_or(QString()), storedAfter);
        return;
    }
    // A generated key is "<epoch micros>-<number>" with no leading zeros, for example
    // "1700000000123456-0". The first part must equal the manual clock's time.
    const auto match =
        QRegularExpression(QStringLiteral("^(0|[1-9]\\d*)-(0|[1-9]\\d*)$")).match(result);
    QVERIFY2(match.hasMatch(), qPrintable(result));
    QCOMPARE(match.captured(1).toLongLong(), clock.epochMicros());
    QVERIFY(match.captured(2).toLongLong() <= 999998);
    // The newly generated key must be saved to preferences.
    QCOMPARE(prefs.getString(key).value_or(QString()), result);
    // The second call of the same owner reuses it without reading the store.
    prefs.setString(key, QStringLiteral("changed"));
    QCOMPARE(obtainHostKey(holder, prefs, clock), result);
}

void TestRemoteSessionApi::hostKeyNumberStaysBelowBound() {
    // formatHostKey joins the two numbers with a dash, keeping the leading digits as given.
    QCOMPARE(formatHostKey(1700000000123456, 0), QStringLiteral("1700000000123456-0"));
    QCOMPARE(formatHostKey(5, 999998), QStringLiteral("5-999998"));
    // Repeated draws check that drawHostKeyNumber stays at 999998 or below.
    for (int i = 0; i < 20000; ++i) {
        QVERIFY(drawHostKeyNumber() < 999999u);
    }
}

void TestRemoteSessionApi::candidateKey() {
    // The key joins the candidate, its media id and its line index with '|', and writes "null" for
    // any part that is absent.
    QCOMPARE(iceCandidateKey({QStringLiteral("candidate:1"), std::nullopt, std::nullopt}),
             QStringLiteral("candidate:1|null|null"));
    QCOMPARE(iceCandidateKey({QStringLiteral("c"), QStringLiteral("video0"), 0}),
             QStringLiteral("c|video0|0"));
}

void TestRemoteSessionApi::bufferAddsDuplicatesOnce() {
    IceCandidateBuffer buffer;
    QList<PendingIceCandidate> added;
    const IceCandidateBuffer::AddCandidate add =
        [&added](const PendingIceCandidate& c) -> QCoro::Task<> {
        added.append(c);
        co_return;
    };
    const PendingIceCandidate a{QStringLiteral("candidate:a"), QStringLiteral("0"), 0};
    const PendingIceCandidate b{QStringLiteral("candidate:b"), std::nullopt, std::nullopt};
    // Before a remote description is applied, candidates are only queued, and the three copies of
    // a collapse to one entry.
    for (int i = 0; i < 3; ++i) {
        test::runTask(buffer.add(a, add));
    }
    test::runTask(buffer.add(b, add));
    QVERIFY(added.isEmpty());
    QCOMPARE(buffer.queuedCount(), 2);
    // Flush hands over the queued candidates in arrival order and then empties the queue.
    test::runTask(buffer.flush(add));
    QCOMPARE(added, (QList<PendingIceCandidate>{a, b}));
    QCOMPARE(buffer.queuedCount(), 0);
    // A late copy of an applied candidate is dropped.
    test::runTask(buffer.add(a, add));
    QCOMPARE(added.size(), 2);
    // A new offer forgets everything.
    buffer.reset();
    QVERIFY(!buffer.remoteDescriptionApplied());
    test::runTask(buffer.add(a, add));
    QCOMPARE(buffer.queuedCount(), 1);
}

void TestRemoteSessionApi::bufferAfterRemoteDescription() {
    IceCandidateBuffer buffer;
    // Once the description is applied, add calls the callback at once, and a repeated key is not
    // passed on.
    buffer.setRemoteDescriptionApplied(true);
    int calls = 0;
    const IceCandidateBuffer::AddCandidate add =
        [&calls](const PendingIceCandidate&) -> QCoro::Task<> {
        ++calls;
        co_return;
    };
    const PendingIceCandidate a{QStringLiteral("candidate:a"), QStringLiteral("0"), 0};
    test::runTask(buffer.add(a, add));
    test::runTask(buffer.add(a, add));
    QCOMPARE(calls, 1);
    QVERIFY(buffer.isApplied(iceCandidateKey(a)));
}

void TestRemoteSessionApi::bufferRefusalIsRetried() {
    IceCandidateBuffer buffer;
    buffer.setRemoteDescriptionApplied(true);
    bool refuse = true;
    int calls = 0;
    // A throwing callback lets the exception escape add and leaves the candidate unmarked, so a
    // later add of the same candidate calls the callback again.
    const IceCandidateBuffer::AddCandidate add = [&](const PendingIceCandidate&) -> QCoro::Task<> {
        ++calls;
        if (refuse) {
            throw std::runtime_error("refused");
        }
        co_return;
    };
    const PendingIceCandidate a{QStringLiteral("candidate:a"), std::nullopt, 0};
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::runTask(buffer.add(a, add)));
    QVERIFY(!buffer.isApplied(iceCandidateKey(a)));
    refuse = false;
    test::runTask(buffer.add(a, add));
    QCOMPARE(calls, 2);
    QVERIFY(buffer.isApplied(iceCandidateKey(a)));
}

// Runs the test object without a GUI application.
QTEST_GUILESS_MAIN(TestRemoteSessionApi)
#include "tst_remotesessionapi.moc"
