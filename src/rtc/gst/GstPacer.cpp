#include "rtc/gst/GstPacer.h"

namespace kivo::rtc::gst {

namespace {

// Shorter waits cost more in wake-ups than they spread (on a busy machine a wake-up can
// come late by as much): packets that close together leave together.
constexpr qint64 kShortestWaitMicros = 500;

GstPadProbeReturn onPacket(GstPad* pad, GstPadProbeInfo* info, gpointer userData) {
    auto& pacer = **static_cast<std::shared_ptr<PacketPacer>*>(userData);
    qint64 bytes = 0;
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        bytes = qint64(gst_buffer_get_size(buffer));
    } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
        bytes = qint64(gst_buffer_list_calculate_size(list));
    }
    guint queued = 0;
    if (GstElement* queue = gst_pad_get_parent_element(pad)) {
        g_object_get(queue, "current-level-bytes", &queued, nullptr);
        gst_object_unref(queue);
    }
    const qint64 now = g_get_monotonic_time();
    const qint64 wait = pacer.sendTime(now, bytes, qint64(queued)) - now;
    if (wait >= kShortestWaitMicros) {
        g_usleep(gulong(wait));
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

GstElement* makePacerBin(std::shared_ptr<PacketPacer> pacer) {
    GstElement* split = makeElement("identity");
    g_object_set(split, "silent", TRUE, "signal-handoffs", FALSE, nullptr);
    GstElement* queue = makeElement("queue");
    // Never drops: a dropped packet is a loss the receiver has to repair. The bound is far
    // above what the pacer lets wait.
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", guint(16 << 20), "max-size-time",
                 guint64(0), nullptr);
    GstPad* src = gst_element_get_static_pad(queue, "src");
    gst_pad_add_probe(
        src, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), &onPacket,
        new std::shared_ptr<PacketPacer>(std::move(pacer)),
        [](gpointer data) { delete static_cast<std::shared_ptr<PacketPacer>*>(data); });
    GstElement* bin = makeBranchBin(nullptr, {split, queue});
    gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
    gst_object_unref(src);
    return bin;
}

} // namespace kivo::rtc::gst
