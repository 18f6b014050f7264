/*
 * Exercises the signaling message layer with table-driven Qt tests: building the relay URI from an
 * API base, the builders that turn message fields into wire JSON, and the readers that parse
 * incoming frames. Each `*_data` slot fills rows, and the slot of the same name fetches and checks
 * them. Builder output is compared byte for byte through `toWire`, so key order and the choice
 * between an omitted field and an explicit null are both fixed by these rows. The reader tests
 * separate fields of the wrong JSON type, which must throw `MessageFormatError`, from loose input
 * that readers tolerate by defaulting or skipping.
 */
#include "core/ApiClient.h"
#include "core/WireJson.h"
#include "remote/SignalingChannel.h"
#include "remote/SignalingMessages.h"
#include "remote/WireFields.h"

#include <QJsonDocument>
#include <QTest>

using namespace kivo;
namespace sig = kivo::signaling;

namespace {

// Invalid JSON, or JSON whose top level is not an object, yields an empty `QJsonObject`, which the
// lenient readers then see as "every field missing".
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Serializes a built message once, so each builder row can hold its actual output as a plain
// `QByteArray` next to the expected text.
QByteArray wireText(const WireJson& message) {
    return toWire(message);
}

} // namespace

// Each slot ending in `_data` is the QTest data function for the slot of the same name without the
// suffix.
class TestSignalingMessages : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void uri_data();
    void uri();
    void builders_data();
    void builders();
    void iceReaders_data();
    void iceReaders();
    void malformedFields_data();
    void malformedFields();
    void lenientReaders();
    void snapshotReader();
};

// Rows pin the mapping rules: https becomes wss and http becomes ws whatever the scheme's case,
// other schemes pass through, an explicit port stays even when it is the default, and the base's
// path, user info, query and fragment are all discarded before `/ws/remote/<id>` is appended.
void TestSignalingMessages::uri_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("expected");

    QTest::newRow("https without port") << "https://api.example.com"
                                        << "abc"
                                        << "host"
                                        << "wss://api.example.com/ws/remote/abc?role=host";
    QTest::newRow("http with port") << "http://127.0.0.1:8080"
                                    << "s1"
                                    << "viewer"
                                    << "ws://127.0.0.1:8080/ws/remote/s1?role=viewer";
    QTest::newRow("explicit default port kept") << "https://h.example:443"
                                                << "s"
                                                << "host"
                                                << "wss://h.example:443/ws/remote/s?role=host";
    QTest::newRow("base path dropped") << "https://h.example/api/"
                                       << "s"
                                       << "host"
                                       << "wss://h.example/ws/remote/s?role=host";
    QTest::newRow("many trailing slashes") << "http://h.example:9///"
                                           << "s"
                                           << "viewer"
                                           << "ws://h.example:9/ws/remote/s?role=viewer";
    QTest::newRow("user, query and fragment dropped") << "https://u:p@h.example/x?y=1#z"
                                                      << "s"
                                                      << "host"
                                                      << "wss://h.example/ws/remote/s?role=host";
    QTest::newRow("other scheme kept") << "ftp://h.example"
                                       << "s"
                                       << "host"
                                       << "ftp://h.example/ws/remote/s?role=host";
    QTest::newRow("upper-case scheme") << "HTTPS://h.example"
                                       << "s"
                                       << "host"
                                       << "wss://h.example/ws/remote/s?role=host";
    // Session id and role are percent-encoded so they stay data. For example, "a/b?c d" becomes
    // a%2Fb%3Fc%20d, so its slash cannot add a path segment and its question mark cannot start a
    // query.
    QTest::newRow("id and role escaped") << "http://h.example"
                                         << "a/b?c d"
                                         << "x&y=z"
                                         << "ws://h.example/ws/remote/a%2Fb%3Fc%20d?role=x%26y%3Dz";
    // The expectation is computed from `builtInDefaultApiUrl`, so this row only proves that a
    // slash-only base falls back exactly like an explicit default base, whatever that default is.
    QTest::newRow("only slashes: built-in default")
        << "///"
        << "s"
        << "host"
        << buildSignalingUri(builtInDefaultApiUrl(), QStringLiteral("s"), QStringLiteral("host"))
               .toString(QUrl::FullyEncoded);
    QTest::newRow("empty: built-in default")
        << ""
        << "s"
        << "host"
        << buildSignalingUri(builtInDefaultApiUrl(), QStringLiteral("s"), QStringLiteral("host"))
               .toString(QUrl::FullyEncoded);
}

