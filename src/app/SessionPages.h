#pragma once

#include "pages/SessionPages.h"

#include <QString>

#include <memory>

namespace kivo {

class MultiConnectionPage;
class RemoteSessionApi;

namespace rtc {
class RtcEngine;
}

// What every session page stands on: the registry's remote-session API and the process's
// engine, or the user's text for why a session page cannot open.
struct SessionBasics {
    std::shared_ptr<RemoteSessionApi> api;
    rtc::RtcEngine* engine = nullptr;
    QString error; // non-empty exactly when api or engine is missing
};
SessionBasics sessionBasics();

// A workspace page, or the reason none could be made (the text shown to the user).
struct WorkspaceOpening {
    MultiConnectionPage* page = nullptr;
    QString error;
};

// The viewer's workspace on the process's services, engine and keyboard: the one place
// every entry (main page, landing page, dashboard) makes it.
WorkspaceOpening makeMultiConnectionPage();

// The session pages the landing page opens: the real host page (with the back arrow of a
// pushed page) and the viewer's workspace.
class AppSessionPages : public SessionPages {
public:
    Opening hostPage() override;
    Opening viewerPage() override;
};

} // namespace kivo
