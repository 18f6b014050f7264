#include "RtcLoopback.h"

#include "rtc/gst/GstDamageMeta.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <QTest>

#include <mutex>

using namespace kivo;
using namespace kivo::test;

namespace {

struct Rgb {
    int r, g, b;
};
// BT.601, limited range: what the stream promises a VP8 decoder.
int lumaOf(Rgb c) {
    return 16 + (66 * c.r + 129 * c.g + 25 * c.b + 128) / 256;
}

const Rgb kRed{200, 40, 30};
const Rgb kGreen{30, 190, 60};

// A picture whose whole frame costs many bytes: a texture of stripes and steps.
Rgb texture(int x, int y) {
    return {(x * 7 + y * 3) % 256, (x ^ y) * 5 % 256, (y * 11) % 256};
}

struct Square {
    QRect rect;
    Rgb colour;
};

GstBuffer* makeFrame(QSize size, const std::vector<Square>& squares, GstClockTime pts) {
    GstBuffer* buffer =
        gst_buffer_new_allocate(nullptr, gsize(size.width() * size.height() * 4), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            Rgb c = texture(x, y);
            for (const auto& square : squares) {
                if (square.rect.contains(x, y)) {
                    c = square.colour;
                }
            }
            guint8* p = map.data + (y * size.width() + x) * 4;
            p[0] = guint8(c.b);
            p[1] = guint8(c.g);
            p[2] = guint8(c.r);
            p[3] = 255;
        }
    }
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = pts;
    return buffer;
}

// appsrc (BGRx with the damage meta) ! kivovp8enc ! vp8dec ! appsink: what the encoder
// sends, as a stock decoder shows it.
class EncoderRig {
public:
    struct Encoded {
        GstClockTime pts;
        gsize size;
        bool key;
    };

    // `between`: elements between the source and the encoder.
    explicit EncoderRig(QSize size, const QString& between = {}) {
        GError* error = nullptr;
        m_pipeline = gst_parse_launch(
            QStringLiteral("appsrc name=src is-live=true format=time ! %1 kivovp8enc name=enc ! "
                           "vp8dec ! appsink name=out sync=false")
                .arg(between)
                .toUtf8()
                .constData(),
            &error);
        if (!m_pipeline) {
            qFatal("pipeline: %s", error->message);
        }
        m_source = gst_bin_get_by_name(GST_BIN(m_pipeline), "src");
        m_encoder = gst_bin_get_by_name(GST_BIN(m_pipeline), "enc");
        m_sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "out");
        setSize(size);
        GstPad* pad = gst_element_get_static_pad(m_encoder, "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo* info, gpointer self) {
                auto* rig = static_cast<EncoderRig*>(self);
                GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                std::lock_guard lock(rig->m_mutex);
                rig->m_encoded.push_back(
                    {GST_BUFFER_PTS(buffer), gst_buffer_get_size(buffer),
                     !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)});
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        gst_object_unref(pad);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    ~EncoderRig() {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_source);
        gst_object_unref(m_encoder);
        gst_object_unref(m_sink);
        gst_object_unref(m_pipeline);
    }

    void setSize(QSize size) {
        m_size = size;
        GstCaps* caps = gst_caps_new_simple(
            "video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, size.width(),
            "height", G_TYPE_INT, size.height(), "framerate", GST_TYPE_FRACTION, 60, 1, nullptr);
        gst_app_src_set_caps(GST_APP_SRC(m_source), caps);
        gst_caps_unref(caps);
    }
    // A frame of `serial` that changed `rects` since frame `first - 1`.
    void push(const std::vector<Square>& squares, GstClockTime pts, guint64 first, guint64 serial,
              std::vector<QRect> rects) {
        GstBuffer* buffer = makeFrame(m_size, squares, pts);
        rtc::gst::addDamageMeta(buffer, first, serial, std::move(rects));
        gst_app_src_push_buffer(GST_APP_SRC(m_source), buffer);
    }
    void requestKeyFrame() {
        GstPad* pad = gst_element_get_static_pad(m_encoder, "src");
        gst_pad_send_event(
            pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(pad);
    }
    std::vector<Encoded> encoded() {
        std::lock_guard lock(m_mutex);
        return m_encoded;
    }
    std::optional<Encoded> encodedAt(GstClockTime pts) {
        for (const auto& frame : encoded()) {
            if (frame.pts == pts) {
                return frame;
            }
        }
        return std::nullopt;
    }
    // The decoded picture of the frame at `pts` (I420), waiting up to 10 s for it.
    GstSample* decodedAt(GstClockTime pts) {
        const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (g_get_monotonic_time() < until) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), GST_SECOND / 10);
            if (sample && GST_BUFFER_PTS(gst_sample_get_buffer(sample)) == pts) {
                return sample;
            }
            if (sample) {
                gst_sample_unref(sample);
            }
        }
        return nullptr;
    }

