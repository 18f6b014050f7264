#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace kivo::rtc {

enum class DataChannelState { Connecting, Open, Closing, Closed };

// One WebRTC data channel as the session logic sees it. The engine implements it on
// webrtcbin; tests hand in a fake. Every signal is emitted on the Qt thread.
class DataChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DataChannel() override = default;

    virtual QString label() const = 0;
    virtual DataChannelState state() const = 0;
    // Queue a text (UTF-8) or binary message. False when the channel cannot take it
    // (not open, closed, or the transport refused it); nothing is sent then.
    virtual bool sendText(const QByteArray& utf8) = 0;
    virtual bool sendBinary(const QByteArray& data) = 0;
    virtual quint64 bufferedAmount() const = 0;
    virtual void setBufferedAmountLowThreshold(quint64 bytes) = 0;
    virtual void close() = 0;

    bool isOpen() const { return state() == DataChannelState::Open; }

Q_SIGNALS:
    void opened();
    void closed();
    void textReceived(const QString& text);
    void binaryReceived(const QByteArray& data);
    void bufferedAmountLow();
    void errorOccurred(const QString& message);
};

} // namespace kivo::rtc
