/*
 * Builds the constraint object for a desktop share and opens its capture. openDisplayCapture first
 * refreshes the capturer's list for the source's kind, then requests media with
 * displayCaptureConstraints for that source's id.
 */
#include "rtc/DisplayCapture.h"

#include <stdexcept>

namespace kivo::rtc {

QJsonObject displayCaptureConstraints(double frameRate, const QString& sourceId) {
    // The bounds appear twice: here as flat mandatory limits (30 to 60 fps, 1280x720 up to
    // 3840x2160), and below in the standard min/ideal form. `frameRate` is passed through
    // unchanged in both places.
    const QJsonObject mandatory{
        {QStringLiteral("frameRate"), frameRate}, {QStringLiteral("minFrameRate"), 30},
        {QStringLiteral("maxFrameRate"), 60},     {QStringLiteral("minWidth"), 1280},
        {QStringLiteral("minHeight"), 720},       {QStringLiteral("maxWidth"), 3840},
        {QStringLiteral("maxHeight"), 2160},
    };
    const QJsonObject video{
        {QStringLiteral("deviceId"), QJsonObject{{QStringLiteral("exact"), sourceId}}},
        {QStringLiteral("frameRate"), frameRate},
        {QStringLiteral("width"),
         QJsonObject{{QStringLiteral("min"), 1280}, {QStringLiteral("ideal"), 2560}}},
        {QStringLiteral("height"),
         QJsonObject{{QStringLiteral("min"), 720}, {QStringLiteral("ideal"), 1440}}},
        {QStringLiteral("mandatory"), mandatory},
    };
    return QJsonObject{{QStringLiteral("audio"), false}, {QStringLiteral("video"), video}};
}

namespace {
[[noreturn]] void throwMissingSource() {
    throw std::invalid_argument("openDisplayCapture needs a capture source");
}
// Outside the coroutine: g++ 12 miscompiles braced lists inside coroutine bodies.
QList<CaptureSourceKind> onlyKind(CaptureSourceKind kind) {
    return {kind};
}
} // namespace

QCoro::Task<MediaStreamPtr> openDisplayCapture(DesktopCapturer& capturer, double frameRate,
                                               CaptureSourcePtr source) {
    if (!source) {
        throwMissingSource();
    }
    // The refresh result is not checked, so a failed update still goes on to getDisplayMedia,
    // which throws if the capture cannot start.
    co_await capturer.updateSources(onlyKind(source->kind()));
    auto stream =
        co_await capturer.getDisplayMedia(displayCaptureConstraints(frameRate, source->id()));
    co_return stream;
}

} // namespace kivo::rtc
