// The desktop around the program's windows, as the pet window needs it: the monitors with
// their work areas, what the foreground window is, the ownership and press settings of a
// window, and the state of the primary mouse button. Every rectangle is in physical pixels,
// virtual-screen coordinates.
//
// Threads: monitors(), primary_monitor(), foreground_window() and
// apply_touch_settings() run on the main thread (they share the window system connection of
// the event loop); a PrimaryButton has a connection of its own and may be used from any thread.
//
// The linux implementation is X11Desktop (linux/x11_desktop.cpp); tests use FakeDesktop
// (tests/fakes/fake_desktop.h).
#pragma once

#include "support/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::platform {

class Shell;

struct ScreenArea {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

struct Monitor {
    ScreenArea work_area; // without panels and docks
    ScreenArea full;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The active window, as far as the pet's full-screen check needs it.
struct ForegroundWindow {
    // One of this program's own windows (the main window, the pet window, a print window): the
    // main window fitted to a small screen covers it without a frame, and is still no
    // full-screen courseware.
    bool ours = false;
    // A panel, a dock or the desktop itself.
    bool desktop_part = false;
    // The window manager draws a caption and border around it.
    bool framed = false;
    // The window has asked the window manager to show it full-screen.
    bool fullscreen_state = false;
    // Its outer rectangle, the frame included.
    ScreenArea area;
    friend bool operator==(const ForegroundWindow&, const ForegroundWindow&) = default;
};

// The two texts the ownership check of the touch settings answers with.
inline constexpr char k_window_owner_unreadable[] = "无法读取宠物窗口所属进程：";
inline constexpr char k_window_not_ours[] = "只能配置当前进程的宠物窗口";

class Desktop {
public:
    virtual ~Desktop() = default;

    // In the window system's order; empty when none is known.
    [[nodiscard]] virtual Result<std::vector<Monitor>> monitors() = 0;
    // std::nullopt when the window system names no primary monitor.
    [[nodiscard]] virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    // The active window; std::nullopt when there is none or it cannot be read. Of one of the
    // program's own windows only `ours` is told.
    virtual std::optional<ForegroundWindow> foreground_window() = 0;
    // Checks that the window `native_handle` belongs to this process (k_window_owner_unreadable
    // followed by the reason, or k_window_not_ours) and applies what the window system offers
    // against press-and-hold and touch gestures on it.
    [[nodiscard]] virtual Result<void> apply_touch_settings(std::uint64_t native_handle) = 0;
    // A watch over the primary mouse button for the length of one drag.
    [[nodiscard]] virtual std::unique_ptr<class PrimaryButton> watch_primary_button() = 0;
};

class PrimaryButton {
public:
    virtual ~PrimaryButton() = default;
    // Whether the primary button (the logical first button, after any left-handed mapping) is
    // held now; asked anew on every call. A failure to ask answers false, which ends a drag.
    virtual bool down() = 0;
};

// The window system's desktop of this process (X11).
std::shared_ptr<Desktop> make_system_desktop();

} // namespace orvane::platform
