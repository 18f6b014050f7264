#pragma once

#include "rtc/PacketPacer.h"
#include "rtc/gst/GstSupport.h"

#include <memory>

namespace kivo::rtc::gst {

// A bin for an RTP chain (between the payloader and webrtcbin) that lets each packet go
// when `pacer` says: `identity ! queue`, the identity taking the payloader's packet lists
// apart, the queue's own thread waiting before each packet so the encoder never does.
GstElement* makePacerBin(std::shared_ptr<PacketPacer> pacer);

} // namespace kivo::rtc::gst
