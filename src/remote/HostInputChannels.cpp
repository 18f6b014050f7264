/*
 * Forwards every text or binary message that arrives on a bound data channel to
 * channels::onInputChannelMessage, together with the settings and input callbacks given at
 * construction, and logs each channel's open and close. Each bind records the channel and adds
 * four connections. unbindAll, which the destructor also calls, disconnects all of them, so no
 * callback reaches this object after it is gone. A handler that throws is logged and swallowed,
 * and the channel keeps delivering.
 */
#include "remote/HostInputChannels.h"

#include "rtc/DataChannel.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHostInput, "kivo.remote.host")

namespace kivo {

namespace {

// Turns a channel state into the word used in the state log line; a value outside the four listed
// cases yields "unknown".
QString stateName(rtc::DataChannelState state) {
    switch (state) {
    case rtc::DataChannelState::Connecting:
        return QStringLiteral("connecting");
    case rtc::DataChannelState::Open:
        return QStringLiteral("open");
    case rtc::DataChannelState::Closing:
        return QStringLiteral("closing");
    case rtc::DataChannelState::Closed:
        return QStringLiteral("closed");
    }
    return QStringLiteral("unknown");
}

} // namespace

HostInputChannels::HostInputChannels(channels::ApplySessionSettings applySettings,
                                     channels::InputHandler inputHandler)
    : m_applySettings(std::move(applySettings)), m_inputHandler(std::move(inputHandler)) {}

HostInputChannels::~HostInputChannels() {
    unbindAll();
}

void HostInputChannels::bind(rtc::DataChannel* channel) {
    // A null channel or one already in m_bound returns here, so binding again never doubles the
    // connections or delivers a message twice.
    if (!channel || m_bound.contains(channel)) {
        return;
    }
    m_bound.append(channel);
    // One lambda serves both opened and closed: it reads the channel's current state when it runs,
    // so the line shows whichever state was reached.
    const auto logState = [channel] {
        qCInfo(lcHostInput).noquote() << QStringLiteral("[Host] %1 state: %2")
                                             .arg(channel->label(), stateName(channel->state()));
    };
    // The channel itself is the connection context, so Qt drops these connections on its own if
    // the channel is destroyed before unbindAll runs.
    m_connections.append(QObject::connect(channel, &rtc::DataChannel::opened, channel, logState));
    m_connections.append(QObject::connect(channel, &rtc::DataChannel::closed, channel, logState));
    m_connections.append(QObject::connect(
        channel, &rtc::DataChannel::textReceived, channel, [this](const QString& text) {
            // A throwing handler must not unwind into the engine's signal emission.
            try {
                channels::onInputChannelMessage(text, m_applySettings, m_inputHandler);
            } catch (...) {
                qCWarning(lcHostInput) << "input message handler failed";
            }
        }));
    m_connections.append(QObject::connect(
        channel, &rtc::DataChannel::binaryReceived, channel, [this](const QByteArray& data) {
            try {
                channels::onInputChannelMessage(data, m_applySettings, m_inputHandler);
            } catch (...) {
                qCWarning(lcHostInput) << "input message handler failed";
            }
        }));
}

void HostInputChannels::unbindAll() {
    for (const auto& connection : m_connections) {
        QObject::disconnect(connection);
    }
    m_connections.clear();
    m_bound.clear();
}

} // namespace kivo
