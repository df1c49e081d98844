/*
 * Turns the pet page's hit regions into the pet window's input shape and keeps that shape current.
 * validate_pet_rects checks rectangles in page units. handle_pet_input_failure reads the window's
 * size and frame offset, scales the stored regions with scale_pet_rects, shifts them by the frame,
 * and hands them to apply_pet_input_region, which shifts them back into client coordinates for the
 * shell. The applied rectangles, the touch-settings time and the last error live in state.input
 * under input_lock, so an unchanged region costs no window call. Every failure goes through
 * input_failure_path, which hides the pet, makes it click-through and reports each distinct text
 * once.
 */
#include "pet/pet_input.h"

#include "pet/pointer_drag.h"

#include "json/writer.h"
#include <algorithm>
#include <cmath>

namespace orvane::pet {
namespace {

using platform::k_main_window;
using platform::k_pet_window;

// Bounds a page width or height to the range 1 to k_max_page_extent. The lower bound of 1 keeps
// the divisions in scale_pet_rects finite.
bool in_page_range(double extent) {
    return std::isfinite(extent) && extent >= 1 && extent <= k_max_page_extent;
}

// Clamps to the int32 range before the cast, because casting an out-of-range double is undefined.
// NaN cannot be ordered by clamp, so it returns the caller's fallback instead. For example, 3e10
// becomes 2147483647.
std::int32_t saturate(double value, std::int32_t if_nan) {
    if (std::isnan(value)) {
        return if_nan;
    }
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// Quotes and escapes the text as a JSON string literal, the form the emit calls below take as
// their payload.
std::string json_string(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

// Hides the pet and reports the failure; answers the failure text.
Result<void> input_failure_path(const PetContext& context, std::string text) {
    // The window calls run first, and their results are ignored; the failure text is still the
    // answer.
    platform::Shell& shell = context.window_shell();
    DesktopState& state = context.desktop_state();
    (void)shell.hide(k_pet_window);
    (void)shell.set_ignore_cursor_events(k_pet_window, true);
    // Any pointer drag in progress ends, since the window it moves is now hidden.
    cancel_pet_drag_session(state);
    // Clearing the applied rectangles makes the next step find nothing applied and send the region
    // in full. region_ready false keeps the tick from showing the pet.
    auto guard = state.input_lock.lock();
    state.input.region_ready = false;
    state.input.applied_rects.reset();
    state.input.touch_applied_at.reset();
    // A repeat of the last reported text is answered without emitting again, so a failure that
    // persists across ticks is announced once. A successful step clears last_input_error, which
    // re-arms the report.
    if (state.input.last_input_error == text) {
        return fail(std::move(text));
    }
    state.input.last_input_error = text;
    // The same prefixed message goes to both the pet window and the main window.
    const std::string payload = json_string(std::string(k_input_error_prefix) + text);
    (void)shell.emit_to(k_pet_window, k_pet_input_error_event, payload);
    (void)shell.emit_to(k_main_window, k_pet_input_error_event, payload);
    return fail(std::move(text));
}

// Compares field by field, in order, so a reordered list counts as different and is re-applied.
bool same_rects(const std::vector<PixelRect>& a, const std::vector<PixelRect>& b) {
    return std::ranges::equal(a, b, [](const PixelRect& x, const PixelRect& y) {
        return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
    });
}

} // namespace

// Rejects the whole set at the first problem: a page size out of range or more than
// k_max_input_rects rectangles, then any rectangle that is non-finite, empty, has a negative
// origin, or extends past the page by more than k_edge_tolerance. For example, on a page 200 wide,
// x 150 with width 50.005 passes (200.005 ≤ 200.01), while width 50.02 fails.
Result<void> validate_pet_rects(const Regions& regions) {
    if (!in_page_range(regions.width) || !in_page_range(regions.height) ||
        regions.rects.size() > k_max_input_rects) {
        return fail(k_invalid_input_regions);
    }
    for (const Rect& rect : regions.rects) {
        const bool inside = std::isfinite(rect.x) && std::isfinite(rect.y) &&
                            std::isfinite(rect.width) && std::isfinite(rect.height) &&
                            rect.x + rect.width <= regions.width + k_edge_tolerance &&
                            rect.y + rect.height <= regions.height + k_edge_tolerance &&
                            rect.y >= 0 && rect.x >= 0 && rect.width > 0 && rect.height > 0;
        if (!inside) {
            return fail(k_input_region_outside);
        }
    }
    return {};
}

// Expects regions that passed validate_pet_rects, so the page size is at least 1. Left and top are
// floored and right and bottom ceiled, so the pixel box always covers the page box. For example,
// with a page 100 wide, a window 250 pixels wide and a rectangle at x 10.3 with width 20: sx is
// 2.5, left is floor(25.75) = 25, and right is ceil(75.75) = 76, capped at 250.
std::vector<PixelRect> scale_pet_rects(const Regions& regions, std::uint32_t width,
                                       std::uint32_t height) {
    const double w = width;
    const double h = height;
    const double sx = w / regions.width;
    const double sy = h / regions.height;
    std::vector<PixelRect> scaled;
    scaled.reserve(regions.rects.size());
    for (const Rect& rect : regions.rects) {
        scaled.push_back(PixelRect{
            saturate(std::floor(sx * rect.x), 0),
            saturate(std::floor(sy * rect.y), 0),
            saturate(std::min(std::ceil((rect.x + rect.width) * sx), w), saturate(w, 0)),
            saturate(std::min(std::ceil((rect.y + rect.height) * sy), h), saturate(h, 0)),
        });
    }
    return scaled;
}

Result<void> apply_pet_input_region(platform::Shell& shell, const std::vector<PixelRect>& rects,
                                    platform::Position frame) {
    // The shell takes client-area rectangles: undo the frame shift the region is kept in.
    std::vector<platform::Rect> client;
    client.reserve(rects.size());
    for (const PixelRect& rect : rects) {
        // Left and top are shifted in 64 bits and clamped back to int32. Width and height come
        // from the edges, and an inverted rectangle gives zero rather than a wrapped unsigned
        // size.
        const std::int64_t left = std::int64_t{rect.left} - frame.x;
        const std::int64_t top = std::int64_t{rect.top} - frame.y;
        client.push_back(platform::Rect{
            static_cast<std::int32_t>(std::clamp<std::int64_t>(left, INT32_MIN, INT32_MAX)),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(top, INT32_MIN, INT32_MAX)),
            static_cast<std::uint32_t>(
                std::max<std::int64_t>(0, std::int64_t{rect.right} - rect.left)),
            static_cast<std::uint32_t>(
                std::max<std::int64_t>(0, std::int64_t{rect.bottom} - rect.top)),
        });
    }
    // A missing pet window answers with the shell's no-window text. Any error from
    // set_input_region is replaced by the fixed k_input_region_not_set text.
    if (!shell.has_window(k_pet_window)) {
        return fail(platform::no_window_text(k_pet_window));
    }
    if (auto set = shell.set_input_region(k_pet_window, std::move(client)); !set) {
        return fail(k_input_region_not_set);
    }
    return {};
}

// Passes the pet window's native handle to the desktop's apply_touch_settings. A handle error is
// returned unchanged.
Result<void> disable_pet_touch_gestures(const PetContext& context) {
    auto handle = context.window_shell().native_handle(k_pet_window);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return context.desktop().apply_touch_settings(*handle);
}

Result<void> handle_pet_input_failure(const PetContext& context, Forcing forcing) {
    platform::Shell& shell = context.window_shell();
    DesktopState& state = context.desktop_state();
    std::optional<Clock::Monotonic> touched;
    {
        // The lock is released before the desktop call, so input_lock is never held across
        // window-system work.
        auto guard = state.input_lock.lock();
        touched = state.input.touch_applied_at;
    }
    const auto now = context.clock().monotonic();
    // Re-applies the settings when forced, when they were never applied, or when at least one
    // second has passed on the monotonic clock. With ticks 70 ms apart, that is roughly once every
    // fifteen ticks.
    if (forcing == Forcing::Forced || !touched || now - *touched >= std::chrono::seconds(1)) {
        if (auto settings = disable_pet_touch_gestures(context); !settings) {
            return input_failure_path(context, settings.error().text);
        }
        auto guard = state.input_lock.lock();
        // The time is stamped only after success, so a failure is retried on the next call.
        state.input.touch_applied_at = now;
    }

    // Size, client position and window position are each required. Any read failure hides the pet.
    auto inner_size = shell.inner_size(k_pet_window);
    if (!inner_size) {
        return input_failure_path(context, inner_size.error().text);
    }
    auto inner = shell.inner_position(k_pet_window);
    if (!inner) {
        return input_failure_path(context, inner.error().text);
    }
    auto outer = shell.outer_position(k_pet_window);
    if (!outer) {
        return input_failure_path(context, outer.error().text);
    }

    PetInputState copy;
    {
        auto guard = state.input_lock.lock();
        // The state is copied whole, so the scaling below runs without input_lock.
        copy = state.input;
    }
    // The frame is the client area's offset inside the window rectangle. For example, inner (105,
    // 230) and outer (100, 200) give (5, 30). The wanted rectangles are kept in window-rectangle
    // pixels by adding this offset.
    const platform::Position frame{static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                       std::int64_t{inner->x} - outer->x, INT32_MIN, INT32_MAX)),
                                   static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                       std::int64_t{inner->y} - outer->y, INT32_MIN, INT32_MAX))};
    // With no stored regions, the list stays empty. That becomes an empty shape and a
    // click-through window.
    std::vector<PixelRect> wanted;
    if (copy.regions) {
        wanted = scale_pet_rects(*copy.regions, inner_size->width, inner_size->height);
        for (PixelRect& rect : wanted) {
            const auto shift = [](std::int32_t value, std::int32_t by) {
                return static_cast<std::int32_t>(
                    std::clamp<std::int64_t>(std::int64_t{value} + by, INT32_MIN, INT32_MAX));
            };
            rect = {shift(rect.left, frame.x), shift(rect.top, frame.y), shift(rect.right, frame.x),
                    shift(rect.bottom, frame.y)};
        }
    }
    // An idle tick ends here: no window call, no change.
    if (copy.applied_rects && same_rects(*copy.applied_rects, wanted)) {
        return {};
    }
    // The shape is set first and click-through second. An empty region makes the window ignore the
    // cursor; a non-empty one lets it take pointer input again.
    if (auto applied = apply_pet_input_region(shell, wanted, frame); !applied) {
        return input_failure_path(context, applied.error().text);
    }
    if (auto cursor = shell.set_ignore_cursor_events(k_pet_window, wanted.empty()); !cursor) {
        return input_failure_path(context, cursor.error().text);
    }
    // The new state is recorded only after both calls succeed. region_ready then follows whether
    // any rectangle is set.
    auto guard = state.input_lock.lock();
    state.input.region_ready = !wanted.empty();
    state.input.applied_rects = std::move(wanted);
    state.input.last_input_error.reset();
    return {};
}

// Runs once on the main thread after the window is made, and does nothing for a stopped window.
// Until a region is ready, the window gets click-through and an empty shape, and applied_rects is
// cleared so the next step applies the region in full. A touch-settings failure is sent to every
// window as bare text, with no prefix and no repeat check.
void report_pet_input_error(const PetContext& context, const PetWindowFlags& flags) {
    if (flags.stop) {
        return;
    }
    DesktopState& state = context.desktop_state();
    platform::Shell& shell = context.window_shell();
    // pet_lock is taken before input_lock, the same order the other pet paths use.
    std::lock_guard pet(state.pet_lock);
    bool ready = false;
    {
        auto guard = state.input_lock.lock();
        ready = state.input.region_ready;
    }
    if (!ready) {
        (void)shell.set_ignore_cursor_events(k_pet_window, true);
        (void)apply_pet_input_region(shell, {}, {});
        auto guard = state.input_lock.lock();
        state.input.applied_rects.reset();
    }
    if (auto settings = disable_pet_touch_gestures(context); !settings) {
        (void)shell.emit_all(k_pet_input_error_event, json_string(settings.error().text));
    }
}

} // namespace orvane::pet
