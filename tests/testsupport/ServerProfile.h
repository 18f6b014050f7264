#pragma once

#include "DevServer.h"
#include "TempProfile.h"

#include <QString>

#include <memory>

namespace kivo::test {

// Points "kivo_api_base_url" at `baseUrl`, filling the API's preferences cache first as
// start-up does, so the next request goes there.
void setApiBaseUrl(const QString& baseUrl);

// What a test that talks to the server starts from: a throw-away profile whose API base URL
// points at an in-process devserver on 127.0.0.1. The server goes before the profile; a test
// may stop it earlier with `server.reset()`.
struct ServerProfile {
    // Whether start-up's load of the preferences and the stored token runs too, which the
    // account stores need (they read the cached preferences).
    enum class Load { apiCacheOnly, preferencesAndToken };

    explicit ServerProfile(Load load = Load::apiCacheOnly);
    // The devserver did not start when false.
    bool ok() const { return server && server->port() != 0; }

    TempProfile profile;
    std::unique_ptr<devserver::DevServer> server = std::make_unique<devserver::DevServer>();
};

} // namespace kivo::test