void TestSignalingMessages::uri() {
    QFETCH(QString, base);
    QFETCH(QString, sessionId);
    QFETCH(QString, role);
    QFETCH(QString, expected);
    // The comparison uses the `FullyEncoded` form, so the escapes are compared exactly as they go
    // on the wire rather than in decoded form.
    QCOMPARE(buildSignalingUri(base, sessionId, role).toString(QUrl::FullyEncoded), expected);
    // Because the empty-base expectation comes from the function under test, this extra check
    // keeps that row from passing when both sides drop the session path or role.
    if (base.isEmpty()) {
        QVERIFY(expected.contains(QLatin1String("/ws/remote/s?role=host")));
    }
}

// Optional fields follow per-message rules visible in these rows. `silentReconnect` appears only
// when true, `connect-decision` omits a missing reason, `record-decision` writes `"reason":null`,
// and `ice` writes null for a missing `sdpMid` or `sdpMLineIndex`.
void TestSignalingMessages::builders_data() {
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("connect-request")
        << wireText(sig::connectRequest(QStringLiteral("1234567"), false))
        << QByteArray(R"({"type":"connect-request","code":"1234567"})");
    QTest::newRow("connect-request silent")
        << wireText(sig::connectRequest(QStringLiteral("1234567"), true))
        << QByteArray(R"({"type":"connect-request","code":"1234567","silentReconnect":true})");
    QTest::newRow("approved") << wireText(sig::connectDecision(true))
                              << QByteArray(R"({"type":"connect-decision","approved":true})");
    QTest::newRow("refused")
        << wireText(sig::connectDecision(false, QStringLiteral("Host su an baska bir paylasimda.")))
        << QByteArray(
               R"({"type":"connect-decision","approved":false,"reason":"Host su an baska bir paylasimda."})");
    QTest::newRow("share-state")
        << wireText(sig::shareState(QStringLiteral("rejected"), QStringLiteral("r")))
        << QByteArray(R"({"type":"share-state","state":"rejected","reason":"r"})");
    // The QString holds a real CR and LF, while the expected raw literal holds the two-character
    // escapes, so this row checks that control characters are JSON-escaped.
    QTest::newRow("offer") << wireText(sig::offer(QStringLiteral("v=0\r\n")))
                           << QByteArray(R"({"type":"offer","sdp":"v=0\r\n"})");
    QTest::newRow("answer") << wireText(sig::answer(QStringLiteral("v=0")))
                            << QByteArray(R"({"type":"answer","sdp":"v=0"})");
    QTest::newRow("ice full")
        << wireText(sig::ice({QStringLiteral("candidate:1"), QStringLiteral("video0"), 0}, true))
        << QByteArray(
               R"({"type":"ice","candidate":"candidate:1","sdpMid":"video0","sdpMLineIndex":0,"fromHost":true})");
    QTest::newRow("ice nulls")
        << wireText(sig::ice({QStringLiteral("candidate:1"), std::nullopt, std::nullopt}, false))
        << QByteArray(
               R"({"type":"ice","candidate":"candidate:1","sdpMid":null,"sdpMLineIndex":null,"fromHost":false})");
    QTest::newRow("record-request")
        << wireText(sig::recordRequest(QStringLiteral("17"), QStringLiteral("host"),
                                       QStringLiteral("Host tarafi kayit baslatmak istiyor.")))
        << QByteArray(
               R"({"type":"record-request","requestId":"17","by":"host","message":"Host tarafi kayit baslatmak istiyor."})");
    // Unlike `connect-decision`, an absent reason here is kept as an explicit null field rather
    // than dropped.
    QTest::newRow("record-decision approved keeps null reason")
        << wireText(sig::recordDecision(QStringLiteral("17"), true, QStringLiteral("viewer"),
                                        std::nullopt))
        << QByteArray(
               R"({"type":"record-decision","requestId":"17","approved":true,"by":"viewer","reason":null})");
    QTest::newRow("record-state")
        << wireText(sig::recordState(QStringLiteral("stopped"), QStringLiteral("host")))
        << QByteArray(R"({"type":"record-state","state":"stopped","by":"host"})");
    QTest::newRow("peer-disconnected")
        << wireText(sig::peerDisconnected(QStringLiteral("viewer")))
        << QByteArray(R"({"type":"peer-disconnected","role":"viewer"})");
    // Snapshot ICE entries carry candidate, `sdpMid` and `sdpMLineIndex` only, with no `fromHost`
    // flag, and a missing `sdpMid` still appears as null.
    QTest::newRow("snapshot")
        << wireText(sig::snapshot(QStringLiteral("o"), {{QStringLiteral("c"), std::nullopt, 1}}))
        << QByteArray(
               R"({"type":"snapshot","offer":"o","hostIce":[{"candidate":"c","sdpMid":null,"sdpMLineIndex":1}]})");
    // Angle brackets pass through untouched; only the double quotes are escaped, as JSON requires,
    // so the text is never HTML-escaped.
    QTest::newRow("markup stays text")
        << wireText(sig::shareState(QStringLiteral("failed"), QStringLiteral("<b>\"x\"</b>")))
        << QByteArray(R"({"type":"share-state","state":"failed","reason":"<b>\"x\"</b>"})");
}

