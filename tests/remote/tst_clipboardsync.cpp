/*
 * Tests ClipboardSync by wiring two instances, a viewer and a host, each with a fake clipboard and
 * an open fake data channel, under one manual clock. Session::tick advances the clock so each side
 * polls its clipboard, then passes every newly sent message to the other side, the viewer's first.
 * The cases cover the directions each mode allows, trimming and de-duplication, blank text, the
 * guards against echoes, malformed messages, and replacing the channel.
 */
#include "FakeDataChannel.h"
#include "ManualClock.h"

#include "remote/ClipboardSync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace kivo;
using namespace kivo::test;
using namespace std::chrono_literals;

namespace {

class FakeClipboard final : public SystemClipboard {
public:
    QString text() override { return content; }
    // Always succeeds. The write count separates real writes by the sync from content the test set
    // directly.
    bool setText(const QString& text) override {
        content = text;
        ++writes;
        return true;
    }
    QString content;
    int writes = 0;
};

// One side: its clipboard, channel and sync; the mode decides what it may do.
struct Side {
    Side(ManualClock& clock, std::function<bool()> canSend, std::function<bool()> canReceive)
        : clipboard(std::make_shared<FakeClipboard>()),
          channel(std::make_shared<FakeDataChannel>(QStringLiteral("clipboard"))),
          sync(clipboard, clock, std::move(canSend), std::move(canReceive)) {
        channel->open();
        sync.bindChannel(channel);
        sync.startClipboardPolling();
    }
    QStringList sentTexts() const {
        QStringList texts;
        for (const QByteArray& json : channel->sentTexts) {
            // Reads "text" from each sent JSON message; a message without it gives an empty
            // string.
            texts.append(QJsonDocument::fromJson(json).object().value("text").toString());
        }
        return texts;
    }
    std::shared_ptr<FakeClipboard> clipboard;
    std::shared_ptr<FakeDataChannel> channel;
    ClipboardSync sync;
    int delivered = 0;
};

struct Session {
    // The lambdas capture this and read the mode at call time, so a Session must not be copied or
    // moved. Members are built in declaration order, so the clock and modes exist before either
    // Side.
    explicit Session(ClipboardSyncMode viewerMode, QString hostMode)
        : viewerMode(viewerMode), hostMode(std::move(hostMode)),
          viewer(
              clock, [this] { return viewerCanSendClipboard(this->viewerMode); },
              [this] { return viewerCanReceiveClipboard(this->viewerMode); }),
          host(
              clock, [this] { return hostCanSendClipboard(this->hostMode); },
              [this] { return hostCanReceiveClipboard(this->hostMode); }) {}

    // One poll on each side, then every new message handed to the other side.
    void tick() {
        // Both sides poll on this advance, so a text received during delivery is only seen by a
        // poll on the next tick.
        clock.advance(500ms);
        deliver(viewer, host);
        deliver(host, viewer);
    }
    static void deliver(Side& from, Side& to) {
        // delivered counts the messages already passed on, so each one crosses exactly once, even
        // across ticks.
        while (from.delivered < from.channel->sentTexts.size()) {
            to.channel->receive(QString::fromUtf8(from.channel->sentTexts[from.delivered++]));
        }
    }

    ManualClock clock;
    ClipboardSyncMode viewerMode;
    QString hostMode;
    Side viewer;
    Side host;
};

} // namespace

class TestClipboardSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void directions_data();
    void directions();
    void trimsAndSendsEachNewTextOnce();
    void emptyOrWhiteSpaceSendsNothing();
    void guardsHoldTheLastSharedText();
    void badMessagesAreIgnored();
    void replacedChannelIsNotHeard();
};

