#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace kivo {

// What one banner slot shows, from the "ads" settings group. Image and link addresses
// that are not http(s) are dropped when read, so a slot never loads or opens anything
// else.
struct AdSlotConfig {
    QString type; // "banner" or "adsense"
    QString code;
    QString imageUrl;
    QString linkUrl;
    bool operator==(const AdSlotConfig&) const = default;
};

// Size class of a slot: banner and leaderboard reserve 90 px, the larger ones 250 px.
enum class AdSize { banner, leaderboard, mediumRectangle, largeRectangle };

int adSlotHeight(AdSize size);
AdSlotConfig parseAdSlotConfig(const QJsonObject& object);
bool isAdSenseSlot(const AdSlotConfig& config);
bool isBannerSlot(const AdSlotConfig& config);

// The process-wide holder of the "ads" group: loaded once, at the first slot shown.
class AdSettings {
public:
    using ListenerId = int;

    static AdSettings& instance();

    bool loaded() const { return m_loaded; }
    bool loading() const { return m_loading; }
    const QHash<QString, AdSlotConfig>& slots() const { return m_slots; }

    // Loads the group unless a load runs. Never throws. After a successful load every
    // listener is called, each on its own: one that throws, or adds or removes listeners,
    // neither ends the round nor starves the others. A listener removed during the round
    // is not called any more.
    QCoro::Task<> load();

    ListenerId addListener(std::function<void()> callback);
    void removeListener(ListenerId id);
    int listenerCount() const { return static_cast<int>(m_listeners.size()); }

    // The slot's config (four empty texts when unknown); starts a load when none ran.
    AdSlotConfig configFor(const QString& slot);

    void resetForTesting();

private:
    AdSettings() = default;
    void notifyListeners();

    QHash<QString, AdSlotConfig> m_slots;
    std::vector<std::pair<ListenerId, std::function<void()>>> m_listeners;
    ListenerId m_nextId = 1;
    bool m_loaded = false;
    bool m_loading = false;
};

QCoro::Task<> loadAdSettings();
AdSlotConfig adSlotConfigFor(const QString& slot);
AdSettings::ListenerId addAdSettingsListener(std::function<void()> callback);
void removeAdSettingsListener(AdSettings::ListenerId id);

} // namespace kivo