void TestSignalingMessages::builders() {
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual, expected);
}

// The `fromHost` flag decides which side accepts a candidate. True or "true" goes only to the
// viewer, and false or "false" only to the host. A missing flag or one of another type, such as
// the number 1, goes to both, and an empty or missing candidate goes to neither.
void TestSignalingMessages::iceReaders_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("hostTakes");
    QTest::addColumn<bool>("viewerTakes");
    QTest::newRow("from host true")
        << QByteArray(R"({"type":"ice","candidate":"c","fromHost":true})") << false << true;
    QTest::newRow("from host text true")
        << QByteArray(R"({"type":"ice","candidate":"c","fromHost":"true"})") << false << true;
    QTest::newRow("from viewer false")
        << QByteArray(R"({"type":"ice","candidate":"c","fromHost":false})") << true << false;
    QTest::newRow("text false") << QByteArray(
                                       R"({"type":"ice","candidate":"c","fromHost":"false"})")
                                << true << false;
    QTest::newRow("missing fromHost")
        << QByteArray(R"({"type":"ice","candidate":"c"})") << true << true;
    QTest::newRow("number fromHost")
        << QByteArray(R"({"type":"ice","candidate":"c","fromHost":1})") << true << true;
    QTest::newRow("empty candidate")
        << QByteArray(R"({"type":"ice","candidate":""})") << false << false;
    QTest::newRow("missing candidate") << QByteArray(R"({"type":"ice"})") << false << false;
}

void TestSignalingMessages::iceReaders() {
    QFETCH(QByteArray, message);
    QFETCH(bool, hostTakes);
    QFETCH(bool, viewerTakes);
    const QJsonObject obj = QJsonDocument::fromJson(message).object();
    // Only presence is checked here; the parsed fields are covered in `lenientReaders` and
    // `snapshotReader`.
    QCOMPARE(sig::readIceForHost(obj).has_value(), hostTakes);
    QCOMPARE(sig::readIceForViewer(obj).has_value(), viewerTakes);
}

