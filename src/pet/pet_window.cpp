/*
 * Creates the pet window and keeps it in step on a fixed wake cycle. create_pet_window resets the
 * input state, builds and places the window, posts the first input set-up and starts a detached
 * thread that wakes every 70 ms. Each wake posts at most one pet_window_tick to the main thread,
 * guarded by the shared PetWindowFlags. Each tick ends stale drags, runs the input-region step and
 * sets visibility; every k_placement_period wakes it also re-places the window and saves its
 * position. The window listener sets stop on destruction, which ends the thread and empties any
 * tick already posted.
 */
#include "pet/pet_window.h"

#include "pet/pet_input.h"
#include "pet/pet_placement.h"
#include "pet/pointer_drag.h"
#include "records/pet_records.h"
#include "storage/atomic_commit.h"
#include "storage/cache_file_read.h"
#include "storage/protected_root.h"

#include <chrono>
#include <thread>

namespace orvane::pet {
namespace {

using platform::k_pet_window;
using namespace std::chrono_literals;

constexpr auto k_wake_period = 70ms;
// A drag session older than this, by the monotonic clock, is ended by the tick.
constexpr auto k_drag_expiry = 120s;

platform::WindowOptions pet_window_options() {
    platform::WindowOptions options;
    options.label = std::string(k_pet_window);
    options.page = k_pet_page;
    options.title = k_pet_window_title;
    options.width = k_pet_default_width;
    options.height = k_pet_height;
    options.resizable = false;
    options.visible = false;
    options.transparent = true;
    options.decorations = false;
    options.shadow = false;
    options.always_on_top = true;
    options.focus = false;
    options.focusable = false;
    options.skip_taskbar = true;
    options.press_gestures = false;
    options.allow_navigation = guard_pet_navigation;
    return options;
}

// No data folder, a missing root or file, a read error or an unparsable file all give no saved
// position, so the default position stands.
std::optional<records::SavedPosition> read_saved_position(platform::Shell& shell) {
    auto folder = shell.app_data_dir();
    if (!folder) {
        return std::nullopt;
    }
    auto root = storage::open_protected_root(folder->string(), storage::Creation::open_existing);
    if (!root) {
        return std::nullopt;
    }
    auto file = storage::open_protected_file(*root, (*folder / k_pet_position_file).string(), {});
    if (!file) {
        return std::nullopt;
    }
    auto bytes = storage::read_cache_file_limited(file->get(), records::k_saved_position_limit);
    if (!bytes) {
        return std::nullopt;
    }
    auto position = records::parse_saved_position(*bytes);
    if (!position) {
        return std::nullopt;
    }
    return *position;
}

void start_tick_thread(const PetContext& context, std::shared_ptr<PetWindowFlags> flags) {
    // The thread holds its own copy of the context and a share of the flags, so both outlive the
    // window. It sleeps before every wake, and count numbers the wakes for the whole life of the
    // thread.
    std::thread([context, flags = std::move(flags)] {
        std::uint32_t count = 0;
        do {
            std::this_thread::sleep_for(k_wake_period);
        } while (pet_window_wake(context, flags, count));
    }).detach();
}

// A window or a desktop that cannot be read is taken for no full-screen program.
bool foreground_is_fullscreen(platform::Desktop& desktop) {
    const auto window = desktop.foreground_window();
    if (!window) {
        return false;
    }
    const auto monitors = desktop.monitors();
    return monitors && is_foreground_fullscreen(*window, *monitors);
}

} // namespace

// Allows only the pet page itself, optionally followed by a query or a fragment. For example,
// "…/pet-desktop.html?x" passes, while "…/pet-desktop.htmlx" fails.
bool guard_pet_navigation(std::string_view url) {
    constexpr std::string_view k_page = "orvane://localhost/pet-desktop.html";
    if (!url.starts_with(k_page)) {
        return false;
    }
    const std::string_view rest = url.substr(k_page.size());
    return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

Result<void> create_pet_window(const PetContext& context) {
    platform::Shell& shell = context.window_shell();
    DesktopState& state = context.desktop_state();
    {
        // The input state is cleared before the window exists, so nothing from an earlier window
        // carries over.
        std::lock_guard pet(state.pet_lock);
        auto guard = state.input_lock.lock();
        state.input.regions.reset();
        state.input.applied_rects.reset();
        state.input.last_input_error.reset();
        state.input.touch_applied_at.reset();
        state.input.region_ready = false;
    }
    if (auto built = shell.create_window(pet_window_options()); !built) {
        return built;
    }
    auto flags = std::make_shared<PetWindowFlags>();
    // The listener holds its own share of the flags. Destruction sets stop; when the page goes,
    // the regions are forgotten and the pet is hidden.
    shell.add_window_listener(
        [flags, context](platform::Shell&, const platform::WindowEvent& event) {
            if (event.label != k_pet_window) {
                return;
            }
            if (event.kind == platform::WindowEventKind::Destroyed) {
                flags->stop = true;
            }
            if (event.kind == platform::WindowEventKind::PageGone) {
                forget_pet_page(context);
            }
        });

    // The default spot is set first, then any saved position over it, and then the result is moved
    // onto the monitor it overlaps most. A failure at any step is ignored.
    auto primary = context.desktop().primary_monitor();
    auto outer = shell.outer_size(k_pet_window);
    if (primary && *primary && outer) {
        (void)shell.set_outer_position(k_pet_window,
                                       default_pet_position((*primary)->work_area, *outer));
    }
    if (auto saved = read_saved_position(shell)) {
        (void)shell.set_outer_position(k_pet_window, platform::Position{saved->x, saved->y});
    }
    (void)place_pet_on_best_monitor(context);

    // If posting fails, creation fails, and the flags are neither stored nor given a thread.
    auto posted = shell.post_to_main([context, flags] { report_pet_input_error(context, *flags); });
    if (!posted) {
        return posted;
    }
    // Stored for tests. Under TickThread::Manual, the test calls pet_window_wake itself.
    context.environment->set_window_flags(flags);
    if (context.environment->tick_thread == TickThread::Run) {
        start_tick_thread(context, std::move(flags));
    }
    return {};
}

// Because region_ready is cleared, the tick keeps the pet hidden until the page sends regions
// again.
void forget_pet_page(const PetContext& context) {
    platform::Shell& shell = context.window_shell();
    DesktopState& state = context.desktop_state();
    std::lock_guard pet(state.pet_lock);
    {
        auto guard = state.input_lock.lock();
        state.input.regions.reset();
        state.input.applied_rects.reset();
        state.input.region_ready = false;
    }
    cancel_pet_drag_session(state);
    (void)shell.hide(k_pet_window);
    (void)shell.set_ignore_cursor_events(k_pet_window, true);
}

bool pet_window_wake(const PetContext& context, const std::shared_ptr<PetWindowFlags>& flags,
                     std::uint32_t& count) {
    // Returning false ends the thread, once stop is set or the window is gone.
    if (flags->stop) {
        return false;
    }
    platform::Shell& shell = context.window_shell();
    if (!shell.has_window(k_pet_window)) {
        return false;
    }
    // count rises on every wake, skipped or not, so k_placement_period counts wakes, not ticks
    // that ran.
    ++count;
    if (flags->tick_in_flight.exchange(true)) {
        return true; // the previous tick has not run yet: this wake is skipped
    }
    auto posted =
        shell.post_to_main([context, flags, count] { pet_window_tick(context, *flags, count); });
    // A failed post clears the flag so the next wake can try again.
    if (!posted) {
        flags->tick_in_flight = false;
    }
    return true;
}

void pet_window_tick(const PetContext& context, PetWindowFlags& flags, std::uint32_t count) {
    // A tick for a stopped window only clears its flag.
    if (flags.stop) {
        flags.tick_in_flight = false;
        return;
    }
    platform::Shell& shell = context.window_shell();
    DesktopState& state = context.desktop_state();
    std::lock_guard pet(state.pet_lock);

    bool expired = false;
    {
        auto guard = state.pointer_drag_lock.lock();
        auto& drag = state.pointer_drag;
        // A drag still active after 120 seconds is ended. state.dragging is cleared only when
        // end_active_session reports that it ended one.
        if (drag.active && context.clock().monotonic() - drag.active->started_at >= k_drag_expiry) {
            expired = end_active_session(drag);
        }
    }
    if (expired) {
        state.dragging = false;
    }

    (void)handle_pet_input_failure(context, Forcing::IfChanged);

    PetInputState input;
    {
        auto guard = state.input_lock.lock();
        input = state.input;
    }
    // The pet shows only when it is published, its region is ready and it is not hidden. When
    // hide_fullscreen is on, a full-screen foreground program also hides it.
    bool show = input.published && input.region_ready && !input.hidden;
    if (show && input.hide_fullscreen && foreground_is_fullscreen(context.desktop())) {
        show = false;
    }
    if (!show) {
        cancel_pet_drag_session(state);
    }
    // If visibility cannot be read, the window is shown when wanted and otherwise left alone. If
    // it can be read, show or hide is called only on a change.
    auto visible = shell.is_visible(k_pet_window);
    if (!visible) {
        if (show) {
            (void)shell.show(k_pet_window);
        }
    } else if (*visible != show) {
        (void)(show ? shell.show(k_pet_window) : shell.hide(k_pet_window));
    }

    // The window is not moved while a drag is in progress.
    if (count % k_placement_period == 0 && !state.dragging) {
        (void)place_pet_on_best_monitor(context);
        save_pet_position(context);
    }
    // The flag is cleared last, so no other tick is posted until this one has finished.
    flags.tick_in_flight = false;
}

// Nothing is moved when there is no monitor or when the clamped position equals the current one,
// so a window that stays put costs only reads.
Result<void> place_pet_on_best_monitor(const PetContext& context) {
    platform::Shell& shell = context.window_shell();
    auto position = shell.outer_position(k_pet_window);
    if (!position) {
        return std::unexpected(position.error());
    }
    auto size = shell.outer_size(k_pet_window);
    if (!size) {
        return std::unexpected(size.error());
    }
    auto monitors = context.desktop().monitors();
    if (!monitors) {
        return std::unexpected(monitors.error());
    }
    std::vector<platform::ScreenArea> work_areas;
    for (const auto& monitor : *monitors) {
        work_areas.push_back(monitor.work_area);
    }
    const auto best = best_work_area(work_areas, *position, *size);
    if (!best) {
        return {};
    }
    const platform::Position placed = clamp_into_work_area(work_areas[*best], *position, *size);
    if (placed == *position) {
        return {};
    }
    return shell.set_outer_position(k_pet_window, placed);
}

// Silent on every failure. Unlike the read, which only opens an existing root, this creates the
// root if it is absent.
void save_pet_position(const PetContext& context) {
    platform::Shell& shell = context.window_shell();
    auto folder = shell.app_data_dir();
    if (!folder || !shell.has_window(k_pet_window)) {
        return;
    }
    auto position = shell.outer_position(k_pet_window);
    if (!position) {
        return;
    }
    auto root = storage::open_protected_root(folder->string(), storage::Creation::create);
    if (!root) {
        return;
    }
    // Replaced in one step: a power cut mid-write leaves the old position, never a torn file.
    const std::string text =
        records::write_saved_position(records::SavedPosition{position->x, position->y});
    (void)storage::commit_cache_file(*root, k_pet_position_file, as_bytes(text));
}

// Pairs the window's outer position with its inner size and scale factor. Any read error is
// returned unchanged.
Result<WindowGeometry> read_window_geometry(platform::Shell& shell) {
    auto position = shell.outer_position(k_pet_window);
    if (!position) {
        return std::unexpected(position.error());
    }
    auto size = shell.inner_size(k_pet_window);
    if (!size) {
        return std::unexpected(size.error());
    }
    auto scale = shell.scale_factor(k_pet_window);
    if (!scale) {
        return std::unexpected(scale.error());
    }
    return WindowGeometry{*scale, position->x, position->y, size->width, size->height};
}

} // namespace orvane::pet
