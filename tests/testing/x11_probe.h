// A second X client for end-to-end tests: finds the program's windows on the test display and
// reads what the window system sees of them (visual depth, states, hints, map state, input
// and bounding shapes, geometry), makes windows of its own, fakes pointer input with XTest, and
// sets the active window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace orvane::testing {

// An X window id, as Xlib's Window (kept out of this header: Xlib's macros clash with C++).
using XWindowId = unsigned long;

struct XRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const XRect&, const XRect&) = default;
};

// A window's pixels as the X server holds them, row by row: premultiplied ARGB, 8 bits each.
// On a window of a 24-bit visual the alpha byte reads 0xff.
struct XPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;

    std::uint32_t at(int x, int y) const {
        return argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)];
    }
    static std::uint8_t alpha(std::uint32_t pixel) {
        return static_cast<std::uint8_t>(pixel >> 24);
    }
};

// Writes the pixels as a PNG file with their alpha; false when it cannot.
bool write_png(const XPixels& pixels, const std::string& path);

class X11Probe {
public:
    explicit X11Probe(const std::string& display); // throws when it cannot connect
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    _XDisplay* display() const { return m_display; }
    XWindowId root() const;

    // A top-level window whose _NET_WM_NAME is `title`, searched among the root's children and,
    // where a window manager has put them into frames of its own, among the clients it lists.
    std::optional<XWindowId> find_by_title(const std::string& title);
    // The 32-bit items of a window's property, whatever their type; empty when it is not set.
    std::vector<unsigned long> property(XWindowId window, const std::string& name);
    // The root's child windows as the server stacks them, bottom first.
    std::vector<XWindowId> stacking_order();
    int depth(XWindowId window);
    bool mapped(XWindowId window);
    std::vector<std::string> net_wm_state(XWindowId window);
    std::optional<bool> input_hint(XWindowId window);
    std::vector<XRect> input_shape(XWindowId window);
    // Where the window's drawing shows; the whole window while it is unshaped.
    std::vector<XRect> bounding_shape(XWindowId window);
    // Root coordinates of the window's origin, and its size.
    XRect geometry(XWindowId window);
    // The window's whole content through XGetImage; empty when the server refuses (unmapped).
    XPixels image(XWindowId window);

    // An input-only-sized plain window at that place, listening for button presses, mapped
    // and lowered below every other window.
    XWindowId make_window(XRect area, bool override_redirect = true);
    void destroy_window(XWindowId window);
    // Makes `window` the owner of the selection named `name` (as a compositing manager takes
    // _NET_WM_CM_S0); it is let go when the window is destroyed.
    void own_selection(XWindowId window, const std::string& name);
    // Button presses the window received since the last call.
    int take_button_presses(XWindowId window);

    void move_pointer(int x, int y);
    void press(unsigned int button);
    void release(unsigned int button);
    void click(int x, int y, unsigned int button = 1);
    // The logical button each of the first physical buttons gives (index 0 = physical 1).
    void set_pointer_mapping(const std::vector<unsigned char>& mapping);

    // Points the root's _NET_ACTIVE_WINDOW at `window` (0 clears it).
    void set_active_window(XWindowId window);
    void set_fullscreen_state(XWindowId window);
    // Asks the window manager, as a pager or taskbar does, to activate `window`.
    void request_activation(XWindowId window);
    // Asks the window manager, as the window's own program does, to show `window` full-screen.
    void request_fullscreen(XWindowId window);

    void sync();

private:
    std::vector<XRect> shape(XWindowId window, int kind);

    _XDisplay* m_display;
    std::vector<XWindowId> m_made;
};

} // namespace orvane::testing
