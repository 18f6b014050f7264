/*
 * Tests the process-wide service locator. A lazy singleton is built on its first get and shared
 * after that, a factory builds a new object on every get, and registration alone builds nothing. A
 * get on an unregistered type throws std::logic_error, and so does registering the same type
 * twice. Reset destroys objects in reverse registration order and forgets the registrations.
 * registerServices adds the application's services in a fixed order. The Counted types record
 * constructions and destructions, and cleanup resets the locator because it outlives each test.
 */
#include "account/AuthApi.h"
#include "account/AuthStore.h"
#include "app/ServiceLocator.h"
#include "core/ApiClient.h"
#include "pages/DashboardStore.h"
#include "pages/DeviceLookupStore.h"
#include "remote/RemoteSessionApi.h"

#include <QCoreApplication>
#include <QTest>

#include <typeindex>
#include <vector>

using kivo::ServiceLocator;

namespace {
// Base for the probe types. made counts constructions across all subclasses. destroyed is an
// optional sink for the ids of destroyed objects; while it is null, destructors record nothing, so
// objects that outlive a test's vector never write to it.
struct Counted {
    static inline int made = 0;
    static inline std::vector<int>* destroyed = nullptr;
    int id;
    explicit Counted(int i) : id(i) { ++made; }
    ~Counted() {
        if (destroyed) {
            destroyed->push_back(id);
        }
    }
};
// The three subclasses carry the ids 1, 2 and 3, which show up in the destruction record.
struct Singleton : Counted {
    Singleton() : Counted(1) {}
};
struct Other : Counted {
    Other() : Counted(2) {}
};
struct Made : Counted {
    Made() : Counted(3) {}
};
} // namespace

class TestServiceLocator : public QObject {
    Q_OBJECT

    ServiceLocator& locator = ServiceLocator::instance();

private Q_SLOTS:
    void init() { Counted::made = 0; }
    // Without this reset, the next test's second registration of Singleton would throw.
    void cleanup() { locator.reset(); }

    void lazySingletonVersusFactory() {
        locator.registerLazySingleton<Singleton>([] { return std::make_shared<Singleton>(); });
        locator.registerFactory<Made>([] { return std::make_shared<Made>(); });
        QCOMPARE(Counted::made, 0); // nothing is made at registration
        QVERIFY(!locator.isInstantiated<Singleton>());

        const auto a = locator.get<Singleton>();
        const auto b = locator.get<Singleton>();
        QCOMPARE(a.get(), b.get());
        QVERIFY(locator.isInstantiated<Singleton>());

        const auto x = locator.get<Made>();
        const auto y = locator.get<Made>();
        QVERIFY(x.get() != y.get());
        // Three objects in all: one Singleton from the first get, which b reuses, and one Made
        // each for x and y.
        QCOMPARE(Counted::made, 3);
    }

    void unknownAndDuplicateTypesThrow() {
        QVERIFY_THROWS_EXCEPTION(std::logic_error, locator.get<Singleton>());
        locator.registerLazySingleton<Singleton>([] { return std::make_shared<Singleton>(); });
        // A second registration of the same type throws even when it uses the other kind, a
        // factory here after a lazy singleton.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, locator.registerFactory<Singleton>([] {
            return std::make_shared<Singleton>();
        }));
    }

    // Other is instantiated first but registered second, so the record {2, 1} shows that
    // destruction follows reverse registration order, not the order in which objects were made.
    void resetDropsLaterRegisteredFirst() {
        std::vector<int> destroyed;
        Counted::destroyed = &destroyed;
        locator.registerLazySingleton<Singleton>([] { return std::make_shared<Singleton>(); });
        locator.registerLazySingleton<Other>([] { return std::make_shared<Other>(); });
        // The returned pointers are dropped at once, which leaves the locator as their only owner,
        // so the destructors run inside reset.
        locator.get<Other>();
        locator.get<Singleton>();
        locator.reset();
        // Cleared before the local vector goes out of scope.
        Counted::destroyed = nullptr;
        QCOMPARE(destroyed, (std::vector<int>{2, 1}));
        QVERIFY(!locator.isRegistered<Singleton>());
    }

    void applicationServicesInOrder() {
        kivo::registerServices();
        const std::vector<std::type_index> expected{
            typeid(kivo::ApiClient),        typeid(kivo::DeviceApi),
            typeid(kivo::AuthApi),          typeid(kivo::RemoteSessionApi),
            typeid(kivo::DashboardApi),     typeid(kivo::DeviceService),
            typeid(kivo::AuthStore),        typeid(kivo::DashboardStore),
            typeid(kivo::DeviceLookupStore)};
        QCOMPARE(locator.registrationOrder() == expected, true);
        QVERIFY(!locator.isInstantiated<kivo::ApiClient>());
        // The API service is made over the one registered client.
        const auto api = locator.get<kivo::RemoteSessionApi>();
        QVERIFY(api);
        QVERIFY(locator.isInstantiated<kivo::ApiClient>());
        QCOMPARE(locator.get<kivo::RemoteSessionApi>().get(), api.get());
        QCOMPARE(locator.get<kivo::AuthStore>().get(), locator.get<kivo::AuthStore>().get());
        QCOMPARE(locator.get<kivo::DashboardStore>().get(),
                 locator.get<kivo::DashboardStore>().get());
        // DeviceLookupStore is built by a factory, so two gets give two objects, unlike the two
        // stores above.
        QVERIFY(locator.get<kivo::DeviceLookupStore>().get() !=
                locator.get<kivo::DeviceLookupStore>().get());
    }
};

QTEST_GUILESS_MAIN(TestServiceLocator)
#include "tst_servicelocator.moc"
