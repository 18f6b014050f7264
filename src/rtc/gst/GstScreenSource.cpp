#include "rtc/gst/GstScreenSource.h"

#include "rtc/FrameRateCap.h"
#include "rtc/gst/GstDamageMeta.h"
#include "rtc/x11/X11Desktop.h"
#include "rtc/x11/X11WindowContents.h"

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <QLoggingCategory>
#include <QRect>
#include <QRegion>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

// After Qt and GStreamer: Xlib's macros (None, Status, Bool) clash with their headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

Q_LOGGING_CATEGORY(lcScreenSource, "kivo.rtc.screensource")

namespace kivo::rtc::gst {
namespace {

// A shared-memory segment; buffers downstream hold it, so it outlives the X connection
// that filled it when the capture stops while a frame is still on its way.
struct SharedSegment {
    void* address = nullptr;
    ~SharedSegment() {
        if (address) {
            shmdt(address);
        }
    }
};
using SharedSegmentPtr = std::shared_ptr<SharedSegment>;

// Not movable: the XImage points at its segment info.
struct ShmImage {
    SharedSegmentPtr segment;
    XImage* image = nullptr;
    XShmSegmentInfo info{};
};
using ShmImagePtr = std::unique_ptr<ShmImage>;

// Where the pointer may sit outside the area and still draw into it (its image lies mostly
// right of and below its hot spot).
constexpr int kPointerMargin = 64;
constexpr size_t kMaxImages = 16;
// More changed rectangles than this are grabbed as the one rectangle around them: each
// grab is a round trip to the server.
constexpr int kMaxGrabRects = 12;

class ScreenCapture {
public:
    ~ScreenCapture() { close(); }

    // Settings, written by the properties before the element starts.
    std::mutex settingsMutex;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    unsigned long xid = 0;
    std::atomic<bool> showPointer{true};

    bool open(GstElement* element);
    void close();
    GstCaps* caps();
    void setFrameRate(int numerator, int denominator);
    GstFlowReturn next(GstBaseSrc* src, GstBuffer** out);

    void requestFrame() {
        m_requested = true;
        wake();
    }
    void setFlushing(bool flushing) {
        m_flushing = flushing;
        if (flushing) {
            wake();
        } else {
            drainWake();
        }
    }

private:
    void wake() {
        if (m_wake >= 0) {
            const uint64_t one = 1;
            (void)!write(m_wake, &one, sizeof one);
        }
    }
    void drainWake() {
        uint64_t value = 0;
        if (m_wake >= 0) {
            (void)!read(m_wake, &value, sizeof value);
        }
    }
    void pollPointer();
    void readEvents();
    void waitFor(gint64 timeoutUs);
    bool pointerNear(int px, int py) const;
    GstBuffer* grab(GstBaseSrc* src);
    ShmImagePtr createImage(int width, int height);
    ShmImage* freeImage(int width, int height);
    void releaseImages();
    QRect drawPointer(guint8* data, int stride);
    void noteDamage(const XRectangle* rects, int count);
    std::vector<QRect> takeChanges(const QRect& pointer);
    ShmImage* grabChanged();
    bool grabRect(ShmImage& target, const QRect& rect);
    void openWindowContents();
    Drawable windowDrawable(const XWindowAttributes& attributes, int& grabX, int& grabY);

