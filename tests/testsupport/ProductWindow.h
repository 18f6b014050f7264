#pragma once

// The main window exactly as the program wires it: an `AppWindow` shaped and given its
// root view by `bootstrap`, the frame built inside the root view before the root view is
// placed in the window. Tests that include this link kivo_app.

#include "app/AppWindow.h"
#include "app/Bootstrap.h"
#include "app/RootApp.h"
#include "core/ServiceLocator.h"
#include "ui/WindowFrame.h"

#include "ManualClock.h"

#include <QTest>

#include <chrono>

namespace kivo::test {

class ProductWindow {
public:
    // `clock` runs the root view's and the updater's timers; the process's updater keeps
    // the first clock it is given, so it must live as long as the test process.
    explicit ProductWindow(ManualClock& clock) : m_clock(clock) {
        bool done = false;
        BootstrapOptions options;
        options.clock = &clock;
        auto task = [&]() -> QCoro::Task<> {
            co_await bootstrap(options, window);
            done = true;
        }();
        if (!QTest::qWaitFor([&] { return done; }, 30000)) {
            qFatal("ProductWindow: bootstrap did not finish");
        }
    }
    ~ProductWindow() {
        delete window.rootView();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ServiceLocator::instance().reset();
    }
    ProductWindow(const ProductWindow&) = delete;
    ProductWindow& operator=(const ProductWindow&) = delete;

    RootApp* root() const { return qobject_cast<RootApp*>(window.rootView()); }
    WindowFrame* frame() const { return root() ? root()->frame() : nullptr; }
    Navigator* navigator() const { return root() ? root()->navigator() : nullptr; }

    // Ends the splash: the shell is built.
    void endSplash() { m_clock.advance(std::chrono::milliseconds(RootApp::kSplashMs)); }

    AppWindow window;

private:
    ManualClock& m_clock;
};

} // namespace kivo::test
