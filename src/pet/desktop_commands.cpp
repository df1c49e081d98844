/*
 * Carries the pet commands between the two windows and DesktopState. pet_publish holds
 * publish_lock for its whole run, stores the snapshot and input flags under pet_lock with
 * input_lock and snapshot_lock nested inside, then does the window work in one main-thread job and
 * emits the snapshot event. pet_read takes the same publish_lock, so it sees a sequence and
 * snapshot from a finished publish. pet_hide, pet_open_wall and pet_request_options pass changes
 * or requests on to a window, and the small helpers read members of the stored JSON the way the
 * native side expects.
 */
#include "pet/desktop_commands.h"

#include "pet/main_thread.h"
#include "pet/pet_window.h"
#include "pet/pointer_drag.h"

#include "json/writer.h"

namespace orvane::pet {
namespace {

using platform::k_main_window;
using platform::k_pet_window;

// A member of the snapshot as the native side reads it: absent, or in a snapshot that is no
// object, it reads as null.
json::Value member(const std::optional<json::Value>& snapshot, std::string_view key) {
    if (!snapshot) {
        return json::Value();
    }
    const json::Value* found = snapshot->find(key);
    return found != nullptr ? *found : json::Value();
}

// Looks the key up inside the snapshot's "options" member, which reads as null the same way when
// absent, so callers fall back to their own defaults.
json::Value option(const std::optional<json::Value>& snapshot, std::string_view key) {
    const json::Value options = member(snapshot, "options");
    const json::Value* found = options.find(key);
    return found != nullptr ? *found : json::Value();
}

// Two absent snapshots count as the same pet, and one absent against one present as different;
// otherwise the pet stays the same while both "scope" and "showToken" match.
bool same_identity(const std::optional<json::Value>& before,
                   const std::optional<json::Value>& after) {
    if (!before && !after) {
        return true;
    }
    if (!before || !after) {
        return false;
    }
    // Compared as JSON values: 1 and 1.0 are different show tokens.
    return member(before, "scope") == member(after, "scope") &&
           member(before, "showToken") == member(after, "showToken");
}

// Step 9 of a publish, on the main thread: the window for the new snapshot.
Result<void> show_published(const PetContext& context, const std::optional<json::Value>& snapshot,
                            bool size_changed) {
    // An absent snapshot only hides an existing window; a missing window stays missing and the
    // step succeeds.
    platform::Shell& shell = context.window_shell();
    if (!snapshot) {
        if (shell.has_window(k_pet_window)) {
            (void)shell.hide(k_pet_window);
        }
        return {};
    }
    bool created = false;
    // A window created here is always sized below, even when the size option did not change.
    if (!shell.has_window(k_pet_window)) {
        if (auto made = create_pet_window(context); !made) {
            return made;
        }
        created = true;
    }
    const double width = pet_window_width(snapshot);
    // Confirms the window exists after creation; if it does not, the publish fails with the
    // not-ready text.
    if (auto window = get_pet_window(shell); !window) {
        return window;
    }
    if (created || size_changed) {
        if (auto sized = shell.set_inner_size(k_pet_window, width, k_pet_height); !sized) {
            return sized;
        }
    }
    // During a drag the window stays where the pointer put it; pet_drag re-places it when the drag
    // ends.
    if (!context.desktop_state().dragging) {
        return place_pet_on_best_monitor(context);
    }
    return {};
}

// Builds the compact payload used by both the event and pet_read: sequence 5 with no snapshot
// gives {"sequence":5,"snapshot":null}.
std::string snapshot_payload(std::uint64_t sequence, const std::optional<json::Value>& snapshot) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.write_key("sequence");
    writer.write_unsigned(sequence);
    writer.write_key("snapshot");
    writer.write_value(snapshot ? *snapshot : json::Value());
    writer.end_object();
    return out;
}

// Accepts only an object whose every key is "size" (one of "small", "medium", "large") or "paused"
// (a bool): {} passes, while {"size":"huge"} and {"volume":1} fail.
bool valid_options_patch(const json::Value& patch) {
    const json::Object* object = patch.if_object();
    if (object == nullptr) {
        return false;
    }
    for (const auto& [key, value] : *object) {
        if (key == "size") {
            const std::string* size = value.if_string();
            if (size == nullptr || (*size != "small" && *size != "medium" && *size != "large")) {
                return false;
            }
        } else if (key == "paused") {
            if (value.if_bool() == nullptr) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

// An absent snapshot, a size that is not a string, and "medium" all reach the default width.
double pet_window_width(const std::optional<json::Value>& snapshot) {
    const json::Value size = option(snapshot, "size");
    const std::string* text = size.if_string();
    if (text != nullptr && *text == "small") {
        return 250;
    }
    if (text != nullptr && *text == "large") {
        return 310;
    }
    return k_pet_default_width;
}

Result<void> get_pet_window(platform::Shell& shell) {
    if (!shell.has_window(k_pet_window)) {
        return fail(k_pet_window_not_ready);
    }
    return {};
}

// Holds input_lock and then snapshot_lock, in the documented lock order, so the flags and the
// scope are checked against one consistent state.
Result<void> check_pet_scope(DesktopState& state, std::string_view scope) {
    auto input = state.input_lock.lock();
    if (!state.input.published || state.input.hidden || !state.input.region_ready) {
        return fail(k_pet_not_draggable);
    }
    auto snapshot = state.snapshot_lock.lock();
    const json::Value published = member(state.snapshot, "scope");
    const std::string* text = published.if_string();
    if (text == nullptr || *text != scope) {
        return fail(k_pet_identity_changed);
    }
    return {};
}

Result<void> pet_publish(const PetContext& context, std::uint64_t sequence,
                         std::optional<json::Value> snapshot) {
    DesktopState& state = context.desktop_state();
    std::lock_guard publish(state.publish_lock);
    // Sequences must rise: with 7 already accepted, a publish of 7 or 6 answers success without
    // storing or emitting anything.
    if (sequence <= state.sequence) {
        return {}; // stale: nothing changes, nothing is sent
    }
    // The limit applies to the compact text that the event carries: 16385 bytes fails, 16384
    // passes.
    if (snapshot && json::to_compact(*snapshot).size() > k_max_snapshot_bytes) {
        return fail(k_pet_state_too_large);
    }

    bool size_changed = false;
    {
        std::lock_guard pet(state.pet_lock);
        // The sequence advances before the window work, so a later publish with the same number
        // counts as stale even if this one's window step fails.
        state.sequence = sequence;
        std::optional<json::Value> previous;
        {
            auto guard = state.snapshot_lock.lock();
            previous = state.snapshot;
        }
        {
            auto guard = state.snapshot_lock.lock();
            state.snapshot = snapshot;
        }
        const bool identity_same = same_identity(previous, snapshot);
        size_changed = option(previous, "size") != option(snapshot, "size");
        // A running pointer drag ends when no pet is published before or after, when the pet's
        // identity changes, or when its size option changes.
        if ((!previous && !snapshot) || !identity_same || size_changed) {
            cancel_pet_drag_session(state);
        }
        auto guard = state.input_lock.lock();
        state.input.published = snapshot.has_value();
        const json::Value hide = option(snapshot, "hideFullscreen");
        // hideFullscreen is true unless the snapshot gives it as a bool.
        state.input.hide_fullscreen = hide.if_bool() != nullptr ? *hide.if_bool() : true;
        // A new pet starts unhidden and without an input region: region_ready stays false, so
        // check_pet_scope and pet_drag refuse, until the page reports regions again.
        if (!identity_same) {
            state.input.hidden = false;
            state.input.regions.reset();
            state.input.region_ready = false;
            state.input.applied_rects.reset();
        }
    }

    // One main-thread job: off the main thread the shell only queues window operations, and
    // the creation, sizing and placement must see each other's results.
    auto shown = run_on_main<void>(context.window_shell(), [&context, &snapshot, size_changed] {
        return show_published(context, snapshot, size_changed);
    });
    // A failed window step returns its error and sends no event, but the new snapshot and sequence
    // stay stored.
    if (!shown) {
        return shown;
    }
    // state.sequence equals the sequence just accepted here, because publish_lock is still held.
    return context.window_shell().emit_to(k_pet_window, k_pet_snapshot_event,
                                          snapshot_payload(state.sequence, snapshot));
}

std::string pet_read(DesktopState& state) {
    // Waiting on publish_lock keeps a read from landing inside a publish, so the sequence and the
    // snapshot belong together.
    std::lock_guard publish(state.publish_lock);
    std::optional<json::Value> snapshot;
    {
        auto guard = state.snapshot_lock.lock();
        snapshot = state.snapshot;
    }
    return snapshot_payload(state.sequence, snapshot);
}

Result<void> pet_hide(const PetContext& context) {
    DesktopState& state = context.desktop_state();
    {
        std::lock_guard pet(state.pet_lock);
        {
            auto guard = state.input_lock.lock();
            state.input.hidden = true;
        }
        cancel_pet_drag_session(state);
    }
    if (auto window = get_pet_window(context.window_shell()); !window) {
        return window;
    }
    return context.window_shell().hide(k_pet_window);
}

Result<void> pet_open_wall(const PetContext& context) {
    // Showing the main window is a hook of the environment; without the hook the command fails and
    // nothing is emitted.
    const auto& show = context.environment->show_classroom_window;
    if (!show) {
        return fail("the classroom window cannot be shown from here");
    }
    if (auto shown = show(context.window_shell()); !shown) {
        return shown;
    }
    return context.window_shell().emit_to(k_main_window, k_pet_action_event,
                                          R"({"action":"open"})");
}

Result<void> pet_request_options(const PetContext& context, const json::Value& patch) {
    if (!valid_options_patch(patch)) {
        return fail(k_invalid_pet_options);
    }
    // With patch {"paused":true} the payload is {"action":"options","options":{"paused":true}}.
    std::string payload = R"({"action":"options","options":)";
    json::append_compact(payload, patch);
    payload += '}';
    return context.window_shell().emit_to(k_main_window, k_pet_action_event, std::move(payload));
}

} // namespace orvane::pet
