/*
 * Measures what each stage of a screen-sharing chain costs per frame: capture, conversion, encode,
 * decode, conversion back, and the viewer's paint. runStages first runs a capture-only GStreamer
 * pipeline and takes the median gap between sink arrivals, then runs the whole chain with buffer
 * probes on both pads of each named element, which record timestamps into a shared Probes under
 * its mutex. The last BGRx frame caught at the sink then feeds paintCost, which times repaints of
 * a full-screen window, and viewerCosts, which times PictureCanvas::takeI420 on whole and partial
 * changes. Each figure is a median after dropping start-up samples, and the first failure returns
 * the figures taken so far with an error.
 */
#include "StageBench.h"

#include "rtc/PictureCanvas.h"
#include "rtc/gst/GstSupport.h"

#include "Stats.h"
#include "TimeCode.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace kivo::bench {

QJsonObject StageCosts::toJson() const {
    // Rounds to two decimals: 3.14159 becomes 314.159, rounds to 314, and gives 3.14; the frame
    // count is left as it is.
    const auto r = [](double v) { return std::round(v * 100) / 100; };
    QJsonObject o{{QStringLiteral("capture_ms"), r(captureMs)},
                  {QStringLiteral("convert_ms"), r(convertMs)},
                  {QStringLiteral("encode_ms"), r(encodeMs)},
                  {QStringLiteral("decode_ms"), r(decodeMs)},
                  {QStringLiteral("convert_back_ms"), r(convertBackMs)},
                  {QStringLiteral("paint_ms"), r(paintMs)},
                  {QStringLiteral("viewer_whole_ms"), r(viewerWholeMs)},
                  {QStringLiteral("viewer_small_ms"), r(viewerSmallMs)},
                  {QStringLiteral("viewer_small_paint_ms"), r(viewerSmallPaintMs)},
                  {QStringLiteral("sum_ms"), r(sum())},
                  {QStringLiteral("frames"), frames}};
    if (error) {
        o.insert(QStringLiteral("error"), *error);
    }
    return o;
}

namespace {

// Takes the samples by value so the sort leaves the caller's vector alone; an empty set yields 0,
// which is what a stage with no probed buffers reports.
double medianOf(std::vector<double> samples) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    return percentile(samples, 50);
}

// Buffer timestamps taken on the streaming thread by pad probes.
struct Probes {
    // The probe callbacks run on the pipeline's streaming thread, so every field below is touched
    // only with this held.
    std::mutex mutex;
    int skip = 5; // the first frames pay for start-up (the first key frame, allocations)
    // Time in µs at which the latest buffer reached each element's sink pad; each buffer
    // overwrites the entry, which its source pad then reads.
    std::map<std::string, std::int64_t> entered;
    std::map<std::string, std::vector<double>> spent; // per element, ms
    std::vector<std::int64_t> arrivals;               // at the sink, µs
    QImage lastFrame;                                 // the last BGRx frame at the sink
};

// One per probed pad. Each is owned by the `tags` vector in runToEnd, which lives until after the
// pipeline has been set to NULL and released.
struct ProbeTag {
    Probes* probes;
    std::string element;
    bool entering;
};

