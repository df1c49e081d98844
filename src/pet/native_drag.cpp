/*
 * Drives the pet window's native mouse drag and its small walking steps. pet_drag checks that the
 * window exists, is visible and has its input region, claims the atomic dragging flag, hands the
 * drag to the shell, then waits in its own task until the button is released or the window hides.
 * Afterwards it clears the flag and re-places and saves the window in one main-thread job.
 * pet_step hops to the main thread, where pet_step_on_main refuses to move during a drag and
 * otherwise moves, re-places and reports the outcome.
 */
#include "pet/native_drag.h"

#include "pet/desktop_commands.h"
#include "pet/main_thread.h"
#include "pet/pet_regions.h"
#include "pet/pet_window.h"
#include "pet/pointer_drag.h"

#include <algorithm>
#include <cmath>
#include <stop_token>

namespace orvane::pet {
namespace {

using platform::k_pet_window;

} // namespace

void follow_pet_drag(const PetContext& context) {
    const auto button = context.desktop().watch_primary_button();
    for (;;) {
        // Asked anew on every pass: a mapping changed mid-drag takes effect at once.
        if (!button->down()) {
            return;
        }
        // A failed visibility query ends the wait just as a hidden window does.
        auto visible = context.window_shell().is_visible(k_pet_window);
        if (!visible || !*visible) {
            return;
        }
        context.clock().sleep_for(k_drag_poll_period, std::stop_token());
    }
}

Result<void> pet_drag(const PetContext& context) {
    platform::Shell& shell = context.window_shell();
    DesktopState& state = context.desktop_state();
    if (auto window = get_pet_window(shell); !window) {
        return window;
    }
    auto visible = shell.is_visible(k_pet_window);
    if (!visible || !*visible) {
        return fail(k_pet_not_draggable);
    }
    {
        auto guard = state.input_lock.lock();
        if (!state.input.region_ready) {
            return fail(k_pet_not_draggable);
        }
    }
    // exchange returns the previous value: true means another drag holds the flag, and this call
    // leaves it set for that drag.
    if (state.dragging.exchange(true)) {
        return fail(k_already_dragging);
    }
    (void)shell.set_ignore_cursor_events(k_pet_window, false);
    Result<void> outcome = shell.start_dragging(k_pet_window);
    if (outcome) {
        follow_pet_drag(context);
    }
    // Whatever the drag gave: the flag goes, the window is re-placed and its place kept. The
    // desktop's monitors belong to the main thread.
    state.dragging = false;
    (void)run_on_main<void>(shell, [&context]() -> Result<void> {
        (void)place_pet_on_best_monitor(context);
        save_pet_position(context);
        return {};
    });
    // The answer reflects only the start of the drag; failures of placement and saving are
    // dropped.
    return outcome;
}

Result<bool> pet_step(const PetContext& context, std::string_view caller, std::int32_t dx) {
    if (caller != k_pet_window) {
        return fail(k_window_command_forbidden);
    }
    return run_on_main<bool>(context.window_shell(),
                             [&context, dx] { return pet_step_on_main(context, dx); });
}

Result<bool> pet_step_on_main(const PetContext& context, std::int32_t dx) {
    platform::Shell& shell = context.window_shell();
    DesktopState& state = context.desktop_state();
    std::lock_guard pet(state.pet_lock);
    // A step while a drag holds the window answers false and moves nothing.
    if (state.dragging) {
        return false;
    }
    auto visible = shell.is_visible(k_pet_window);
    if (!visible || !*visible) {
        return false;
    }
    auto position = shell.outer_position(k_pet_window);
    if (!position) {
        return std::unexpected(position.error());
    }
    auto scale = shell.scale_factor(k_pet_window);
    const double factor = scale ? *scale : 1.0;
    // dx=7 at scale 1.5 clamps to 4 and gives 6; dx=-3 at scale 1.25 gives -3.75, which rounds to
    // -4. A failed scale query counts as 1.
    const double amount = std::round(double(std::clamp(dx, -k_max_step, k_max_step)) * factor);
    const std::int64_t step =
        std::isnan(amount)
            ? 0
            : static_cast<std::int64_t>(std::clamp(amount, -2147483648.0, 2147483647.0));
    // The addition runs in 64 bits and is clamped, so an x near INT32_MAX cannot wrap.
    const auto target_x = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(position->x + step, INT32_MIN, INT32_MAX));
    if (auto set = shell.set_outer_position(k_pet_window, {target_x, position->y}); !set) {
        return std::unexpected(set.error());
    }
    if (auto placed = place_pet_on_best_monitor(context); !placed) {
        return std::unexpected(placed.error());
    }
    auto after = shell.outer_position(k_pet_window);
    if (!after) {
        return std::unexpected(after.error());
    }
    // False when placement moved the window away from the step's target.
    return after->x == target_x;
}

} // namespace orvane::pet
