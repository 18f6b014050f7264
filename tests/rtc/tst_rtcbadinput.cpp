#include "RtcLoopback.h"

#include <QTest>

using namespace kivo;
using namespace kivo::test;

// Faulty input from a peer or a caller: an error, never a crash or a hang.
class TstRtcBadInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_engine = makeLoopbackEngine(); }

    void malformedSdpIsRefused_data();
    void malformedSdpIsRefused();
    void bogusCandidateIsRefused_data();
    void bogusCandidateIsRefused();
    void candidateBeforeRemoteDescriptionIsRefused();
    void answerWithoutOfferIsRefused();
    void channelUsedAfterClose();
    void destroyedMidNegotiation();
    void iceServersReachWebrtcbin();

private:
    std::unique_ptr<rtc::gst::GstRtcEngine> m_engine;
};

void TstRtcBadInput::malformedSdpIsRefused_data() {
    QTest::addColumn<QString>("sdp");
    QTest::newRow("empty") << QString();
    QTest::newRow("not sdp") << QStringLiteral("hello world");
    QTest::newRow("no media") << QStringLiteral(
        "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
    QTest::newRow("media without transport")
        << QStringLiteral("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 "
                          "UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\n");
}

void TstRtcBadInput::malformedSdpIsRefused() {
    QFETCH(QString, sdp);
    auto connection = runTask(m_engine->createPeerConnection({}));
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError,
                             runTask(connection->setRemoteDescription({rtc::SdpType::Offer, sdp})));
    QVERIFY(!connection->remoteDescription());
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError,
                             runTask(connection->setLocalDescription({rtc::SdpType::Answer, sdp})));
    // Still usable afterwards.
    connection->createDataChannel(QStringLiteral("files"), {});
    const auto offer = runTask(connection->createOffer());
    QVERIFY(offer.sdp.startsWith(QLatin1String("v=0")));
}

void TstRtcBadInput::bogusCandidateIsRefused_data() {
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<int>("mline");
    QTest::newRow("no prefix") << QStringLiteral("1 1 UDP 2015363327 127.0.0.1 43577 typ host")
                               << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("garbage") << QStringLiteral("candidate:garbage") << 0;
    QTest::newRow("no typ") << QStringLiteral(
                                   "candidate:1 1 UDP 2015363327 127.0.0.1 43577 xx host")
                            << 0;
    QTest::newRow("bad port") << QStringLiteral(
                                     "candidate:1 1 UDP 2015363327 127.0.0.1 99999 typ host")
                              << 0;
    QTest::newRow("bad transport")
        << QStringLiteral("candidate:1 1 SCTP 2015363327 127.0.0.1 4000 typ host") << 0;
    QTest::newRow("unknown m-line")
        << QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.1 43577 typ host") << 7;
}

void TstRtcBadInput::bogusCandidateIsRefused() {
    QFETCH(QString, candidate);
    QFETCH(int, mline);
    LoopbackPair pair(*m_engine);
    auto channel = pair.host->createDataChannel(QStringLiteral("inputReliable"), {});
    pair.negotiate();
    rtc::IceCandidate bogus{candidate, std::nullopt, mline};
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError, runTask(pair.viewer->addIceCandidate(bogus)));
    // The real candidates still connect the pair.
    QTRY_VERIFY_WITH_TIMEOUT(channel->isOpen(), 10000);
}

void TstRtcBadInput::candidateBeforeRemoteDescriptionIsRefused() {
    auto connection = runTask(m_engine->createPeerConnection({}));
    rtc::IceCandidate candidate{
        QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.1 43577 typ host"),
        QStringLiteral("video0"), 0};
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError, runTask(connection->addIceCandidate(candidate)));
}

void TstRtcBadInput::answerWithoutOfferIsRefused() {
    auto connection = runTask(m_engine->createPeerConnection({}));
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError, runTask(connection->createAnswer()));
}

