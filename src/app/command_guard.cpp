/*
 * Holds a fixed list of commands the pet window may call and a label check that decides main, pet
 * or neither. The handler rejects a disallowed call or forwards it to the dispatcher.
 */
#include "app/command_guard.h"

#include "app/dispatcher.h"
#include "platform/shell.h"

#include <algorithm>
#include <array>

namespace orvane::app {
namespace {

// pet_publish and pet_asset_prefetch are missing on purpose: the main window publishes the
// pet and fetches its images.
constexpr std::array<std::string_view, 10> k_pet_window_commands = {
    "pet_read",          "pet_drag",
    "pet_step",          "pet_hide",
    "pet_open_wall",     "pet_set_regions",
    "pet_pointer_begin", "pet_pointer_move",
    "pet_pointer_end",   "pet_request_options",
};

} // namespace

bool window_command_allowed(std::string_view label, std::string_view command) {
    if (label == platform::k_main_window) {
        return true;
    }
    if (label == platform::k_pet_window) {
        // The lookup is a linear search over the ten names, so adding a pet command means adding
        // it here as well as to the command table.
        return std::ranges::find(k_pet_window_commands, command) != k_pet_window_commands.end();
    }
    // Every other label, including an empty one, is refused for every command.
    return false;
}

bool guard_window_commands(platform::Invocation& invocation) {
    if (!window_command_allowed(invocation.window_label, invocation.command)) {
        invocation.responder.reject(k_window_command_forbidden);
        return true;
    }
    return invoke_dispatch(invocation);
}

} // namespace orvane::app
