/*
 * Claims the system-tray selection for screen 0 on its own connection through a 1-by-1 unmapped
 * window, checks the claim took hold, and releases it on destruction so the display stops
 * reporting a tray.
 */
#include "testing/x11_tray_host.h"

#include <X11/Xlib.h>
#include <stdexcept>

namespace orvane::testing {

X11TrayHost::X11TrayHost(const std::string& display) {
    m_display = XOpenDisplay(display.c_str());
    if (m_display == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
    const Window window =
        XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(m_display, selection, window, CurrentTime);
    XSync(m_display, False);
    // The sync above makes this query reflect the claim; when another window is named, the
    // connection is closed before throwing, as the destructor will not run.
    if (XGetSelectionOwner(m_display, selection) != window) {
        XCloseDisplay(m_display);
        throw std::runtime_error("the tray selection is owned by another client");
    }
}

X11TrayHost::~X11TrayHost() {
    // Given up and synced first: once the host is gone, every client asking sees none.
    XSetSelectionOwner(m_display, XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False), None,
                       CurrentTime);
    XSync(m_display, False);
    XCloseDisplay(m_display);
}

} // namespace orvane::testing
