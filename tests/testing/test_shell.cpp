/*
 * Implements platform::Shell with no real windows: windows and trays are records in maps under one
 * mutex, and each change is logged in m_operations. Calls made on the constructing thread run at
 * once. From other threads they are queued as jobs that run only when the test calls drain_main or
 * run_main_until, so a change reports just its delivery while a query blocks for its answer.
 * Scripted failures, keyed by operation and label, are checked before each operation's work. After
 * exit, destroying the last window or end_event_loop, later posts fail; end_event_loop and the
 * destructor also drop queued jobs, which abandons any pending query's promise.
 */
#include "testing/test_shell.h"

#include <algorithm>
#include <future>

namespace orvane::testing {

using platform::Position;
using platform::WindowEvent;
using platform::WindowEventKind;

// The constructing thread is the main thread for the shell's whole life. The hooks' window
// listeners are copied as the starting list, which add_window_listener extends.
TestShell::TestShell(platform::ShellHooks hooks, std::filesystem::path app_data_dir)
    : m_hooks(std::move(hooks)), m_app_data_dir(std::move(app_data_dir)),
      m_main_thread(std::this_thread::get_id()), m_listeners(m_hooks.window_listeners) {}

TestShell::~TestShell() {
    // Jobs still queued may hold responders; destroying them here answers their callers.
    std::deque<std::move_only_function<void()>> left;
    {
        std::lock_guard lock(m_mutex);
        m_loop_ended = true;
        // The jobs are taken out under the lock but destroyed when `left` goes out of scope, after
        // the lock is released; with m_loop_ended set, nothing can be queued after the swap.
        left.swap(m_queue);
    }
}

bool TestShell::is_main_thread() const {
    return std::this_thread::get_id() == m_main_thread;
}

Result<void> TestShell::post_to_main(std::move_only_function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_loop_ended) {
            return fail(platform::k_event_loop_gone_text);
        }
        m_queue.push_back(std::move(job));
    }
    // Waiters in run_main_until are woken after the lock is released. A post after the loop ended
    // is refused and its job dropped unrun.
    m_posted.notify_all();
    return {};
}

void TestShell::exit(int code) {
    std::lock_guard lock(m_mutex);
    // Only the first exit code is kept: exit(3) then exit(0) leaves 3. Either call ends the loop,
    // so later posts fail.
    if (!m_exit_code) {
        m_exit_code = code;
    }
    m_loop_ended = true;
}

Result<void> TestShell::on_main(std::move_only_function<Result<void>()> op) {
    // On the main thread the caller gets `op`'s own result, failures included.
    if (is_main_thread()) {
        return op();
    }
    // Queued: the caller learns only that the message was delivered, as with the real loop.
    return post_to_main([op = std::move(op)]() mutable { (void)op(); });
}

template <class T>
Result<T> TestShell::query(std::move_only_function<Result<T>()> op) {
    if (is_main_thread()) {
        // On the main thread the query runs inline and never touches the queue.
        return op();
    }
    // The promise lives in a shared_ptr so the move-only job can own it. If the job is destroyed
    // unrun, the promise is abandoned and future.get throws, which is handled below. Off the main
    // thread this blocks until the test's thread drains the queue.
    auto answer = std::make_shared<std::promise<Result<T>>>();
    auto future = answer->get_future();
    auto posted = post_to_main([op = std::move(op), answer]() mutable { answer->set_value(op()); });
    if (!posted) {
        // A failed post (the loop already ended) is returned as is, without waiting.
        return std::unexpected(posted.error());
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The queue was dropped with the job in it: the loop ended first.
        return fail(platform::k_event_loop_gone_text);
    }
}

Result<void> TestShell::scripted_failure(std::string_view operation, std::string_view label) const {
    std::lock_guard lock(m_mutex);
    // Keys are exact pairs: failing "show" on "pet" leaves "show" on "main" working.
    const auto found = m_failures.find({std::string(operation), std::string(label)});
    if (found != m_failures.end()) {
        return fail(found->second);
    }
    return {};
}

