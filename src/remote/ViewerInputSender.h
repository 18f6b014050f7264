#pragma once

#include "core/WireJson.h"
#include "remote/ConnectionSettings.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <deque>
#include <memory>
#include <optional>

namespace kivo {

class Clock;
class Timer;

namespace rtc {
class DataChannel;
}

// The viewer's outbound side of the two input channels: a bounded queue per channel for
// texts sent before the channel is open, the open handlers, and the session keep-alive.
// Owned by the viewer controller, so nothing here outlives its page.
class ViewerInputSender {
public:
    static constexpr int kQueueLimit = 400;

    explicit ViewerInputSender(Clock& clock);
    ~ViewerInputSender();
    ViewerInputSender(const ViewerInputSender&) = delete;
    ViewerInputSender& operator=(const ViewerInputSender&) = delete;

    // The tab's settings; none stands for the defaults. Does not send anything by itself.
    void setSettings(std::optional<ConnectionSettings> settings);
    const ConnectionSettings& settings() const { return m_settings; }

    // The host's channels as they arrive (not owned). Binding an already open channel runs
    // its open handler at once; the handler runs once per bound channel.
    void bindReliableChannel(rtc::DataChannel* channel);
    void bindRealtimeChannel(rtc::DataChannel* channel);
    // Forgets both channels (the teardown closes them).
    void unbindChannels();

    void sendReliable(const QByteArray& json);
    void sendRealtime(const QByteArray& json);
    void sendReliable(const WireJson& message);
    void sendRealtime(const WireJson& message);
    void flushReliableQueue();
    void flushRealtimeQueue();

    // cursorVisibility, session-settings, keep-alive restart, then the queued texts.
    void onReliableChannelOpen();
    void sendCursorVisibility();
    void sendSessionSettings();
    // Restarts the periodic "session-keepalive" (period keepAliveSeconds clamped to
    // 0..60; 0 is off). The first one goes out one period after the restart.
    void restartKeepAlive();
    void stopKeepAlive();
    bool keepAliveRunning() const;

    void clearReliableQueue();
    void clearQueues();
    int reliableQueueSize() const { return static_cast<int>(m_reliableQueue.size()); }
    int realtimeQueueSize() const { return static_cast<int>(m_realtimeQueue.size()); }

private:
    struct Lane {
        QPointer<rtc::DataChannel> channel;
        QList<QMetaObject::Connection> connections;
        bool openHandled = false;
    };
    static void enqueue(std::deque<QByteArray>& queue, const QByteArray& json);
    static bool trySend(Lane& lane, const QByteArray& json);
    static void send(Lane& lane, std::deque<QByteArray>& queue, const QByteArray& json);
    static void flush(Lane& lane, std::deque<QByteArray>& queue);
    void bind(Lane& lane, rtc::DataChannel* channel, void (ViewerInputSender::*onOpen)());
    static void unbind(Lane& lane);
    void onRealtimeChannelOpen();

    Clock& m_clock;
    ConnectionSettings m_settings;
    Lane m_reliable;
    Lane m_realtime;
    std::deque<QByteArray> m_reliableQueue;
    std::deque<QByteArray> m_realtimeQueue;
    std::unique_ptr<Timer> m_keepAlive;
};

} // namespace kivo
