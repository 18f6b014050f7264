#pragma once

namespace kivo::rtc::gst {

// Registers "kivoscreensrc" in this process: a live X11 capture source that grabs a frame
// when the picture changes (X DAMAGE, the pointer's moves and shape) instead of on a fixed
// tick, at most at the negotiated frame rate, and sends nothing while nothing changes.
// An upstream force-key-unit event makes it send a fresh frame at once: a new consumer or
// an encoder asked for a key frame needs a picture even on a still screen.
//
// Properties: x, y, width, height (a region of the root window; 0x0 is the whole root) or
// xid (one window, followed as it resizes); show-pointer (read for every frame; a change
// sends a fresh frame).
// Frames are BGRx in shared memory handed downstream without a copy.
// Returns false when the element could not be registered.
bool registerScreenSource();

} // namespace kivo::rtc::gst