Result<void> TestShell::window_op(std::string_view operation, std::string_view label,
                                  const std::function<void(Window&)>& change) {
    // The window is looked up by the caller before the operation is queued.
    if (!is_main_thread() && !has_window(label)) {
        return fail(platform::no_window_text(label));
    }
    // Inside the job a scripted failure is checked before the lookup. The window is looked up
    // again because it may be destroyed between queueing and running. A failed operation is not
    // logged.
    return on_main([this, operation = std::string(operation), label = std::string(label),
                    change]() -> Result<void> {
        if (auto failed = scripted_failure(operation, label); !failed) {
            return failed;
        }
        std::lock_guard lock(m_mutex);
        const auto found = m_windows.find(label);
        if (found == m_windows.end()) {
            return fail(platform::no_window_text(label));
        }
        // `change` runs with m_mutex held, so it must not call back into the shell.
        change(found->second);
        m_operations.push_back(operation + " " + label);
        return {};
    });
}

void TestShell::notify(const WindowEvent& event) {
    std::vector<platform::WindowListener> listeners;
    {
        std::lock_guard lock(m_mutex);
        // Listeners are copied under the lock and called without it, so a listener may call back
        // into the shell without deadlocking; one added during the call hears only later events.
        listeners = m_listeners;
    }
    for (auto& listener : listeners) {
        listener(*this, event);
    }
}

Result<void> TestShell::create_window(platform::WindowOptions options) {
    return on_main([this, options = std::move(options)]() mutable -> Result<void> {
        if (auto failed = scripted_failure("create", options.label); !failed) {
            return failed;
        }
        std::lock_guard lock(m_mutex);
        // A duplicate label fails and leaves the existing window unchanged.
        if (m_windows.contains(options.label)) {
            return fail("a window labelled \"" + options.label + "\" already exists");
        }
        Window window;
        window.visible = options.visible;
        // A window is focused only when it is created visible with focus asked for.
        window.focused = options.visible && options.focus;
        // Width and height are truncated to whole pixels and used for both inner and outer size,
        // as with no frame; scale stays at its default 1.0.
        const auto width = static_cast<std::uint32_t>(options.width);
        const auto height = static_cast<std::uint32_t>(options.height);
        window.inner_size = {width, height};
        window.outer_size = {width, height};
        // The label is copied before `options` is moved into the window.
        const std::string label = options.label;
        window.options = std::move(options);
        m_windows.emplace(label, std::move(window));
        m_operations.push_back("create " + label);
        return {};
    });
}

bool TestShell::has_window(std::string_view label) {
    std::lock_guard lock(m_mutex);
    return m_windows.contains(label);
}

Result<void> TestShell::unminimize(std::string_view label) {
    return window_op("unminimize", label, [](Window& w) { w.minimized = false; });
}

Result<void> TestShell::show(std::string_view label) {
    return window_op("show", label, [](Window& w) { w.visible = true; });
}

Result<void> TestShell::hide(std::string_view label) {
    return window_op("hide", label, [](Window& w) {
        // Hiding also drops focus, while show does not restore it.
        w.visible = false;
        w.focused = false;
    });
}

Result<void> TestShell::set_focus(std::string_view label) {
    return window_op("set_focus", label, [](Window& w) { w.focused = true; });
}

Result<void> TestShell::destroy(std::string_view label) {
    // As in window_op, a missing window fails at once off the main thread, since the queued job's
    // result is never seen there.
    if (!is_main_thread() && !has_window(label)) {
        return fail(platform::no_window_text(label));
    }
    return on_main([this, label = std::string(label)]() -> Result<void> {
        if (auto failed = scripted_failure("destroy", label); !failed) {
            return failed;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_windows.erase(label) == 0) {
                return fail(platform::no_window_text(label));
            }
            m_operations.push_back("destroy " + label);
        }
        // Listeners hear Destroyed after the lock is released and before the last-window check, so
        // a listener that creates a window on the main thread keeps the loop alive.
        notify(WindowEvent{label, WindowEventKind::Destroyed});
        // As the real loop does: with no window left the application ends with code 0.
        std::lock_guard lock(m_mutex);
        if (m_windows.empty()) {
            // An earlier exit code is kept: after exit(5), destroying the last window still leaves
            // 5.
            m_exit_code = m_exit_code.value_or(0);
            m_loop_ended = true;
        }
        return {};
    });
}