GstPadProbeReturn onElementPad(GstPad*, GstPadProbeInfo*, gpointer data) {
    // The clock is read before the lock so that waiting on the mutex does not count as the
    // element's time.
    const std::int64_t now = monotonicMicros();
    auto* tag = static_cast<ProbeTag*>(data);
    std::lock_guard lock(tag->probes->mutex);
    if (tag->entering) {
        tag->probes->entered[tag->element] = now;
    } else if (auto it = tag->probes->entered.find(tag->element);
               it != tag->probes->entered.end()) {
        // The source pad sees the buffer before anything downstream runs: this is the
        // element's own time for it (no queue in between, one streaming thread).
        tag->probes->spent[tag->element].push_back((now - it->second) / 1000.0);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onSink(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* probes = static_cast<Probes*>(data);
    const std::int64_t now = monotonicMicros();
    std::lock_guard lock(probes->mutex);
    probes->arrivals.push_back(now);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // May be null; a returned reference is dropped at the end.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo video;
    GstVideoFrame frame;
    // Only BGRx frames are kept; buffers in any other format still count as arrivals.
    if (buffer && caps && gst_video_info_from_caps(&video, caps) &&
        GST_VIDEO_INFO_FORMAT(&video) == GST_VIDEO_FORMAT_BGRx &&
        gst_video_frame_map(&frame, &video, buffer, GST_MAP_READ)) {
        // The QImage only wraps the mapped memory, so copy() takes the pixels before the unmap.
        // Format_RGB32 ignores the fourth byte, matching BGRx's padding byte on little-endian
        // machines.
        probes->lastFrame = QImage(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                   GST_VIDEO_INFO_WIDTH(&video), GST_VIDEO_INFO_HEIGHT(&video),
                                   GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32)
                                .copy();
        gst_video_frame_unmap(&frame);
    }
    if (caps) {
        gst_caps_unref(caps);
    }
    return GST_PAD_PROBE_OK;
}

// Runs a pipeline to its end of stream, turning the Qt event loop meanwhile so that the
// time-code window keeps changing the screen. `elements` get probes on both pads.
std::optional<QString> runToEnd(const QString& description,
                                const std::vector<std::string>& elements, Probes& probes) {
    GError* error = nullptr;
    // Any parse error counts as failure, even when a pipeline came back with it.
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (error) {
        const QString text = QString::fromUtf8(error->message);
        g_error_free(error);
        if (pipeline) {
            gst_object_unref(pipeline);
        }
        return text;
    }
    std::vector<std::unique_ptr<ProbeTag>> tags;
    for (const std::string& name : elements) {
        // A name missing from the pipeline gets no probes, and its stage then reads 0.
        GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name.c_str());
        if (!element) {
            continue;
        }
        for (const bool entering : {true, false}) {
            // The sink pad marks the buffer's entry and the source pad its exit.
            GstPad* pad = gst_element_get_static_pad(element, entering ? "sink" : "src");
            tags.push_back(std::make_unique<ProbeTag>(ProbeTag{&probes, name, entering}));
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &onElementPad, tags.back().get(),
                              nullptr);
            gst_object_unref(pad);
        }
        gst_object_unref(element);
    }
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink")) {
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &onSink, &probes, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
    }

    std::optional<QString> failure;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failure = QStringLiteral("the stage pipeline did not start");
    } else {
        GstBus* bus = gst_element_get_bus(pipeline);
        QEventLoop loop;
        QTimer poll;
        // The bus is polled every 5 ms from a Qt event loop, so Qt events keep being handled while
        // the pipeline runs. Only EOS and ERROR are popped; EOS ends the loop with no failure.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            GstMessage* message =
                gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
            if (!message) {
                return;
            }
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* err = nullptr;
                gst_message_parse_error(message, &err, nullptr);
                failure = QString::fromUtf8(err ? err->message : "pipeline error");
                if (err) {
                    g_error_free(err);
                }
            }
            gst_message_unref(message);
            loop.quit();
        });
        // Bounds the run at 60 s so a pipeline that never reaches its end cannot hang the bench.
        QTimer::singleShot(60000, &loop, [&] {
            failure = QStringLiteral("the stage pipeline did not end within 60 s");
            loop.quit();
        });
        poll.start(5);
        loop.exec();
        gst_object_unref(bus);
    }
    // Reached on every path after a successful parse; stopping the pipeline before the release
    // keeps any probe from firing once the tags are freed.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return failure;
}

std::vector<double> afterStartUp(std::vector<double> samples, int skip) {
    // The min keeps short runs in range: with skip 5 and 3 samples everything is dropped and the
    // median is 0.
    samples.erase(samples.begin(), samples.begin() + std::min<std::size_t>(skip, samples.size()));
    return samples;
}

