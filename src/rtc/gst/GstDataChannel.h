#pragma once

#include "rtc/DataChannel.h"
#include "rtc/gst/GstSupport.h"

#include <gst/webrtc/webrtc.h>

#include <functional>

namespace kivo::rtc::gst {

// A data channel of a webrtcbin. It lives on the Qt thread; its peer connection receives
// the channel's GStreamer callbacks and feeds them in through the handle* functions.
class GstDataChannel final : public DataChannel {
    Q_OBJECT
public:
    GstDataChannel(GstWebRTCDataChannel* channel, QString label);
    ~GstDataChannel() override;

    QString label() const override { return m_label; }
    DataChannelState state() const override { return m_state; }
    bool sendText(const QByteArray& utf8) override;
    bool sendBinary(const QByteArray& data) override;
    quint64 bufferedAmount() const override;
    void setBufferedAmountLowThreshold(quint64 bytes) override;
    void close() override;

    GstWebRTCDataChannel* handle() const { return m_channel; }

    void handleState(GstWebRTCDataChannelState state);
    void handleText(const QString& text) { Q_EMIT textReceived(text); }
    void handleBinary(const QByteArray& data) { Q_EMIT binaryReceived(data); }
    void handleError(const QString& message);
    void handleBufferedAmountLow() { Q_EMIT bufferedAmountLow(); }
    // The peer connection went away: the channel is closed for good and sends nothing more.
    void detachFromConnection(bool notify);

private:
    void reportSendError(const QString& message);

    GstWebRTCDataChannel* m_channel;
    QString m_label;
    DataChannelState m_state = DataChannelState::Connecting;
    bool m_detached = false;
};

} // namespace kivo::rtc::gst