Result<bool> TestShell::is_visible(std::string_view label) {
    return query<bool>([this, label = std::string(label)]() -> Result<bool> {
        if (auto failed = scripted_failure("is_visible", label); !failed) {
            // Only the error of the scripted failure is carried over into the bool result.
            return std::unexpected(failed.error());
        }
        std::lock_guard lock(m_mutex);
        const auto found = m_windows.find(label);
        if (found == m_windows.end()) {
            return fail(platform::no_window_text(label));
        }
        return found->second.visible;
    });
}

namespace {

template <class T, class Get>
Result<T> read_window(TestShell& shell, std::string_view label, Get get) {
    // shell.window takes m_mutex itself and returns a copy, so it is called here without the lock
    // held.
    const auto window = shell.window(label);
    if (!window) {
        return fail(platform::no_window_text(label));
    }
    return get(*window);
}

} // namespace

Result<Position> TestShell::outer_position(std::string_view label) {
    return query<Position>([this, label = std::string(label)]() -> Result<Position> {
        if (auto failed = scripted_failure("outer_position", label); !failed) {
            return std::unexpected(failed.error());
        }
        return read_window<Position>(*this, label, [](const Window& w) { return w.position; });
    });
}

Result<platform::PhysicalSize> TestShell::outer_size(std::string_view label) {
    return query<platform::PhysicalSize>(
        [this, label = std::string(label)]() -> Result<platform::PhysicalSize> {
            if (auto failed = scripted_failure("outer_size", label); !failed) {
                return std::unexpected(failed.error());
            }
            return read_window<platform::PhysicalSize>(
                *this, label, [](const Window& w) { return w.outer_size; });
        });
}

Result<platform::PhysicalSize> TestShell::inner_size(std::string_view label) {
    return query<platform::PhysicalSize>(
        [this, label = std::string(label)]() -> Result<platform::PhysicalSize> {
            if (auto failed = scripted_failure("inner_size", label); !failed) {
                return std::unexpected(failed.error());
            }
            return read_window<platform::PhysicalSize>(
                *this, label, [](const Window& w) { return w.inner_size; });
        });
}

Result<double> TestShell::scale_factor(std::string_view label) {
    return query<double>([this, label = std::string(label)]() -> Result<double> {
        if (auto failed = scripted_failure("scale_factor", label); !failed) {
            return std::unexpected(failed.error());
        }
        return read_window<double>(*this, label, [](const Window& w) { return w.scale; });
    });
}

Result<void> TestShell::set_outer_position(std::string_view label, Position position) {
    return window_op("set_outer_position", label, [position](Window& w) { w.position = position; });
}

Result<void> TestShell::set_inner_size(std::string_view label, double width, double height) {
    return window_op("set_inner_size", label, [width, height](Window& w) {
        // Logical sizes are scaled and rounded half up: width 301 at scale 1.5 is 451.5, plus 0.5
        // gives 452. The outer size is then set equal to the inner size.
        const auto scaled = [&](double logical) {
            return static_cast<std::uint32_t>(logical * w.scale + 0.5);
        };
        w.inner_size = {scaled(width), scaled(height)};
        w.outer_size = w.inner_size;
    });
}

Result<Position> TestShell::inner_position(std::string_view label) {
    return query<Position>([this, label = std::string(label)]() -> Result<Position> {
        if (auto failed = scripted_failure("inner_position", label); !failed) {
            return std::unexpected(failed.error());
        }
        return read_window<Position>(*this, label, [](const Window& w) {
            // With position (100, 50) and inner_offset (8, 31), the client area starts at (108,
            // 81).
            return Position{w.position.x + w.inner_offset.x, w.position.y + w.inner_offset.y};
        });
    });
}

Result<void> TestShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
    return window_op("set_ignore_cursor_events", label,
                     [ignore](Window& w) { w.ignore_cursor = ignore; });
}