    Display* m_display = nullptr;
    Window m_root = 0;
    Window m_window = 0; // 0: a region of the root
    // The window's own contents, where the server keeps them.
    std::unique_ptr<x11::WindowContents> m_contents;
    bool m_contentsShm = true;
    Damage m_damage = 0;
    XserverRegion m_parts = 0;
    int m_damageEvent = 0;
    int m_fixesEvent = 0;
    bool m_shm = false;
    int m_wake = -1;
    // The area in root coordinates; a window's origin is refreshed at every grab.
    int m_originX = 0;
    int m_originY = 0;
    int m_areaWidth = 0;
    int m_areaHeight = 0;
    // The size in the caps (read by caps queries on other threads).
    std::atomic<int> m_frameWidth{0};
    std::atomic<int> m_frameHeight{0};
    int m_rateNum = 30;
    int m_rateDen = 1;
    gint64 m_intervalUs = G_USEC_PER_SEC / 30;
    FrameRateCap m_cap;
    bool m_changed = true;
    int m_pointerX = -1;
    int m_pointerY = -1;
    std::atomic<bool> m_requested{false};
    std::atomic<bool> m_flushing{false};
    std::vector<ShmImagePtr> m_images;
    // The newest picture stays in its image: the next frame grabs only what changed since,
    // in place when nothing downstream still reads it, else over a copy.
    ShmImage* m_last = nullptr;
    ShmImagePtr m_scratch; // where a part of the screen lands before it is copied in place
    QRegion m_damaged;     // in the frame's pixels, since the last frame
    bool m_wholeChanged = true;
    QRect m_pointerDrawn; // where the pointer was drawn into m_last
    guint64 m_serial = 0;
};

bool ScreenCapture::open(GstElement* element) {
    x11::installErrorHandler();
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("Cannot open the X display"), (nullptr));
        return false;
    }
    int errorBase = 0;
    if (!XDamageQueryExtension(m_display, &m_damageEvent, &errorBase) ||
        !XFixesQueryExtension(m_display, &m_fixesEvent, &errorBase)) {
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ,
                          ("The X server lacks the DAMAGE or XFIXES extension"), (nullptr));
        close();
        return false;
    }
    const int screen = DefaultScreen(m_display);
    Visual* visual = DefaultVisual(m_display, screen);
    const int depth = DefaultDepth(m_display, screen);
    // Frames go out as BGRx: 32 bits per pixel, little-endian, red in the third byte.
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xff0000 ||
        visual->green_mask != 0xff00 || visual->blue_mask != 0xff ||
        ImageByteOrder(m_display) != LSBFirst) {
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("Unsupported X visual"), (nullptr));
        close();
        return false;
    }
    m_shm = XShmQueryExtension(m_display);
    m_root = DefaultRootWindow(m_display);
    {
        std::lock_guard lock(settingsMutex);
        m_window = xid;
        if (m_window) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, m_window, &attributes)) {
                GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND, ("The window does not exist"),
                                  (nullptr));
                close();
                return false;
            }
            m_areaWidth = attributes.width;
            m_areaHeight = attributes.height;
            // Resizes that only shrink the window damage nothing.
            XSelectInput(m_display, m_window, StructureNotifyMask);
            openWindowContents();
        } else {
            const QRect root(0, 0, DisplayWidth(m_display, screen),
                             DisplayHeight(m_display, screen));
            const QRect area =
                width > 0 && height > 0 ? QRect(x, y, width, height).intersected(root) : root;
            if (area.isEmpty()) {
                GST_ELEMENT_ERROR(element, RESOURCE, SETTINGS, ("The region is off the screen"),
                                  (nullptr));
                close();
                return false;
            }
            m_originX = area.x();
            m_originY = area.y();
            m_areaWidth = area.width();
            m_areaHeight = area.height();
        }
    }
    m_frameWidth = m_areaWidth;
    m_frameHeight = m_areaHeight;
    m_damage = XDamageCreate(m_display, m_window ? m_window : m_root, XDamageReportNonEmpty);
    m_parts = XFixesCreateRegion(m_display, nullptr, 0);
    XFixesSelectCursorInput(m_display, m_root, XFixesDisplayCursorNotifyMask);
    XSync(m_display, False);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_changed = true;
    m_wholeChanged = true;
    m_damaged = QRegion();
    m_cap.reset();
    m_pointerX = m_pointerY = -1;
    qCDebug(lcScreenSource).noquote()
        << "[ScreenSource] capturing" << (m_window ? QStringLiteral("a window") : QString())
        << m_areaWidth << "x" << m_areaHeight << (m_shm ? "" : "without shared memory");
    return true;
}

