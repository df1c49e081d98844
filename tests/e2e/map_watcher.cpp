#include "map_watcher.h"

#include <X11/Xlib.h>
#include <stdexcept>

namespace orvane::testing {

struct MapWatcher::Connection {
    Display* display = nullptr;
};

MapWatcher::MapWatcher(const std::string& display) : m_connection(std::make_unique<Connection>()) {
    m_connection->display = XOpenDisplay(display.c_str());
    if (m_connection->display == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
    // Map notifications of every child of the root: the top-level windows of any client.
    XSelectInput(m_connection->display, DefaultRootWindow(m_connection->display),
                 SubstructureNotifyMask);
    XSync(m_connection->display, False);
}

MapWatcher::~MapWatcher() {
    XCloseDisplay(m_connection->display);
}

int MapWatcher::mapped_windows() {
    Display* display = m_connection->display;
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // Override-redirect windows are the toolkit's own helpers (GTK maps a 1x1 one off
        // screen for selections); an application window the user could see never is one.
        m_mapped += event.type == MapNotify && !event.xmap.override_redirect ? 1 : 0;
    }
    return m_mapped;
}

} // namespace orvane::testing
