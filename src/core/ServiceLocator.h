#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace kivo {

// The process-wide service registry: maps a type to the way its instance is made. A lazy
// singleton is made at its first request and shared afterwards; a factory makes a new
// instance at every request. Registration happens once, at start-up.
class ServiceLocator {
public:
    static ServiceLocator& instance();

    template <typename T> using Maker = std::function<std::shared_ptr<T>()>;

    template <typename T> void registerLazySingleton(Maker<T> make) {
        add(typeid(T),
            Entry{true, [make = std::move(make)] { return std::shared_ptr<void>(make()); },
                  nullptr});
    }
    template <typename T> void registerFactory(Maker<T> make) {
        add(typeid(T),
            Entry{false, [make = std::move(make)] { return std::shared_ptr<void>(make()); },
                  nullptr});
    }

    // Throws std::logic_error for a type that was never registered.
    template <typename T> std::shared_ptr<T> get() {
        return std::static_pointer_cast<T>(obtain(typeid(T)));
    }

    template <typename T> bool isRegistered() const { return m_entries.contains(typeid(T)); }
    // Whether a lazy singleton has been made yet (false for factories).
    template <typename T> bool isInstantiated() const {
        const auto it = m_entries.find(typeid(T));
        return it != m_entries.end() && it->second.instance != nullptr;
    }
    // The registered types in the order of registration.
    const std::vector<std::type_index>& registrationOrder() const { return m_order; }

    // Drops every entry and instance, the later registered first (a service may hold a
    // reference to one registered before it). Called before the application object goes.
    void reset();

private:
    struct Entry {
        bool singleton;
        std::function<std::shared_ptr<void>()> make;
        std::shared_ptr<void> instance;
    };
    void add(std::type_index type, Entry entry);
    std::shared_ptr<void> obtain(std::type_index type);

    std::unordered_map<std::type_index, Entry> m_entries;
    std::vector<std::type_index> m_order;
};

} // namespace kivo
