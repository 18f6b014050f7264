/*
 * Mirrors plain clipboard text between the two ends of a session over one data channel. A Timer
 * from the injected Clock drives pollClipboard, which sends new local text as a "clipboard-sync"
 * JSON message. Text and binary frames from the bound channel reach onClipboardMessage, which
 * writes the peer's text locally. m_lastSent and m_lastReceived are shared by both directions to
 * stop echoes. canSend and canReceive are asked on every poll and every message, so a mode change
 * takes effect without rebinding.
 */
#include "remote/ClipboardSync.h"

#include "core/Clock.h"
#include "core/WireJson.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStringDecoder>

Q_LOGGING_CATEGORY(lcClipboard, "kivo.remote.clipboard")

namespace kivo {

namespace {

// A null clipboard pointer gives empty text on read and false on write.
class QtSystemClipboard final : public SystemClipboard {
public:
    QString text() override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
    }
    bool setText(const QString& text) override {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) {
            return false;
        }
        clipboard->setText(text, QClipboard::Clipboard);
        return true;
    }
};

} // namespace

std::shared_ptr<SystemClipboard> qtSystemClipboard() {
    return std::make_shared<QtSystemClipboard>();
}

bool viewerCanSendClipboard(ClipboardSyncMode mode) {
    return mode == ClipboardSyncMode::bidirectional || mode == ClipboardSyncMode::viewerToHost;
}

bool viewerCanReceiveClipboard(ClipboardSyncMode mode) {
    return mode == ClipboardSyncMode::bidirectional || mode == ClipboardSyncMode::hostToViewer;
}

bool hostCanSendClipboard(const QString& mode) {
    return mode == QLatin1String("bidirectional") || mode == QLatin1String("hostToViewer");
}

bool hostCanReceiveClipboard(const QString& mode) {
    return mode == QLatin1String("bidirectional") || mode == QLatin1String("viewerToHost");
}

// A null clipboard falls back to qtSystemClipboard(), so m_clipboard is never null and the other
// methods use it unchecked. The Clock is held by reference and must outlive this object.
ClipboardSync::ClipboardSync(std::shared_ptr<SystemClipboard> clipboard, Clock& clock,
                             std::function<bool()> canSend, std::function<bool()> canReceive,
                             QObject* parent)
    : QObject(parent), m_clipboard(clipboard ? std::move(clipboard) : qtSystemClipboard()),
      m_clock(clock), m_canSend(std::move(canSend)), m_canReceive(std::move(canReceive)) {}

ClipboardSync::~ClipboardSync() = default;

// Unbinding first drops the old channel's connections, so its late messages are not handled. A
// null channel leaves this object unbound.
void ClipboardSync::bindChannel(rtc::DataChannelPtr channel) {
    unbindChannel();
    m_channel = std::move(channel);
    if (!m_channel) {
        return;
    }
    QObject::connect(m_channel.get(), &rtc::DataChannel::textReceived, this,
                     &ClipboardSync::onClipboardMessage);
    QObject::connect(m_channel.get(), &rtc::DataChannel::binaryReceived, this,
                     &ClipboardSync::onClipboardBinary);
}

void ClipboardSync::unbindChannel() {
    if (m_channel) {
        QObject::disconnect(m_channel.get(), nullptr, this, nullptr);
        m_channel.reset();
    }
}

// A second call while the timer runs does nothing. Otherwise a fresh timer replaces any stopped
// one.
void ClipboardSync::startClipboardPolling() {
    if (m_pollTimer && m_pollTimer->isActive()) {
        return;
    }
    m_pollTimer = m_clock.createTimer();
    m_pollTimer->start(kPollInterval, false, [this] { pollClipboard(); });
}

void ClipboardSync::stopClipboardPolling() {
    m_pollTimer.reset();
}

bool ClipboardSync::polling() const {
    return m_pollTimer && m_pollTimer->isActive();
}

// Nothing is read while sending is barred or the channel is closed. Text copied meanwhile is sent
// on the first poll after opening, if it is still new.
void ClipboardSync::pollClipboard() {
    if (!m_canSend() || !m_channel || !m_channel->isOpen()) {
        return;
    }
    const QString text = m_clipboard->text().trimmed();
    // Trimmed text is compared, so "abc " after "abc" is not sent. Text just written from the peer
    // equals m_lastReceived and does not go back.
    if (text.isEmpty() || text == m_lastSent || text == m_lastReceived) {
        return;
    }
    // Both guards: a text shared either way is the one both sides now hold.
    m_lastSent = text;
    m_lastReceived = text;
    const WireJson message = {{"type", "clipboard-sync"}, {"text", text.toStdString()}};
    // A text the channel refuses (over its maximum message size) is dropped silently.
    if (!m_channel->sendText(toWire(message))) {
        qCDebug(lcClipboard) << "[Clipboard] text of" << text.size() << "characters not sent";
    }
}

// Frames that are not strict UTF-8 are ignored.
void ClipboardSync::onClipboardBinary(const QByteArray& data) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);
    if (!decoder.hasError()) {
        onClipboardMessage(text);
    }
}

void ClipboardSync::onClipboardMessage(const QString& text) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        return;
    }
    const QJsonObject message = document.object();
    if (message.value(QLatin1String("type")) != QLatin1String("clipboard-sync")) {
        return;
    }
    const QJsonValue value = message.value(QLatin1String("text"));
    // A missing "text" passes here but becomes empty below and is ignored. Any other non-string
    // drops the message.
    if (!value.isUndefined() && !value.isString()) {
        return;
    }
    const QString received = value.toString();
    if (received.isEmpty() || received == m_lastReceived || !m_canReceive()) {
        return;
    }
    // Setting m_lastSent too keeps the next poll from returning this text to the peer.
    m_lastReceived = received;
    m_lastSent = received;
    m_clipboard->setText(received);
}

} // namespace kivo
