/*
 * Handles the pet page's request to set its hit regions. It validates them, checks that the caller
 * is the pet window, and then, on the main thread under pet_lock, checks the scope against the
 * published snapshot, stores the regions and runs the input-region step with forcing.
 */
#include "pet/pet_regions.h"

#include "pet/desktop_commands.h"
#include "pet/main_thread.h"
#include "pet/pet_input.h"

namespace orvane::pet {

Result<void> pet_set_regions(const PetContext& context, std::string_view caller, std::string scope,
                             Regions regions) {
    // Validation runs before the caller check, so a malformed request gets the validation error
    // from any window.
    if (auto valid = validate_pet_rects(regions); !valid) {
        return valid;
    }
    if (caller != platform::k_pet_window) {
        return fail(k_window_command_forbidden);
    }
    return run_on_main<void>(
        context.window_shell(), [&context, &scope, &regions]() -> Result<void> {
            DesktopState& state = context.desktop_state();
            std::lock_guard pet(state.pet_lock);
            {
                auto guard = state.snapshot_lock.lock();
                const json::Value* published =
                    state.snapshot ? state.snapshot->find("scope") : nullptr;
                const std::string* text = published != nullptr ? published->if_string() : nullptr;
                // A missing snapshot, a missing scope key and a non-string scope all fail like a
                // mismatch. Regions for a pet that is no longer published are never stored.
                if (text == nullptr || *text != scope) {
                    return fail(k_pet_identity_changed);
                }
            }
            {
                auto guard = state.input_lock.lock();
                state.input.regions = std::move(regions);
            }
            // Forcing also re-applies the touch settings, whatever their last time.
            return handle_pet_input_failure(context, Forcing::Forced);
        });
}

} // namespace orvane::pet
