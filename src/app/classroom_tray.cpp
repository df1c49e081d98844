#include "app/classroom_tray.h"

#include "app/classroom_window.h"

namespace orvane::app {
namespace {

platform::TrayOptions classroom_tray_spec() {
    platform::TrayOptions options;
    options.id = std::string(k_classroom_tray_id);
    options.tooltip = k_classroom_tray_tooltip;
    options.menu = {
        {std::string(k_tray_item_open), k_tray_item_open_text},
        {std::string(k_tray_item_quit), k_tray_item_quit_text},
    };
    // The right button opens the menu; the left one brings the window forward.
    options.menu_on_left_click = false;
    options.on_menu = on_tray_menu_event;
    options.on_icon = on_tray_icon_event;
    return options;
}

} // namespace

Result<void> build_classroom_tray(platform::Shell& shell, bool enabled) {
    if (shell.has_tray(k_classroom_tray_id)) {
        return shell.set_tray_visible(k_classroom_tray_id, enabled);
    }
    if (!enabled) {
        return {};
    }
    if (!shell.has_default_window_icon()) {
        return fail(k_no_tray_icon_image);
    }
    auto built = shell.create_tray(classroom_tray_spec());
    if (built) {
        return {};
    }
    // Built by another call in the meantime: that icon serves, made visible.
    if (shell.has_tray(k_classroom_tray_id)) {
        return shell.set_tray_visible(k_classroom_tray_id, true);
    }
    return built;
}

void on_tray_menu_event(platform::Shell& shell, std::string_view item_id) {
    if (item_id == k_tray_item_open) {
        (void)show_classroom_window_impl(shell);
        return;
    }
    if (item_id == k_tray_item_quit) {
        // The web interface flushes its store and applies a waiting update before it quits.
        (void)shell.emit_to(platform::k_main_window, k_tray_quit_event, "null");
    }
}

void on_tray_icon_event(platform::Shell& shell, const platform::TrayIconEvent& event) {
    using platform::TrayIconEvent;
    if (event.kind == TrayIconEvent::Kind::Click && event.button == platform::MouseButton::Left &&
        event.state == platform::ButtonState::Up) {
        (void)show_classroom_window_impl(shell);
    }
}

} // namespace orvane::app
