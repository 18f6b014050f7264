/*
 * Test double for a data channel. It starts in Connecting, and sends succeed only after open() and
 * while sends are not set to fail. Accepted payloads are appended to sentTexts or sentBinary, and
 * rejected ones are recorded nowhere. The test drives the events itself, through open, receive,
 * drain and close.
 */
#pragma once

#include "rtc/DataChannel.h"

#include <QList>

namespace kivo::test {

// A data channel that records what is sent and lets the test open, close and feed it.
class FakeDataChannel final : public rtc::DataChannel {
    Q_OBJECT
public:
    explicit FakeDataChannel(QString label, QObject* parent = nullptr)
        : rtc::DataChannel(parent), m_label(std::move(label)) {}

    QString label() const override { return m_label; }
    rtc::DataChannelState state() const override { return m_state; }
    bool sendText(const QByteArray& utf8) override {
        // Sends made while Connecting or Closed return false, just as they do when failure is
        // switched on.
        if (m_state != rtc::DataChannelState::Open || m_failSends) {
            return false;
        }
        sentTexts.append(utf8);
        return true;
    }
    bool sendBinary(const QByteArray& data) override {
        if (m_state != rtc::DataChannelState::Open || m_failSends) {
            return false;
        }
        sentBinary.append(data);
        return true;
    }
    quint64 bufferedAmount() const override { return m_buffered; }
    // The threshold is only stored. drain() emits the signal without comparing it to the buffered
    // amount.
    void setBufferedAmountLowThreshold(quint64 bytes) override { threshold = bytes; }
    void close() override {
        // A second close emits no second closed signal.
        if (m_state != rtc::DataChannelState::Closed) {
            m_state = rtc::DataChannelState::Closed;
            Q_EMIT closed();
        }
    }

    // Test controls.
    void open() {
        // The state is not checked first, so this can reopen a closed channel and emit opened
        // again.
        m_state = rtc::DataChannelState::Open;
        Q_EMIT opened();
    }
    void receive(const QString& text) { Q_EMIT textReceived(text); }
    void setBuffered(quint64 amount) { m_buffered = amount; }
    void setFailSends(bool fail) { m_failSends = fail; }
    // The transport's buffer ran low (or empty).
    void drain() { Q_EMIT bufferedAmountLow(); }

    QList<QByteArray> sentTexts;
    QList<QByteArray> sentBinary;
    quint64 threshold = 0;

private:
    QString m_label;
    rtc::DataChannelState m_state = rtc::DataChannelState::Connecting;
    quint64 m_buffered = 0;
    bool m_failSends = false;
};

} // namespace kivo::test
