/*
 * A GStreamer element that turns BGRx frames into VP8 and codes only the macroblocks that changed,
 * using damage metadata on each buffer and libvpx's active map. A caps event opens an encoder
 * sized to the picture. Each incoming buffer is converted into a held I420 picture, block by block
 * or whole, and encoded under m_encodeMutex. A worker thread, started on READY to PAUSED and
 * joined on PAUSED to READY, waits on m_wakeMutex. It codes key frames asked for between input
 * frames and "top-off" frames that refine changed blocks once the picture holds still. The width
 * and height properties let the encoder be opened early on a preparer thread.
 */
#include "rtc/gst/GstRegionEncoder.h"

#include "rtc/RegionMap.h"
#include "rtc/gst/GstDamageMeta.h"

#include <gst/video/video.h>
#include <libyuv/convert_from_argb.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcRegionEncoder, "kivo.rtc.regionencoder")

namespace kivo::rtc::gst {
namespace {

// Bit/s; also the target-bitrate property's default, divided by 1000 before it reaches libvpx.
constexpr int kDefaultBitrate = 2'500'000;
// The fastest setting libvpx has for VP8 in realtime.
constexpr int kCpuUsed = 16;
// Top-off frames while the picture holds still: with RegionMap's passes and shares the
// whole picture is refined in 6 frames, 0.6 s.
constexpr gint64 kTopOffIntervalUs = 100'000;
// 90 kHz, as RTP counts video time.
constexpr int kTimebase = 90'000;

// Uses the one-minute load average. Example: 8 cores with a load of 3 leave 5 free, giving 2
// threads. When getloadavg fails, busy is 0. A load above the core count makes free negative,
// which the clamp lifts to 1.
int defaultThreads() {
    // VP8's row workers spin while they wait for each other: on cores that are busy a
    // second thread made a 1080p frame 7x slower, not faster (bench/RESULTS.md). Half the
    // cores left free at the encoder's start, one to four.
    double load = 0;
    const double busy = getloadavg(&load, 1) == 1 ? load : 0.0;
    const double free = QThread::idealThreadCount() - busy;
    return std::clamp(int(free / 2), 1, 4);
}

// Per-element state, owned by KivoRegionEnc and deleted in its finalize. If start() has run,
// stop() must have joined the worker before destruction: a std::thread still joinable when
// destroyed terminates the process.
class RegionEncoder {
public:
    explicit RegionEncoder(GstElement* element) : m_element(element) {}
    ~RegionEncoder() {
        joinPreparer();
        closeEncoder();
    }

    GstPad* sinkPad = nullptr;
    GstPad* srcPad = nullptr;
    // Atomic because the property setter's thread writes it while encode() reads it; applyBitrate
    // picks up a change on the next frame.
    std::atomic<int> targetBitrate{kDefaultBitrate};
    // Read only in openEncoder, so a change takes effect with the next encoder that is opened; 0
    // means defaultThreads().
    std::atomic<int> threads{0};
    // Nonzero only when the width and height properties are set; prepare() acts once both are
    // positive.
    std::atomic<int> presetWidth{0};
    std::atomic<int> presetHeight{0};
    // Reads the atomic flag without a lock for the "refining" property; it is refreshed after each
    // encode.
    bool refining() const { return m_topOffWaiting; }

    // The size is known before the first frame: the encoder is made now, on a thread of
    // its own (at 1080p libvpx takes from tens of milliseconds to seconds on busy cores),
    // and a frame that comes first waits for it.
    void prepare() {
        // Setting width, then height, calls prepare twice: the first call returns here while the
        // height is still 0.
        const int width = presetWidth;
        const int height = presetHeight;
        if (width <= 0 || height <= 0) {
            return;
        }
        // Only one preparer exists at a time; a previous one finishes before the next starts.
        joinPreparer();
        m_preparer = std::thread([this, width, height] {
            // setCaps and chain block on this mutex, so a frame that arrives early waits until the
            // encoder is open. If caps already opened one of the same size, nothing is reopened.
            std::lock_guard lock(m_encodeMutex);
            if (!m_codecOpen || m_map.picture() != QSize(width, height)) {
                openEncoder(width, height);
            }
        });
    }

