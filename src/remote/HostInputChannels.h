#pragma once

#include "remote/DataChannelProtocol.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace kivo::rtc {
class DataChannel;
}

namespace kivo {

// The host's end of the two input channels: every message goes through session control
// and then to the input handler; state changes only write the "[Host] <label> state: "
// line. Nothing is ever sent on these channels from the host.
class HostInputChannels {
public:
    HostInputChannels(channels::ApplySessionSettings applySettings,
                      channels::InputHandler inputHandler);
    ~HostInputChannels();
    HostInputChannels(const HostInputChannels&) = delete;
    HostInputChannels& operator=(const HostInputChannels&) = delete;

    // Listens to one of the two input channels (not owned). Binding a channel twice is a
    // no-op.
    void bind(rtc::DataChannel* channel);
    // Stops listening to every bound channel.
    void unbindAll();

private:
    channels::ApplySessionSettings m_applySettings;
    channels::InputHandler m_inputHandler;
    QList<QPointer<rtc::DataChannel>> m_bound;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace kivo
