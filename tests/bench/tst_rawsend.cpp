// The floor's sends with the product's flow control, on a fake channel.

#include "FakeDataChannel.h"
#include "RawSend.h"

#include "core/Async.h"

#include <QTest>

#include <optional>

using namespace kivo;

namespace {

constexpr quint64 kAboveHighWater = 2 * 1024 * 1024;

// A send of `count` one-byte pieces started on a channel whose buffer is above the
// high-water mark; `result` is set when the send ends.
struct HeldSend {
    explicit HeldSend(int count) {
        channel.open();
        channel.setBuffered(kAboveHighWater);
        startTask([this, count]() -> QCoro::Task<> {
            QList<QByteArray> pieces(count, QByteArray("x"));
            QPointer<rtc::DataChannel> target(&channel);
            const bool ok = co_await bench::sendRaw(target, std::move(pieces), true);
            result = ok;
        });
    }
    test::FakeDataChannel channel{QStringLiteral("files")};
    std::optional<bool> result;
};

} // namespace

class TestRawSend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aFullChannelHoldsTheNextPieceUntilItDrains() {
        HeldSend send(3);
        QCoreApplication::processEvents();
        QCOMPARE(send.channel.sentBinary.size(), 1);
        QVERIFY(!send.result);
        send.channel.setBuffered(0);
        send.channel.drain();
        QTRY_COMPARE(send.result, std::optional<bool>(true));
        QCOMPARE(send.channel.sentBinary.size(), 3);
    }

    // The channel may report "low" twice before the waiting send resumes: the second report
    // must not resume a send that ended on the first.
    void aSecondLowReportAfterTheLastPieceTouchesNothing() {
        HeldSend send(1);
        QVERIFY(!send.result);
        send.channel.setBuffered(0);
        send.channel.drain();
        send.channel.drain();
        QTRY_COMPARE(send.result, std::optional<bool>(true));
        QCoreApplication::processEvents();
        QCOMPARE(send.channel.sentBinary.size(), 1);
    }

    // Two reports while the buffer is still above the mark: the send waits again, and the
    // second report must not resume the wait that the first one ended.
    void twoLowReportsAboveTheMarkKeepTheSendWaiting() {
        HeldSend send(2);
        QCoreApplication::processEvents();
        send.channel.drain();
        send.channel.drain();
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::processEvents();
        }
        QVERIFY(!send.result);
        QCOMPARE(send.channel.sentBinary.size(), 1);
        send.channel.setBuffered(0);
        send.channel.drain();
        QTRY_COMPARE(send.result, std::optional<bool>(true));
        QCOMPARE(send.channel.sentBinary.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestRawSend)
#include "tst_rawsend.moc"
