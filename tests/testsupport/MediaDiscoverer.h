#pragma once

#include <QString>

namespace kivo::test {

// What gst-discoverer-1.0 reads in a media file: the file as a user's player finds it.
struct DiscoveredMedia {
    bool ok = false; // a WebM file holding VP8 video
    QString output;
    int width = 0;
    int height = 0;
    double seconds = 0;
    bool seekable = false; // the muxer wrote its index: the file was finished
};

DiscoveredMedia discoverMedia(const QString& path);

} // namespace kivo::test
