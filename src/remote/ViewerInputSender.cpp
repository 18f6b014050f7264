/*
 * Sends the viewer's input texts over two data channels, one reliable and one realtime. Each
 * channel is tracked by a Lane that holds the channel pointer, its signal connections and whether
 * its open was already handled. send() writes straight through only while that lane's queue is
 * empty; otherwise the text joins a deque capped at kQueueLimit. flush() drains the deque on open,
 * on bufferedAmountLow or on the next send. Opening the reliable channel also puts cursor
 * visibility and session settings at the head of its queue and restarts the keep-alive timer,
 * whose ticks go through the same reliable path.
 */
#include "remote/ViewerInputSender.h"

#include "core/Clock.h"
#include "remote/DataChannelProtocol.h"
#include "rtc/DataChannel.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcViewerInput, "kivo.remote.viewer.input")

namespace kivo {

ViewerInputSender::ViewerInputSender(Clock& clock) : m_clock(clock) {}

ViewerInputSender::~ViewerInputSender() {
    stopKeepAlive();
    // Dropping both lanes' connections stops a channel that outlives this object from calling
    // lambdas that capture this.
    unbindChannels();
}

void ViewerInputSender::setSettings(std::optional<ConnectionSettings> settings) {
    m_settings = settings.value_or(defaultConnectionSettings());
}

void ViewerInputSender::bind(Lane& lane, rtc::DataChannel* channel,
                             void (ViewerInputSender::*onOpen)()) {
    // Rebinding the same channel keeps its connections and its openHandled flag, so the open
    // handler does not run a second time.
    if (lane.channel == channel) {
        return;
    }
    unbind(lane);
    lane.channel = channel;
    lane.openHandled = false;
    if (!channel) {
        return;
    }
    // The lambda captures lane by reference. Lanes are members, and unbind removes these
    // connections before the lane changes or the object is destroyed.
    const auto opened = [this, &lane, onOpen] {
        // The engine may report a remote channel open more than once.
        if (!lane.openHandled) {
            lane.openHandled = true;
            (this->*onOpen)();
        }
    };
    lane.connections.append(QObject::connect(channel, &rtc::DataChannel::opened, channel, opened));
    // A text the transport refused waits for the channel to drain.
    std::deque<QByteArray>& queue = &lane == &m_reliable ? m_reliableQueue : m_realtimeQueue;
    lane.connections.append(QObject::connect(channel, &rtc::DataChannel::bufferedAmountLow, channel,
                                             [&lane, &queue] { flush(lane, queue); }));
    // Covers a channel that is already open when it is bound. openHandled stops a later opened
    // signal from running the handler again.
    if (channel->isOpen()) {
        opened();
    }
}

void ViewerInputSender::unbind(Lane& lane) {
    for (const auto& connection : lane.connections) {
        QObject::disconnect(connection);
    }
    lane.connections.clear();
    lane.channel = nullptr;
    lane.openHandled = false;
}

void ViewerInputSender::bindReliableChannel(rtc::DataChannel* channel) {
    bind(m_reliable, channel, &ViewerInputSender::onReliableChannelOpen);
}

void ViewerInputSender::bindRealtimeChannel(rtc::DataChannel* channel) {
    bind(m_realtime, channel, &ViewerInputSender::onRealtimeChannelOpen);
}

void ViewerInputSender::unbindChannels() {
    unbind(m_reliable);
    unbind(m_realtime);
}

void ViewerInputSender::enqueue(std::deque<QByteArray>& queue, const QByteArray& json) {
    // Drops from the front, so at the limit the oldest texts are lost and the newest kept. For
    // example, with 400 queued, one more text evicts the first.
    while (queue.size() >= static_cast<size_t>(kQueueLimit)) {
        queue.pop_front();
    }
    queue.push_back(json);
}

bool ViewerInputSender::trySend(Lane& lane, const QByteArray& json) {
    // No channel, a closed channel and a refused sendText all count as unsent. QPointer turns a
    // destroyed channel into null.
    return lane.channel && lane.channel->isOpen() && lane.channel->sendText(json);
}

void ViewerInputSender::send(Lane& lane, std::deque<QByteArray>& queue, const QByteArray& json) {
    // Once a text waits, later ones queue behind it: a key's release must not overtake its
    // press. A text the transport refuses stays queued like one sent before the open.
    if (!queue.empty()) {
        enqueue(queue, json);
        flush(lane, queue);
        return;
    }
    if (!trySend(lane, json)) {
        enqueue(queue, json);
    }
}

void ViewerInputSender::sendReliable(const QByteArray& json) {
    send(m_reliable, m_reliableQueue, json);
}

void ViewerInputSender::sendRealtime(const QByteArray& json) {
    send(m_realtime, m_realtimeQueue, json);
}

void ViewerInputSender::sendReliable(const WireJson& message) {
    sendReliable(toWire(message));
}

void ViewerInputSender::sendRealtime(const WireJson& message) {
    sendRealtime(toWire(message));
}

void ViewerInputSender::flush(Lane& lane, std::deque<QByteArray>& queue) {
    // Before the open nothing leaves, so the queue keeps its order until the open handler flushes
    // it.
    if (!lane.channel || !lane.channel->isOpen()) {
        return;
    }
    while (!queue.empty()) {
        if (!lane.channel->sendText(queue.front())) {
            return; // kept for the channel's drain, the next send or the next open
        }
        queue.pop_front();
    }
}

void ViewerInputSender::flushReliableQueue() {
    flush(m_reliable, m_reliableQueue);
}

void ViewerInputSender::flushRealtimeQueue() {
    flush(m_realtime, m_realtimeQueue);
}

void ViewerInputSender::onReliableChannelOpen() {
    // These two go ahead of everything that waited for the open.
    const QList<QByteArray> ahead{
        toWire(channels::cursorVisibilityMessage(!m_settings.hideHostCursor)),
        toWire(channels::sessionSettingsMessage(m_settings))};
    qsizetype sent = 0;
    // Stops at the first refusal, so the second message is never sent ahead of the first.
    while (sent < ahead.size() && trySend(m_reliable, ahead[sent])) {
        ++sent;
    }
    // The unsent ones are pushed to the front from last to first, so they keep their original
    // order at the head. For example, if neither was sent, i runs 1 then 0, and the queue begins
    // with cursor visibility, then session settings.
    for (qsizetype i = ahead.size() - 1; i >= sent; --i) {
        m_reliableQueue.push_front(ahead[i]);
    }
    const auto unsent = static_cast<std::ptrdiff_t>(ahead.size() - sent);
    // Erasing at index unsent skips the just-pushed messages and removes the oldest text that was
    // waiting. For example, with 400 queued and nothing sent, unsent is 2 and the size is 402, so
    // the entry at index 2 is erased twice.
    while (m_reliableQueue.size() > static_cast<size_t>(kQueueLimit)) {
        m_reliableQueue.erase(m_reliableQueue.begin() + unsent); // the oldest that waited
    }
    restartKeepAlive();
    flushReliableQueue();
}

void ViewerInputSender::onRealtimeChannelOpen() {
    flushRealtimeQueue();
}

void ViewerInputSender::sendCursorVisibility() {
    sendReliable(channels::cursorVisibilityMessage(!m_settings.hideHostCursor));
}

void ViewerInputSender::sendSessionSettings() {
    sendReliable(channels::sessionSettingsMessage(m_settings));
}

void ViewerInputSender::restartKeepAlive() {
    stopKeepAlive();
    // A value above 60 becomes 60. Zero or a negative value leaves the timer stopped.
    const int seconds = std::clamp(m_settings.keepAliveSeconds, 0, 60);
    if (seconds <= 0) {
        return;
    }
    if (!m_keepAlive) {
        // The timer is created once and reused across restarts.
        m_keepAlive = m_clock.createTimer();
    }
    // Each tick is stamped with the clock's epoch milliseconds and goes through sendReliable, so
    // it queues like any other text when the channel cannot take it.
    m_keepAlive->start(std::chrono::seconds(seconds), false, [this] {
        sendReliable(channels::sessionKeepAliveMessage(m_clock.epochMs()));
    });
}

void ViewerInputSender::stopKeepAlive() {
    if (m_keepAlive) {
        m_keepAlive->stop();
    }
}

bool ViewerInputSender::keepAliveRunning() const {
    return m_keepAlive && m_keepAlive->isActive();
}

void ViewerInputSender::clearReliableQueue() {
    // The controller calls this at the start of each join, so reliable texts meant for an earlier
    // session are not delivered to the next one.
    m_reliableQueue.clear();
}

void ViewerInputSender::clearQueues() {
    m_reliableQueue.clear();
    m_realtimeQueue.clear();
}

} // namespace kivo
