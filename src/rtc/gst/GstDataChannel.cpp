/*
 * Wraps a webrtcbin data channel for the Qt side, holding its own reference to the GStreamer
 * object and tracking its own state. The peer connection passes the channel's events in through
 * the handle functions. handleState maps GStreamer states onto DataChannelState and emits opened
 * or closed on a real transition. Sends check state and detachment first and report failures
 * through a queued signal. After detachFromConnection the state stays Closed, and sends and
 * bufferedAmount return without touching the channel.
 */
#include "rtc/gst/GstDataChannel.h"

#include <QLoggingCategory>
#include <QMetaObject>

Q_LOGGING_CATEGORY(lcChannel, "kivo.rtc.channel")

namespace kivo::rtc::gst {

// The extra reference is released in the destructor, so the GStreamer object lives at least as
// long as this wrapper.
GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel, QString label)
    : m_channel(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel))), m_label(std::move(label)) {}

GstDataChannel::~GstDataChannel() {
    g_object_unref(m_channel);
}

void GstDataChannel::handleState(GstWebRTCDataChannelState state) {
    // Reports arriving after detachment are ignored, so a detached channel stays Closed.
    if (m_detached) {
        return;
    }
    DataChannelState next = m_state;
    switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING:
        next = DataChannelState::Connecting;
        break;
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
        next = DataChannelState::Open;
        break;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
        next = DataChannelState::Closing;
        break;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
        next = DataChannelState::Closed;
        break;
    // Unknown GStreamer states leave the state unchanged and emit nothing.
    default:
        return;
    }
    // webrtcbin reports the opening of a remote channel twice; and nothing reopens.
    if (next == m_state || m_state == DataChannelState::Closed ||
        (m_state == DataChannelState::Closing && next != DataChannelState::Closed)) {
        return;
    }
    // States only move forward. Example: after close() sets Closing, a late OPEN report is
    // dropped, and the later CLOSED report sets Closed and emits closed.
    m_state = next;
    qCDebug(lcChannel).noquote() << "[DataChannel]" << m_label << "state" << int(m_state);
    if (m_state == DataChannelState::Open) {
        Q_EMIT opened();
    } else if (m_state == DataChannelState::Closed) {
        Q_EMIT closed();
    }
}

void GstDataChannel::handleError(const QString& message) {
    qCWarning(lcChannel).noquote() << "[DataChannel]" << m_label << "error:" << message;
    // Errors reported by the channel are emitted directly, unlike send failures, which are queued.
    Q_EMIT errorOccurred(message);
}

void GstDataChannel::reportSendError(const QString& message) {
    qCWarning(lcChannel).noquote() << "[DataChannel]" << m_label << "send failed:" << message;
    // Queued, so a caller that sends from a handler is not re-entered.
    QMetaObject::invokeMethod(
        this, [this, message] { Q_EMIT errorOccurred(message); }, Qt::QueuedConnection);
}

bool GstDataChannel::sendText(const QByteArray& utf8) {
    // Sending while not open returns false with only a debug log and no error signal.
    if (m_state != DataChannelState::Open || m_detached) {
        qCDebug(lcChannel).noquote() << "[DataChannel]" << m_label << "not open; text dropped";
        return false;
    }
    GError* error = nullptr;
    // QByteArray keeps a terminating NUL; webrtcbin takes a C string.
    if (!gst_webrtc_data_channel_send_string_full(m_channel, utf8.constData(), &error)) {
        reportSendError(takeErrorMessage(error));
        return false;
    }
    return true;
}

bool GstDataChannel::sendBinary(const QByteArray& data) {
    if (m_state != DataChannelState::Open || m_detached) {
        qCDebug(lcChannel).noquote() << "[DataChannel]" << m_label << "not open; data dropped";
        return false;
    }
    // g_bytes_new copies the bytes, so the caller's QByteArray is not tied to the send.
    GBytes* bytes = g_bytes_new(data.constData(), gsize(data.size()));
    GError* error = nullptr;
    const bool sent = gst_webrtc_data_channel_send_data_full(m_channel, bytes, &error);
    g_bytes_unref(bytes);
    if (!sent) {
        reportSendError(takeErrorMessage(error));
        return false;
    }
    return true;
}

quint64 GstDataChannel::bufferedAmount() const {
    if (m_detached) {
        return 0;
    }
    guint64 amount = 0;
    // The property is a guint64, so the out variable must have exactly that type.
    g_object_get(m_channel, "buffered-amount", &amount, nullptr);
    return amount;
}

void GstDataChannel::setBufferedAmountLowThreshold(quint64 bytes) {
    // The cast matches the property's guint64 type, which g_object_set's variable arguments need.
    g_object_set(m_channel, "buffered-amount-low-threshold", guint64(bytes), nullptr);
}

void GstDataChannel::close() {
    // Closing twice does nothing; closed is emitted only once, by whichever path reaches Closed.
    if (m_state == DataChannelState::Closed || m_state == DataChannelState::Closing) {
        return;
    }
    // A detached channel gets no more reports from GStreamer, so it closes at once and emits
    // closed itself. Otherwise closed waits for the CLOSED report through handleState.
    if (m_detached) {
        m_state = DataChannelState::Closed;
        Q_EMIT closed();
        return;
    }
    m_state = DataChannelState::Closing;
    gst_webrtc_data_channel_close(m_channel);
}

void GstDataChannel::detachFromConnection(bool notify) {
    if (m_detached) {
        return;
    }
    m_detached = true;
    const bool wasClosed = m_state == DataChannelState::Closed;
    m_state = DataChannelState::Closed;
    // With notify false the channel closes silently; a channel already Closed never emits closed a
    // second time.
    if (notify && !wasClosed) {
        Q_EMIT closed();
    }
}

} // namespace kivo::rtc::gst
