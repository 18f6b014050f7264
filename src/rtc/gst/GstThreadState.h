#pragma once

// OpenSSL keeps state per thread (its error queue, its random generators) and frees it when
// the thread ends. GStreamer's streaming threads do not end with their task: they go back to
// GLib's pool and wait there for the next one, through process exit, still holding what the
// DTLS elements left on them.

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>

namespace kivo::rtc::gst {

// Frees this thread's OpenSSL state, for a pooled thread that is done with its work (the
// pipelines' state workers wait in their pool too). OpenSSL makes it anew if the thread uses
// it again.
void releaseThreadState();

// For a bus sync handler, which runs on the posting thread: releaseThreadState() when
// `message` says a streaming thread has left its task.
void releaseThreadStateOnLeave(GstMessage* message);

} // namespace kivo::rtc::gst