void ScreenCapture::close() {
    if (m_display) {
        releaseImages();
        m_contents.reset();
        if (m_damage) {
            XDamageDestroy(m_display, m_damage);
        }
        if (m_parts) {
            XFixesDestroyRegion(m_display, m_parts);
        }
        XSync(m_display, False);
        XCloseDisplay(m_display);
    }
    m_display = nullptr;
    m_damage = 0;
    m_parts = 0;
    if (m_wake >= 0) {
        ::close(m_wake);
        m_wake = -1;
    }
}

GstCaps* ScreenCapture::caps() {
    const int w = m_frameWidth;
    const int h = m_frameHeight;
    if (w <= 0 || h <= 0) {
        return nullptr;
    }
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                               w, "height", G_TYPE_INT, h, "framerate", GST_TYPE_FRACTION_RANGE, 1,
                               1, 120, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
}

void ScreenCapture::setFrameRate(int numerator, int denominator) {
    if (numerator > 0 && denominator > 0) {
        m_rateNum = numerator;
        m_rateDen = denominator;
        m_intervalUs = G_USEC_PER_SEC * denominator / numerator;
        m_cap.setFramerate(double(numerator) / denominator);
    }
}

bool ScreenCapture::pointerNear(int px, int py) const {
    return px >= m_originX - kPointerMargin && py >= m_originY - kPointerMargin &&
           px < m_originX + m_areaWidth && py < m_originY + m_areaHeight;
}

void ScreenCapture::pollPointer() {
    Window root = 0;
    Window child = 0;
    int px = 0;
    int py = 0;
    int wx = 0;
    int wy = 0;
    unsigned int mask = 0;
    if (XQueryPointer(m_display, m_root, &root, &child, &px, &py, &wx, &wy, &mask) &&
        (px != m_pointerX || py != m_pointerY)) {
        if (pointerNear(px, py) || pointerNear(m_pointerX, m_pointerY)) {
            m_changed = true;
        }
        m_pointerX = px;
        m_pointerY = py;
    }
}

void ScreenCapture::readEvents() {
    bool damaged = false;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_damageEvent + XDamageNotify) {
            damaged = true;
        } else if (event.type == m_fixesEvent + XFixesCursorNotify) {
            if (showPointer && pointerNear(m_pointerX, m_pointerY)) {
                m_changed = true;
            }
        } else if (event.type == ConfigureNotify || event.type == MapNotify) {
            m_changed = true;
            m_wholeChanged = true;
            if (event.type == MapNotify && m_contents) {
                m_contents->stale();
            }
        }
    }
    if (!damaged) {
        return;
    }
    // Emptying the damage re-arms the notification: whatever is drawn from here on, even
    // during the grab that follows, reports again.
    XDamageSubtract(m_display, m_damage, None, m_parts);
    if (m_window) {
        m_changed = true;
        m_wholeChanged = true;
        return;
    }
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(m_display, m_parts, &count);
    noteDamage(rects, count);
    if (rects) {
        XFree(rects);
    }
}

void ScreenCapture::noteDamage(const XRectangle* rects, int count) {
    // The root's damage covers every monitor; only this area counts.
    const QRect area(m_originX, m_originY, m_areaWidth, m_areaHeight);
    for (int i = 0; i < count; ++i) {
        const QRect part =
            QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height).intersected(area);
        if (!part.isEmpty()) {
            m_damaged += part.translated(-m_originX, -m_originY);
            m_changed = true;
        }
    }
}

void ScreenCapture::waitFor(gint64 timeoutUs) {
    pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_wake, POLLIN, 0}};
    timespec timeout{};
    if (timeoutUs >= 0) {
        timeout.tv_sec = time_t(timeoutUs / G_USEC_PER_SEC);
        timeout.tv_nsec = long(timeoutUs % G_USEC_PER_SEC) * 1000;
    }
    ppoll(fds, 2, timeoutUs >= 0 ? &timeout : nullptr, nullptr);
    if (fds[1].revents & POLLIN) {
        drainWake();
    }
}