// A window painted the way the viewer paints a frame that covers it.
class PaintWindow final : public QWidget {
public:
    explicit PaintWindow(QImage frame) : m_frame(std::move(frame)) {
        // The image covers the whole window, so Qt need not clear the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Scales the frame to the window, as a viewer does for a frame that covers it.
        painter.drawImage(QRect(QPoint(0, 0), size()), m_frame);
    }

private:
    QImage m_frame;
};

// The paint of `area` (all of it when empty) with its flush.
double paintCost(const QImage& frame, QSize screen, int frames, const QRegion& area = {}) {
    PaintWindow window(frame);
    window.setGeometry(QRect(QPoint(0, 0), screen));
    window.show();
    QEventLoop settle;
    // Gives the window 300 ms to map and settle before the first timed repaint.
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    std::vector<double> samples;
    for (int i = 0; i < frames; ++i) {
        QElapsedTimer timer;
        timer.start();
        // Paints and flushes to the window system before it returns.
        if (area.isEmpty()) {
            window.repaint();
        } else {
            window.repaint(area);
        }
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    window.hide();
    // The first two repaints are dropped as start-up.
    return medianOf(afterStartUp(samples, 2));
}

// A picture as the decoder hands it on, I420 in BT.601 limited range.
struct I420Picture {
    // Y = 16 + (65.481R + 128.553G + 24.966B)/255, so white gives 16 + 219 = 235 and black gives
    // 16. Each chroma sample comes from the top-left pixel of its 2×2 block without averaging; an
    // odd width rounds up, so width 5 gives chromaWidth 3. A grey pixel gets U = V = 128, since
    // each chroma row of coefficients sums to 0.
    explicit I420Picture(const QImage& image)
        : size(image.size()), chromaWidth((size.width() + 1) / 2),
          y(size_t(size.width()) * size_t(size.height())),
          u(size_t(chromaWidth) * size_t((size.height() + 1) / 2)), v(u.size()) {
        for (int row = 0; row < size.height(); ++row) {
            for (int column = 0; column < size.width(); ++column) {
                const QRgb p = image.pixel(column, row);
                const double r = qRed(p), g = qGreen(p), b = qBlue(p);
                y[size_t(row * size.width() + column)] =
                    std::uint8_t(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
                if (row % 2 == 0 && column % 2 == 0) {
                    const size_t at = size_t(row / 2 * chromaWidth + column / 2);
                    u[at] = std::uint8_t(
                        std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
                    v[at] = std::uint8_t(
                        std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
                }
            }
        }
    }
    rtc::PictureCanvas::I420Frame frame() const {
        // The luma stride is the width and both chroma strides are chromaWidth.
        return {size, y.data(), u.data(), v.data(), size.width(), chromaWidth, chromaWidth};
    }

    QSize size;
    int chromaWidth;
    std::vector<std::uint8_t> y, u, v;
};

// The viewer's costs for `frame` (see StageCosts): the renderer's picture, and the paint of
// a small change into a window that shows it 1:1.
void viewerCosts(const QImage& frame, int frames, StageCosts& costs) {
    const I420Picture still(frame);
    // A 256×32 strip at (64, 64), so the frame must be at least 320×96.
    const QRect patch(64, 64, 256, 32);
    // Inverts only the luma inside `area` and leaves the chroma as it is, so the copy differs from
    // the still picture in that area alone.
    const auto inverted = [&](QRect area) {
        I420Picture changed = still;
        for (int row = area.top(); row <= area.bottom(); ++row) {
            for (int column = area.left(); column <= area.right(); ++column) {
                std::uint8_t& luma = changed.y[size_t(row * frame.width() + column)];
                luma = std::uint8_t(255 - luma);
            }
        }
        return changed;
    };
    // A single canvas serves both takes, so each call compares against the picture it took last.
    rtc::PictureCanvas canvas;
    // Every other frame against the still one: each take converts the area again.
    const auto takes = [&](const I420Picture& changed) {
        std::vector<double> samples;
        for (int i = 0; i < frames; ++i) {
            QElapsedTimer timer;
            timer.start();
            // Odd i takes the still picture and even i the changed one, so each take differs from
            // the one before it in exactly the inverted area.
            canvas.takeI420((i % 2 ? still : changed).frame());
            samples.push_back(timer.nsecsElapsed() / 1e6);
        }
        return medianOf(afterStartUp(samples, 2));
    };
    // Inverting the whole rect changes every pixel; the patch changes only the strip.
    costs.viewerWholeMs = takes(inverted(frame.rect()));
    costs.viewerSmallMs = takes(inverted(patch));

    // The canvas picture is painted at the frame's own size, 1:1, and only the patch grown by one
    // pixel on each side (258×34) is repainted.
    costs.viewerSmallPaintMs =
        paintCost(canvas.picture(), frame.size(), frames, patch.adjusted(-1, -1, 1, 1));
}

} // namespace

StageCosts runStages(QSize screen, int fps, qint64 bitrate, int frames, CodecThreads threads) {
    StageCosts costs;
    gst_init(nullptr, nullptr);
    {
        // Back-to-back captures (no pacing): the gap between two is the capture's cost.
        Probes probes;
        // A 1000/1 rate with sync=false keeps capture unpaced; skip extra buffers are taken so
        // that dropping the start-up ones still leaves `frames`.
        const QString capture =
            QStringLiteral("ximagesrc use-damage=false show-pointer=false num-buffers=%1 ! "
                           "video/x-raw,framerate=1000/1 ! fakesink name=sink sync=false")
                .arg(frames + probes.skip);
        if (auto error = runToEnd(capture, {}, probes)) {
            costs.error = QStringLiteral("capture: ") + *error;
            return costs;
        }
        std::vector<double> gaps;
        // n arrivals give n − 1 gaps, from which skip more are dropped below.
        for (std::size_t i = 1; i < probes.arrivals.size(); ++i) {
            gaps.push_back((probes.arrivals[i] - probes.arrivals[i - 1]) / 1000.0);
        }
        costs.captureMs = medianOf(afterStartUp(gaps, probes.skip));
    }
    Probes probes;
    // Both %5 placeholders take the converter thread count from the last arg().
    const QString chain =
        QStringLiteral(
            "ximagesrc use-damage=false show-pointer=false num-buffers=%1 ! "
            "video/x-raw,framerate=%2/1 ! videoconvert name=convert n-threads=%5 ! "
            "video/x-raw,format=I420,colorimetry=bt601 ! %3 name=encode ! vp8dec name=decode %4 ! "
            "videoconvert name=back n-threads=%5 ! video/x-raw,format=BGRx ! "
            "fakesink name=sink sync=false")
            .arg(frames + probes.skip)
            .arg(fps)
            .arg(encoderDescription(bitrate, threads))
            .arg(decoderOptions(threads))
            .arg(kivo::rtc::gst::frameConverterThreads());
    if (auto error = runToEnd(chain, {"convert", "encode", "decode", "back"}, probes)) {
        costs.error = QStringLiteral("chain: ") + *error;
        return costs;
    }
    const auto stage = [&](const char* name) {
        // operator[] inserts an empty list for an element that was never probed, which gives 0.
        return medianOf(afterStartUp(probes.spent[name], probes.skip));
    };
    costs.convertMs = stage("convert");
    costs.encodeMs = stage("encode");
    costs.decodeMs = stage("decode");
    costs.convertBackMs = stage("back");
    costs.frames = frames;
    // Null when no BGRx buffer reached the sink.
    if (probes.lastFrame.isNull()) {
        costs.error = QStringLiteral("the chain decoded no frame");
        return costs;
    }
    // A full-screen paint, with the decoded frame scaled to the screen size.
    costs.paintMs = paintCost(probes.lastFrame, screen, frames);
    viewerCosts(probes.lastFrame, frames, costs);
    return costs;
}

} // namespace kivo::bench
