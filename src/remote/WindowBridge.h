#pragma once

#include "remote/DetachedSession.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace kivo {

class MultiWindowFacility;

// The way a detached viewer window hands its session back to the main window: a one-way
// method channel of the multi-window facility. The main window registers the handler and
// posts every valid returned session on a stream the workspace listens to; a session
// posted while nobody listens is lost.
class WindowBridge {
public:
    static constexpr char kChannel[] = "kivo.viewer.window.bridge";
    static constexpr char kReturnSession[] = "viewer.returnSession";

    explicit WindowBridge(MultiWindowFacility& facility);

    bool registered() const { return m_registered; }

    // Main window: registers onWindowBridgeCall unless that has happened already; called
    // at every start of the workspace, so it stays registered for the life of the process.
    QCoro::Task<> registerWindowBridge();
    // A valid "viewer.returnSession" call goes on the stream; anything else is ignored.
    QCoro::Task<> onWindowBridgeCall(QString method, QJsonObject arguments);

    class Subscription {
    public:
        virtual ~Subscription() = default;
    };
    using Listener = std::function<void(const DetachedSession&)>;
    // The stream of returned sessions; the handle cancels the subscription when it goes.
    [[nodiscard]] std::unique_ptr<Subscription> detachedSessionReturns(Listener listener);

    // Detached window: sends the session to the main window before it returns, so a window
    // the window manager closes still hands back before its process ends. Throws
    // MultiWindowError when the call cannot be sent.
    void returnSessionToMain(const DetachedSession& session);

private:
    struct Entry;
    class SubscriptionImpl;

    MultiWindowFacility& m_facility;
    bool m_registered = false;
    bool m_registering = false;
    std::shared_ptr<std::vector<std::shared_ptr<Entry>>> m_listeners;
};

} // namespace kivo