GstFlowReturn ScreenCapture::next(GstBaseSrc* src, GstBuffer** out) {
    for (;;) {
        if (m_flushing) {
            return GST_FLOW_FLUSHING;
        }
        const bool pointer = showPointer;
        if (pointer) {
            pollPointer();
        }
        readEvents();
        if (m_requested.exchange(false)) {
            m_changed = true;
            m_wholeChanged = true;
        }
        gint64 waitUs = -1;
        if (m_changed) {
            const gint64 now = g_get_monotonic_time();
            const gint64 early = m_cap.waitUs(now);
            if (early == 0) {
                m_changed = false;
                m_cap.sent(now);
                if (GstBuffer* buffer = grab(src)) {
                    *out = buffer;
                    return GST_FLOW_OK;
                }
                // An unmapped window: wait until it shows again.
                continue;
            }
            waitUs = early;
        }
        // The pointer's moves come from polling; X reports no motion without a grab.
        if (pointer && (waitUs < 0 || waitUs > m_intervalUs)) {
            waitUs = m_intervalUs;
        }
        // Flushes, then looks for events everywhere they may wait. A round trip (the damage
        // region's fetch, the grab) leaves events that arrived before its reply in the
        // connection's own queue, where neither Xlib's queue nor the socket shows them; a
        // damage notification left there is never read, its damage never emptied, and the
        // server reports no other: the capture would wait for ever on a changing screen.
        if (XPending(m_display) > 0) {
            continue;
        }
        waitFor(waitUs);
    }
}

ShmImage* ScreenCapture::freeImage(int width, int height) {
    for (const auto& image : m_images) {
        // Only this list holds the segment: no buffer downstream still shows it.
        if (image->segment.use_count() == 1 && image->image->width == width &&
            image->image->height == height) {
            // use_count() is a relaxed read: without the fence the pointer drawn into the
            // segment next is not ordered after the last reads of the thread that gave it back.
            std::atomic_thread_fence(std::memory_order_acquire);
            return image.get();
        }
    }
    if (m_images.size() >= kMaxImages) {
        return nullptr;
    }
    ShmImagePtr owned = createImage(width, height);
    if (!owned) {
        return nullptr;
    }
    m_images.push_back(std::move(owned));
    return m_images.back().get();
}

ShmImagePtr ScreenCapture::createImage(int width, int height) {
    const int screen = DefaultScreen(m_display);
    auto owned = std::make_unique<ShmImage>();
    ShmImage& image = *owned;
    image.image = XShmCreateImage(m_display, DefaultVisual(m_display, screen),
                                  unsigned(DefaultDepth(m_display, screen)), ZPixmap, nullptr,
                                  &image.info, unsigned(width), unsigned(height));
    if (!image.image) {
        return nullptr;
    }
    const size_t size = size_t(image.image->bytes_per_line) * size_t(height);
    image.info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    void* address = image.info.shmid >= 0 ? shmat(image.info.shmid, nullptr, 0) : (void*)-1;
    if (address == (void*)-1) {
        if (image.info.shmid >= 0) {
            shmctl(image.info.shmid, IPC_RMID, nullptr);
        }
        XDestroyImage(image.image);
        return nullptr;
    }
    image.segment = std::make_shared<SharedSegment>();
    image.segment->address = address;
    image.info.shmaddr = image.image->data = static_cast<char*>(address);
    image.info.readOnly = False;
    const bool attached = XShmAttach(m_display, &image.info);
    XSync(m_display, False);
    // Freed by the kernel once the last user detaches, whoever that is.
    shmctl(image.info.shmid, IPC_RMID, nullptr);
    if (!attached) {
        image.image->data = nullptr;
        XDestroyImage(image.image);
        return nullptr;
    }
    return owned;
}

void ScreenCapture::releaseImages() {
    if (m_scratch) {
        m_images.push_back(std::move(m_scratch));
    }
    for (const auto& image : m_images) {
        XShmDetach(m_display, &image->info);
        image->image->data = nullptr; // the segment's, not Xlib's
        XDestroyImage(image->image);
    }
    m_images.clear();
    m_last = nullptr;
    m_pointerDrawn = QRect();
}