// Every field of the wrong JSON type is an error the frame handler logs as a parse error.
void TestSignalingMessages::malformedFields_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("reader");
    // These enumerators are stored as ints and select the case labels 0 to 7 in `malformedFields`,
    // so their order must match that switch.
    enum { Type, Ice, Decision, Share, Sdp, Record, Snapshot, Peer };
    // A `type` of the wrong JSON type throws, whereas a missing `type` only yields an empty
    // optional (see `lenientReaders`).
    QTest::newRow("type is a number") << QByteArray(R"({"type":5})") << int(Type);
    QTest::newRow("type is a list") << QByteArray(R"({"type":["offer"]})") << int(Type);
    QTest::newRow("sdpMLineIndex text")
        << QByteArray(R"({"type":"ice","candidate":"c","sdpMLineIndex":"0"})") << int(Ice);
    // A fractional index is an error, while an integral but huge number such as 1e300 is clamped
    // instead.
    QTest::newRow("sdpMLineIndex fraction")
        << QByteArray(R"({"type":"ice","candidate":"c","sdpMLineIndex":0.5})") << int(Ice);
    QTest::newRow("sdpMid number")
        << QByteArray(R"({"type":"ice","candidate":"c","sdpMid":3})") << int(Ice);
    QTest::newRow("candidate number") << QByteArray(R"({"type":"ice","candidate":7})") << int(Ice);
    QTest::newRow("reason number")
        << QByteArray(R"({"type":"connect-decision","approved":false,"reason":1})")
        << int(Decision);
    QTest::newRow("state bool") << QByteArray(R"({"type":"share-state","state":true})")
                                << int(Share);
    QTest::newRow("sdp object") << QByteArray(R"({"type":"offer","sdp":{}})") << int(Sdp);
    // `requestId` must be text, whereas `readConnectRequest` ignores a numeric `code` without
    // throwing.
    QTest::newRow("requestId number")
        << QByteArray(R"({"type":"record-request","requestId":17})") << int(Record);
    QTest::newRow("snapshot offer number")
        << QByteArray(R"({"type":"snapshot","offer":5,"hostIce":[]})") << int(Snapshot);
    QTest::newRow("role number") << QByteArray(R"({"type":"peer-disconnected","role":1})")
                                 << int(Peer);
}

void TestSignalingMessages::malformedFields() {
    QFETCH(QByteArray, message);
    QFETCH(int, reader);
    const QJsonObject obj = QJsonDocument::fromJson(message).object();
    // Guards the row itself: a typo in the JSON would give an empty object, and the test would
    // then check the wrong thing.
    QVERIFY(!obj.isEmpty());
    // Reader results are discarded; the only outcome that matters is whether the call throws.
    const auto read = [&] {
        switch (reader) {
        case 0:
            sig::messageType(obj);
            break;
        case 1:
            sig::readIceForHost(obj);
            break;
        case 2:
            sig::readConnectDecision(obj);
            break;
        case 3:
            sig::readShareState(obj);
            break;
        case 4:
            sig::readSdp(obj);
            break;
        case 5:
            sig::readRecordRequest(obj);
            break;
        case 6:
            sig::readSnapshot(obj);
            break;
        case 7:
            sig::readPeerDisconnectedRole(obj);
            break;
        }
    };
    // Passes only when exactly `MessageFormatError` is thrown; no exception, or an exception of
    // another type, fails the row.
    QVERIFY_THROWS_EXCEPTION(MessageFormatError, read());
}

