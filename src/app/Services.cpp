#include "app/ServiceLocator.h"

#include "account/AuthApi.h"
#include "account/AuthStore.h"
#include "account/GoogleSignIn.h"
#include "core/ApiClient.h"
#include "core/Clock.h"
#include "pages/PhotoFileDialog.h"
#include "remote/RemoteSessionApi.h"

#include <QDesktopServices>

namespace kivo {

namespace {
// An API service holds a reference to the client; the deleter keeps the client alive for
// as long as anyone holds the service.
template <typename Service> std::shared_ptr<Service> overApiClient(ServiceLocator& locator) {
    std::shared_ptr<ApiClient> client = locator.get<ApiClient>();
    Service* service = new Service(*client);
    return std::shared_ptr<Service>(service, [client](Service* s) { delete s; });
}

std::shared_ptr<AuthStore> makeAuthStore(ServiceLocator& locator) {
    std::shared_ptr<AuthApi> api = locator.get<AuthApi>();
    auto google = std::make_shared<OAuthGoogleSignIn>(
        [](const QUrl& url) { QDesktopServices::openUrl(url); }, Clock::system());
    auto picker = std::make_shared<PhotoFileDialog>();
    auto* store = new AuthStore(*api, *google, picker.get());
    return std::shared_ptr<AuthStore>(store, [api, google, picker](AuthStore* s) { delete s; });
}
} // namespace

void registerServices() {
    auto& locator = ServiceLocator::instance();
    // In the registry's fixed order; the dashboard and device services and stores join
    // here as their classes arrive.
    locator.registerLazySingleton<ApiClient>(
        [] { return std::shared_ptr<ApiClient>(createApiClient()); });
    locator.registerLazySingleton<AuthApi>([&locator] { return overApiClient<AuthApi>(locator); });
    locator.registerLazySingleton<RemoteSessionApi>(
        [&locator] { return overApiClient<RemoteSessionApi>(locator); });
    locator.registerLazySingleton<AuthStore>([&locator] { return makeAuthStore(locator); });
}

} // namespace kivo
