#pragma once

namespace kivo::rtc::gst {

// Registers "kivovp8enc" in this process: a VP8 encoder (libvpx, realtime) that codes
// only what changed. Frames are BGRx; the damage meta on each (GstDamageMeta.h) says which
// rectangles changed since the frame before, and only those are converted into the
// encoder's picture (BT.601, limited range: what browsers read for VP8) and coded, through
// libvpx's active map; a frame without the meta, or after a missed one, changes as a whole.
// Blocks that changed are refined over the next frames while the picture holds still (the
// top-off, on the element's own thread), so a still picture reaches full quality within
// about a second, after which nothing is sent until the next change.
//
// Key frames: the first of each encoder (one per picture size) and one for every
// force-key-unit event from downstream (a receiver's PLI or FIR), made at once from the
// picture the encoder holds.
//
// Properties: target-bitrate (bit/s, follows the sender's rate control), threads (0: as
// many as suit this machine), width and height (the picture's size when it is known before
// the first frame: the encoder is made then, so the first frame does not wait for it);
// refining (read only: blocks that changed still wait for their top-off).
// Returns false when the element could not be registered.
bool registerRegionEncoder();

} // namespace kivo::rtc::gst
