/*
 * Registers the application's services with the process-wide locator. Most are lazy singletons;
 * DeviceLookupStore is registered as a factory instead. The objects built here with new take their
 * dependencies by reference or plain pointer. Each one's shared pointer therefore gets a deleter
 * that captures the dependencies' shared pointers, which keeps them alive until the object itself
 * is deleted.
 */
#include "app/ServiceLocator.h"

#include "account/AuthApi.h"
#include "account/AuthStore.h"
#include "account/GoogleSignIn.h"
#include "core/ApiClient.h"
#include "core/Clock.h"
#include "pages/DashboardStore.h"
#include "pages/DeviceLookupStore.h"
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
    // Sign-in opens its URL in the system browser through QDesktopServices.
    auto google = std::make_shared<OAuthGoogleSignIn>(
        [](const QUrl& url) { return QDesktopServices::openUrl(url); }, Clock::system());
    auto picker = std::make_shared<PhotoFileDialog>();
    auto* store = new AuthStore(*api, *google, picker.get());
    // The deleter holds api, google and picker, which the store refers to only by reference or
    // plain pointer, so none of them is destroyed before it.
    return std::shared_ptr<AuthStore>(store, [api, google, picker](AuthStore* s) { delete s; });
}
} // namespace

void registerServices() {
    auto& locator = ServiceLocator::instance();
    // In the registry's fixed order.
    locator.registerLazySingleton<ApiClient>(
        [] { return std::shared_ptr<ApiClient>(createApiClient()); });
    locator.registerLazySingleton<DeviceApi>(
        [&locator] { return overApiClient<DeviceApi>(locator); });
    locator.registerLazySingleton<AuthApi>([&locator] { return overApiClient<AuthApi>(locator); });
    locator.registerLazySingleton<RemoteSessionApi>(
        [&locator] { return overApiClient<RemoteSessionApi>(locator); });
    locator.registerLazySingleton<DashboardApi>(
        [&locator] { return overApiClient<DashboardApi>(locator); });
    locator.registerLazySingleton<DeviceService>([&locator] {
        std::shared_ptr<DeviceApi> api = locator.get<DeviceApi>();
        // The concrete ApiDeviceService is returned under the DeviceService type that callers ask
        // the locator for.
        auto* service = new ApiDeviceService(*api);
        return std::shared_ptr<DeviceService>(service, [api](DeviceService* s) { delete s; });
    });
    locator.registerLazySingleton<AuthStore>([&locator] { return makeAuthStore(locator); });
    locator.registerLazySingleton<DashboardStore>([&locator] {
        std::shared_ptr<DashboardApi> api = locator.get<DashboardApi>();
        auto* store = new DashboardStore(*api);
        return std::shared_ptr<DashboardStore>(store, [api](DashboardStore* s) { delete s; });
    });
    // Unlike the lazy singletons above, this is registered as a factory, and each store is given
    // the DeviceService the locator holds.
    locator.registerFactory<DeviceLookupStore>(
        [&locator] { return std::make_shared<DeviceLookupStore>(locator.get<DeviceService>()); });
}

} // namespace kivo
