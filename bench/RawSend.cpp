#include "RawSend.h"

#include "remote/FileTransfer.h"

#include <QCoroSignal>
#include <QCoroTimer>

namespace kivo::bench {

namespace {

// What a send waits on while the channel drains. A signal awaited with qCoro is resumed
// through a queued call, and the channel may report "low" twice before the first call runs;
// awaiting the channel itself would leave the second call to resume a send that has ended.
// The calls go to this waiter instead, and the ones still queued go with it.
class DrainWait : public QObject {
    Q_OBJECT
public:
Q_SIGNALS:
    void drained();
};

} // namespace

QCoro::Task<bool> sendRaw(QPointer<rtc::DataChannel> channel, QList<QByteArray> messages,
                          bool binary) {
    const FileFlowControl flow;
    channel->setBufferedAmountLowThreshold(flow.lowWater);
    for (qsizetype index = 0; index < messages.size(); ++index) {
        const QByteArray& message = messages.at(index);
        if (!channel || !(binary ? channel->sendBinary(message) : channel->sendText(message))) {
            co_return false;
        }
        if (channel->bufferedAmount() <= flow.highWater && flow.piecesPerTurn > 0 &&
            index % flow.piecesPerTurn == flow.piecesPerTurn - 1) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            continue;
        }
        if (!channel->isOpen() || channel->bufferedAmount() <= flow.highWater) {
            continue;
        }
        DrainWait wait;
        QObject::connect(channel.data(), &rtc::DataChannel::bufferedAmountLow, &wait,
                         &DrainWait::drained);
        while (channel && channel->isOpen() && channel->bufferedAmount() > flow.highWater) {
            co_await qCoro(&wait, &DrainWait::drained);
            if (!channel) {
                co_return false;
            }
            if (channel->bufferedAmount() <= flow.lowWater) {
                break;
            }
        }
    }
    co_return true;
}

} // namespace kivo::bench

#include "RawSend.moc"
