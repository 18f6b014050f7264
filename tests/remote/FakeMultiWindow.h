#pragma once

// A multi-window facility that starts no process: windows are ids, their creation and
// showing can be held or failed, method calls are recorded and can be failed, and the test
// delivers calls to the registered handler itself.

#include "ViewerFakes.h"

#include "core/Async.h"
#include "remote/MultiWindowFacility.h"
#include "remote/WindowBridge.h"

#include <QJsonObject>
#include <QStringList>

#include <map>

namespace kivo::test {

class FakeMultiWindow final : public MultiWindowFacility {
public:
    struct Invocation {
        QString channel;
        QString method;
        std::string arguments; // compact JSON, keys in the order written
    };

    QCoro::Task<QString> createWindow(QString argumentText) override {
        created.append(argumentText);
        co_await createGate.pass();
        if (failCreate) {
            throw MultiWindowError("create failed");
        }
        co_return QStringLiteral("w%1").arg(created.size());
    }
    QCoro::Task<> showWindow(QString windowId) override {
        showCalls.append(windowId);
        co_await showGate.pass();
        if (failShow) {
            throw MultiWindowError("show failed");
        }
    }
    void closeWindow(const QString& windowId) override { closed.append(windowId); }
    QCoro::Task<> registerMethodHandler(QString channel, MethodHandler handler) override {
        ++registrations;
        co_await registerGate.pass();
        if (failRegister) {
            throw MultiWindowError("register failed");
        }
        handlers[channel] = std::move(handler);
    }
    void invokeMethod(const QString& channel, const QString& method,
                      const WireJson& arguments) override {
        invocations.append({channel, method, arguments.dump()});
        if (failInvoke) {
            throw MultiWindowError("no main window");
        }
    }
    WindowBridge& windowBridge() override { return bridge; }

    // Runs the registered handler of `channel` as a call from another window would.
    void deliver(const QString& channel, const QString& method, const QJsonObject& arguments) {
        const auto handler = handlers.find(channel);
        if (handler == handlers.end()) {
            return;
        }
        startTask([call = handler->second, method, arguments]() -> QCoro::Task<> {
            co_await call(method, arguments);
        });
    }

    QStringList created;
    QStringList showCalls;
    QStringList closed;
    QList<Invocation> invocations;
    std::map<QString, MethodHandler> handlers;
    int registrations = 0;
    FakeGate createGate;
    FakeGate showGate;
    FakeGate registerGate;
    bool failCreate = false;
    bool failShow = false;
    bool failRegister = false;
    bool failInvoke = false;
    WindowBridge bridge{*this};
};

} // namespace kivo::test
