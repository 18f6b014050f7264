// Plays another application on one X display for the clipboard tests: it owns the
// CLIPBOARD selection with a text and answers every request for it while its event loop
// runs, reads the selection from whoever owns it, and reports each time another client
// takes the selection. Texts travel as hex of their UTF-8 so that white space survives.
// Commands on stdin, one per line:
//   own <hex>     own the selection with this text; answers OWNED
//   read          ask the owner for UTF8_STRING; answers TEXT <hex>, or NONE without one
// Lines on stdout:
//   READY         the display is open and watched
//   SERVED        a client was given the text
//   TAKEN         another client set itself as the owner (every time it does)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

struct App {
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, utf8 = 0, targets = 0, text = 0, readProperty = 0;
    int fixesEvent = 0;
    std::string owned;
    bool owning = false;

    void serve(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Obsolete clients name no property: the target is used then.
        const Atom property = request.property != None ? request.property : request.target;
        reply.property = None;
        if (owning && request.selection == clipboard) {
            if (request.target == targets) {
                const Atom offered[] = {targets, utf8, XA_STRING, text};
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 4);
                reply.property = property;
            } else if (request.target == utf8 || request.target == XA_STRING ||
                       request.target == text) {
                XChangeProperty(display, request.requestor, property, utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(owned.data()),
                                int(owned.size()));
                reply.property = property;
                say("SERVED");
            }
        }
        XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    void finishRead(const XSelectionEvent& notify) {
        if (notify.property == None) {
            say("NONE");
            return;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, window, readProperty, 0, 1 << 24, True, AnyPropertyType, &type,
                           &format, &count, &after, &data);
        const std::string value = data ? std::string(reinterpret_cast<char*>(data), count) : "";
        if (data) {
            XFree(data);
        }
        say(type == utf8 || type == XA_STRING ? "TEXT " + toHex(value) : "NONE");
    }

    void command(const std::string& line) {
        if (line.rfind("own ", 0) == 0) {
            owned = fromHex(line.substr(4));
            owning = true;
            XSetSelectionOwner(display, clipboard, window, CurrentTime);
            XSync(display, False);
            say(XGetSelectionOwner(display, clipboard) == window ? "OWNED" : "NOT-OWNED");
        } else if (line == "read") {
            XConvertSelection(display, clipboard, utf8, readProperty, window, CurrentTime);
            XFlush(display);
        }
    }

    void event(XEvent& event) {
        if (event.type == SelectionRequest) {
            serve(event.xselectionrequest);
        } else if (event.type == SelectionClear) {
            owning = false;
        } else if (event.type == SelectionNotify) {
            finishRead(event.xselection);
        } else if (event.type == fixesEvent + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
            if (notify.owner != None && notify.owner != window) {
                say("TAKEN");
            }
        }
    }
};

} // namespace

int main() {
    App app;
    app.display = XOpenDisplay(nullptr);
    if (!app.display) {
        std::fputs("e2e_clipboard_app: no display\n", stderr);
        return 2;
    }
    int fixesError = 0;
    if (!XFixesQueryExtension(app.display, &app.fixesEvent, &fixesError)) {
        std::fputs("e2e_clipboard_app: no XFIXES\n", stderr);
        return 2;
    }
    app.window =
        XCreateSimpleWindow(app.display, DefaultRootWindow(app.display), 0, 0, 1, 1, 0, 0, 0);
    app.clipboard = XInternAtom(app.display, "CLIPBOARD", False);
    app.utf8 = XInternAtom(app.display, "UTF8_STRING", False);
    app.targets = XInternAtom(app.display, "TARGETS", False);
    app.text = XInternAtom(app.display, "TEXT", False);
    app.readProperty = XInternAtom(app.display, "KIVO_TEST_READ", False);
    XFixesSelectSelectionInput(app.display, DefaultRootWindow(app.display), app.clipboard,
                               XFixesSetSelectionOwnerNotifyMask);
    XSync(app.display, False);
    say("READY");

    std::string pending;
    for (;;) {
        while (XPending(app.display)) {
            XEvent event;
            XNextEvent(app.display, &event);
            app.event(event);
        }
        pollfd fds[2] = {{ConnectionNumber(app.display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            pending.append(buffer, size_t(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line == "quit") {
                    XCloseDisplay(app.display);
                    return 0;
                }
                app.command(line);
            }
        }
    }
    XCloseDisplay(app.display);
    return 0;
}
