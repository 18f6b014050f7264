#pragma once

// Header only: a test that uses it links kivo_remote.

#include "remote/SignalingChannel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <optional>

namespace kivo::test {

// A signalling channel that records what is sent and lets the test deliver messages as the
// real frame handler would (an exception of the handler is caught and the frame dropped).
class FakeSignalingChannel final : public SignalingChannel {
public:
    QCoro::Task<> connect(QString sessionId, QString role, MessageCallback onMessage,
                          ErrorCallback onError) override {
        ++connectCount;
        this->sessionId = sessionId;
        this->role = role;
        m_open = false;
        if (failConnect) {
            onError(*failConnect);
            throw SignalingError(failConnect->toStdString());
        }
        m_onMessage = std::move(onMessage);
        m_onError = std::move(onError);
        m_open = true;
        m_closed = false;
        co_return;
    }
    // What is sent after a close never leaves, as on the real socket: it is kept apart.
    void send(const WireJson& message) override {
        const QString type = QString::fromStdString(message.value("type", ""));
        if (m_closed) {
            sentAfterClose.append(message);
            events.append(QStringLiteral("lost:") + type);
            return;
        }
        sent.append(message);
        events.append(QStringLiteral("send:") + type);
    }
    QCoro::Task<> close() override {
        ++closeCount;
        events.append(QStringLiteral("close"));
        m_open = false;
        m_closed = true;
        m_onMessage = {};
        co_return;
    }

    void deliver(const QJsonObject& message) {
        if (!m_onMessage) {
            return;
        }
        // A handler that closes the channel must not destroy itself while it runs.
        const MessageCallback handler = m_onMessage;
        try {
            handler(message);
        } catch (const std::exception&) {
            ++droppedFrames;
        }
    }
    void deliverJson(const QByteArray& json) { deliver(QJsonDocument::fromJson(json).object()); }
    void failStream(const QString& error) {
        if (m_onError) {
            m_onError(error);
        }
    }

    bool open() const { return m_open; }
    bool isConnected() const override { return m_open; }
    QStringList sentTypes() const {
        QStringList types;
        for (const WireJson& m : sent) {
            types.append(QString::fromStdString(m.value("type", "")));
        }
        return types;
    }
    // The last message of a type; a null json when none was sent.
    WireJson lastSent(const QString& type) const {
        for (auto it = sent.crbegin(); it != sent.crend(); ++it) {
            if (QString::fromStdString(it->value("type", "")) == type) {
                return *it;
            }
        }
        return WireJson();
    }
    int count(const QString& type) const { return static_cast<int>(sentTypes().count(type)); }

    QList<WireJson> sent;
    QList<WireJson> sentAfterClose;
    QStringList events; // "send:<type>", "close", "lost:<type>"
    QString sessionId;
    QString role;
    int connectCount = 0;
    int closeCount = 0;
    int droppedFrames = 0;
    std::optional<QString> failConnect;

private:
    bool m_open = false;
    bool m_closed = false;
    MessageCallback m_onMessage;
    ErrorCallback m_onError;
};

} // namespace kivo::test