void TestClipboardSync::directions_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("hostMode");
    QTest::addColumn<bool>("viewerToHost");
    QTest::addColumn<bool>("hostToViewer");
    // Whether each side takes a text that arrives whatever its peer's mode.
    QTest::addColumn<bool>("viewerReceives");
    QTest::addColumn<bool>("hostReceives");
    QTest::addRow("disabled") << int(ClipboardSyncMode::disabled) << "disabled" << false << false
                              << false << false;
    QTest::addRow("bidirectional")
        << int(ClipboardSyncMode::bidirectional) << "bidirectional" << true << true << true << true;
    QTest::addRow("hostToViewer") << int(ClipboardSyncMode::hostToViewer) << "hostToViewer" << false
                                  << true << true << false;
    QTest::addRow("viewerToHost") << int(ClipboardSyncMode::viewerToHost) << "viewerToHost" << true
                                  << false << false << true;
    // The host's mode string is not a known mode. The host then neither sends nor takes the
    // viewer's text, while the viewer, still bidirectional, takes what arrives.
    QTest::addRow("unknown text on the host") << int(ClipboardSyncMode::bidirectional)
                                              << "Bidirectional" << false << false << true << false;
}

void TestClipboardSync::directions() {
    QFETCH(int, mode);
    QFETCH(QString, hostMode);
    QFETCH(bool, viewerToHost);
    QFETCH(bool, hostToViewer);
    QFETCH(bool, viewerReceives);
    QFETCH(bool, hostReceives);
    Session s(ClipboardSyncMode(mode), hostMode);
    s.viewer.clipboard->content = "from viewer";
    s.tick();
    QCOMPARE(s.host.clipboard->content == "from viewer", viewerToHost);
    s.host.clipboard->content = "from host";
    s.tick();
    s.tick();
    QCOMPARE(s.viewer.clipboard->content == "from host", hostToViewer);
    // Nothing ever comes back: each text crossed at most once.
    QVERIFY(s.viewer.channel->sentTexts.size() <= 1);
    QVERIFY(s.host.channel->sentTexts.size() <= 1);
    // A peer that sends whatever the mode: only a side whose mode lets it receive writes.
    const int viewerWrites = s.viewer.clipboard->writes;
    const int hostWrites = s.host.clipboard->writes;
    // Raw messages skip the sender's mode check, so only each receiver's own gating is tested
    // here.
    s.viewer.channel->receive(R"({"type":"clipboard-sync","text":"pushed to the viewer"})");
    s.host.channel->receive(R"({"type":"clipboard-sync","text":"pushed to the host"})");
    QCOMPARE(s.viewer.clipboard->writes - viewerWrites, viewerReceives ? 1 : 0);
    QCOMPARE(s.host.clipboard->writes - hostWrites, hostReceives ? 1 : 0);
}

void TestClipboardSync::trimsAndSendsEachNewTextOnce() {
    Session s(ClipboardSyncMode::bidirectional, "bidirectional");
    // "  abc  " is trimmed and sent as abc. The plain "abc" matches the last sent text and is
    // skipped. "def" is sent, then "abc" is sent again since it differs from "def". The host
    // therefore writes three times.
    for (const char* text : {"  abc  ", "abc", "def", "abc"}) {
        s.viewer.clipboard->content = QString::fromLatin1(text);
        s.tick();
        s.tick();
    }
    QCOMPARE(s.viewer.sentTexts(), (QStringList{"abc", "def", "abc"}));
    QCOMPARE(s.host.clipboard->content, QStringLiteral("abc"));
    QCOMPARE(s.host.clipboard->writes, 3);
    QVERIFY(s.host.channel->sentTexts.isEmpty()); // no echo
    QCOMPARE(s.viewer.channel->sentTexts.first(),
             QByteArray(R"({"type":"clipboard-sync","text":"abc"})"));

    // A reconnect: a new channel; the guards stay, so nothing is sent again.
    auto fresh = std::make_shared<FakeDataChannel>(QStringLiteral("clipboard"));
    fresh->open();
    s.viewer.sync.bindChannel(fresh);
    // Covers three 500 ms polls on the new channel.
    s.clock.advance(1500ms);
    QVERIFY(fresh->sentTexts.isEmpty());
}

void TestClipboardSync::emptyOrWhiteSpaceSendsNothing() {
    Session s(ClipboardSyncMode::bidirectional, "bidirectional");
    for (const char* text : {"", "   \n\t ", ""}) { // the last: an image only reads as no text
        s.viewer.clipboard->content = QString::fromLatin1(text);
        s.tick();
    }
    QVERIFY(s.viewer.channel->sentTexts.isEmpty());
}

