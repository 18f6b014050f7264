/*
 * Gives the setting enumerations their wire names and printed forms, serialises
 * ConnectionSettings, and maps settings to and from the three quality presets. The FromName
 * lookups search the same Name functions, so every enumerator's name round-trips. profileOf
 * classifies settings by targetFps, resolutionScale and adaptiveQuality. applyQualityProfile
 * writes those three fields plus audioQuality through copyWith, leaving the input value unchanged.
 */
#include "remote/ConnectionSettings.h"

namespace kivo {

QString clipboardSyncModeName(ClipboardSyncMode mode) {
    switch (mode) {
    case ClipboardSyncMode::disabled:
        return QStringLiteral("disabled");
    case ClipboardSyncMode::bidirectional:
        return QStringLiteral("bidirectional");
    case ClipboardSyncMode::hostToViewer:
        return QStringLiteral("hostToViewer");
    case ClipboardSyncMode::viewerToHost:
        return QStringLiteral("viewerToHost");
    }
    // Reached only for a value outside the four enumerators, which is then named like
    // bidirectional.
    return QStringLiteral("bidirectional");
}

QString audioQualityProfileName(AudioQualityProfile profile) {
    switch (profile) {
    case AudioQualityProfile::low:
        return QStringLiteral("low");
    case AudioQualityProfile::medium:
        return QStringLiteral("medium");
    case AudioQualityProfile::high:
        return QStringLiteral("high");
    }
    // Reached only for an out-of-range value, which is named "high".
    return QStringLiteral("high");
}

QString connectionQualityProfileName(ConnectionQualityProfile profile) {
    switch (profile) {
    case ConnectionQualityProfile::fast:
        return QStringLiteral("fast");
    case ConnectionQualityProfile::balanced:
        return QStringLiteral("balanced");
    case ConnectionQualityProfile::quality:
        return QStringLiteral("quality");
    }
    // Reached only for an out-of-range value, which is named "balanced".
    return QStringLiteral("balanced");
}

// The comparison is exact and case-sensitive: "Bidirectional" or an unknown name gives nullopt,
// and the caller picks the fallback.
std::optional<ClipboardSyncMode> clipboardSyncModeFromName(const QString& name) {
    for (auto mode : {ClipboardSyncMode::disabled, ClipboardSyncMode::bidirectional,
                      ClipboardSyncMode::hostToViewer, ClipboardSyncMode::viewerToHost}) {
        if (clipboardSyncModeName(mode) == name) {
            return mode;
        }
    }
    return std::nullopt;
}

// Same exact-match search as clipboardSyncModeFromName: "Medium" gives nullopt.
std::optional<AudioQualityProfile> audioQualityProfileFromName(const QString& name) {
    for (auto profile :
         {AudioQualityProfile::low, AudioQualityProfile::medium, AudioQualityProfile::high}) {
        if (audioQualityProfileName(profile) == name) {
            return profile;
        }
    }
    return std::nullopt;
}

QString enumText(ClipboardSyncMode mode) {
    // For example, hostToViewer prints as "ClipboardSyncMode.hostToViewer".
    return QStringLiteral("ClipboardSyncMode.") + clipboardSyncModeName(mode);
}

QString enumText(AudioQualityProfile profile) {
    return QStringLiteral("AudioQualityProfile.") + audioQualityProfileName(profile);
}

QString enumText(ConnectionQualityProfile profile) {
    return QStringLiteral("ConnectionQualityProfile.") + connectionQualityProfileName(profile);
}

// Enumerations are stored as their name strings, so they survive a reordering of the enumerators.
// The quality profile is not a field; it is derived by profileOf.
WireJson ConnectionSettings::toJson() const {
    WireJson json = WireJson::object();
    json["fitContain"] = fitContain;
    json["pointerSpeed"] = pointerSpeed;
    json["audioEnabled"] = audioEnabled;
    json["showRemoteCursor"] = showRemoteCursor;
    json["hideHostCursor"] = hideHostCursor;
    json["relativeMouseMode"] = relativeMouseMode;
    json["relativePointerSensitivity"] = relativePointerSensitivity;
    json["scrollSensitivity"] = scrollSensitivity;
    json["suppressLocalShortcuts"] = suppressLocalShortcuts;
    json["adaptiveQuality"] = adaptiveQuality;
    json["targetFps"] = targetFps;
    json["resolutionScale"] = resolutionScale;
    json["clipboardSyncMode"] = toStd(clipboardSyncModeName(clipboardSyncMode));
    json["autoAcceptFiles"] = autoAcceptFiles;
    json["maxFileSizeMb"] = maxFileSizeMb;
    json["audioQuality"] = toStd(audioQualityProfileName(audioQuality));
    json["autoReconnect"] = autoReconnect;
    json["keepAliveSeconds"] = keepAliveSeconds;
    return json;
}

const ConnectionSettings& defaultConnectionSettings() {
    // A function-local static, built on the first call. The reference stays valid for the rest of
    // the program.
    static const ConnectionSettings defaults;
    return defaults;
}

ConnectionQualityProfile profileOf(const ConnectionSettings& settings) {
    // The fast rule is checked first, so 30 fps at scale 1.0 is fast, as is 60 fps at scale 0.8.
    if (settings.targetFps <= 30 || settings.resolutionScale <= 0.8) {
        return ConnectionQualityProfile::fast;
    }
    // All three conditions are needed. The defaults (60 fps, scale 1.0, adaptive on) therefore
    // classify as balanced, as does 45 fps at 0.9.
    if (settings.targetFps >= 55 && settings.resolutionScale >= 0.95 && !settings.adaptiveQuality) {
        return ConnectionQualityProfile::quality;
    }
    return ConnectionQualityProfile::balanced;
}

ConnectionSettings applyQualityProfile(const ConnectionSettings& settings,
                                       ConnectionQualityProfile profile) {
    // Each preset falls in its own profileOf band, so profileOf of the result is the profile asked
    // for. Fast (30 fps) meets the first rule; balanced (45 fps, 0.9) meets neither; quality (60,
    // 1.0, non-adaptive) meets the second. audioQuality is written but never read by profileOf.
    return settings.copyWith([profile](ConnectionSettings& s) {
        switch (profile) {
        case ConnectionQualityProfile::fast:
            s.adaptiveQuality = true;
            s.targetFps = 30;
            s.resolutionScale = 0.75;
            s.audioQuality = AudioQualityProfile::low;
            break;
        case ConnectionQualityProfile::balanced:
            s.adaptiveQuality = true;
            s.targetFps = 45;
            s.resolutionScale = 0.9;
            s.audioQuality = AudioQualityProfile::medium;
            break;
        case ConnectionQualityProfile::quality:
            s.adaptiveQuality = false;
            s.targetFps = 60;
            s.resolutionScale = 1.0;
            s.audioQuality = AudioQualityProfile::high;
            break;
        }
    });
}

} // namespace kivo