void TestSignalingMessages::lenientReaders() {
    // Only the JSON true approves.
    QVERIFY(sig::readConnectDecision(object(R"({"approved":true})")).approved);
    // The text "true" is not accepted here, unlike for `silentReconnect` and `fromHost`.
    QVERIFY(!sig::readConnectDecision(object(R"({"approved":"true"})")).approved);
    QVERIFY(!sig::readConnectDecision(object(R"({})")).approved);
    // A refusal without a reason field yields an empty optional rather than an empty string.
    QVERIFY(!sig::readConnectDecision(object(R"({"approved":false})")).reason.has_value());
    // silentReconnect accepts true and "true"; code is not needed.
    QVERIFY(sig::readConnectRequest(object(R"({"silentReconnect":"true"})")).silentReconnect);
    // A numeric `code` is ignored instead of rejected, so the flag is still read.
    QVERIFY(
        sig::readConnectRequest(object(R"({"code":5,"silentReconnect":true})")).silentReconnect);
    // The number 1 is not taken as true for this flag.
    QVERIFY(!sig::readConnectRequest(object(R"({"silentReconnect":1})")).silentReconnect);
    // A missing `sdp` reads as an empty string; only a field of the wrong type throws.
    QCOMPARE(sig::readSdp(object(R"({"type":"offer"})")), QString());
    // A frame without `type` gives `nullopt` rather than an error.
    QVERIFY(!(sig::messageType(object(R"({"sdp":"x"})"))).has_value());
    // A huge integer index clamps instead of overflowing.
    const auto huge = sig::readIceForHost(object(R"({"candidate":"c","sdpMLineIndex":1e300})"));
    QVERIFY(huge);
    // For example, 1e300 is far above the int range and becomes exactly `INT_MAX`.
    QCOMPARE(huge->sdpMLineIndex, std::numeric_limits<int>::max());
    const auto nulls =
        sig::readIceForHost(object(R"({"candidate":"c","sdpMid":null,"sdpMLineIndex":null})"));
    // Explicit nulls read the same as absent fields: both optionals stay empty.
    QVERIFY(!(nulls->sdpMid).has_value());
    QVERIFY(!(nulls->sdpMLineIndex).has_value());
    // A missing `by` in `record-state` stays empty rather than being filled in by the reader.
    QVERIFY(!(sig::readRecordState(object(R"({"state":"started"})")).by).has_value());
    QVERIFY(!(sig::readRecordDecision(object(R"({"approved":true,"reason":null})")).reason)
                 .has_value());
}

// Unlike `readIceForHost`, the snapshot reader skips bad `hostIce` entries instead of throwing. Of
// the eight entries, the numbers, the empty candidate, the missing candidate, the numeric
// candidate and the text index are dropped, which leaves "a" and "b" in their original order.
void TestSignalingMessages::snapshotReader() {
    const auto snapshot = sig::readSnapshot(object(
        R"({"type":"snapshot","offer":"o","hostIce":[1,"x",{"candidate":"a","sdpMid":"0","sdpMLineIndex":0},{"candidate":""},{"sdpMid":"0"},{"candidate":7},{"candidate":"c","sdpMLineIndex":"0"},{"candidate":"b"}]})"));
    QCOMPARE(snapshot.offer, QStringLiteral("o"));
    QCOMPARE(snapshot.hostIce.size(), 2);
    QCOMPARE(snapshot.hostIce[0],
             (PendingIceCandidate{QStringLiteral("a"), QStringLiteral("0"), 0}));
    QCOMPARE(snapshot.hostIce[1].candidate, QStringLiteral("b"));
    // A snapshot without `hostIce` reads as an empty list.
    QVERIFY(sig::readSnapshot(object(R"({"type":"snapshot"})")).hostIce.isEmpty());
    // A list of another JSON type is skipped like an entry of one: the offer stands.
    for (const char* text : {R"({"type":"snapshot","offer":"o","hostIce":"x"})",
                             R"({"type":"snapshot","offer":"o","hostIce":{"candidate":"a"}})"}) {
        const auto other = sig::readSnapshot(object(text));
        QCOMPARE(other.offer, QStringLiteral("o"));
        QVERIFY(other.hostIce.isEmpty());
    }
}

// `QTEST_GUILESS_MAIN` runs the tests under a `QCoreApplication`, so nothing needs a display.
QTEST_GUILESS_MAIN(TestSignalingMessages)
#include "tst_signalingmessages.moc"
