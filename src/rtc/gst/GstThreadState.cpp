/*
 * Frees the calling thread's OpenSSL state, either on demand or from a bus sync handler when a
 * stream-status message reports that a streaming thread has left its task.
 */
#include "rtc/gst/GstThreadState.h"

#include <openssl/crypto.h>

namespace kivo::rtc::gst {

void releaseThreadState() {
    OPENSSL_thread_stop();
}

void releaseThreadStateOnLeave(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) {
        return;
    }
    GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
    GstElement* owner = nullptr;
    gst_message_parse_stream_status(message, &type, &owner);
    // Other stream-status types leave the thread's state alone.
    if (type == GST_STREAM_STATUS_TYPE_LEAVE) {
        releaseThreadState();
    }
}

} // namespace kivo::rtc::gst
