#pragma once

#include "core/WireJson.h"

#include <QString>

#include <optional>

namespace kivo {

enum class ClipboardSyncMode { disabled, bidirectional, hostToViewer, viewerToHost };
enum class AudioQualityProfile { low, medium, high };
enum class ConnectionQualityProfile { fast, balanced, quality };

// The value names as they travel in "session-settings" ("bidirectional", "high").
QString clipboardSyncModeName(ClipboardSyncMode mode);
QString audioQualityProfileName(AudioQualityProfile profile);
QString connectionQualityProfileName(ConnectionQualityProfile profile);
std::optional<ClipboardSyncMode> clipboardSyncModeFromName(const QString& name);
std::optional<AudioQualityProfile> audioQualityProfileFromName(const QString& name);
// The printed form: type name, a point and the value name ("ConnectionQualityProfile.fast").
QString enumText(ClipboardSyncMode mode);
QString enumText(AudioQualityProfile profile);
QString enumText(ConnectionQualityProfile profile);

// The settings of one viewer tab. A value type: edits make a new value with copyWith.
struct ConnectionSettings {
    bool fitContain = true;
    double pointerSpeed = 1.0;
    bool audioEnabled = true;
    bool showRemoteCursor = true;
    bool hideHostCursor = true;
    bool relativeMouseMode = false;
    double relativePointerSensitivity = 1.0;
    double scrollSensitivity = 1.0;
    bool suppressLocalShortcuts = true;
    bool adaptiveQuality = true;
    int targetFps = 60;
    double resolutionScale = 1.0;
    ClipboardSyncMode clipboardSyncMode = ClipboardSyncMode::bidirectional;
    bool autoAcceptFiles = false;
    int maxFileSizeMb = 200;
    AudioQualityProfile audioQuality = AudioQualityProfile::high;
    bool autoReconnect = true;
    int keepAliveSeconds = 15;

    // The 18 keys in their fixed order, enumerations by their names.
    WireJson toJson() const;

    // A copy with the fields that `edit` changes replaced.
    template <typename Edit> ConnectionSettings copyWith(Edit&& edit) const {
        ConnectionSettings copy = *this;
        edit(copy);
        return copy;
    }

    bool operator==(const ConnectionSettings&) const = default;
};

const ConnectionSettings& defaultConnectionSettings();

// The named preset these settings match (fast, balanced or quality).
ConnectionQualityProfile profileOf(const ConnectionSettings& settings);
// The settings with the profile's four preset fields written; the other 14 unchanged.
ConnectionSettings applyQualityProfile(const ConnectionSettings& settings,
                                       ConnectionQualityProfile profile);

} // namespace kivo
