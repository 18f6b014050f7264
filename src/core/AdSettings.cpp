/*
 * Holds the ad slot settings fetched once from the server's "ads" settings group, keyed by slot
 * name, and tells registered listeners when a load succeeds. configFor starts that load lazily on
 * first use and answers at once from whatever is held. A slot therefore shows empty until the
 * listeners are called and it asks again.
 */
#include "core/AdSettings.h"

#include "core/ApiClient.h"
#include "core/Async.h"
#include "core/SettingsGroups.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcAds, "kivo.core.ads")

namespace kivo {

int adSlotHeight(AdSize size) {
    // Banner and leaderboard take 90 px; the rectangles, and any value outside the enum, fall
    // through to 250.
    switch (size) {
    case AdSize::banner:
    case AdSize::leaderboard:
        return 90;
    case AdSize::mediumRectangle:
    case AdSize::largeRectangle:
        break;
    }
    return 250;
}

AdSlotConfig parseAdSlotConfig(const QJsonObject& object) {
    AdSlotConfig config;
    config.type = jsonTextForm(object.value(QStringLiteral("Type")));
    config.code = jsonTextForm(object.value(QStringLiteral("Code")));
    config.imageUrl = jsonTextForm(object.value(QStringLiteral("ImageUrl")));
    config.linkUrl = jsonTextForm(object.value(QStringLiteral("LinkUrl")));
    // Anything but a web address (file:, javascript:, a UNC path ...) counts as empty.
    if (!config.imageUrl.isEmpty() && !isWebUrl(config.imageUrl)) {
        config.imageUrl.clear();
    }
    if (!config.linkUrl.isEmpty() && !isWebUrl(config.linkUrl)) {
        config.linkUrl.clear();
    }
    return config;
}

bool isAdSenseSlot(const AdSlotConfig& config) {
    // A slot counts as AdSense only with both the type and a non-empty code. A banner needs an
    // image address that passed the web check in parseAdSlotConfig.
    return config.type == QLatin1String("adsense") && !config.code.isEmpty();
}

bool isBannerSlot(const AdSlotConfig& config) {
    return config.type == QLatin1String("banner") && !config.imageUrl.isEmpty();
}

AdSettings& AdSettings::instance() {
    static AdSettings settings;
    return settings;
}

QCoro::Task<> AdSettings::load() {
    // A second call while a load is running returns at once instead of fetching again.
    if (m_loading) {
        co_return;
    }
    m_loading = true;
    bool ok = false;
    try {
        auto client = createApiClient();
        const QJsonValue answer = co_await client->get(settingsGroupPath(QStringLiteral("ads")));
        const auto entries = readSettingsGroup(answer, settingsgroup::ads);
        // Built on a copy, so an exception part-way through leaves the held slots as they were.
        QHash<QString, AdSlotConfig> slots = m_slots;
        for (auto it = entries->cbegin(); it != entries->cend(); ++it) {
            if (!it.key().startsWith(QLatin1String("ads."))) {
                continue;
            }
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(it.value().toUtf8(), &error);
            // The prefix is stripped, so "ads.sidebar" is stored as "sidebar". A value that is not
            // a JSON object replaces any earlier entry with an empty config.
            slots.insert(it.key().mid(4), error.error == QJsonParseError::NoError && doc.isObject()
                                              ? parseAdSlotConfig(doc.object())
                                              : AdSlotConfig{});
        }
        m_slots = std::move(slots);
        ok = true;
    } catch (const std::exception& e) {
        qCDebug(lcAds).noquote() << "banner settings not loaded:" << e.what();
    } catch (...) {
        qCDebug(lcAds) << "banner settings not loaded";
    }
    // A failed load is not retried in this process; slots then show nothing.
    m_loaded = true;
    if (ok) {
        notifyListeners();
    }
    m_loading = false;
}

void AdSettings::notifyListeners() {
    // The ids are taken before any callback runs, so a listener added during the round waits for
    // the next round.
    std::vector<ListenerId> ids;
    ids.reserve(m_listeners.size());
    for (const auto& listener : m_listeners) {
        ids.push_back(listener.first);
    }
    for (const ListenerId id : ids) {
        auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                               [id](const auto& l) { return l.first == id; });
        if (it == m_listeners.end()) {
            continue; // removed by an earlier listener of this round
        }
        // Copied: the listener may remove itself while it runs.
        const std::function<void()> callback = it->second;
        // An exception from one listener is logged and does not stop the rest.
        try {
            callback();
        } catch (const std::exception& e) {
            qCWarning(lcAds).noquote() << "banner settings listener failed:" << e.what();
        } catch (...) {
            qCWarning(lcAds) << "banner settings listener failed";
        }
    }
}

AdSettings::ListenerId AdSettings::addListener(std::function<void()> callback) {
    // Ids increase from m_nextId and are never reused, even after resetForTesting.
    const ListenerId id = m_nextId++;
    m_listeners.emplace_back(id, std::move(callback));
    return id;
}

void AdSettings::removeListener(ListenerId id) {
    std::erase_if(m_listeners, [id](const auto& l) { return l.first == id; });
}

AdSlotConfig AdSettings::configFor(const QString& slot) {
    // A load starts only if none has finished and none is running. The returned entry never waits
    // for that load, and it is a default AdSlotConfig when the slot is not held.
    if (!m_loaded && !m_loading) {
        startTask([this]() -> QCoro::Task<> { co_await load(); });
    }
    return m_slots.value(slot);
}

void AdSettings::resetForTesting() {
    m_slots.clear();
    m_listeners.clear();
    m_loaded = false;
    m_loading = false;
}

// These free functions forward to the single AdSettings instance.
QCoro::Task<> loadAdSettings() {
    return AdSettings::instance().load();
}

AdSlotConfig adSlotConfigFor(const QString& slot) {
    return AdSettings::instance().configFor(slot);
}

AdSettings::ListenerId addAdSettingsListener(std::function<void()> callback) {
    return AdSettings::instance().addListener(std::move(callback));
}

void removeAdSettingsListener(AdSettings::ListenerId id) {
    AdSettings::instance().removeListener(id);
}

} // namespace kivo
