// The desktop on X11: monitors from GDK (RandR), the active window from the root window's
// _NET_ACTIVE_WINDOW (ours when GDK made it), window ownership from _NET_WM_PID, the pointer
// from XQueryPointer.
#include "platform/desktop.h"
#include "support/os_error.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <string>
#include <unistd.h>

namespace orvane::platform {
namespace {

// Clamps to the int32 range before converting, so an out-of-range product cannot overflow the
// cast; e.g. 2^30 at scale 2 becomes 2147483647.
std::int32_t saturate(double value) {
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// Multiplies logical coordinates by the integer scale; a negative width or height becomes 0. E.g.
// {-1920, 0, 1920, 1080} at scale 2 becomes {-3840, 0, 3840, 2160}.
ScreenArea physical_area(const GdkRectangle& logical, int scale) {
    return ScreenArea{saturate(double(logical.x) * scale), saturate(double(logical.y) * scale),
                      static_cast<std::uint32_t>(std::max(0, logical.width)) *
                          static_cast<std::uint32_t>(scale),
                      static_cast<std::uint32_t>(std::max(0, logical.height)) *
                          static_cast<std::uint32_t>(scale)};
}

Monitor monitor_of(GdkMonitor* monitor) {
    // Kept at least 1, so a zero or negative factor cannot collapse the areas to nothing.
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle full{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &full);
    gdk_monitor_get_workarea(monitor, &work);
    // The work area comes first and the full geometry second.
    return Monitor{physical_area(work, scale), physical_area(full, scale)};
}

// One property of a window as 32-bit items (longs on the client side), or nothing.
std::optional<std::vector<unsigned long>> read_property(Display* display, ::Window window,
                                                        const char* name, Atom type) {
    // With only_if_exists True, an atom no client has interned yields None, and the window is not
    // queried at all.
    const Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return std::nullopt;
    }
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads at most 64 items without deleting the property; any remainder reported in `after` is
    // dropped.
    const int status = XGetWindowProperty(display, window, property, 0, 64, False, type,
                                          &actual_type, &format, &count, &after, &data);
    // A wrong type, a format other than 32 or no data is treated as an absent property; whatever
    // data Xlib returned is still freed.
    if (status != Success || actual_type != type || format != 32 || data == nullptr) {
        if (data != nullptr) {
            XFree(data);
        }
        return std::nullopt;
    }
    // Xlib hands format-32 data to the client as an array of C longs, not 32-bit integers.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    std::vector<unsigned long> values(items, items + count);
    XFree(data);
    return values;
}

// An atom never interned cannot appear in any list, so it answers false without searching.
bool holds_atom(Display* display, const std::vector<unsigned long>& atoms, const char* name) {
    const Atom wanted = XInternAtom(display, name, True);
    return wanted != None && std::ranges::find(atoms, wanted) != atoms.end();
}

class X11PrimaryButton final : public PrimaryButton {
public:
    // When the display cannot be opened, m_display stays null and down() always answers false.
    X11PrimaryButton() : m_display(XOpenDisplay(nullptr)) {}
    ~X11PrimaryButton() override {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }
    // Not copyable, because two copies would close the same connection twice.
    X11PrimaryButton(const X11PrimaryButton&) = delete;
    X11PrimaryButton& operator=(const X11PrimaryButton&) = delete;

    bool down() override {
        if (m_display == nullptr) {
            return false;
        }
        ::Window root = None;
        ::Window child = None;
        int root_x = 0;
        int root_y = 0;
        int x = 0;
        int y = 0;
        unsigned int mask = 0;
        // XQueryPointer returns False when the pointer is on another screen; that counts as not
        // pressed.
        if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &root_x, &root_y,
                           &x, &y, &mask)) {
            return false;
        }
        // The mask holds logical buttons: a left-handed mapping (pointer = 3 2 1) has already
        // made the physical right button the first one.
        return (mask & Button1Mask) != 0;
    }

private:
    // Its own connection: GDK's belongs to the main thread, this one to the drag's worker.
    Display* m_display;
};

