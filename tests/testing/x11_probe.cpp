/*
 * Opens its own connection to an X server and answers questions about windows there by reading
 * properties, attributes, shapes and pixels, while other methods change the display: they create
 * windows, own selections, fake pointer input through XTest and write or request EWMH states.
 * Windows it creates are kept in m_made so the destructor can destroy those still alive before
 * closing the connection. Nearly every method that changes the server ends with sync(), so the
 * server has handled the request before the caller looks at the result. write_png turns the pixels
 * captured by image() into a file through cairo.
 */
#include "testing/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <algorithm>
#include <cairo.h>
#include <initializer_list>
#include <stdexcept>

namespace orvane::testing {

X11Probe::X11Probe(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
    if (m_display == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
}

// Windows already removed through destroy_window are no longer in m_made, so only those still
// alive are destroyed here.
X11Probe::~X11Probe() {
    for (::Window window : m_made) {
        XDestroyWindow(m_display, window);
    }
    XCloseDisplay(m_display);
}

XWindowId X11Probe::root() const {
    return DefaultRootWindow(m_display);
}

namespace {

// Reads a UTF8_STRING property as bytes; the length 1024 is in 32-bit units, so at most 4096 bytes
// are read, and a failed read or absent data gives an empty string, which looks the same as an
// empty title.
std::string utf8_property(Display* display, ::Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) != Success ||
        data == nullptr) {
        return {};
    }
    // For a format-8 property count is the byte count, so the string is built from the raw bytes
    // without relying on a terminator.
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

} // namespace

std::optional<XWindowId> X11Probe::find_by_title(const std::string& title) {
    ::Window root_return = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // A failed query returns at once, without also searching the client list.
    if (!XQueryTree(m_display, root(), &root_return, &parent, &children, &count)) {
        return std::nullopt;
    }
    std::optional<::Window> found;
    // Root children come first: they cover unmanaged and override-redirect windows, whose titles
    // sit on the window itself.
    for (unsigned int i = 0; i < count && !found; ++i) {
        if (utf8_property(m_display, children[i], "_NET_WM_NAME") == title) {
            found = children[i];
        }
    }
    // The child array is released before the second search; nothing after this reads it.
    if (children != nullptr) {
        XFree(children);
    }
    // A reparenting window manager leaves its frames as the root's children, so the titled client
    // windows are reached through _NET_CLIENT_LIST; the !found test keeps the first match and
    // skips further reads.
    for (const unsigned long client : property(root(), "_NET_CLIENT_LIST")) {
        if (!found && utf8_property(m_display, client, "_NET_WM_NAME") == title) {
            found = client;
        }
    }
    return found;
}

std::vector<unsigned long> X11Probe::property(::Window window, const std::string& name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // AnyPropertyType accepts every type; at most 1024 items are read.
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, name.c_str(), False), 0, 1024,
                           False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
        return items;
    }
    // Xlib hands format-32 data back as an array of C longs whatever the wire width, so this cast
    // matches; 8- and 16-bit properties give an empty result.
    if (format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    XFree(data);
    return items;
}

std::vector<XWindowId> X11Probe::stacking_order() {
    ::Window root_return = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists children in stacking order from bottom to top, which is the order returned.
    if (!XQueryTree(m_display, root(), &root_return, &parent, &children, &count)) {
        return {};
    }
    std::vector<XWindowId> order(children, children + count);
    if (children != nullptr) {
        XFree(children);
    }
    return order;
}

int X11Probe::depth(::Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, window, &attributes);
    return attributes.depth;
}

bool X11Probe::mapped(::Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, window, &attributes);
    // Only IsViewable counts: a mapped window with an unmapped ancestor reports IsUnviewable and
    // yields false.
    return attributes.map_state == IsViewable;
}