Result<std::uint64_t> TestShell::native_handle(std::string_view label) {
    return query<std::uint64_t>([this, label = std::string(label)]() -> Result<std::uint64_t> {
        if (auto failed = scripted_failure("native_handle", label); !failed) {
            return std::unexpected(failed.error());
        }
        return read_window<std::uint64_t>(*this, label,
                                          [](const Window& w) { return w.native_handle; });
    });
}

Result<void> TestShell::start_dragging(std::string_view label) {
    // Nothing about the window changes. The operation is only checked against scripted failures
    // and the window's presence, then logged.
    return window_op("start_dragging", label, [](Window&) {});
}

Result<void> TestShell::set_input_region(std::string_view label,
                                         std::optional<std::vector<platform::Rect>> region) {
    return window_op("set_input_region", label,
                     [region = std::move(region)](Window& w) { w.input_region = region; });
}

void TestShell::add_window_listener(platform::WindowListener listener) {
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

Result<void> TestShell::emit_to(std::string_view label, std::string_view event,
                                std::string payload_json) {
    std::lock_guard lock(m_mutex);
    // Emits never fail and are recorded even when no window has the label.
    m_emitted.push_back(Emitted{std::string(label), std::string(event), std::move(payload_json)});
    return {};
}

Result<void> TestShell::emit_all(std::string_view event, std::string payload_json) {
    // Recorded with target "*" in the same list as per-window emits.
    return emit_to("*", event, std::move(payload_json));
}

bool TestShell::has_default_window_icon() const {
    std::lock_guard lock(m_mutex);
    return m_has_icon;
}

Result<void> TestShell::create_tray(platform::TrayOptions options) {
    return on_main([this, options = std::move(options)]() mutable -> Result<void> {
        if (auto failed = scripted_failure("tray_create", options.id); !failed) {
            return failed;
        }
        std::lock_guard lock(m_mutex);
        // The icon check comes first, so with no icon even a repeated id reports the missing icon.
        if (!m_has_icon) {
            return fail("no default window icon");
        }
        if (m_trays.contains(options.id)) {
            return fail("a tray icon \"" + options.id + "\" already exists");
        }
        const std::string id = options.id;
        // A new tray is marked visible.
        m_trays.emplace(id, Tray{std::move(options), true});
        m_operations.push_back("tray_create " + id);
        return {};
    });
}

bool TestShell::has_tray(std::string_view id) {
    std::lock_guard lock(m_mutex);
    return m_trays.contains(id);
}

Result<void> TestShell::set_tray_visible(std::string_view id, bool visible) {
    return on_main([this, id = std::string(id), visible]() -> Result<void> {
        if (auto failed = scripted_failure("tray_visible", id); !failed) {
            return failed;
        }
        std::lock_guard lock(m_mutex);
        const auto found = m_trays.find(id);
        if (found == m_trays.end()) {
            return fail(platform::k_no_tray_icon_text);
        }
        found->second.visible = visible;
        // Logged as tray_show or tray_hide, not under the scripted name tray_visible.
        m_operations.push_back((visible ? "tray_show " : "tray_hide ") + id);
        return {};
    });
}

Result<std::filesystem::path> TestShell::app_data_dir() {
    // Always succeeds with the path given at construction; no folder is created.
    return m_app_data_dir;
}

Result<void> TestShell::open_with_default_app(std::string_view path) {
    std::lock_guard lock(m_mutex);
    if (m_opener_failure) {
        return fail(*m_opener_failure);
    }
    m_opened.emplace_back(path);
    return {};
}

Result<void> TestShell::open_url(std::string_view url) {
    return open_with_default_app(url);
}

std::vector<std::string> TestShell::opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

void TestShell::fail_opener(std::string text) {
    std::lock_guard lock(m_mutex);
    m_opener_failure = std::move(text);
}

void TestShell::probe(std::string_view label, std::string expression, ProbeDone done) {
    // The callback is shared between the queued job and the fallback below, so `done` is still
    // reachable if posting fails after the job was moved into the post.
    auto answer = std::make_shared<ProbeDone>(std::move(done));
    auto queued = on_main([this, label = std::string(label), expression = std::move(expression),
                           answer]() -> Result<void> {
        ProbeScript script;
        {
            std::lock_guard lock(m_mutex);
            // The expression is recorded before the window check, so probes of a missing window
            // are listed too.
            m_probes.push_back(label + " " + expression);
            if (!m_windows.contains(label)) {
                (*answer)(fail(platform::no_window_text(label)));
                return {};
            }
            const auto found = m_probe_scripts.find(label);
            if (found != m_probe_scripts.end()) {
                // The script is copied out under the lock and called after its release, so a
                // script may call back into the shell.
                script = found->second;
            }
        }
        (*answer)(script ? script(expression) : Result<std::string>("null"));
        return {};
    });
    // A post that fails never runs the job, so `done` receives the post's error here instead.
    if (!queued && *answer) {
        (*answer)(std::unexpected(queued.error()));
    }
}

void TestShell::script_probe(std::string label, ProbeScript answer) {
    std::lock_guard lock(m_mutex);
    // A later script for the same label replaces the earlier one.
    m_probe_scripts.insert_or_assign(std::move(label), std::move(answer));
}

std::vector<std::string> TestShell::probes() const {
    std::lock_guard lock(m_mutex);
    return m_probes;
}

void TestShell::add_window(std::string label, bool visible) {
    Window window;
    window.options.label = label;
    window.visible = visible;
    std::lock_guard lock(m_mutex);
    // Replaces any window with that label and resets its geometry to the defaults.
    m_windows.insert_or_assign(std::move(label), std::move(window));
}

std::optional<TestShell::Window> TestShell::window(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_windows.find(label);
    if (found == m_windows.end()) {
        return std::nullopt;
    }
    return found->second;
}

void TestShell::set_window(std::string_view label, const Window& state) {
    std::lock_guard lock(m_mutex);
    // Creates the window if the label is new; not logged.
    m_windows.insert_or_assign(std::string(label), state);
}

std::vector<std::string> TestShell::operations() const {
    std::lock_guard lock(m_mutex);
    return m_operations;
}

void TestShell::clear_operations() {
    std::lock_guard lock(m_mutex);
    m_operations.clear();
}

void TestShell::fail_operation(std::string operation, std::string label, std::string text) {
    std::lock_guard lock(m_mutex);
    // A second failure for the same pair replaces the text.
    m_failures.insert_or_assign({std::move(operation), std::move(label)}, std::move(text));
}

void TestShell::stop_failing(const std::string& operation, const std::string& label) {
    std::lock_guard lock(m_mutex);
    m_failures.erase({operation, label});
}

std::vector<TestShell::Emitted> TestShell::emitted() const {
    std::lock_guard lock(m_mutex);
    return m_emitted;
}

void TestShell::clear_emitted() {
    std::lock_guard lock(m_mutex);
    m_emitted.clear();
}

std::optional<int> TestShell::exit_code() const {
    std::lock_guard lock(m_mutex);
    return m_exit_code;
}

void TestShell::end_event_loop() {
    std::deque<std::move_only_function<void()>> left;
    {
        std::lock_guard lock(m_mutex);
        m_loop_ended = true;
        // Queued jobs are dropped unrun and destroyed after the lock is released; a query waiting
        // on one of them gets the event-loop-gone text.
        left.swap(m_queue);
    }
    // Wakes run_main_until so it re-checks its condition at once.
    m_posted.notify_all();
}

std::optional<TestShell::Tray> TestShell::tray(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_trays.find(id);
    if (found == m_trays.end()) {
        return std::nullopt;
    }
    return found->second;
}

void TestShell::set_default_window_icon(bool present) {
    std::lock_guard lock(m_mutex);
    m_has_icon = present;
}

void TestShell::click_tray_menu(std::string_view id, std::string_view item) {
    // Works on a copy of the tray, so the menu callback runs without m_mutex held. A missing tray
    // or callback is ignored.
    const auto found = tray(id);
    if (found && found->options.on_menu) {
        found->options.on_menu(*this, item);
    }
}

void TestShell::tray_icon_event(std::string_view id, const platform::TrayIconEvent& event) {
    const auto found = tray(id);
    if (found && found->options.on_icon) {
        found->options.on_icon(*this, event);
    }
}

void TestShell::request_close(std::string_view label) {
    notify(WindowEvent{std::string(label), WindowEventKind::CloseRequested});
}

std::size_t TestShell::drain_main() {
    std::size_t ran = 0;
    for (;;) {
        std::move_only_function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                return ran;
            }
            // One job is taken per pass and run unlocked, so a job may post more. This loop runs
            // those too before returning, and the count includes them.
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job();
        ++ran;
    }
}