private:
    GstElement* m_pipeline = nullptr;
    GstElement* m_source = nullptr;
    GstElement* m_encoder = nullptr;
    GstElement* m_sink = nullptr;
    QSize m_size;
    std::mutex m_mutex;
    std::vector<Encoded> m_encoded;
};

// The decoded luma at a point, and the picture's size.
struct Decoded {
    GstSample* sample;
    explicit Decoded(GstSample* s) : sample(s) {}
    ~Decoded() {
        if (sample) {
            gst_sample_unref(sample);
        }
    }
    QSize size() const {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        return {GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)};
    }
    int luma(int x, int y) const {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        GstVideoFrame frame;
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ);
        const auto* plane = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const int value = plane[y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0) + x];
        gst_video_frame_unmap(&frame);
        return value;
    }
};

bool nearLuma(int actual, int expected, int tolerance = 6) {
    return std::abs(actual - expected) <= tolerance;
}

} // namespace

class TstRegionEncoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_engine = makeLoopbackEngine(); } // registers the element

    void oneChangedRectangleTravelsAlone() {
        const QSize size(640, 480);
        EncoderRig rig(size);
        rig.push({}, 0, 1, 1, {QRect(QPoint(0, 0), size)});
        Decoded first(rig.decodedAt(0));
        QVERIFY(first.sample);
        const auto key = rig.encodedAt(0);
        QVERIFY(key && key->key);

        // The still picture is refined, then nothing more is sent.
        QTRY_VERIFY_WITH_TIMEOUT(rig.encoded().size() > 1, 5000);
        QTest::qWait(1500);
        const size_t refined = rig.encoded().size();
        QTest::qWait(500);
        QCOMPARE(rig.encoded().size(), refined);
        Decoded still(rig.decodedAt(rig.encoded().back().pts));
        QVERIFY(still.sample);

        // One square changes; the frame carries only it.
        const GstClockTime changedAt = 10 * GST_SECOND;
        const QRect square(200, 120, 48, 40);
        rig.push({{square, kRed}}, changedAt, 2, 2, {square});
        Decoded second(rig.decodedAt(changedAt));
        QVERIFY(second.sample);
        const auto delta = rig.encodedAt(changedAt);
        QVERIFY(delta && !delta->key);
        QVERIFY2(delta->size * 10 < key->size,
                 qPrintable(QStringLiteral("%1 of %2 bytes").arg(delta->size).arg(key->size)));
        const int inside = second.luma(square.center().x(), square.center().y());
        QVERIFY2(nearLuma(inside, lumaOf(kRed)), qPrintable(QString::number(inside)));
        // Elsewhere the picture is the one before, exactly: those blocks were not coded.
        for (const QPoint at : {QPoint(10, 10), QPoint(630, 470), QPoint(199 - 16, 130)}) {
            QCOMPARE(second.luma(at.x(), at.y()), still.luma(at.x(), at.y()));
        }

        QTest::qWait(1500);
        const size_t settled = rig.encoded().size();

        // A key-frame request on a still picture: a key frame, with no new input.
        rig.requestKeyFrame();
        QTRY_VERIFY_WITH_TIMEOUT(rig.encoded().size() > settled && rig.encoded().back().key, 5000);
    }

    // What changed lies partly or wholly outside the picture, or frames went missing on the
    // way, or the size changes: never a read or write out of bounds, never a stale area.
    void badRegionsAndNewSizes() {
        const QSize size(320, 240);
        EncoderRig rig(size);
        rig.push({}, 0, 1, 1, {QRect(QPoint(0, 0), size)});
        QVERIFY(Decoded(rig.decodedAt(0)).sample);

        // Larger than the picture, empty, negative and outside at once.
        const QRect square(40, 40, 32, 32);
        const GstClockTime t1 = 10 * GST_SECOND;
        rig.push({{square, kRed}}, t1, 2, 2,
                 {QRect(-50, -50, 5000, 5000), QRect(10, 10, 0, 0), QRect(30, 30, -8, -8),
                  QRect(400, 300, 20, 20)});
        {
            Decoded decoded(rig.decodedAt(t1));
            QVERIFY(decoded.sample);
            QVERIFY(nearLuma(decoded.luma(56, 56), lumaOf(kRed)));
        }

        // Only outside: nothing to code.
        const GstClockTime t2 = 11 * GST_SECOND;
        rig.push({{square, kRed}}, t2, 3, 3, {QRect(320, 0, 50, 50), QRect(-30, -30, 10, 10)});

        // A frame went missing (serial 4): its change is not in this one's list, so the
        // whole picture is taken.
        const QRect missed(200, 100, 32, 32);
        const GstClockTime t3 = 12 * GST_SECOND;
        rig.push({{square, kRed}, {missed, kGreen}}, t3, 5, 5, {QRect(0, 0, 16, 16)});
        {
            Decoded decoded(rig.decodedAt(t3));
            QVERIFY(decoded.sample);
            const int luma = decoded.luma(216, 116);
            QVERIFY2(nearLuma(luma, lumaOf(kGreen)), qPrintable(QString::number(luma)));
        }
        QVERIFY(!rig.encodedAt(t2));

        // A new size: a new encoder, whose first frame is a key frame of that size.
        const QSize smaller(200, 150);
        rig.setSize(smaller);
        const GstClockTime t4 = 13 * GST_SECOND;
        rig.push({{QRect(0, 0, 200, 150), kGreen}}, t4, 6, 6, {QRect(0, 0, 16, 16)});
        Decoded resized(rig.decodedAt(t4));
        QVERIFY(resized.sample);
        QCOMPARE(resized.size(), smaller);
        QVERIFY(rig.encodedAt(t4) && rig.encodedAt(t4)->key);
        QVERIFY(nearLuma(resized.luma(150, 100), lumaOf(kGreen)));
    }

    // A scaler moves what changed: its frames count as changed whole.
    void scaledFramesAreTakenWhole() {
        EncoderRig rig(QSize(640, 480),
                       QStringLiteral("videoscale ! video/x-raw,width=320,height=240 !"));
        rig.push({}, 0, 1, 1, {QRect(0, 0, 640, 480)});
        QVERIFY(Decoded(rig.decodedAt(0)).sample);
        const QRect square(400, 300, 64, 64);
        const GstClockTime changedAt = 10 * GST_SECOND;
        rig.push({{square, kRed}}, changedAt, 2, 2, {square});
        Decoded decoded(rig.decodedAt(changedAt));
        QVERIFY(decoded.sample);
        QCOMPARE(decoded.size(), QSize(320, 240));
        const int luma = decoded.luma(216, 166);
        QVERIFY2(nearLuma(luma, lumaOf(kRed)), qPrintable(QString::number(luma)));
    }

private:
    std::unique_ptr<rtc::gst::GstRtcEngine> m_engine;
};

QTEST_GUILESS_MAIN(TstRegionEncoder)
#include "tst_regionencoder.moc"