QRect ScreenCapture::drawPointer(guint8* data, int stride) {
    XFixesCursorImage* cursor = XFixesGetCursorImage(m_display);
    if (!cursor) {
        return {};
    }
    const int left = cursor->x - cursor->xhot - m_originX;
    const int top = cursor->y - cursor->yhot - m_originY;
    const int width = m_frameWidth;
    const int height = m_frameHeight;
    const QRect drawn =
        QRect(left, top, cursor->width, cursor->height).intersected(QRect(0, 0, width, height));
    for (int row = 0; row < cursor->height; ++row) {
        const int y = top + row;
        if (y < 0 || y >= height) {
            continue;
        }
        for (int column = 0; column < cursor->width; ++column) {
            const int x = left + column;
            if (x < 0 || x >= width) {
                continue;
            }
            // Premultiplied ARGB, one pixel per long.
            const auto pixel = quint32(cursor->pixels[row * cursor->width + column]);
            const quint32 alpha = pixel >> 24;
            if (alpha == 0) {
                continue;
            }
            guint8* target = data + y * stride + x * 4;
            const quint32 keep = 255 - alpha;
            target[0] = guint8((pixel & 0xff) + target[0] * keep / 255);
            target[1] = guint8(((pixel >> 8) & 0xff) + target[1] * keep / 255);
            target[2] = guint8(((pixel >> 16) & 0xff) + target[2] * keep / 255);
        }
    }
    XFree(cursor);
    return drawn;
}

// What the next frame changes against the last: the screen's damage and the pointer's old
// and new places, or the whole picture.
std::vector<QRect> ScreenCapture::takeChanges(const QRect& pointer) {
    const QRect whole(0, 0, m_frameWidth, m_frameHeight);
    std::vector<QRect> changes;
    if (m_wholeChanged) {
        changes.push_back(whole);
    } else {
        QRegion region = m_damaged;
        region += m_pointerDrawn;
        region += pointer;
        region &= whole;
        if (region.rectCount() > kMaxGrabRects) {
            changes.push_back(region.boundingRect());
        } else {
            changes.assign(region.begin(), region.end());
        }
    }
    m_damaged = QRegion();
    m_wholeChanged = false;
    m_pointerDrawn = pointer;
    return changes;
}

// Brings the last picture up to date where the screen changed (and where the pointer was
// drawn into it). Null when it cannot: no picture yet, a new size, every image downstream.
ShmImage* ScreenCapture::grabChanged() {
    const int width = m_frameWidth;
    const int height = m_frameHeight;
    if (!m_shm || m_wholeChanged || !m_last || m_last->image->width != width ||
        m_last->image->height != height) {
        return nullptr;
    }
    QRegion region = m_damaged + m_pointerDrawn;
    region &= QRect(0, 0, width, height);
    ShmImage* target = m_last;
    if (m_last->segment.use_count() == 1) {
        // See freeImage: the last reader's accesses come before these writes.
        std::atomic_thread_fence(std::memory_order_acquire);
    } else {
        target = freeImage(width, height);
        if (!target) {
            return nullptr;
        }
        const size_t size = size_t(m_last->image->bytes_per_line) * size_t(height);
        memcpy(target->image->data, m_last->image->data, size);
    }
    if (region.rectCount() > kMaxGrabRects) {
        region = region.boundingRect();
    }
    for (const QRect& rect : region) {
        if (!grabRect(*target, rect)) {
            m_last = nullptr; // partly written: the next frame starts over
            return nullptr;
        }
    }
    m_last = target;
    return target;
}