std::vector<std::string> X11Probe::net_wm_state(::Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    // Reads at most 64 atoms of type ATOM, each turned into its name such as
    // _NET_WM_STATE_FULLSCREEN; an unset property gives an empty list.
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_STATE", False), 0, 64,
                           False, XA_ATOM, &type, &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return names;
    }
    const auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
        // XGetAtomName returns a copy that must be released with XFree; atoms without a name are
        // skipped.
        if (char* name = XGetAtomName(m_display, atoms[i])) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    XFree(data);
    return names;
}

std::optional<bool> X11Probe::input_hint(::Window window) {
    XWMHints* hints = XGetWMHints(m_display, window);
    if (hints == nullptr) {
        return std::nullopt;
    }
    // Stays empty both when the window has no hints and when the hints leave the input field
    // unset.
    std::optional<bool> input;
    if ((hints->flags & InputHint) != 0) {
        input = hints->input != False;
    }
    XFree(hints);
    return input;
}

std::vector<XRect> X11Probe::input_shape(::Window window) {
    return shape(window, ShapeInput);
}

std::vector<XRect> X11Probe::bounding_shape(::Window window) {
    return shape(window, ShapeBounding);
}

// kind selects ShapeBounding or ShapeInput; rectangles are relative to the window origin, and a
// null array with count 0 adds nothing.
std::vector<XRect> X11Probe::shape(::Window window, int kind) {
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(m_display, window, kind, &count, &ordering);
    std::vector<XRect> found;
    for (int i = 0; i < count; ++i) {
        found.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    }
    if (rects != nullptr) {
        XFree(rects);
    }
    return found;
}

XRect X11Probe::geometry(::Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, window, &attributes);
    int x = 0;
    int y = 0;
    ::Window child = None;
    // The window's own (0,0) is mapped to root coordinates, so a window at (10,20) inside a frame
    // at (100,50) reports (110,70); the size comes from the attributes and excludes the border.
    XTranslateCoordinates(m_display, window, root(), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

XPixels X11Probe::image(::Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, window, &attributes)) {
        return {};
    }
    // A window that is not viewable answers BadMatch: an empty image for the test to report,
    // not Xlib's default handler ending the test process.
    XSync(m_display, False);
    // The sync just before keeps errors of earlier requests with the previous handler; the handler
    // is process-wide, so it is put back right after the second sync delivers any error from
    // XGetImage.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    if (image == nullptr) {
        return {};
    }
    XPixels pixels{attributes.width, attributes.height, {}};
    pixels.argb.reserve(static_cast<std::size_t>(attributes.width) *
                        static_cast<std::size_t>(attributes.height));
    // The colour masks of the visual are the low 24 bits; on a 32-bit visual the rest is alpha.
    const bool has_alpha = attributes.depth == 32;
    // XGetPixel deals with the image's byte order and bits per pixel; on depth 24 a pixel
    // 0x00336699 becomes 0xff336699, while a depth-32 pixel keeps its own alpha byte.
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, x, y));
            pixels.argb.push_back(has_alpha ? pixel : (pixel | 0xff000000u));
        }
    }
    XDestroyImage(image);
    return pixels;
}

// Copies the pixels into a cairo ARGB32 surface of the same size and lets cairo encode it; a
// surface that cannot be created makes it return false before any write.
bool write_png(const XPixels& pixels, const std::string& path) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.width, pixels.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    // flush must come before touching the data directly, and mark_dirty after the copy, so cairo
    // neither applies pending drawing over it nor keeps stale content.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < pixels.height; ++y) {
        // Rows are addressed by cairo's stride, which can exceed width times four.
        auto* row =
            reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < pixels.width; ++x) {
            row[x] = pixels.at(x, y); // cairo's ARGB32 is premultiplied too
        }
    }
    cairo_surface_mark_dirty(surface);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written;
}

// Override-redirect by default, so a window manager neither reparents nor moves the window and it
// sits exactly at area.
XWindowId X11Probe::make_window(XRect area, bool override_redirect) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = override_redirect ? True : False;
    // Selecting ButtonPress here is what lets take_button_presses find presses on this window.
    attributes.event_mask = ButtonPressMask;
    const ::Window window =
        XCreateWindow(m_display, root(), area.x, area.y, static_cast<unsigned>(area.width),
                      static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(m_display, window);
    // Lowering puts it below every sibling, so windows of the program under test stay above it.
    XLowerWindow(m_display, window);
    m_made.push_back(window);
    // The sync makes the window exist and be mapped on the server before its id is handed out.
    sync();
    return window;
}