    // Rejecting anything but BGRx makes the caps event fail. Caps of the same size keep the open
    // encoder, so no key frame is forced.
    bool setCaps(GstCaps* caps) {
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, caps) ||
            GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx) {
            return false;
        }
        {
            std::lock_guard lock(m_encodeMutex);
            m_info = info;
            const QSize size(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
            if (!m_codecOpen || m_map.picture() != size) {
                // A new size: a new encoder, whose first frame is a key frame.
                if (!openEncoder(size.width(), size.height())) {
                    return false;
                }
            }
        }
        // The output caps are pushed outside the encode lock. They carry the input's framerate and
        // square pixels, and the src pad's fixed caps then hold to them.
        GstCaps* output = gst_caps_new_simple(
            "video/x-vp8", "width", G_TYPE_INT, GST_VIDEO_INFO_WIDTH(&info), "height", G_TYPE_INT,
            GST_VIDEO_INFO_HEIGHT(&info), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
            "framerate", GST_TYPE_FRACTION, GST_VIDEO_INFO_FPS_N(&info),
            GST_VIDEO_INFO_FPS_D(&info), nullptr);
        const bool ok = gst_pad_push_event(srcPad, gst_event_new_caps(output));
        gst_caps_unref(output);
        return ok;
    }

    // Refuses buffers with NOT_NEGOTIATED until setCaps or prepare has opened an encoder, and
    // again after stop() closes it.
    GstFlowReturn chain(GstBuffer* buffer) {
        std::unique_lock lock(m_encodeMutex);
        if (!m_codecOpen) {
            gst_buffer_unref(buffer);
            return GST_FLOW_NOT_NEGOTIATED;
        }
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        const bool whole = takeChanges(buffer);
        gst_buffer_unref(buffer);
        // This also catches a buffer that could not be mapped: takeChanges then returns false with
        // no changes, and nothing is coded.
        if (!whole && m_changed.empty()) {
            return GST_FLOW_OK; // the change lies outside the picture
        }
        // From here on takeChanges can treat damage as partial; before this, the first buffer is
        // taken whole.
        m_pictureReady = true;
        const GstFlowReturn result = encode(m_changedBlocks, m_differentBlocks, pts);
        // The worker measures stillness from this time: a top-off waits until no input has come
        // for kTopOffIntervalUs.
        m_lastInputUs = g_get_monotonic_time();
        lock.unlock();
        // Through the lock: the worker either has not looked at the flags yet or waits.
        { std::lock_guard wake(m_wakeMutex); }
        // Wakes the worker even if it is in its untimed wait: encode may have just set
        // m_topOffWaiting, and the worker must switch to timed waits to deliver the top-off.
        m_wake.notify_all(); // the top-off, if any, starts counting from this frame
        return result;
    }

    // Called on a force-key-unit event from downstream. The next encode, from chain or from the
    // worker, turns the flag into a key frame and clears it.
    void requestKeyFrame() {
        {
            std::lock_guard lock(m_wakeMutex);
            m_keyRequested = true;
        }
        m_wake.notify_all();
    }

    // The flag is reset under the wake lock so the new worker does not see a stale stop from the
    // last stop().
    void start() {
        std::lock_guard lock(m_wakeMutex);
        m_stop = false;
        m_worker = std::thread([this] { run(); });
    }

