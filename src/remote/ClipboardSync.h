#pragma once

#include "remote/ConnectionSettings.h"
#include "rtc/PeerConnection.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class Clock;
class Timer;

// The system clipboard's plain text (the CLIPBOARD selection on X11).
class SystemClipboard {
public:
    virtual ~SystemClipboard() = default;
    // The plain text; empty when the clipboard holds none (nothing, or only an image).
    virtual QString text() = 0;
    // False when the text could not be written.
    virtual bool setText(const QString& text) = 0;
};
// The clipboard of the application's QGuiApplication.
std::shared_ptr<SystemClipboard> qtSystemClipboard();

// Which way clipboard text may go in a mode. The host knows the mode only as the text the
// viewer sent; any text but the four names counts like disabled.
bool viewerCanSendClipboard(ClipboardSyncMode mode);
bool viewerCanReceiveClipboard(ClipboardSyncMode mode);
bool hostCanSendClipboard(const QString& mode);
bool hostCanReceiveClipboard(const QString& mode);

// Keeps the clipboard text of both sides in step over the "clipboard" channel: polls the
// own clipboard every 500 ms and sends new text, writes text from the peer. The two guards
// hold the last text shared either way and are never reset, so nothing is echoed back and
// nothing is sent again after a reconnect.
class ClipboardSync : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{500};

    ClipboardSync(std::shared_ptr<SystemClipboard> clipboard, Clock& clock,
                  std::function<bool()> canSend, std::function<bool()> canReceive,
                  QObject* parent = nullptr);
    ~ClipboardSync() override;

    // Messages are taken from this channel only; a replaced one is no longer heard.
    void bindChannel(rtc::DataChannelPtr channel);
    void unbindChannel();
    void startClipboardPolling();
    void stopClipboardPolling();
    bool polling() const;

    void pollClipboard();
    void onClipboardMessage(const QString& text);
    void onClipboardBinary(const QByteArray& data);

    const QString& lastSentClipboard() const { return m_lastSent; }
    const QString& lastReceivedClipboard() const { return m_lastReceived; }

private:
    std::shared_ptr<SystemClipboard> m_clipboard;
    Clock& m_clock;
    std::function<bool()> m_canSend;
    std::function<bool()> m_canReceive;
    rtc::DataChannelPtr m_channel;
    std::unique_ptr<Timer> m_pollTimer;
    QString m_lastSent;
    QString m_lastReceived;
};

} // namespace kivo
