#pragma once

#include "rtc/DesktopCapturer.h"

#include <QCoroTask>
#include <QJsonObject>

namespace kivo::rtc {

// The getDisplayMedia constraints of a share: the chosen source, the frame rate and the
// fixed size and rate bounds.
QJsonObject displayCaptureConstraints(double frameRate, const QString& sourceId);

// Refreshes the capturer's sources of the source's kind, then opens its capture. Throws
// std::invalid_argument without a source and RtcError when the capture is refused.
QCoro::Task<MediaStreamPtr> openDisplayCapture(DesktopCapturer& capturer, double frameRate,
                                               CaptureSourcePtr source);

} // namespace kivo::rtc
