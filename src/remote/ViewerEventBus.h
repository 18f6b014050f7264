#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kivo {

enum class ViewerSessionCommand { sendFile, toggleRecord };

struct ViewerSessionEvent {
    QString tabId;
    ViewerSessionCommand command;
};

// Carries a tab's commands from the workspace (or a detached window's bar) to the session
// controller of that tab. One per process, made at first use and never closed. Events are
// delivered from the event loop, in posting order, to those subscribed when the event was
// posted; an event nobody listens to is lost.
class ViewerEventBus : public QObject {
    Q_OBJECT
public:
    static ViewerEventBus& instance();

    // The returned handle cancels the subscription when it is destroyed (or reset).
    class Subscription {
    public:
        virtual ~Subscription() = default;
    };
    using Handler = std::function<void(const ViewerSessionEvent&)>;
    [[nodiscard]] std::unique_ptr<Subscription> subscribe(Handler handler);

    void post(ViewerSessionEvent event);

    int subscriberCount() const;

private:
    ViewerEventBus() = default;
    struct Listener;
    class SubscriptionImpl;
    void deliver(const ViewerSessionEvent& event, quint64 postedSerial);

    std::vector<std::shared_ptr<Listener>> m_listeners;
    quint64 m_serial = 0;
};

void postViewerCommand(const QString& tabId, ViewerSessionCommand command);
ViewerEventBus& viewerEvents();

} // namespace kivo