    // The worker is joined before the encoder closes, because a top-off it is coding needs the
    // encoder. Clearing m_pictureReady makes the first frame after a restart be taken whole.
    void stop() {
        {
            std::lock_guard lock(m_wakeMutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_worker.joinable()) {
            m_worker.join();
        }
        joinPreparer();
        std::lock_guard lock(m_encodeMutex);
        closeEncoder();
        m_pictureReady = false;
    }

private:
    void joinPreparer() {
        if (m_preparer.joinable()) {
            m_preparer.join();
        }
    }

    // Any previous encoder is closed first. On failure it returns false with the codec closed, and
    // chain then refuses buffers.
    bool openEncoder(int width, int height) {
        closeEncoder();
        vpx_codec_enc_cfg_t config;
        if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK) {
            return false;
        }
        config.g_w = unsigned(width);
        config.g_h = unsigned(height);
        config.g_timebase = {1, kTimebase};
        const int wanted = threads;
        // A threads property of 0 takes the load-based default at the moment of opening, not at
        // start.
        config.g_threads = unsigned(wanted > 0 ? wanted : defaultThreads());
        // No lookahead, so vpx_codec_encode yields the packet for its frame in the same call, and
        // encode() pushes it right away.
        config.g_lag_in_frames = 0;
        config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
        config.g_pass = VPX_RC_ONE_PASS;
        config.rc_end_usage = VPX_CBR;
        // bit/s to kbit/s, at least 1: 2,500,000 gives 2500. applyBitrate compares against this
        // same value later.
        config.rc_target_bitrate = unsigned(std::max(1, targetBitrate.load() / 1000));
        config.rc_dropframe_thresh = 0;
        config.rc_resize_allowed = 0;
        config.rc_min_quantizer = 2;
        config.rc_max_quantizer = 56;
        config.rc_undershoot_pct = 100;
        config.rc_overshoot_pct = 15;
        config.rc_buf_initial_sz = 500;
        config.rc_buf_optimal_sz = 600;
        config.rc_buf_sz = 1000;
        // Key frames only when asked for: a periodic one stalls the stream at 1080p.
        config.kf_mode = VPX_KF_DISABLED;
        if (vpx_codec_enc_init(&m_codec, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK) {
            qCWarning(lcRegionEncoder).noquote() << "[RegionEncoder] libvpx refused" << width << "x"
                                                 << height << ":" << vpx_codec_error(&m_codec);
            return false;
        }
        m_config = config;
        m_codecOpen = true;
        vpx_codec_control(&m_codec, VP8E_SET_CPUUSED, kCpuUsed);
        vpx_codec_control(&m_codec, VP8E_SET_NOISE_SENSITIVITY, 0);
        // A key frame at most three frames' worth: a slow link's queue drops a bigger one.
        vpx_codec_control(&m_codec, VP8E_SET_MAX_INTRA_BITRATE_PCT, 300u);
        vpx_codec_control(&m_codec, VP8E_SET_SCREEN_CONTENT_MODE, 1u);
        // m_pictureAllocated is still false here, so closeEncoder only destroys the codec.
        if (!vpx_img_alloc(&m_picture, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 16)) {
            closeEncoder();
            return false;
        }
        // m_picture is freed by hand because closeEncoder only frees the images once
        // m_pictureAllocated is set.
        if (!vpx_img_alloc(&m_incoming, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 16)) {
            vpx_img_free(&m_picture);
            closeEncoder();
            return false;
        }
        m_pictureAllocated = true;
        // The block grid follows the new size; the active map has one byte per block, all
        // inactive.
        m_map = RegionMap(QSize(width, height));
        m_activeMap.assign(size_t(m_map.blockCount()), 0);
        // Forces a key frame and a whole-picture take on the next frame. It also forgets the
        // damage serial and the last pts, so timing restarts.
        m_newEncoder = true;
        m_pictureReady = false;
        m_haveSerial = false;
        m_lastPts = GST_CLOCK_TIME_NONE;
        qCDebug(lcRegionEncoder).noquote() << "[RegionEncoder] encoder for" << width << "x"
                                           << height << "threads" << config.g_threads;
        return true;
    }

    // Idempotent through its two flags; called from openEncoder, stop and the destructor.
    void closeEncoder() {
        if (m_codecOpen) {
            vpx_codec_destroy(&m_codec);
            m_codecOpen = false;
        }
        if (m_pictureAllocated) {
            vpx_img_free(&m_picture);
            vpx_img_free(&m_incoming);
            m_pictureAllocated = false;
        }
    }

    // Converts what changed in `buffer` into the picture and sets the changed blocks;
    // returns whether the whole picture changed.
    bool takeChanges(GstBuffer* buffer) {
        const QSize size = m_map.picture();
        const DamageMeta* damage = damageMetaOf(buffer);
        // The whole picture is taken when none is held yet, when the buffer has no damage meta, or
        // when the previous buffer had none. It is also taken when the damage does not begin right
        // after the last serial. Example: last serial 41 with first 42 is partial; first 44 is
        // whole, since buffers 42 and 43 were missed.
        const bool whole =
            !m_pictureReady || !damage || !m_haveSerial || damage->first != m_lastSerial + 1;
        m_haveSerial = damage != nullptr;
        m_lastSerial = damage ? damage->serial : 0;
        m_changed.clear();
        if (whole) {
            m_changed.push_back(QRect(QPoint(0, 0), size));
        } else {
            for (const QRect& rect : *damage->rects) {
                // Each damage rect is widened to whole blocks, which keeps it on even coordinates
                // for convert(); a rect outside the picture comes back empty and is dropped.
                const QRect aligned = m_map.blockAligned(rect);
                if (!aligned.isEmpty()) {
                    m_changed.push_back(aligned);
                }
            }
        }
        m_changedBlocks = m_map.blocksOf(m_changed);
        GstVideoFrame frame;
        // If mapping fails, no block counts as changed; chain sees no whole picture and no change
        // and codes nothing.
        if (!gst_video_frame_map(&frame, &m_info, buffer, GST_MAP_READ)) {
            m_changed.clear();
            std::fill(m_changedBlocks.begin(), m_changedBlocks.end(), 0);
            return false;
        }
        const auto* source = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        if (whole && m_pictureReady) {
            // A whole picture (asked for, or after a missed frame) mostly repeats the one
            // held: only blocks that differ wait for a top-off again.
            convert(m_incoming, source, stride, QRect(QPoint(0, 0), size));
            m_differentBlocks = differentBlocks();
            std::swap(m_picture, m_incoming);
        } else {
            for (const QRect& rect : m_changed) {
                convert(m_picture, source, stride, rect);
            }
            m_differentBlocks = m_changedBlocks;
        }
        gst_video_frame_unmap(&frame);
        return whole;
    }

    // Compares m_picture with m_incoming one block at a time, stopping at the first differing row.
    // The same stride is used for both images, which holds because openEncoder allocates them
    // alike.
    std::vector<uint8_t> differentBlocks() const {
        std::vector<uint8_t> blocks(size_t(m_map.blockCount()), 0);
        const int width = int(m_picture.d_w);
        const int height = int(m_picture.d_h);
        const auto differs = [&](int plane, int x, int y, int w, int h) {
            const int stride = m_picture.stride[plane];
            for (int row = y; row < y + h; ++row) {
                if (memcmp(m_picture.planes[plane] + row * stride + x,
                           m_incoming.planes[plane] + row * stride + x, size_t(w)) != 0) {
                    return true;
                }
            }
            return false;
        };
        for (int by = 0; by < m_map.rows(); ++by) {
            for (int bx = 0; bx < m_map.columns(); ++bx) {
                const int x = bx * RegionMap::kBlock;
                const int y = by * RegionMap::kBlock;
                const int w = std::min(RegionMap::kBlock, width - x);
                const int h = std::min(RegionMap::kBlock, height - y);
                // Chroma extent of a block clipped at the picture's edge. Example: x 0 with w 15
                // gives cw (0+15+1)/2 - 0 = 8, so the half-width chroma column of the odd last
                // pixel is included.
                const int cw = (x + w + 1) / 2 - x / 2;
                const int ch = (y + h + 1) / 2 - y / 2;
                blocks[size_t(by * m_map.columns() + bx)] =
                    differs(VPX_PLANE_Y, x, y, w, h) ||
                    differs(VPX_PLANE_U, x / 2, y / 2, cw, ch) ||
                    differs(VPX_PLANE_V, x / 2, y / 2, cw, ch);
            }
        }
        return blocks;
    }

    // BGRx in memory is libyuv's ARGB; its I420 is BT.601 in the limited range. `rect`
    // starts on even coordinates (whole macroblocks), as the halved planes need.
    static void convert(vpx_image_t& picture, const uint8_t* source, int stride,
                        const QRect& rect) {
        // The luma offset is at full resolution; the chroma offsets are halved; the source
        // advances 4 bytes per BGRx pixel.
        uint8_t* y =
            picture.planes[VPX_PLANE_Y] + rect.y() * picture.stride[VPX_PLANE_Y] + rect.x();
        uint8_t* u =
            picture.planes[VPX_PLANE_U] + rect.y() / 2 * picture.stride[VPX_PLANE_U] + rect.x() / 2;
        uint8_t* v =
            picture.planes[VPX_PLANE_V] + rect.y() / 2 * picture.stride[VPX_PLANE_V] + rect.x() / 2;
        libyuv::ARGBToI420(source + rect.y() * stride + rect.x() * 4, stride, y,
                           picture.stride[VPX_PLANE_Y], u, picture.stride[VPX_PLANE_U], v,
                           picture.stride[VPX_PLANE_V], rect.width(), rect.height());
    }

    // Codes the changed blocks and a share of those waiting for their top-off; a key frame
    // when asked for or on a new encoder. Called with m_encodeMutex held.
    // `changed`: the blocks to code; `different`: those of them whose content changed.
    GstFlowReturn encode(const std::vector<uint8_t>& changed, const std::vector<uint8_t>& different,
                         GstClockTime pts) {
        bool key = m_newEncoder;
        {
            std::lock_guard lock(m_wakeMutex);
            // Takes and clears a pending key request under the wake lock, so a request that
            // arrives during this encode stays for the next one.
            key = key || m_keyRequested;
            m_keyRequested = false;
        }
        applyBitrate();
        vpx_enc_frame_flags_t flags = 0;
        if (key) {
            flags |= VPX_EFLAG_FORCE_KF;
            vpx_active_map_t none{nullptr, unsigned(m_map.rows()), unsigned(m_map.columns())};
            // A null active map makes libvpx code every macroblock, which the key frame needs.
            vpx_codec_control(&m_codec, VP8E_SET_ACTIVEMAP, &none);
        } else {
            // Beside a change, a top-off no bigger than the change: the change's own frame
            // stays small, and a screen that never holds still is refined all the same.
            const int changedCount = int(std::count(changed.begin(), changed.end(), 1));
            // The top-off share is the change's size but at least 16 blocks: 5 changed blocks give
            // 16, 40 give 40. The worker passes empty vectors, which gives 0.
            const std::vector<uint8_t> topOff =
                m_map.takeTopOff(changed, changed.empty() ? 0 : std::max(changedCount, 16));
            bool any = false;
            for (size_t i = 0; i < m_activeMap.size(); ++i) {
                m_activeMap[i] = uint8_t((i < changed.size() && changed[i]) || topOff[i]);
                any = any || m_activeMap[i];
            }
            // When neither changed nor top-off blocks are active, no frame is coded and nothing is
            // pushed.
            if (!any) {
                return GST_FLOW_OK;
            }
            vpx_active_map_t map{m_activeMap.data(), unsigned(m_map.rows()),
                                 unsigned(m_map.columns())};
            vpx_codec_control(&m_codec, VP8E_SET_ACTIVEMAP, &map);
        }
        // Only blocks whose content differs are marked; a key frame marks all. m_topOffWaiting
        // then tells the worker and the "refining" property whether blocks still wait.
        m_map.markCoded(different);
        if (key) {
            m_map.markAllCoded();
        }
        m_topOffWaiting = m_map.topOffPending();
        // The time since the frame before: the rate control's share for this one.
        if (!GST_CLOCK_TIME_IS_VALID(pts)) {
            // A missing pts continues 1 ms after the last one, or starts at 0. A pts that does not
            // increase is moved 1 ms past the last, so libvpx sees strictly increasing times.
            pts = GST_CLOCK_TIME_IS_VALID(m_lastPts) ? m_lastPts + GST_MSECOND : 0;
        }
        if (GST_CLOCK_TIME_IS_VALID(m_lastPts) && pts <= m_lastPts) {
            pts = m_lastPts + GST_MSECOND;
        }
        const GstClockTime duration =
            GST_CLOCK_TIME_IS_VALID(m_lastPts) ? pts - m_lastPts : GST_SECOND / 60;
        m_lastPts = pts;
        // Nanoseconds to 90 kHz ticks: a pts of 2 s gives 180000.
        const auto ticks = vpx_codec_pts_t(gst_util_uint64_scale(pts, kTimebase, GST_SECOND));
        // The span is capped at 1 s and is at least 1 tick. A 60 fps gap of about 16.7 ms gives
        // 1500 ticks; a 5 s pause gives only 90000, so a long still period does not hand the rate
        // control a huge budget.
        const auto span = std::max<unsigned long>(
            1, gst_util_uint64_scale(std::min<GstClockTime>(duration, GST_SECOND), kTimebase,
                                     GST_SECOND));
        const gint64 started = g_get_monotonic_time();
        if (vpx_codec_encode(&m_codec, &m_picture, ticks, span, flags, VPX_DL_REALTIME) !=
            VPX_CODEC_OK) {
            // Posts an element error on the bus and stops the stream with GST_FLOW_ERROR;
            // m_newEncoder stays set, so a later success would still be a key frame.
            GST_ELEMENT_ERROR(m_element, LIBRARY, ENCODE, ("VP8 encoding failed"),
                              ("%s", vpx_codec_error_detail(&m_codec)));
            return GST_FLOW_ERROR;
        }
        m_newEncoder = false;
        GstFlowReturn result = GST_FLOW_OK;
        vpx_codec_iter_t iterator = nullptr;
        // Only frame packets are pushed, each copied into a new buffer. The result is the flow
        // return of the last push.
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&m_codec, &iterator)) {
            if (packet->kind != VPX_CODEC_CX_FRAME_PKT) {
                continue;
            }
            GstBuffer* out = gst_buffer_new_memdup(packet->data.frame.buf, packet->data.frame.sz);
            GST_BUFFER_PTS(out) = pts;
            GST_BUFFER_DTS(out) = pts;
            GST_BUFFER_DURATION(out) = duration;
            if (!(packet->data.frame.flags & VPX_FRAME_IS_KEY)) {
                GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_DELTA_UNIT);
            }
            if (key) {
                qCDebug(lcRegionEncoder).noquote()
                    << "[RegionEncoder] key frame" << packet->data.frame.sz << "bytes in"
                    << (g_get_monotonic_time() - started) / 1000.0 << "ms";
            }
            result = gst_pad_push(srcPad, out);
        }
        return result;
    }

    // libvpx is reconfigured only when the kbit/s value moves: 2,500,999 bit/s gives the same 2500
    // and causes no call.
    void applyBitrate() {
        const unsigned kbps = unsigned(std::max(1, targetBitrate.load() / 1000));
        if (kbps != m_config.rc_target_bitrate) {
            m_config.rc_target_bitrate = kbps;
            vpx_codec_enc_config_set(&m_codec, &m_config);
        }
    }

    // The element's running time, used as the pts of worker-made frames. It is GST_CLOCK_TIME_NONE
    // without a clock, which encode() then replaces from the last pts, and 0 if the clock is
    // behind the base time.
    GstClockTime runningTime() {
        GstClock* clock = gst_element_get_clock(m_element);
        if (!clock) {
            return GST_CLOCK_TIME_NONE;
        }
        const GstClockTime now = gst_clock_get_time(clock);
        gst_object_unref(clock);
        const GstClockTime base = gst_element_get_base_time(m_element);
        return now > base ? now - base : 0;
    }

    // Key frames asked for between frames, and the top-off once the picture holds still.
    void run() {
        std::unique_lock wait(m_wakeMutex);
        while (!m_stop) {
            if (m_topOffWaiting || m_keyRequested) {
                // Half the interval, 50 ms, so a top-off lands at most about that late after the
                // picture has held still for 100 ms.
                m_wake.wait_for(wait, std::chrono::microseconds(kTopOffIntervalUs / 2));
            } else {
                m_wake.wait(wait); // nothing to refine: no wake-ups on a still screen
            }
            if (m_stop) {
                break;
            }
            // Read under the wake lock. encode() itself clears the request, so a key frame sent by
            // chain in the meantime is not repeated here.
            const bool key = m_keyRequested;
            wait.unlock();
            {
                std::lock_guard lock(m_encodeMutex);
                // A top-off needs 100 ms without input and 100 ms since the last top-off. Example:
                // input at 0 ms gives the first top-off at the first wake from 100 ms on, and the
                // next one 100 ms after that.
                const bool still = g_get_monotonic_time() - m_lastInputUs >= kTopOffIntervalUs;
                if (m_codecOpen && m_pictureReady &&
                    (key || (still && m_map.topOffPending() &&
                             g_get_monotonic_time() - m_lastTopOffUs >= kTopOffIntervalUs))) {
                    m_lastTopOffUs = g_get_monotonic_time();
                    const std::vector<uint8_t> none;
                    // Empty vectors code only the blocks takeTopOff returns, or the whole picture
                    // for a key frame.
                    const GstFlowReturn result = encode(none, none, runningTime());
                    // FLUSHING is expected while the pads stop, so it is not reported.
                    if (result != GST_FLOW_OK && result != GST_FLOW_FLUSHING) {
                        qCDebug(lcRegionEncoder)
                            << "[RegionEncoder] top-off push" << gst_flow_get_name(result);
                    }
                }
            }
            wait.lock();
        }
    }

    GstElement* m_element;
    // Taken by chain, setCaps, the preparer and the worker. Locks are always taken
    // wake-then-encode only inside encode(), with the encode lock already held; run releases the
    // wake lock before taking this one.
    std::mutex m_encodeMutex; // the encoder, its picture, and the order of what goes out
    vpx_codec_ctx_t m_codec{};
    vpx_codec_enc_cfg_t m_config{};
    bool m_codecOpen = false;
    vpx_image_t m_picture{};
    // After a whole-picture take it holds the previous picture, since the two are swapped.
    vpx_image_t m_incoming{}; // a whole picture, before it is compared with the one held
    bool m_pictureAllocated = false;
    bool m_pictureReady = false; // the picture holds a whole frame
    bool m_newEncoder = true;
    GstVideoInfo m_info{};
    RegionMap m_map;
    // One byte per block, rebuilt for each non-key frame and handed to libvpx.
    std::vector<uint8_t> m_activeMap;
    std::vector<QRect> m_changed;
    std::vector<uint8_t> m_changedBlocks;
    std::vector<uint8_t> m_differentBlocks;
    bool m_haveSerial = false;
    // The serial of the last buffer's damage meta; only meaningful while m_haveSerial is true.
    guint64 m_lastSerial = 0;
    GstClockTime m_lastPts = GST_CLOCK_TIME_NONE;
    gint64 m_lastInputUs = 0;
    gint64 m_lastTopOffUs = 0;

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_keyRequested = false;
    bool m_stop = false;
    // Written under m_encodeMutex and read by the worker under m_wakeMutex and by refining()
    // without a lock, hence atomic.
    std::atomic<bool> m_topOffWaiting{false};
    std::thread m_worker;
    std::thread m_preparer;
};

} // namespace
} // namespace kivo::rtc::gst