class X11Desktop final : public Desktop {
public:
    Result<std::vector<Monitor>> monitors() override {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) {
            // Without a display this is an error; a display that reports no monitors yields an
            // empty list instead.
            return fail("no display is open");
        }
        std::vector<Monitor> found;
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            // A null monitor is skipped, so the list can hold fewer entries than count.
            if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
                found.push_back(monitor_of(monitor));
            }
        }
        return found;
    }

    Result<std::optional<Monitor>> primary_monitor() override {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr) {
            return fail("no display is open");
        }
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        // No designated primary monitor is not an error: the answer is an empty optional.
        if (primary == nullptr) {
            return std::optional<Monitor>();
        }
        return std::optional<Monitor>(monitor_of(primary));
    }

    std::optional<ForegroundWindow> foreground_window() override {
        GdkDisplay* gdk_display = gdk_display_get_default();
        // A non-X11 GDK backend has no root-window properties to read, so no window is reported.
        if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) {
            return std::nullopt;
        }
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
        // The active window may go away while it is read: its errors are trapped.
        gdk_x11_display_error_trap_push(gdk_display);
        auto window = read_active_window(gdk_display, display);
        // Errors are discarded; a window that vanished makes its property reads fail, and
        // read_active_window then reports nothing.
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
        return window;
    }

    // Only checks, through _NET_WM_PID, that the window belongs to this process; nothing about the
    // window is changed.
    Result<void> apply_touch_settings(std::uint64_t native_handle) override {
        GdkDisplay* gdk_display = gdk_display_get_default();
        if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) {
            return fail(std::string(k_window_owner_unreadable) + "no X11 display is open");
        }
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
        gdk_x11_display_error_trap_push(gdk_display);
        const auto pid = read_property(display, static_cast<::Window>(native_handle), "_NET_WM_PID",
                                       XA_CARDINAL);
        // The trapped X error code is checked before the property result, because a failed read,
        // such as on a bad window id, leaves the result empty.
        const int error = gdk_x11_display_error_trap_pop(gdk_display);
        if (error != 0) {
            return fail(std::string(k_window_owner_unreadable) + "X error " +
                        std::to_string(error));
        }
        if (!pid || pid->empty()) {
            return fail(std::string(k_window_owner_unreadable) + "the window has no _NET_WM_PID");
        }
        // Only the first item is compared with this process's id.
        if (pid->front() != static_cast<unsigned long>(::getpid())) {
            return fail(k_window_not_ours);
        }
        // X11 has no per-window gesture or pen press-and-hold setting; the web view of the
        // pet window is built to ignore long presses and swipes (WindowOptions::press_gestures).
        return {};
    }

    std::unique_ptr<PrimaryButton> watch_primary_button() override {
        return std::make_unique<X11PrimaryButton>();
    }

private:
    // Whether `window` is one of the top-level X windows this process made, as GDK lists them;
    // a property such as _NET_WM_PID holds whatever some program wrote there.
    static bool made_here(GdkDisplay* gdk_display, ::Window window) {
        // GDK returns a new list that must be freed with g_list_free; the windows in it are not
        // freed here.
        GList* toplevels =
            gdk_screen_get_toplevel_windows(gdk_display_get_default_screen(gdk_display));
        bool found = false;
        for (GList* item = toplevels; item != nullptr && !found; item = item->next) {
            auto* toplevel = static_cast<GdkWindow*>(item->data);
            // The X11 check comes before gdk_x11_window_get_xid, which takes X11 windows only; the
            // loop stops at the first match.
            found = GDK_IS_X11_WINDOW(toplevel) && gdk_x11_window_get_xid(toplevel) == window;
        }
        g_list_free(toplevels);
        return found;
    }

    static std::optional<ForegroundWindow> read_active_window(GdkDisplay* gdk_display,
                                                              Display* display) {
        const ::Window root = DefaultRootWindow(display);
        const auto active = read_property(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        // A missing property or a None value means no window is active.
        if (!active || active->empty() || active->front() == None) {
            return std::nullopt;
        }
        const auto window = static_cast<::Window>(active->front());
        ForegroundWindow found;
        // One of our own windows is reported with only `ours` set; its geometry and other fields
        // keep their defaults.
        if (made_here(gdk_display, window)) {
            found.ours = true;
            return found;
        }
        if (const auto types = read_property(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
            // Dock and desktop windows, such as panels and the desktop background, are marked as
            // part of the desktop.
            found.desktop_part = holds_atom(display, *types, "_NET_WM_WINDOW_TYPE_DOCK") ||
                                 holds_atom(display, *types, "_NET_WM_WINDOW_TYPE_DESKTOP");
        }
        const auto states = read_property(display, window, "_NET_WM_STATE", XA_ATOM);
        found.fullscreen_state = states && holds_atom(display, *states, "_NET_WM_STATE_FULLSCREEN");
        const auto extents = read_property(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        // The window counts as framed only when the property has exactly four items and at least
        // one is non-zero.
        found.framed = extents && extents->size() == 4 &&
                       std::ranges::any_of(*extents, [](unsigned long v) { return v != 0; });
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes)) {
            return std::nullopt;
        }
        int x = 0;
        int y = 0;
        ::Window child = None;
        // XGetWindowAttributes gives a position relative to the parent, which may be a window
        // manager's frame, so the origin is translated to root coordinates.
        if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
            return std::nullopt;
        }
        found.area = ScreenArea{x, y, static_cast<std::uint32_t>(std::max(0, attributes.width)),
                                static_cast<std::uint32_t>(std::max(0, attributes.height))};
        // Grows the area outward by the frame; e.g. a client at (100, 80), 800x600, with extents
        // 2, 2, 30, 2 becomes (98, 50), 804x632.
        if (found.framed) {
            const auto& e = *extents; // left, right, top, bottom
            found.area.left -= static_cast<std::int32_t>(e[0]);
            found.area.top -= static_cast<std::int32_t>(e[2]);
            found.area.width += static_cast<std::uint32_t>(e[0] + e[1]);
            found.area.height += static_cast<std::uint32_t>(e[2] + e[3]);
        }
        return found;
    }
};

} // namespace

// The desktop holds no state of its own: every query asks GDK or X again.
std::shared_ptr<Desktop> make_system_desktop() {
    return std::make_shared<X11Desktop>();
}

} // namespace orvane::platform
