#include "RawSend.h"

#include "remote/FileTransfer.h"

#include <QCoroSignal>
#include <QCoroTimer>

namespace kivo::bench {

namespace {

// What one wait of a send waits on while the channel drains. A signal awaited with qCoro is
// resumed through a queued call, and the channel may report "low" twice before the first
// call runs: the second call would resume a wait that has ended, while the send waits again
// or after it ended. The calls go to a waiter made for each wait, and the ones still queued
// go with it.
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
        while (channel && channel->isOpen() && channel->bufferedAmount() > flow.highWater) {
            DrainWait wait;
            QObject::connect(channel.data(), &rtc::DataChannel::bufferedAmountLow, &wait,
                             &DrainWait::drained);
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
