/*
 * Sends each message in order on a data channel and paces the sends with the product's file flow
 * control. The buffer's low-water mark is set first, so that the channel's bufferedAmountLow
 * signal fires at that level. After every turn of pieces the coroutine yields to the event loop.
 * When the buffered amount rises above the high-water mark, the coroutine waits until the buffer
 * drops to the low-water mark, or until the channel closes or is destroyed.
 */
#include "RawSend.h"

#include "core/Waiter.h"
#include "remote/FileTransfer.h"

#include <QCoroTimer>

namespace kivo::bench {

QCoro::Task<bool> sendRaw(QPointer<rtc::DataChannel> channel, QList<QByteArray> messages,
                          bool binary) {
    const FileFlowControl flow;
    channel->setBufferedAmountLowThreshold(flow.lowWater);
    for (qsizetype index = 0; index < messages.size(); ++index) {
        const QByteArray& message = messages.at(index);
        // The QPointer is checked before each send, because the channel can be destroyed while the
        // coroutine is suspended.
        if (!channel || !(binary ? channel->sendBinary(message) : channel->sendText(message))) {
            co_return false;
        }
        // With piecesPerTurn 4, the coroutine yields after indexes 3, 7, 11 and so on, but only
        // while the buffer is under the high-water mark.
        if (channel->bufferedAmount() <= flow.highWater && flow.piecesPerTurn > 0 &&
            index % flow.piecesPerTurn == flow.piecesPerTurn - 1) {
            // A zero-length sleep still returns control to the event loop, so the channel's
            // signals and other work can run between bursts.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            continue;
        }
        if (!channel->isOpen() || channel->bufferedAmount() <= flow.highWater) {
            continue;
        }
        while (channel && channel->isOpen() && channel->bufferedAmount() > flow.highWater) {
            // A waiter for each wait: the channel may report "low" twice before it resumes.
            Waiter drained;
            drained.on(channel.data(), &rtc::DataChannel::bufferedAmountLow)
                .on(channel.data(), &rtc::DataChannel::closed);
            co_await drained;
            if (!channel) {
                co_return false;
            }
            // Draining only below the high-water mark is not enough. The loop waits again until
            // the low-water mark is reached, so sending resumes with room for a full burst.
            if (channel->bufferedAmount() <= flow.lowWater) {
                break;
            }
        }
    }
    co_return true;
}

} // namespace kivo::bench
