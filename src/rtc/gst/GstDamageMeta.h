#pragma once

#include <gst/gst.h>

#include <QRect>

#include <vector>

namespace kivo::rtc::gst {

// What changed in a captured frame against the frame before it, carried on the buffer.
// Frames are numbered by their source; `first` is the oldest frame whose change this one
// also carries (a frame that replaced others on its way holds their change too), so a
// consumer that saw frame `first - 1` last has every change, and one that did not must
// take the whole picture. A frame without the meta changed as a whole. Rectangles are in
// the frame's own pixels and lie inside it.
struct DamageMeta {
    GstMeta meta;
    guint64 first;
    guint64 serial;
    std::vector<QRect>* rects;
};

GType damageMetaApiType();
// Adds one to `buffer` (writable), replacing any it had.
DamageMeta* addDamageMeta(GstBuffer* buffer, guint64 first, guint64 serial,
                          std::vector<QRect> rects);
DamageMeta* damageMetaOf(GstBuffer* buffer);
// The change of frames dropped on the way (a frame-rate cap keeps only the newest), for
// the next frame that goes on to carry too.
class DamageCarry {
public:
    // `dropped` will not go on.
    void add(GstBuffer* dropped);
    // `next` (writable) goes on in their place: its meta then covers them too, or it is
    // removed when they cannot be told apart from the whole picture.
    void applyTo(GstBuffer* next);

private:
    bool m_held = false;
    bool m_whole = false;
    guint64 m_first = 0;
    guint64 m_serial = 0;
    std::vector<QRect> m_rects;
};

} // namespace kivo::rtc::gst