bool TestShell::run_main_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // `done` is checked after draining and before the deadline, so a limit of zero still
        // drains once and returns done().
        drain_main();
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // `done` may turn true without anything being posted (a task finishing), so the wait
        // is sliced rather than tied to the queue alone.
        std::unique_lock lock(m_mutex);
        m_posted.wait_for(lock, std::chrono::milliseconds(2), [&] { return !m_queue.empty(); });
    }
}

std::shared_ptr<TestShell::Call> TestShell::invoke(std::string label, std::string command,
                                                   json::Value arguments) {
    auto call = std::make_shared<Call>();
    platform::Invocation invocation{
        .window_label = std::move(label),
        .command = std::move(command),
        .arguments = std::move(arguments),
        .responder = platform::Responder([call](platform::Answer answer) {
            std::lock_guard lock(call->mutex);
            call->answers.push_back(std::move(answer));
        }),
        .shell = this,
    };
    // The handler runs synchronously on the calling thread; a false return, or no handler at all,
    // counts as unhandled.
    const bool handled = m_hooks.command_handler && m_hooks.command_handler(invocation);
    if (!handled) {
        // The rejection goes through the same responder, so the Call holds it as its answer.
        invocation.responder.reject(platform::unknown_command_text(invocation.command));
    }
    return call;
}

