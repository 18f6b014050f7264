/*
 * Implements the registry. Registration refuses a second entry for a type. Lookup makes a
 * singleton at its first request and keeps it. reset releases the kept instances in reverse
 * registration order, then empties both containers.
 */
#include "core/ServiceLocator.h"

#include <string>

namespace kivo {

ServiceLocator& ServiceLocator::instance() {
    static ServiceLocator locator;
    return locator;
}

void ServiceLocator::add(std::type_index type, Entry entry) {
    // A duplicate throws before anything is stored, so the first registration stays in effect.
    if (m_entries.contains(type)) {
        throw std::logic_error(std::string("service registered twice: ") + type.name());
    }
    m_entries.emplace(type, std::move(entry));
    m_order.push_back(type);
}

std::shared_ptr<void> ServiceLocator::obtain(std::type_index type) {
    const auto it = m_entries.find(type);
    if (it == m_entries.end()) {
        throw std::logic_error(std::string("service not registered: ") + type.name());
    }
    Entry& entry = it->second;
    if (!entry.singleton) {
        return entry.make();
    }
    if (!entry.instance) {
        entry.instance = entry.make();
    }
    return entry.instance;
}

void ServiceLocator::reset() {
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
        m_entries.at(*it).instance.reset();
    }
    m_entries.clear();
    m_order.clear();
}

} // namespace kivo
