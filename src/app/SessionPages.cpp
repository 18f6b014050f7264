#include "app/SessionPages.h"

#include "app/MultiWindow.h"
#include "app/SessionRuntime.h"
#include "core/Clock.h"
#include "core/Preferences.h"
#include "core/ServiceLocator.h"
#include "remote/RemoteSessionApi.h"
#include "remote/views/HostPage.h"
#include "remote/views/MultiConnectionPage.h"

#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcSessionPages, "kivo.app.pages")

namespace kivo {

SessionBasics sessionBasics() {
    SessionBasics basics;
    // The registry throws for a type that was never registered; the page then cannot open.
    try {
        basics.api = ServiceLocator::instance().get<RemoteSessionApi>();
    } catch (const std::exception& e) {
        qCWarning(lcSessionPages).noquote() << "[SessionPages] no remote-session API:" << e.what();
        basics.error = QStringLiteral("Oturum servisi bulunamadi.");
        return basics;
    }
    SessionRuntime& runtime = SessionRuntime::instance();
    basics.engine = runtime.engine();
    if (!basics.engine) {
        const QString reason = runtime.engineError();
        basics.error = reason.isEmpty() ? QStringLiteral("Goruntu motoru baslatilamadi.")
                                        : QStringLiteral("Goruntu motoru baslatilamadi: ") + reason;
        basics.api.reset();
    }
    return basics;
}

WorkspaceOpening makeMultiConnectionPage() {
    SessionBasics basics = sessionBasics();
    if (!basics.error.isEmpty()) {
        return {nullptr, basics.error};
    }
    SessionRuntime& runtime = SessionRuntime::instance();
    std::shared_ptr<RemoteSessionApi> api = std::move(basics.api);
    rtc::RtcEngine* engine = basics.engine;
    MultiConnectionPageState::Services services;
    services.clock = &Clock::system();
    // Detached windows belong to the process, not to the page.
    services.windows = &MultiWindow::instance();
    // The factory holds the API, so it lives as long as the page and its tabs.
    auto viewServices = [api, engine, &runtime] {
        ViewerSessionServices tab;
        tab.api = api.get();
        tab.engine = engine;
        tab.clock = &Clock::system();
        tab.keyboardLayout = &runtime.keyboardLayout();
        return tab;
    };
    return {new MultiConnectionPage(std::move(services), std::move(viewServices)), {}};
}

namespace {
// Holds a service the page refers to by plain pointer for as long as the page lives.
class KeptAlive : public QObject {
public:
    KeptAlive(std::shared_ptr<void> service, QObject* owner)
        : QObject(owner), m_service(std::move(service)) {}

private:
    std::shared_ptr<void> m_service;
};
} // namespace

SessionPages::Opening AppSessionPages::hostPage() {
    SessionBasics basics = sessionBasics();
    if (!basics.error.isEmpty()) {
        return {nullptr, basics.error};
    }
    HostSessionController::Services services;
    services.api = basics.api.get();
    services.engine = basics.engine;
    services.preferences = &obtainPreferences();
    services.clock = &Clock::system();
    services.input = SessionRuntime::instance().hostInput();
    auto* page = new HostPage(std::move(services));
    new KeptAlive(std::move(basics.api), page);
    return {page, {}};
}

SessionPages::Opening AppSessionPages::viewerPage() {
    const WorkspaceOpening opening = makeMultiConnectionPage();
    return {opening.page, opening.error};
}

} // namespace kivo