platform::Answer TestShell::invoke_and_wait(std::string label, std::string command,
                                            json::Value arguments,
                                            std::chrono::milliseconds limit) {
    const auto call = invoke(std::move(label), std::move(command), std::move(arguments));
    if (!run_main_until([&] { return call->answered(); }, limit)) {
        return {platform::Answer::Kind::Rejected, "no answer within the limit"};
    }
    std::lock_guard lock(call->mutex);
    // Only the first answer is returned; later ones stay in the Call.
    return call->answers.front();
}

platform::SchemeResponse TestShell::request_scheme(std::string_view scheme,
                                                   platform::SchemeRequest request,
                                                   std::chrono::milliseconds limit) {
    // The first handler registered under that scheme name is used. With none, the request gets
    // status 404 without running the main thread.
    const auto handler = std::ranges::find_if(
        m_hooks.schemes, [&](const auto& entry) { return entry.first == scheme; });
    if (handler == m_hooks.schemes.end()) {
        return {.status = 404};
    }
    // The slot and mutex are shared with the responder, so a response arriving after the timeout
    // still writes into live memory.
    auto response = std::make_shared<std::optional<platform::SchemeResponse>>();
    auto mutex = std::make_shared<std::mutex>();
    handler->second(*this, std::move(request),
                    platform::SchemeResponder([response, mutex](platform::SchemeResponse r) {
                        std::lock_guard lock(*mutex);
                        *response = std::move(r);
                    }));
    const auto arrived = [&] {
        std::lock_guard lock(*mutex);
        return response->has_value();
    };
    if (!run_main_until(arrived, limit)) {
        return {.status = 504};
    }
    std::lock_guard lock(*mutex);
    return std::move(**response);
}

Result<void> TestShell::run_setup() {
    // Without a setup hook the setup counts as successful.
    if (!m_hooks.setup) {
        return {};
    }
    return m_hooks.setup(*this);
}

void TestShell::second_start(std::vector<std::string> args, std::string cwd) {
    // Without the hook a second start is ignored.
    if (m_hooks.on_second_instance) {
        m_hooks.on_second_instance(*this, std::move(args), std::move(cwd));
    }
}

} // namespace orvane::testing
