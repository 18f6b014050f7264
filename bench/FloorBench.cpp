/*
 * Measures the bare floor of the product's video path: one GStreamer pipeline captures the X
 * screen, converts it, encodes with the product's VP8 settings, decodes and converts back to BGRx
 * for an appsink. Each decoded sample reaches onSample on a streaming thread, which reads the
 * painted time code and, while the measuring flag is on, records the latency into a Collector
 * shared with the Qt thread under its mutex. runFloor runs the Qt event loop through a warmup and
 * then the measured window, switching that flag, then stops the pipeline and summarizes what was
 * collected.
 */
#include "FloorBench.h"

#include "rtc/gst/GstSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

namespace kivo::bench {

// The bitrate goes into target-bitrate unchanged.
QString productEncoderDescription(qint64 bitrate) {
    // Keep in step with the host sender in src/rtc.
    return QStringLiteral("vp8enc deadline=1 cpu-used=8 end-usage=cbr lag-in-frames=0 "
                          "error-resilient=default threads=1 keyframe-mode=disabled "
                          "max-intra-bitrate=300 "
                          "target-bitrate=%1")
        .arg(bitrate);
}

// With an encoder count > 0 a second threads=N is appended after the product's threads=1; with 0
// the product's string is returned as it is.
QString encoderDescription(qint64 bitrate, CodecThreads threads) {
    return productEncoderDescription(bitrate) +
           (threads.encoder > 0 ? QStringLiteral(" threads=%1").arg(threads.encoder) : QString());
}

// Empty with 0, so vp8dec gets no option at all.
QString decoderOptions(CodecThreads threads) {
    return threads.decoder > 0 ? QStringLiteral("threads=%1").arg(threads.decoder) : QString();
}

QJsonObject ChainResult::toJson() const {
    // fps and seconds are rounded to one decimal: 29.96 gives round(299.6) / 10 = 30.0.
    QJsonObject o{{QStringLiteral("latency"), latency.toJson()},
                  {QStringLiteral("fps"), std::round(fps * 10) / 10},
                  {QStringLiteral("frames"), frames},
                  {QStringLiteral("unreadable"), unreadable},
                  {QStringLiteral("seconds"), std::round(seconds * 10) / 10}};
    if (error) {
        o.insert(QStringLiteral("error"), *error);
    }
    return o;
}

namespace {

// State shared between onSample on the streaming thread and runFloor; every field after the mutex
// is read and written under it. lastFrame and haveLast spot a picture repeating the previous time
// code.
struct Collector {
    TimeCodeLayout layout;
    QSize screen;
    std::mutex mutex;
    bool measuring = false;
    std::vector<double> latencies;
    std::uint32_t lastFrame = 0;
    bool haveLast = false;
    int frames = 0;
    int unreadable = 0;
};

GstFlowReturn onSample(GstAppSink* sink, gpointer userData) {
    auto* c = static_cast<Collector*>(userData);
    // No sample is not a failure; returning OK keeps the pipeline running.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_OK;
    }
    // Taken before mapping and reading, so the time-code read is not counted as latency.
    const std::int64_t now = monotonicMicros();
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0;
    int height = 0;
    gst_structure_get_int(caps, "width", &width);
    gst_structure_get_int(caps, "height", &height);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // BGRx rows are tightly packed at these widths (multiples of 4 bytes).
        const auto code = readTimeCode(map.data, width, height, width * 4, c->layout, c->screen);
        gst_buffer_unmap(buffer, &map);
        std::lock_guard lock(c->mutex);
        if (c->measuring) {
            // An unreadable frame counts as a frame but adds no latency.
            if (!code) {
                ++c->unreadable;
                ++c->frames;
            } else if (!c->haveLast || code->frame != c->lastFrame) {
                ++c->frames;
                c->latencies.push_back(elapsedSince(*code, now) / 1000.0);
            }
        }
        // Updated during warmup as well, so the first measured frame is compared with the warmup's
        // last.
        if (code) {
            c->lastFrame = code->frame;
            c->haveLast = true;
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// A nested Qt event loop, so the time-code window keeps painting while the pipeline's threads
// work.
void runLoopFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

ChainResult runFloor(QSize screen, int fps, qint64 bitrate, double warmupSeconds, double seconds,
                     const TimeCodeLayout& layout, CodecThreads threads) {
    ChainResult result;
    gst_init(nullptr, nullptr);
    // The one-buffer leaky queue drops older frames when the encoder falls behind, and the appsink
    // with sync=false and drop=true hands over frames as decoded, so a backlog does not inflate
    // latency.
    const QString description =
        QStringLiteral(
            "ximagesrc use-damage=false show-pointer=false ! "
            "video/x-raw,framerate=%1/1 ! videoconvert n-threads=%4 ! "
            "video/x-raw,format=I420,colorimetry=bt601 ! "
            "queue leaky=downstream max-size-buffers=1 max-size-bytes=0 "
            "max-size-time=0 ! %2 ! vp8dec %3 ! videoconvert n-threads=%4 ! "
            "video/x-raw,format=BGRx ! appsink name=sink sync=false max-buffers=2 drop=true")
            .arg(fps)
            .arg(encoderDescription(bitrate, threads))
            .arg(decoderOptions(threads))
            .arg(kivo::rtc::gst::frameConverterThreads());
    std::fprintf(stderr, "kivo-bench: floor pipeline: %s\n", qPrintable(description));
    GError* error = nullptr;
    // An error with a partial pipeline is possible, so both are freed.
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (error != nullptr) {
        result.error = QString::fromUtf8(error->message);
        g_error_free(error);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        return result;
    }
    Collector collector;
    collector.layout = layout;
    collector.screen = screen;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onSample;
    // No destroy notify: the collector lives on the stack and outlasts the pipeline, which is set
    // to NULL and released before runFloor returns.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &collector, nullptr);
    gst_object_unref(sink);

    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        result.error = QStringLiteral("floor pipeline did not start");
        gst_object_unref(pipeline);
        return result;
    }
    runLoopFor(warmupSeconds);
    {
        std::lock_guard lock(collector.mutex);
        collector.measuring = true;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    runLoopFor(seconds);
    {
        std::lock_guard lock(collector.mutex);
        collector.measuring = false;
    }
    // The window actually elapsed, not the requested `seconds`.
    result.seconds = elapsed.nsecsElapsed() / 1e9;

    GstBus* bus = gst_element_get_bus(pipeline);
    // Only an error already on the bus is picked up, without blocking, and only after the window.
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* err = nullptr;
        gst_message_parse_error(message, &err, nullptr);
        result.error = QString::fromUtf8(err != nullptr ? err->message : "pipeline error");
        if (err != nullptr) {
            g_error_free(err);
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    // Setting NULL stops the streaming threads, so no onSample runs while the collector is read
    // below.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);

    std::lock_guard lock(collector.mutex);
    result.latency = Summary::of(collector.latencies);
    result.frames = collector.frames;
    result.unreadable = collector.unreadable;
    // Counts only frames with a new, readable code: 580 latencies over 20.0 s give 29 fps.
    result.fps = result.seconds > 0 ? collector.latencies.size() / result.seconds : 0;
    // A pipeline error, when present, is kept in preference to this one.
    if (!result.error && collector.latencies.empty()) {
        result.error = QStringLiteral("no time code was read from any decoded frame");
    }
    return result;
}

} // namespace kivo::bench