void TestClipboardSync::guardsHoldTheLastSharedText() {
    Session s(ClipboardSyncMode::bidirectional, "bidirectional");
    // The host copies x, the viewer copies y, the host copies x again: the viewer gets x.
    s.host.clipboard->content = "x";
    s.tick();
    s.viewer.clipboard->content = "y";
    s.tick();
    QCOMPARE(s.host.clipboard->content, QStringLiteral("y"));
    s.host.clipboard->content = "x";
    s.tick();
    QCOMPARE(s.viewer.clipboard->content, QStringLiteral("x"));
    // The viewer copying x after having sent y sends it too.
    Session t(ClipboardSyncMode::bidirectional, "bidirectional");
    t.host.clipboard->content = "x";
    t.tick();
    t.viewer.clipboard->content = "y";
    t.tick();
    t.viewer.clipboard->content = "x";
    t.tick();
    // x had reached the viewer from the host, yet after the viewer sent y the guard holds y, so
    // copying x again is sent.
    QCOMPARE(t.viewer.sentTexts(), (QStringList{"y", "x"}));
    QCOMPARE(t.host.clipboard->content, QStringLiteral("x"));
    // The host sent only its own x; receiving y and then x made it send nothing back.
    QCOMPARE(t.host.sentTexts(), QStringList{"x"});
}

void TestClipboardSync::badMessagesAreIgnored() {
    Session s(ClipboardSyncMode::bidirectional, "bidirectional");
    // Text of the wrong type, a wrong or missing type, non-object JSON, malformed JSON and empty
    // text must all leave the clipboard untouched.
    for (const char* bad :
         {R"({"type":"clipboard-sync","text":5})", R"({"type":"other","text":"a"})", "[1]", "{nope",
          R"({"type":"clipboard-sync"})", R"({"type":"clipboard-sync","text":null})",
          R"({"type":"clipboard-sync","text":["a"]})", R"({"type":"clipboard-sync","text":{}})",
          R"({"type":"clipboard-sync","text":""})", R"({"type":7,"text":"a"})", R"({"text":"a"})",
          "\"clipboard-sync\""}) {
        s.viewer.channel->receive(QString::fromLatin1(bad));
    }
    // Invalid bytes in a binary frame are ignored. A binary frame holding valid JSON is handled
    // like text, as the next lines check.
    Q_EMIT s.viewer.channel->binaryReceived(QByteArray("\xff{", 2));
    QCOMPARE(s.viewer.clipboard->writes, 0);
    Q_EMIT s.viewer.channel->binaryReceived(QByteArray(R"({"type":"clipboard-sync","text":"b"})"));
    QCOMPARE(s.viewer.clipboard->content, QStringLiteral("b"));
}

void TestClipboardSync::replacedChannelIsNotHeard() {
    Session s(ClipboardSyncMode::bidirectional, "bidirectional");
    auto old = s.viewer.channel;
    auto fresh = std::make_shared<FakeDataChannel>(QStringLiteral("clipboard"));
    fresh->open();
    s.viewer.sync.bindChannel(fresh);
    // The old channel still emits, but the sync no longer listens to it.
    old->receive(R"({"type":"clipboard-sync","text":"stale"})");
    QCOMPARE(s.viewer.clipboard->writes, 0);
    // A refused send (over the channel's maximum) is dropped; the next text still goes.
    fresh->setFailSends(true);
    s.viewer.clipboard->content = "too long";
    // The first poll fails to send "too long". The next poll sees the same text and does not
    // retry, so fresh stays empty until "next" appears.
    s.clock.advance(500ms);
    fresh->setFailSends(false);
    s.clock.advance(500ms);
    QVERIFY(fresh->sentTexts.isEmpty());
    s.viewer.clipboard->content = "next";
    s.clock.advance(500ms);
    QCOMPARE(fresh->sentTexts.size(), 1);
}

QTEST_GUILESS_MAIN(TestClipboardSync)
#include "tst_clipboardsync.moc"
