#pragma once

// Xlib's types without its macros: this header is included beside Qt and GStreamer.
struct _XDisplay;

namespace kivo::rtc::x11 {

// What one window shows, covered parts included: the server keeps the window's contents off
// screen once it is redirected (XComposite), where a grab of the window itself reads the
// screen, and with it whatever lies on top. Works on the caller's display connection; the
// redirect holds until release() or until that connection closes (the server counts each
// client's redirect, so another client's is not touched). Where the server lacks the
// extension, redirect() fails and the caller grabs the window as before.
class WindowContents {
public:
    WindowContents(_XDisplay* display, unsigned long window);
    ~WindowContents();
    WindowContents(const WindowContents&) = delete;
    WindowContents& operator=(const WindowContents&) = delete;

    // Whether the server can redirect a window and name its contents.
    static bool available(_XDisplay* display);

    // False where the server lacks the extension or the window is gone.
    bool redirect();
    bool isRedirected() const { return m_redirected; }
    // The pixmap holding the window's contents (its border around them), for a viewable
    // window of the given size; 0 when there is none. The server gives the window a new
    // pixmap whenever it is mapped or resized: call stale() on a map, the size is checked here.
    unsigned long pixmap(int width, int height);
    void stale();
    void release();

private:
    _XDisplay* m_display;
    unsigned long m_window;
    bool m_redirected = false;
    unsigned long m_pixmap = 0;
    int m_width = 0;
    int m_height = 0;
};

} // namespace kivo::rtc::x11
