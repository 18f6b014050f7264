/*
 * Registers a GStreamer buffer meta that carries a frame's changed rectangles and the serial range
 * they cover, and merges the change of dropped frames into the next frame kept. GStreamer
 * allocates only sizeof(DamageMeta) of raw storage, so init creates the rectangle vector on the
 * heap and free deletes it. addDamageMeta keeps at most one meta per buffer. DamageCarry gathers
 * dropped buffers through add, then hands the result to one buffer through applyTo, which also
 * resets it.
 */
#include "rtc/gst/GstDamageMeta.h"

#include <gst/video/video.h>

namespace kivo::rtc::gst {
namespace {

// The vector is owned by the meta from here until freeMeta deletes it.
gboolean initMeta(GstMeta* meta, gpointer, GstBuffer*) {
    auto* damage = reinterpret_cast<DamageMeta*>(meta);
    damage->first = 0;
    damage->serial = 0;
    damage->rects = new std::vector<QRect>;
    return TRUE;
}

void freeMeta(GstMeta* meta, GstBuffer*) {
    auto* damage = reinterpret_cast<DamageMeta*>(meta);
    delete damage->rects;
    damage->rects = nullptr;
}

// Copies keep the change; a scaled or cropped frame drops it, and so counts as changed
// as a whole.
gboolean transformMeta(GstBuffer* target, GstMeta* meta, GstBuffer* source, GQuark type,
                       gpointer data) {
    // Any transform other than a copy, such as a scale, is refused, so the new buffer has no meta
    // and counts as changed as a whole.
    if (!GST_META_TRANSFORM_IS_COPY(type)) {
        return FALSE;
    }
    const auto* copy = static_cast<GstMetaTransformCopy*>(data);
    // A copy of the full buffer passes: either no region is set, or offset 0 with the source's
    // whole size. Any partial region drops the meta.
    if (copy->region && (copy->offset != 0 || copy->size != gst_buffer_get_size(source))) {
        return FALSE;
    }
    const auto* damage = reinterpret_cast<DamageMeta*>(meta);
    // The target gets a fresh meta with its own vector, filled with a copy of the source's
    // rectangles.
    addDamageMeta(target, damage->first, damage->serial, *damage->rects);
    return TRUE;
}

const GstMetaInfo* damageMetaInfo() {
    // The function-local static registers the meta once, even with concurrent first calls.
    static const GstMetaInfo* info =
        gst_meta_register(damageMetaApiType(), "KivoDamageMeta", sizeof(DamageMeta), initMeta,
                          freeMeta, transformMeta);
    return info;
}

} // namespace

GType damageMetaApiType() {
    static const GType type = [] {
        // Video and size: an element that changes the picture's size asks the meta to scale
        // (which it refuses, so it is dropped) rather than copying it unchanged.
        static const gchar* tags[] = {GST_META_TAG_VIDEO_STR, GST_META_TAG_VIDEO_SIZE_STR, nullptr};
        return gst_meta_api_type_register("KivoDamageMetaAPI", tags);
    }();
    return type;
}

DamageMeta* addDamageMeta(GstBuffer* buffer, guint64 first, guint64 serial,
                          std::vector<QRect> rects) {
    // The old meta is removed first because damageMetaOf finds only one, so a second meta would be
    // unreachable.
    if (DamageMeta* old = damageMetaOf(buffer)) {
        gst_buffer_remove_meta(buffer, &old->meta);
    }
    auto* damage =
        reinterpret_cast<DamageMeta*>(gst_buffer_add_meta(buffer, damageMetaInfo(), nullptr));
    damage->first = first;
    damage->serial = serial;
    *damage->rects = std::move(rects);
    return damage;
}

DamageMeta* damageMetaOf(GstBuffer* buffer) {
    return reinterpret_cast<DamageMeta*>(gst_buffer_get_meta(buffer, damageMetaApiType()));
}

// Example: a carry ending at serial 5 takes a dropped frame with first 6 and serial 7, merging its
// rectangles. A later dropped frame whose first is 9 breaks the chain and makes the carry whole.
// So does a dropped frame without a meta.
void DamageCarry::add(GstBuffer* dropped) {
    const DamageMeta* damage = damageMetaOf(dropped);
    if (!damage || (m_held && damage->first != m_serial + 1)) {
        m_whole = true;
    } else {
        if (!m_held) {
            m_first = damage->first;
        }
        m_rects.insert(m_rects.end(), damage->rects->begin(), damage->rects->end());
    }
    // m_serial follows the newest dropped frame even once the carry is whole, so the next buffer
    // can still be checked against it.
    if (damage) {
        m_serial = damage->serial;
    }
    m_held = true;
}

void DamageCarry::applyTo(GstBuffer* next) {
    if (!m_held) {
        return;
    }
    // A next buffer without a meta already counts as whole, so it needs nothing. For example, with
    // carried frames 6 to 7 and next first 8, next's first becomes 6 and it gains their
    // rectangles. If next's first is 9, its meta is removed.
    if (DamageMeta* damage = damageMetaOf(next)) {
        if (m_whole || damage->first != m_serial + 1) {
            gst_buffer_remove_meta(next, &damage->meta);
        } else {
            damage->first = m_first;
            damage->rects->insert(damage->rects->end(), m_rects.begin(), m_rects.end());
        }
    }
    *this = DamageCarry();
}

} // namespace kivo::rtc::gst
