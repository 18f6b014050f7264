#include "rtc/x11/X11WindowContents.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

namespace kivo::rtc::x11 {

WindowContents::WindowContents(Display* display, unsigned long window)
    : m_display(display), m_window(window) {}

WindowContents::~WindowContents() {
    release();
}

bool WindowContents::available(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 2;
    // Naming a window's pixmap came with version 0.2.
    return XCompositeQueryExtension(display, &eventBase, &errorBase) &&
           XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
}

bool WindowContents::redirect() {
    if (m_redirected) {
        return true;
    }
    if (!available(m_display)) {
        return false;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, m_window, &attributes)) {
        return false;
    }
    // Automatic: the server still draws the window on the screen as before.
    XCompositeRedirectWindow(m_display, m_window, CompositeRedirectAutomatic);
    XSync(m_display, False);
    m_redirected = true;
    return true;
}

unsigned long WindowContents::pixmap(int width, int height) {
    if (!m_redirected) {
        return 0;
    }
    if (m_pixmap && (width != m_width || height != m_height)) {
        stale();
    }
    if (!m_pixmap) {
        XWindowAttributes attributes{};
        // Naming fails for a window that is not viewable; the pixmap comes with the next map.
        if (!XGetWindowAttributes(m_display, m_window, &attributes) ||
            attributes.map_state != IsViewable) {
            return 0;
        }
        m_pixmap = XCompositeNameWindowPixmap(m_display, m_window);
        m_width = attributes.width;
        m_height = attributes.height;
        if (m_width != width || m_height != height) {
            // Resized meanwhile: the caller's size no longer fits this pixmap.
            stale();
            return 0;
        }
    }
    return m_pixmap;
}

void WindowContents::stale() {
    if (m_pixmap) {
        XFreePixmap(m_display, m_pixmap);
        m_pixmap = 0;
    }
}

void WindowContents::release() {
    stale();
    if (m_redirected) {
        XCompositeUnredirectWindow(m_display, m_window, CompositeRedirectAutomatic);
        m_redirected = false;
    }
}

} // namespace kivo::rtc::x11