bool ScreenCapture::grabRect(ShmImage& target, const QRect& rect) {
    if (rect.width() == target.image->width && rect.height() == target.image->height) {
        return XShmGetImage(m_display, m_root, target.image, m_originX, m_originY, AllPlanes);
    }
    if (!m_scratch || m_scratch->image->width < rect.width() ||
        m_scratch->image->height < rect.height()) {
        if (m_scratch) {
            m_images.push_back(std::move(m_scratch)); // released with the others
        }
        m_scratch = createImage(target.image->width, target.image->height);
        if (!m_scratch) {
            return false;
        }
    }
    // An image of the part's size over the scratch segment: the server writes the part's
    // rows packed, so they are copied into place.
    const int screen = DefaultScreen(m_display);
    XImage* part =
        XShmCreateImage(m_display, DefaultVisual(m_display, screen),
                        unsigned(DefaultDepth(m_display, screen)), ZPixmap, m_scratch->image->data,
                        &m_scratch->info, unsigned(rect.width()), unsigned(rect.height()));
    if (!part) {
        return false;
    }
    const bool ok = XShmGetImage(m_display, m_root, part, m_originX + rect.x(),
                                 m_originY + rect.y(), AllPlanes);
    if (ok) {
        const int stride = target.image->bytes_per_line;
        for (int row = 0; row < rect.height(); ++row) {
            memcpy(
                target.image->data + size_t(rect.y() + row) * size_t(stride) + size_t(rect.x()) * 4,
                part->data + size_t(row) * size_t(part->bytes_per_line), size_t(rect.width()) * 4);
        }
    }
    part->data = nullptr; // the scratch's
    XDestroyImage(part);
    return ok;
}

// Other windows on top would show in a grab of the window itself (and black where nothing
// was drawn); its redirected contents are its own.
void ScreenCapture::openWindowContents() {
    m_contents = std::make_unique<x11::WindowContents>(m_display, m_window);
    if (!m_contents->redirect()) {
        qCDebug(lcScreenSource) << "[ScreenSource] no composite extension: grabbing the window";
        m_contents.reset();
    }
}

Drawable ScreenCapture::windowDrawable(const XWindowAttributes& attributes, int& grabX,
                                       int& grabY) {
    grabX = grabY = 0;
    m_contentsShm = true;
    if (m_contents) {
        if (const Pixmap pixmap = m_contents->pixmap(attributes.width, attributes.height)) {
            // The pixmap holds the border too; segments have the screen's depth.
            grabX = grabY = attributes.border_width;
            m_contentsShm = attributes.depth == DefaultDepth(m_display, DefaultScreen(m_display));
            return pixmap;
        }
    }
    return m_window;
}

GstBuffer* ScreenCapture::grab(GstBaseSrc* src) {
    int width = m_areaWidth;
    int height = m_areaHeight;
    int grabX = m_originX;
    int grabY = m_originY;
    Drawable drawable = m_root;
    if (m_window) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, m_window, &attributes) ||
            attributes.map_state != IsViewable) {
            return nullptr;
        }
        Window child = 0;
        XTranslateCoordinates(m_display, m_window, m_root, 0, 0, &m_originX, &m_originY, &child);
        width = m_areaWidth = attributes.width;
        height = m_areaHeight = attributes.height;
        drawable = windowDrawable(attributes, grabX, grabY);
    }
    if (width != m_frameWidth || height != m_frameHeight) {
        releaseImages();
        m_frameWidth = width;
        m_frameHeight = height;
        GstCaps* next = caps();
        gst_caps_set_simple(next, "framerate", GST_TYPE_FRACTION, m_rateNum, m_rateDen, nullptr);
        gst_base_src_set_caps(src, next);
        gst_caps_unref(next);
    }

    GstBuffer* buffer = nullptr;
    guint8* data = nullptr;
    int stride = 0;
    ShmImage* image = m_window ? nullptr : grabChanged();
    if (!image) {
        m_wholeChanged = true;
        m_last = nullptr;
        image = m_shm && m_contentsShm ? freeImage(width, height) : nullptr;
        if (image && !XShmGetImage(m_display, drawable, image->image, grabX, grabY, AllPlanes)) {
            return nullptr;
        }
        if (!m_window) {
            m_last = image;
        }
    }
    if (image) {
        data = reinterpret_cast<guint8*>(image->image->data);
        stride = image->image->bytes_per_line;
        const gsize size = gsize(stride) * gsize(height);
        buffer = gst_buffer_new_wrapped_full(
            GstMemoryFlags(0), data, size, 0, size, new SharedSegmentPtr(image->segment),
            [](gpointer hold) { delete static_cast<SharedSegmentPtr*>(hold); });
    } else {
        // No shared memory (a remote display) or every segment still downstream.
        XImage* copy = XGetImage(m_display, drawable, grabX, grabY, unsigned(width),
                                 unsigned(height), AllPlanes, ZPixmap);
        if (!copy) {
            return nullptr;
        }
        data = reinterpret_cast<guint8*>(copy->data);
        stride = copy->bytes_per_line;
        const gsize size = gsize(stride) * gsize(height);
        buffer = gst_buffer_new_wrapped_full(
            GstMemoryFlags(0), data, size, 0, size, copy,
            [](gpointer xImage) { XDestroyImage(static_cast<XImage*>(xImage)); });
    }
    if (stride != width * 4) {
        gst_buffer_add_video_meta_full(
            buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_BGRx, guint(width), guint(height),
            1, std::array<gsize, 4>{}.data(), std::array<gint, 4>{stride}.data());
    }
    const QRect pointer = showPointer ? drawPointer(data, stride) : QRect();
    ++m_serial;
    addDamageMeta(buffer, m_serial, m_serial, takeChanges(pointer));
    return buffer;
}

} // namespace
} // namespace kivo::rtc::gst