void X11Probe::destroy_window(::Window window) {
    XDestroyWindow(m_display, window);
    // Removed from m_made so the destructor does not destroy this id a second time.
    std::erase(m_made, window);
    sync();
}

void X11Probe::own_selection(::Window window, const std::string& name) {
    // CurrentTime makes the claim unconditional; the sync lets other clients see the new owner
    // once the call returns.
    XSetSelectionOwner(m_display, XInternAtom(m_display, name.c_str(), False), window, CurrentTime);
    sync();
}

int X11Probe::take_button_presses(::Window window) {
    // The sync pulls every event the server has already sent into the queue; the loop then removes
    // only this window's ButtonPress events without blocking, leaving other events queued.
    sync();
    int presses = 0;
    XEvent event;
    while (XCheckTypedWindowEvent(m_display, window, ButtonPress, &event)) {
        ++presses;
    }
    return presses;
}

void X11Probe::move_pointer(int x, int y) {
    // Screen -1 means the screen the pointer is on; x and y are root coordinates.
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    sync();
}

void X11Probe::press(unsigned int button) {
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    sync();
}

void X11Probe::release(unsigned int button) {
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    sync();
}

// Each step syncs, so press and release reach the server in order after the pointer has arrived.
void X11Probe::click(int x, int y, unsigned int button) {
    move_pointer(x, y);
    press(button);
    release(button);
}

void X11Probe::set_pointer_mapping(const std::vector<unsigned char>& mapping) {
    // The server takes a map of exactly its number of buttons: the first ones are replaced.
    unsigned char current[256];
    // Buttons the caller does not name keep their present mapping; with a mapping of {3, 2, 1},
    // physical buttons 1 and 3 swap.
    const int buttons = XGetPointerMapping(m_display, current, 256);
    for (std::size_t i = 0; i < mapping.size() && i < static_cast<std::size_t>(buttons); ++i) {
        current[i] = mapping[i];
    }
    XSetPointerMapping(m_display, current, buttons);
    sync();
}

void X11Probe::set_active_window(::Window window) {
    const Atom active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    // Format-32 property data is passed to Xlib as C longs, hence the unsigned long copy of the
    // id.
    const unsigned long value = window;
    XChangeProperty(m_display, root(), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    sync();
}

// Writes _NET_WM_STATE on the window directly, replacing any other states, with no window manager
// taking part; request_fullscreen asks one instead.
void X11Probe::set_fullscreen_state(::Window window) {
    const Atom state = XInternAtom(m_display, "_NET_WM_STATE", False);
    const unsigned long value = XInternAtom(m_display, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(m_display, window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    sync();
}

namespace {

// Builds an EWMH client message about window and sends it to the root with the substructure masks,
// where a window manager listens; data slots not given stay zero.
void send_to_root(Display* display, ::Window window, const char* type,
                  std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    int i = 0;
    for (const long item : data) {
        event.xclient.data.l[i++] = item;
    }
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

} // namespace

void X11Probe::request_activation(::Window window) {
    // Source 2: a pager, which a window manager obeys without its focus-stealing rules.
    send_to_root(m_display, window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
    sync();
}

void X11Probe::request_fullscreen(::Window window) {
    constexpr long k_add = 1;
    // Data items: action add, the first state atom, no second state, and source 1, a normal
    // application.
    send_to_root(m_display, window, "_NET_WM_STATE",
                 {k_add,
                  static_cast<long>(XInternAtom(m_display, "_NET_WM_STATE_FULLSCREEN", False)), 0,
                  1});
    sync();
}

// Flushes the output buffer and waits until the server has processed every request sent so far.
void X11Probe::sync() {
    XSync(m_display, False);
}

} // namespace orvane::testing
