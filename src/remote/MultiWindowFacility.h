#pragma once

#include "core/WireJson.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <stdexcept>

namespace kivo {

class WindowBridge;

// A window could not be created, shown or reached, or a method call could not be sent.
class MultiWindowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Secondary top-level windows, each a process of its own, and the one-way method channels
// between them and the main window. The session pages get it through their constructors;
// the application supplies the process's one instance, tests a fake.
class MultiWindowFacility {
public:
    virtual ~MultiWindowFacility() = default;

    // Starts a new window with this argument text; gives its id (unique in the process).
    virtual QCoro::Task<QString> createWindow(QString argumentText) = 0;
    // Completes once the window reports itself shown. Throws MultiWindowError when it
    // ends first, does not report in time, or is unknown.
    virtual QCoro::Task<> showWindow(QString windowId) = 0;
    // Ends the window; frames it sends from now on are not taken. Unknown ids are ignored.
    virtual void closeWindow(const QString& windowId) = 0;

    // Main side of a one-way channel: the handler of every method another window invokes
    // on `channel`. One handler per channel; a second registration replaces the first.
    using MethodHandler = std::function<QCoro::Task<>(QString method, QJsonObject arguments)>;
    virtual QCoro::Task<> registerMethodHandler(QString channel, MethodHandler handler) = 0;
    // Caller side: sends the call before it returns (a window about to end still gets it
    // out). Throws MultiWindowError when there is no main window to take it.
    virtual void invokeMethod(const QString& channel, const QString& method,
                              const WireJson& arguments) = 0;

    // The window bridge over this facility: one per facility, so one per process.
    virtual WindowBridge& windowBridge() = 0;
};

} // namespace kivo