// The GObject type, in the global namespace as GLib's macros expect.
struct KivoRegionEnc {
    // The GstElement must come first, so the instance can be cast to and from GstElement and
    // GObject.
    GstElement parent;
    // Created in kivo_region_enc_init and deleted in the class's finalize.
    kivo::rtc::gst::RegionEncoder* encoder;
};
struct KivoRegionEncClass {
    GstElementClass parentClass;
};

G_DEFINE_TYPE(KivoRegionEnc, kivo_region_enc, GST_TYPE_ELEMENT)

namespace {

// Starts at 1 because GObject reserves property id 0.
enum Property { PropTargetBitrate = 1, PropThreads, PropWidth, PropHeight, PropRefining };

// Valid only for instances of this type.
kivo::rtc::gst::RegionEncoder& encoderOf(gpointer object) {
    return *reinterpret_cast<KivoRegionEnc*>(object)->encoder;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    auto& encoder = encoderOf(object);
    switch (id) {
    case PropTargetBitrate:
        encoder.targetBitrate = g_value_get_int(value);
        break;
    case PropThreads:
        encoder.threads = g_value_get_int(value);
        break;
    case PropWidth:
        encoder.presetWidth = g_value_get_int(value);
        // Each of width and height calls prepare; the encoder is opened once both are positive.
        encoder.prepare();
        break;
    case PropHeight:
        encoder.presetHeight = g_value_get_int(value);
        encoder.prepare();
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    auto& encoder = encoderOf(object);
    switch (id) {
    case PropTargetBitrate:
        g_value_set_int(value, encoder.targetBitrate);
        break;
    case PropThreads:
        g_value_set_int(value, encoder.threads);
        break;
    case PropWidth:
        g_value_set_int(value, encoder.presetWidth);
        break;
    case PropHeight:
        g_value_set_int(value, encoder.presetHeight);
        break;
    case PropRefining:
        g_value_set_boolean(value, encoder.refining());
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

GstFlowReturn chain(GstPad*, GstObject* parent, GstBuffer* buffer) {
    return encoderOf(parent).chain(buffer);
}

// The caps event is consumed here instead of being forwarded. Its result is whether BGRx was
// accepted, the encoder opened and the VP8 caps went downstream.
gboolean sinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const bool ok = encoderOf(parent).setCaps(caps);
        gst_event_unref(event);
        return ok;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean srcEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
    // A force-key-unit event from downstream sets the request, and is still passed on upstream by
    // the default handler.
    if (gst_video_event_is_force_key_unit(event)) {
        encoderOf(parent).requestKeyFrame();
    }
    return gst_pad_event_default(pad, parent, event);
}

// Both templates limit width and height to 16383, the same range as the width and height
// properties.
GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw,format=BGRx,width=[1,16383],height=[1,16383]"));
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-vp8,width=[1,16383],height=[1,16383]"));

} // namespace

static void kivo_region_enc_init(KivoRegionEnc* self) {
    self->encoder = new kivo::rtc::gst::RegionEncoder(GST_ELEMENT(self));
    auto& encoder = *self->encoder;
    encoder.sinkPad = gst_pad_new_from_static_template(&sinkTemplate, "sink");
    gst_pad_set_chain_function(encoder.sinkPad, chain);
    gst_pad_set_event_function(encoder.sinkPad, sinkEvent);
    gst_element_add_pad(GST_ELEMENT(self), encoder.sinkPad);
    encoder.srcPad = gst_pad_new_from_static_template(&srcTemplate, "src");
    gst_pad_set_event_function(encoder.srcPad, srcEvent);
    // Fixed caps: the src pad answers caps queries only with the caps setCaps pushed.
    gst_pad_use_fixed_caps(encoder.srcPad);
    gst_element_add_pad(GST_ELEMENT(self), encoder.srcPad);
}

static void kivo_region_enc_class_init(KivoRegionEncClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    // A captureless lambda converts to the plain function pointer GObject expects. The encoder is
    // deleted before the parent finalizes the instance.
    objectClass->finalize = [](GObject* object) {
        delete reinterpret_cast<KivoRegionEnc*>(object)->encoder;
        G_OBJECT_CLASS(kivo_region_enc_parent_class)->finalize(object);
    };
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(objectClass, PropTargetBitrate,
                                    g_param_spec_int("target-bitrate", "Target bitrate",
                                                     "Target bitrate in bit/s", 1000, G_MAXINT,
                                                     kivo::rtc::gst::kDefaultBitrate, flags));
    g_object_class_install_property(objectClass, PropThreads,
                                    g_param_spec_int("threads", "Threads",
                                                     "Encoder threads (0: by the machine)", 0, 16,
                                                     0, flags));
    g_object_class_install_property(
        objectClass, PropWidth,
        g_param_spec_int("width", "Width", "The picture's width, when known before its first frame",
                         0, 16383, 0, flags));
    g_object_class_install_property(
        objectClass, PropHeight,
        g_param_spec_int("height", "Height",
                         "The picture's height, when known before its first frame", 0, 16383, 0,
                         flags));

    // Read-only: it reports RegionEncoder::refining().
    g_object_class_install_property(
        objectClass, PropRefining,
        g_param_spec_boolean("refining", "Refining",
                             "Blocks that changed still wait for their top-off", FALSE,
                             GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(elementClass, "Region VP8 encoder", "Codec/Encoder/Video",
                                          "Codes only what changed in a picture as VP8", "Kivo");
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    elementClass->change_state = [](GstElement* element,
                                    GstStateChange transition) -> GstStateChangeReturn {
        // The worker starts before the parent activates the pads, so it exists before the first
        // buffer can reach chain.
        if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
            encoderOf(element).start();
        }
        const GstStateChangeReturn result =
            GST_ELEMENT_CLASS(kivo_region_enc_parent_class)->change_state(element, transition);
        // After the pads stopped: a top-off frame on its way downstream has returned.
        if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
            encoderOf(element).stop();
        }
        return result;
    };
}

namespace kivo::rtc::gst {

// The static makes registration run once per process; later calls return the first result. A null
// plugin registers the element for this process only.
bool registerRegionEncoder() {
    static const bool registered =
        gst_element_register(nullptr, "kivovp8enc", GST_RANK_NONE, kivo_region_enc_get_type());
    return registered;
}

} // namespace kivo::rtc::gst