void TstRtcBadInput::channelUsedAfterClose() {
    LoopbackPair pair(*m_engine);
    auto channel = pair.host->createDataChannel(QStringLiteral("clipboard"), {});
    pair.negotiate();
    QTRY_VERIFY_WITH_TIMEOUT(channel->isOpen(), 10000);
    QSignalSpy closed(channel.get(), &rtc::DataChannel::closed);
    channel->close();
    QTRY_COMPARE_WITH_TIMEOUT(channel->state(), rtc::DataChannelState::Closed, 5000);
    QCOMPARE(closed.size(), 1);
    QVERIFY(!channel->sendText("{\"type\":\"x\"}"));
    QVERIFY(!channel->sendBinary(QByteArray("x")));
    channel->close();
    channel->setBufferedAmountLowThreshold(1024);
    Q_UNUSED(channel->bufferedAmount());
    QCOMPARE(closed.size(), 1);

    // And after the whole connection is gone.
    auto other = pair.host->createDataChannel(QStringLiteral("files"), {});
    pair.host.reset();
    QCOMPARE(other->state(), rtc::DataChannelState::Closed);
    QVERIFY(!other->sendText("late"));
    other->close();
    QCOMPARE(other->bufferedAmount(), 0u);
}

void TstRtcBadInput::destroyedMidNegotiation() {
    auto connection = runTask(m_engine->createPeerConnection({}));
    auto firstGone = watchPipeline(connection.get());
    connection->createDataChannel(QStringLiteral("inputReliable"), {});
    auto pending = connection->createOffer();
    connection.reset();
    // The waiting operation ends with an error instead of hanging or touching freed memory.
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError, runTask(std::move(pending)));
    QTRY_VERIFY_WITH_TIMEOUT(*firstGone, 5000);

    LoopbackPair pair(*m_engine);
    auto viewerGone = watchPipeline(pair.viewer.get());
    auto stream = runTask(m_engine->createTestPatternStream(160, 120, 15, QStringLiteral("smpte")));
    runTask(pair.host->addTrack(stream->getTracks().first(), stream));
    pair.host->createDataChannel(QStringLiteral("inputReliable"), {});
    const auto offer = runTask(pair.host->createOffer());
    runTask(pair.host->setLocalDescription(offer));
    auto applying = pair.viewer->setRemoteDescription(offer);
    pair.viewer.reset();
    try {
        runTask(std::move(applying));
    } catch (const rtc::RtcError&) {
    }
    QTRY_VERIFY_WITH_TIMEOUT(*viewerGone, 5000);
    QTest::qWait(200); // late webrtcbin callbacks find nothing to call
}

void TstRtcBadInput::iceServersReachWebrtcbin() {
    rtc::RtcConfiguration configuration;
    configuration.iceServers = {
        {{QStringLiteral("stun:stun1.invalid:3478"), QStringLiteral("stun:stun2.invalid:3478")},
         {},
         {}},
        {{QStringLiteral("turn:turn.invalid:3478?transport=udp")},
         QStringLiteral("a:b@c"),
         QStringLiteral("p/w@")},
        {{QStringLiteral("turn:nocredentials.invalid:3478")}, {}, {}},
        {{QStringLiteral("https://not-ice.invalid")}, {}, {}},
    };
    const auto uris = rtc::gst::GstPeerConnection::iceUris(configuration);
    // The first STUN server only; the TURN credentials escaped inside the URI.
    QCOMPARE(uris.stun, QStringLiteral("stun://stun1.invalid:3478"));
    QCOMPARE(uris.turn, QStringList{QStringLiteral(
                            "turn://a%3Ab%40c:p%2Fw%40@turn.invalid:3478?transport=udp")});

    auto connection = runTask(m_engine->createPeerConnection(configuration));
    auto* webrtc = dynamic_cast<rtc::gst::GstPeerConnection*>(connection.get())->webrtcbin();
    gchar* stun = nullptr;
    gchar* turn = nullptr;
    g_object_get(webrtc, "stun-server", &stun, "turn-server", &turn, nullptr);
    QCOMPARE(QString::fromUtf8(stun), uris.stun);
    QVERIFY(turn && QByteArray(turn).startsWith("turn://"));
    g_free(stun);
    g_free(turn);
}

QTEST_GUILESS_MAIN(TstRtcBadInput)
#include "tst_rtcbadinput.moc"
