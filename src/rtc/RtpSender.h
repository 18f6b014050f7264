#pragma once

#include "rtc/MediaStream.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <optional>

namespace kivo::rtc {

struct RtpEncodingParameters {
    bool active = true;
    std::optional<QString> rid;
    std::optional<qint64> maxBitrate; // bit/s
    std::optional<qint64> minBitrate; // bit/s
    std::optional<double> maxFramerate;
    std::optional<double> scaleResolutionDownBy;
    std::optional<int> numTemporalLayers;
    std::optional<QString> priority; // "very-low", "low", "medium", "high"
};

struct RtpParameters {
    QList<RtpEncodingParameters> encodings;
    std::optional<QString> degradationPreference; // "balanced", "maintain-resolution", ...
};

// The sending side of one track on a peer connection.
class RtpSender : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // None once the sender was removed from its peer connection.
    virtual MediaStreamTrackPtr track() const = 0;
    virtual RtpParameters getParameters() const = 0;
    // Throws RtcError when the parameters are refused (values out of range, a different
    // number of encodings, a removed sender).
    virtual QCoro::Task<> setParameters(RtpParameters parameters) = 0;
};

using RtpSenderPtr = std::shared_ptr<RtpSender>;

} // namespace kivo::rtc
