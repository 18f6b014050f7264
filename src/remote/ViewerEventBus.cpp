#include "remote/ViewerEventBus.h"

#include <QMetaObject>

#include <algorithm>

namespace kivo {

struct ViewerEventBus::Listener {
    Handler handler;
    // Serial of the last event posted before this listener subscribed: it receives only
    // later ones, even if earlier ones are still waiting in the event queue.
    quint64 subscribedAfter = 0;
    bool active = true;
};

class ViewerEventBus::SubscriptionImpl : public ViewerEventBus::Subscription {
public:
    explicit SubscriptionImpl(std::shared_ptr<Listener> listener)
        : m_listener(std::move(listener)) {}
    ~SubscriptionImpl() override {
        m_listener->active = false;
        auto& listeners = ViewerEventBus::instance().m_listeners;
        listeners.erase(std::remove(listeners.begin(), listeners.end(), m_listener),
                        listeners.end());
    }

private:
    std::shared_ptr<Listener> m_listener;
};

ViewerEventBus& ViewerEventBus::instance() {
    static auto* bus = new ViewerEventBus;
    return *bus;
}

std::unique_ptr<ViewerEventBus::Subscription> ViewerEventBus::subscribe(Handler handler) {
    auto listener = std::make_shared<Listener>();
    listener->handler = std::move(handler);
    listener->subscribedAfter = m_serial;
    m_listeners.push_back(listener);
    return std::make_unique<SubscriptionImpl>(std::move(listener));
}

void ViewerEventBus::post(ViewerSessionEvent event) {
    const quint64 serial = ++m_serial;
    // Queued, so a post from inside a handler or a button press never re-enters a
    // controller; queued calls from one thread run in posting order.
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event), serial] { deliver(event, serial); },
        Qt::QueuedConnection);
}

void ViewerEventBus::deliver(const ViewerSessionEvent& event, quint64 postedSerial) {
    // A copy: handlers may subscribe or cancel while the event goes round.
    const auto listeners = m_listeners;
    for (const auto& listener : listeners) {
        if (!listener->active || listener->subscribedAfter >= postedSerial)
            continue;
        listener->handler(event);
    }
}

int ViewerEventBus::subscriberCount() const {
    return int(m_listeners.size());
}

void postViewerCommand(const QString& tabId, ViewerSessionCommand command) {
    ViewerEventBus::instance().post(ViewerSessionEvent{tabId, command});
}

ViewerEventBus& viewerEvents() {
    return ViewerEventBus::instance();
}

} // namespace kivo
