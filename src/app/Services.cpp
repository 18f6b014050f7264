#include "app/ServiceLocator.h"

#include "core/ApiClient.h"
#include "remote/RemoteSessionApi.h"

namespace kivo {

namespace {
// An API service holds a reference to the client; the deleter keeps the client alive for
// as long as anyone holds the service.
template <typename Service> std::shared_ptr<Service> overApiClient(ServiceLocator& locator) {
    std::shared_ptr<ApiClient> client = locator.get<ApiClient>();
    Service* service = new Service(*client);
    return std::shared_ptr<Service>(service, [client](Service* s) { delete s; });
}
} // namespace

void registerServices() {
    auto& locator = ServiceLocator::instance();
    // In the registry's fixed order; the account, dashboard and device services and stores
    // join here as their classes arrive.
    locator.registerLazySingleton<ApiClient>(
        [] { return std::shared_ptr<ApiClient>(createApiClient()); });
    locator.registerLazySingleton<RemoteSessionApi>(
        [&locator] { return overApiClient<RemoteSessionApi>(locator); });
}

} // namespace kivo