// The GObject type, in the global namespace as GLib's macros expect.
struct KivoScreenSrc {
    GstPushSrc parent;
    kivo::rtc::gst::ScreenCapture* capture;
};
struct KivoScreenSrcClass {
    GstPushSrcClass parentClass;
};

G_DEFINE_TYPE(KivoScreenSrc, kivo_screen_src, GST_TYPE_PUSH_SRC)

namespace {

enum Property { PropX = 1, PropY, PropWidth, PropHeight, PropXid, PropShowPointer };

kivo::rtc::gst::ScreenCapture& captureOf(gpointer object) {
    return *reinterpret_cast<KivoScreenSrc*>(object)->capture;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    auto& capture = captureOf(object);
    std::lock_guard lock(capture.settingsMutex);
    switch (id) {
    case PropX:
        capture.x = g_value_get_int(value);
        break;
    case PropY:
        capture.y = g_value_get_int(value);
        break;
    case PropWidth:
        capture.width = g_value_get_int(value);
        break;
    case PropHeight:
        capture.height = g_value_get_int(value);
        break;
    case PropXid:
        capture.xid = gulong(g_value_get_uint64(value));
        break;
    case PropShowPointer:
        // The picture changes with the setting: a still screen would otherwise keep the
        // pointer it was last sent with, or without, until something else moved.
        if (const bool show = g_value_get_boolean(value);
            capture.showPointer.exchange(show) != show) {
            capture.requestFrame();
        }
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    auto& capture = captureOf(object);
    std::lock_guard lock(capture.settingsMutex);
    switch (id) {
    case PropX:
        g_value_set_int(value, capture.x);
        break;
    case PropY:
        g_value_set_int(value, capture.y);
        break;
    case PropWidth:
        g_value_set_int(value, capture.width);
        break;
    case PropHeight:
        g_value_set_int(value, capture.height);
        break;
    case PropXid:
        g_value_set_uint64(value, capture.xid);
        break;
    case PropShowPointer:
        g_value_set_boolean(value, capture.showPointer);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

GstCaps* templateCaps() {
    return gst_caps_from_string("video/x-raw,format=BGRx,width=[1,32767],height=[1,32767],"
                                "framerate=[1/1,120/1],pixel-aspect-ratio=1/1");
}

} // namespace

static void kivo_screen_src_init(KivoScreenSrc* self) {
    self->capture = new kivo::rtc::gst::ScreenCapture;
    GstBaseSrc* base = GST_BASE_SRC(self);
    gst_base_src_set_live(base, TRUE);
    gst_base_src_set_format(base, GST_FORMAT_TIME);
    gst_base_src_set_do_timestamp(base, TRUE);
}

static void kivo_screen_src_class_init(KivoScreenSrcClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = [](GObject* object) {
        delete reinterpret_cast<KivoScreenSrc*>(object)->capture;
        G_OBJECT_CLASS(kivo_screen_src_parent_class)->finalize(object);
    };
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, PropX,
        g_param_spec_int("x", "X", "Left edge of the region", 0, 32767, 0, flags));
    g_object_class_install_property(
        objectClass, PropY,
        g_param_spec_int("y", "Y", "Top edge of the region", 0, 32767, 0, flags));
    g_object_class_install_property(objectClass, PropWidth,
                                    g_param_spec_int("width", "Width",
                                                     "Width of the region (0: the whole root)", 0,
                                                     32767, 0, flags));
    g_object_class_install_property(objectClass, PropHeight,
                                    g_param_spec_int("height", "Height",
                                                     "Height of the region (0: the whole root)", 0,
                                                     32767, 0, flags));
    g_object_class_install_property(objectClass, PropXid,
                                    g_param_spec_uint64("xid", "Window",
                                                        "Window to capture (0: the region)", 0,
                                                        G_MAXUINT64, 0, flags));
    g_object_class_install_property(
        objectClass, PropShowPointer,
        g_param_spec_boolean("show-pointer", "Show pointer", "Draw the pointer", TRUE, flags));

    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(elementClass, "Screen source", "Source/Video",
                                          "Captures an X screen region or window when it changes",
                                          "Kivo");
    GstCaps* caps = templateCaps();
    gst_element_class_add_pad_template(
        elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    GstBaseSrcClass* baseClass = GST_BASE_SRC_CLASS(klass);
    baseClass->start = [](GstBaseSrc* src) -> gboolean {
        return captureOf(src).open(GST_ELEMENT(src));
    };
    baseClass->stop = [](GstBaseSrc* src) -> gboolean {
        captureOf(src).close();
        return TRUE;
    };
    baseClass->get_caps = [](GstBaseSrc* src, GstCaps* filter) -> GstCaps* {
        GstCaps* caps = captureOf(src).caps();
        if (!caps) {
            caps = templateCaps();
        }
        if (filter) {
            GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
            gst_caps_unref(caps);
            caps = both;
        }
        return caps;
    };
    baseClass->fixate = [](GstBaseSrc* src, GstCaps* caps) -> GstCaps* {
        caps = gst_caps_make_writable(caps);
        gst_structure_fixate_field_nearest_fraction(gst_caps_get_structure(caps, 0), "framerate",
                                                    30, 1);
        return GST_BASE_SRC_CLASS(kivo_screen_src_parent_class)->fixate(src, caps);
    };
    baseClass->set_caps = [](GstBaseSrc* src, GstCaps* caps) -> gboolean {
        int numerator = 0;
        int denominator = 1;
        if (gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &numerator,
                                       &denominator)) {
            captureOf(src).setFrameRate(numerator, denominator);
        }
        return TRUE;
    };
    baseClass->unlock = [](GstBaseSrc* src) -> gboolean {
        captureOf(src).setFlushing(true);
        return TRUE;
    };
    baseClass->unlock_stop = [](GstBaseSrc* src) -> gboolean {
        captureOf(src).setFlushing(false);
        return TRUE;
    };
    baseClass->event = [](GstBaseSrc* src, GstEvent* event) -> gboolean {
        // A consumer that needs a whole picture now (a key frame, a new branch).
        if (gst_video_event_is_force_key_unit(event)) {
            captureOf(src).requestFrame();
            return TRUE;
        }
        return GST_BASE_SRC_CLASS(kivo_screen_src_parent_class)->event(src, event);
    };
    GST_PUSH_SRC_CLASS(klass)->create = [](GstPushSrc* src, GstBuffer** out) -> GstFlowReturn {
        return captureOf(src).next(GST_BASE_SRC(src), out);
    };
}

namespace kivo::rtc::gst {

bool registerScreenSource() {
    static const bool registered =
        gst_element_register(nullptr, "kivoscreensrc", GST_RANK_NONE, kivo_screen_src_get_type());
    return registered;
}

} // namespace kivo::rtc::gst
