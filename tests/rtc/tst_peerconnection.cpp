#include "RtcLoopback.h"

#include <gst/webrtc/webrtc.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstring>
#include <thread>

using namespace kivo;
using namespace kivo::test;

namespace {

struct ChannelOptions {
    const char* label;
    bool ordered;
    std::optional<int> maxRetransmits;
};

// The session's four channels, in their order and with their options.
const ChannelOptions kChannels[] = {
    {"inputReliable", true, std::nullopt},
    {"inputRealtime", false, 0},
    {"files", true, std::nullopt},
    {"clipboard", true, std::nullopt},
};

rtc::DataChannelInit initOf(const ChannelOptions& wanted) {
    rtc::DataChannelInit init;
    init.ordered = wanted.ordered;
    init.maxRetransmits = wanted.maxRetransmits;
    init.protocol = QStringLiteral("sctp");
    init.id = 0;
    return init;
}

struct TransportOptions {
    bool ordered = true;
    int maxRetransmits = -1;
    QString protocol;
};

TransportOptions transportOf(const rtc::DataChannelPtr& channel) {
    auto* gstChannel = dynamic_cast<rtc::gst::GstDataChannel*>(channel.get());
    TransportOptions options;
    gboolean ordered = TRUE;
    gint maxRetransmits = -1;
    gchar* protocol = nullptr;
    g_object_get(gstChannel->handle(), "ordered", &ordered, "max-retransmits", &maxRetransmits,
                 "protocol", &protocol, nullptr);
    options.ordered = ordered;
    options.maxRetransmits = maxRetransmits;
    options.protocol = QString::fromUtf8(protocol);
    g_free(protocol);
    return options;
}

// The kernel's receive buffer of the UDP socket bound to `localAddress` ("ip:port"), from
// ss; -1 when no such socket is found.
qint64 receiveBufferOf(const QString& localAddress) {
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-uanm")});
    if (!ss.waitForFinished(5000)) {
        return -1;
    }
    const QStringList lines = QString::fromUtf8(ss.readAllStandardOutput()).split(u'\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QStringList fields = lines[i].simplified().split(u' ');
        if (fields.size() < 4 || fields[3] != localAddress) {
            continue;
        }
        static const QRegularExpression rb(QStringLiteral("rb(\\d+)"));
        const auto match = rb.match(lines[i] + lines[i + 1]);
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }
    return -1;
}

qint64 systemReceiveBufferMax() {
    QFile file(QStringLiteral("/proc/sys/net/core/rmem_max"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

} // namespace

class TstPeerConnection : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_engine = makeLoopbackEngine(); }

    void channelsVideoAndClose_data();
    void channelsVideoAndClose();
    void mediaSocketsHoldAKeyFrame();
    void aHeldReceiverHoldsTheSenderBack();
    void vanishedPeerIsNoticed();

private:
    std::unique_ptr<rtc::gst::GstRtcEngine> m_engine;
};

void TstPeerConnection::channelsVideoAndClose_data() {
    QTest::addColumn<bool>("hostCloses");
    QTest::addColumn<bool>("channelsFirst");
    QTest::newRow("host closes") << true << false;
    QTest::newRow("viewer closes") << false << false;
    // The host's own teardown: its channels one by one, then the connection.
    QTest::newRow("host closes channels, then the connection") << true << true;
}

void TstPeerConnection::channelsVideoAndClose() {
    QFETCH(bool, hostCloses);
    QFETCH(bool, channelsFirst);
    LoopbackPair pair(*m_engine);

    QHash<QString, rtc::DataChannelPtr> hostChannels;
    for (const auto& wanted : kChannels) {
        const QString label = QString::fromLatin1(wanted.label);
        hostChannels.insert(label, pair.host->createDataChannel(label, initOf(wanted)));
    }
    auto stream = runTask(m_engine->createTestPatternStream(320, 240, 30, QStringLiteral("smpte")));
    auto sender = runTask(pair.host->addTrack(stream->getTracks().first(), stream));
    QCOMPARE(pair.host->getSenders().size(), 1);
    QCOMPARE(sender->track(), stream->getTracks().first());

    pair.negotiate();

    // Channels: all four open on both sides, with the options they were made with.
    QTRY_COMPARE_WITH_TIMEOUT(pair.viewerChannels.size(), 4, 10000);
    for (const auto& wanted : kChannels) {
        const QString label = QString::fromLatin1(wanted.label);
        const auto& local = hostChannels.value(label);
        const auto& remote = pair.viewerChannels.value(label);
        QVERIFY2(remote, qPrintable(label));
        QTRY_VERIFY_WITH_TIMEOUT(local->isOpen(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(remote->isOpen(), 5000);
        const auto options = transportOf(remote);
        QCOMPARE(options.ordered, wanted.ordered);
        // A limit of 0 is not handed to the transport: the channel stays fully reliable.
        QCOMPARE(options.maxRetransmits, -1);
        QCOMPARE(options.protocol, QStringLiteral("sctp"));
    }

    // Text and binary, both ways, on every channel.
    for (const auto& wanted : kChannels) {
        const QString label = QString::fromLatin1(wanted.label);
        const auto& local = hostChannels.value(label);
        const auto& remote = pair.viewerChannels.value(label);
        QSignalSpy remoteText(remote.get(), &rtc::DataChannel::textReceived);
        QSignalSpy remoteBinary(remote.get(), &rtc::DataChannel::binaryReceived);
        QSignalSpy localText(local.get(), &rtc::DataChannel::textReceived);
        QSignalSpy localBinary(local.get(), &rtc::DataChannel::binaryReceived);
        const QString text =
            QStringLiteral("{\"type\":\"ping\",\"on\":\"%1\",\"tr\":\"şğü\"}").arg(label);
        const QByteArray binary("\x00\x01\xfe\xff payload", 12);
        QVERIFY(local->sendText(text.toUtf8()));
        QVERIFY(local->sendBinary(binary));
        QVERIFY(remote->sendText(text.toUtf8()));
        QVERIFY(remote->sendBinary(binary));
        QTRY_COMPARE_WITH_TIMEOUT(remoteText.size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(remoteBinary.size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(localText.size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(localBinary.size(), 1, 5000);
        QCOMPARE(remoteText.first().first().toString(), text);
        QCOMPARE(remoteBinary.first().first().toByteArray(), binary);
        QCOMPARE(localText.first().first().toString(), text);
        QCOMPARE(localBinary.first().first().toByteArray(), binary);
    }

    // Flow control: the low-water signal after a burst, and a refused oversized message.
    {
        const auto& files = hostChannels.value(QStringLiteral("files"));
        const auto& remoteFiles = pair.viewerChannels.value(QStringLiteral("files"));
        QSignalSpy low(files.get(), &rtc::DataChannel::bufferedAmountLow);
        QSignalSpy received(remoteFiles.get(), &rtc::DataChannel::binaryReceived);
        QSignalSpy errors(files.get(), &rtc::DataChannel::errorOccurred);
        files->setBufferedAmountLowThreshold(16 * 1024);
        const QByteArray chunk(64 * 1024, 'k');
        for (int i = 0; i < 16; ++i) {
            QVERIFY(files->sendBinary(chunk));
        }
        // No check of the amount right after the burst: on an idle machine the transport
        // may already have drained it below the threshold.
        QTRY_VERIFY_WITH_TIMEOUT(low.size() >= 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 16, 10000);
        QVERIFY(!files->sendBinary(QByteArray(1024 * 1024, 'x')));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 5000);
        QVERIFY(files->isOpen());
    }

    // ICE reaches connected over loopback only, and the test pattern's frames reach a renderer.
    QTRY_VERIFY_WITH_TIMEOUT(LoopbackPair::connected(pair.hostStates), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(LoopbackPair::connected(pair.viewerStates), 10000);
    const auto localDescription = pair.host->localDescription()->sdp;
    for (const auto* wire : {pair.hostToViewer.get(), pair.viewerToHost.get()}) {
        QVERIFY(!wire->seen.isEmpty());
        for (const auto& candidate : wire->seen) {
            QVERIFY2(candidate.candidate.contains(QLatin1String(" 127.0.0.1 ")),
                     qPrintable(candidate.candidate));
            QVERIFY(candidate.sdpMid && !candidate.sdpMid->isEmpty());
            QVERIFY(candidate.sdpMLineIndex);
        }
    }
    for (const auto& candidate : pair.hostToViewer->seen) {
        QVERIFY(localDescription.contains(QStringLiteral("a=mid:") + *candidate.sdpMid));
    }
    QTRY_COMPARE_WITH_TIMEOUT(pair.viewerTracks.size(), 1, 10000);
    const auto& event = pair.viewerTracks.first();
    QCOMPARE(event.track->kind(), QStringLiteral("video"));
    QCOMPARE(event.streams.size(), 1);
    auto renderer = m_engine->createVideoRenderer();
    QSignalSpy frames(renderer.get(), &rtc::VideoRenderer::frameReady);
    renderer->setSource(event.streams.first());
    QTRY_VERIFY_WITH_TIMEOUT(renderer->framesReceived() >= 5, 10000);
    QCOMPARE(renderer->currentFrame().size(), QSize(320, 240));
    // A frame still held by a painter stays whole after newer frames and after everything
    // that made it has gone (the image reads the decoded buffer in place).
    const QImage held = renderer->currentFrame();
    const QImage heldCopy = held.copy();
    const quint64 heldAt = renderer->framesReceived();
    QTRY_VERIFY_WITH_TIMEOUT(renderer->framesReceived() >= heldAt + 3, 10000);

    // Closing one side is seen on the other: its channels close.
    auto& closer = hostCloses ? pair.host : pair.viewer;
    QList<rtc::DataChannelPtr> otherSide =
        hostCloses ? pair.viewerChannels.values() : hostChannels.values();
    QList<rtc::DataChannelPtr> ownSide =
        hostCloses ? hostChannels.values() : pair.viewerChannels.values();
    if (channelsFirst) {
        for (const auto& channel : ownSide) {
            channel->close();
        }
    }
    runTask(closer->close());
    QCOMPARE(closer->iceConnectionState(), rtc::IceConnectionState::Closed);
    for (const auto& channel : ownSide) {
        QCOMPARE(channel->state(), rtc::DataChannelState::Closed);
        QVERIFY(!channel->sendText("late"));
    }
    for (const auto& channel : otherSide) {
        QTRY_COMPARE_WITH_TIMEOUT(channel->state(), rtc::DataChannelState::Closed, 10000);
    }
    QVERIFY_THROWS_EXCEPTION(rtc::RtcError, closer->createDataChannel(QStringLiteral("late"), {}));

    // Once the objects are dropped, no pipeline is left behind.
    auto hostGone = watchPipeline(pair.host.get());
    auto viewerGone = watchPipeline(pair.viewer.get());
    sender.reset();
    renderer.reset();
    pair.viewerTracks.clear();
    pair.host.reset();
    pair.viewer.reset();
    QTRY_VERIFY_WITH_TIMEOUT(*hostGone, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(*viewerGone, 5000);
    QCOMPARE(held, heldCopy);
}

// A key frame of a 1080p screen leaves as one burst of up to ~1 MB: the media sockets get
// buffers that hold it (as far as the system lets a process raise them), so the viewer
// does not drop part of it and ask for the next key frame.
void TstPeerConnection::mediaSocketsHoldAKeyFrame() {
    LoopbackPair pair(*m_engine);
    auto stream = runTask(m_engine->createTestPatternStream(320, 240, 30, QStringLiteral("ball")));
    runTask(pair.host->addTrack(stream->getTracks().first(), stream));
    pair.negotiate();
    QTRY_VERIFY_WITH_TIMEOUT(LoopbackPair::connected(pair.viewerStates), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!pair.viewerTracks.isEmpty(), 10000);

    // The kernel doubles what it is given, up to twice the system's maximum.
    const qint64 wanted = std::min<qint64>(4 * 1024 * 1024, systemReceiveBufferMax());
    for (rtc::PeerConnection* connection : {pair.viewer.get(), pair.host.get()}) {
        auto* gst = dynamic_cast<rtc::gst::GstPeerConnection*>(connection);
        std::optional<rtc::gst::SelectedCandidatePair> selected;
        QTRY_VERIFY_WITH_TIMEOUT((selected = runTask(gst->selectedCandidatePair())).has_value(),
                                 10000);
        QCOMPARE(selected->localType, QStringLiteral("host"));
        const qint64 buffer = receiveBufferOf(selected->localAddress);
        QVERIFY2(buffer >= wanted, qPrintable(QStringLiteral("%1: rb %2, wanted %3")
                                                  .arg(selected->localAddress)
                                                  .arg(buffer)
                                                  .arg(wanted)));
    }
}

// A file's pieces to a receiver whose Qt thread is held (as when it is busy painting): what
// waits for it stays bounded, SCTP's window holding the rest back at the sender, and once it
// runs again everything arrives, whole and in order.
void TstPeerConnection::aHeldReceiverHoldsTheSenderBack() {
    LoopbackPair pair(*m_engine);
    auto files = pair.host->createDataChannel(QStringLiteral("files"), initOf(kChannels[2]));
    pair.negotiate();
    QTRY_VERIFY_WITH_TIMEOUT(pair.viewerChannels.contains(QStringLiteral("files")), 10000);
    const auto remote = pair.viewerChannels.value(QStringLiteral("files"));
    QTRY_VERIFY_WITH_TIMEOUT(files->isOpen() && remote->isOpen(), 10000);

    constexpr int kPiece = 16 * 1024;
    constexpr int kPieces = 2048; // 32 MiB
    const auto piece = [](int index) {
        QByteArray data(kPiece, char(index % 251));
        std::memcpy(data.data(), &index, sizeof index);
        return data;
    };
    int received = 0;
    int faults = 0;
    QObject::connect(remote.get(), &rtc::DataChannel::binaryReceived, remote.get(),
                     [&](const QByteArray& data) {
                         faults += data == piece(received) ? 0 : 1;
                         ++received;
                     });
    for (int i = 0; i < kPieces; ++i) {
        QVERIFY(files->sendBinary(piece(i)));
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));

    QTRY_COMPARE_WITH_TIMEOUT(received, kPieces, 120000);
    QCOMPARE(faults, 0);
    auto* viewer = dynamic_cast<rtc::gst::GstPeerConnection*>(pair.viewer.get());
    QVERIFY(viewer);
    // What SCTP had already taken in when the hold began comes on top of the mark.
    const qint64 peak = viewer->receiveBacklogPeakBytes();
    QVERIFY2(peak <= rtc::ReceiveBacklog::kHighBytes + (4 << 20),
             qPrintable(QString::number(peak)));
    runTask(pair.host->close());
    runTask(pair.viewer->close());
}

// A peer that goes without a word (its process killed, its machine off the network) sends
// nothing that closes anything: the other side hears of it only by asking the peer's consent
// to go on sending, which no one answers any more.
void TstPeerConnection::vanishedPeerIsNoticed() {
    LoopbackPair pair(*m_engine);
    const auto channel = pair.host->createDataChannel(QStringLiteral("inputReliable"), {});
    auto stream = runTask(m_engine->createTestPatternStream(160, 120, 15, QStringLiteral("ball")));
    runTask(pair.host->addTrack(stream->getTracks().first(), stream));
    pair.negotiate();
    QTRY_VERIFY_WITH_TIMEOUT(LoopbackPair::connected(pair.viewerStates), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!pair.viewerTracks.isEmpty(), 10000);

    // The host's pipeline stops under it: its sockets close, no channel is closed first.
    GstObject* pipeline = gst_object_get_parent(
        GST_OBJECT(dynamic_cast<rtc::gst::GstPeerConnection*>(pair.host.get())->webrtcbin()));
    QCOMPARE(gst_element_set_state(GST_ELEMENT(pipeline), GST_STATE_NULL),
             GST_STATE_CHANGE_SUCCESS);
    gst_object_unref(pipeline);
    QElapsedTimer gone;
    gone.start();
    const auto lost = [&pair] {
        const auto state = pair.viewer->iceConnectionState();
        return state == rtc::IceConnectionState::Disconnected ||
               state == rtc::IceConnectionState::Failed;
    };
    // RFC 7675 gives a peer 30 s to answer before its consent runs out.
    QTRY_VERIFY_WITH_TIMEOUT(lost(), 30000);
    qInfo() << "noticed after" << gone.elapsed()
            << "ms:" << rtc::iceConnectionStateName(pair.viewer->iceConnectionState());
}

QTEST_GUILESS_MAIN(TstPeerConnection)
#include "tst_peerconnection.moc"
