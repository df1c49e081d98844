// An in-memory window shell for tests: windows are records, the "main thread" is the thread
// that made the TestShell, and work posted from other threads waits in a queue until the test
// drains it. Every window and tray operation carried out is logged as "<operation> <label>",
// events are recorded as they are emitted, and failures can be scripted per operation.
#pragma once

#include "platform/invocation.h"
#include "platform/shell.h"

#include "json/value.h"
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class TestShell final : public platform::Shell {
public:
    struct Window {
        platform::WindowOptions options;
        bool visible = false;
        bool minimized = false;
        bool focused = false;
        platform::Position position;
        platform::PhysicalSize outer_size{800, 600};
        platform::PhysicalSize inner_size{800, 600};
        double scale = 1.0;
        std::optional<std::vector<platform::Rect>> input_region;
        bool ignore_cursor = false;
        // Where the client area sits inside the window's rectangle (a frame's border).
        platform::Position inner_offset;
        std::uint64_t native_handle = 0x4200001;
    };

    struct Emitted {
        std::string target; // a label, or "*" for every window
        std::string event;
        std::string payload;
        friend bool operator==(const Emitted&, const Emitted&) = default;
    };

    struct Tray {
        platform::TrayOptions options;
        bool visible = true;
    };

    explicit TestShell(platform::ShellHooks hooks = {},
                       std::filesystem::path app_data_dir = "/nonexistent/orvane-test-data");
    ~TestShell() override;

    // --- the Shell interface ---
    bool is_main_thread() const override;
    Result<void> post_to_main(std::move_only_function<void()> job) override;
    void exit(int code) override;
    Result<void> create_window(platform::WindowOptions options) override;
    bool has_window(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> set_focus(std::string_view label) override;
    Result<void> destroy(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<platform::Position> outer_position(std::string_view label) override;
    Result<platform::PhysicalSize> outer_size(std::string_view label) override;
    Result<platform::PhysicalSize> inner_size(std::string_view label) override;
    Result<double> scale_factor(std::string_view label) override;
    Result<void> set_outer_position(std::string_view label, platform::Position position) override;
    Result<void> set_inner_size(std::string_view label, double width, double height) override;
    Result<platform::Position> inner_position(std::string_view label) override;
    Result<void> set_input_region(std::string_view label,
                                  std::optional<std::vector<platform::Rect>> region) override;
    Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) override;
    Result<std::uint64_t> native_handle(std::string_view label) override;
    Result<void> start_dragging(std::string_view label) override;
    void add_window_listener(platform::WindowListener listener) override;
    Result<void> emit_to(std::string_view label, std::string_view event,
                         std::string payload_json) override;
    Result<void> emit_all(std::string_view event, std::string payload_json) override;
    bool has_default_window_icon() const override;
    Result<void> create_tray(platform::TrayOptions options) override;
    bool has_tray(std::string_view id) override;
    Result<void> set_tray_visible(std::string_view id, bool visible) override;
    Result<std::filesystem::path> app_data_dir() override;
    // Records the path; fails with the scripted text instead when one is set.
    Result<void> open_with_default_app(std::string_view path) override;
    // Answers through the script set for the window's label (on the main thread, in order);
    // without one, a window that exists answers "null". Each expression is recorded.
    void probe(std::string_view label, std::string expression, ProbeDone done) override;
    // Recorded with the paths, after them in `opened()`; `fail_opener` fails it too.
    Result<void> open_url(std::string_view url) override;

    // --- test controls (call them on the test's own thread, the shell's main thread) ---

    // A window as the shell would have created it; not logged.
    void add_window(std::string label, bool visible = false);
    std::optional<Window> window(std::string_view label) const;
    // Sets geometry a test needs (as a user moving the window would).
    void set_window(std::string_view label, const Window& state);

    // Operations carried out so far, in order: "unminimize main", "show pet", "destroy pet",
    // "create pet", "set_outer_position pet", "tray_create classroom-background", ...
    std::vector<std::string> operations() const;
    void clear_operations();
    // Every later `operation` on `label` fails with `text` (the shell's error for it).
    void fail_operation(std::string operation, std::string label, std::string text);
    void stop_failing(const std::string& operation, const std::string& label);

    std::vector<Emitted> emitted() const;
    void clear_emitted();

    // Paths handed to the opener so far, in order (a failed hand-over is not recorded).
    std::vector<std::string> opened() const;
    // Every later hand-over fails with `text`; nothing clears the scripted failure.
    void fail_opener(std::string text);

    // The page of window `label` answers probes with `answer(expression)`.
    using ProbeScript = std::function<Result<std::string>(std::string_view expression)>;
    void script_probe(std::string label, ProbeScript answer);
    // The expressions probed so far, as "<label> <expression>", in order.
    std::vector<std::string> probes() const;

    // The exit code asked for, if any.
    std::optional<int> exit_code() const;
    // Ends the event loop as the real one ends: later posts fail.
    void end_event_loop();

    std::optional<Tray> tray(std::string_view id) const;
    void set_default_window_icon(bool present);
    void click_tray_menu(std::string_view id, std::string_view item);
    void tray_icon_event(std::string_view id, const platform::TrayIconEvent& event);

    // The user asks to close a window: listeners hear CloseRequested (nothing else happens).
    void request_close(std::string_view label);

    // Runs every job posted to the main thread so far, and those they post in turn. Answers
    // how many ran.
    std::size_t drain_main();
    // Runs posted jobs as they arrive until `done` holds or the limit passes; answers `done`.
    bool run_main_until(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

    // A command call from the web view `label`, handed to the hooks' command handler on this
    // (main) thread as the real shell hands it; an unhandled name is rejected with the shell's
    // unknown-command text. The call's answers are collected in the returned record.
    struct Call {
        mutable std::mutex mutex;
        std::vector<platform::Answer> answers; // more than one would be a fault
        bool answered() const {
            std::lock_guard lock(mutex);
            return !answers.empty();
        }
    };
    std::shared_ptr<Call> invoke(std::string label, std::string command,
                                 json::Value arguments = json::Object{});
    // invoke, then runs the main thread until the call is answered (a rejection with
    // "no answer within the limit" when it is not).
    platform::Answer invoke_and_wait(std::string label, std::string command,
                                     json::Value arguments = json::Object{},
                                     std::chrono::milliseconds limit = std::chrono::seconds(30));

    // A request to a registered URL scheme from the web view `label`, answered through the
    // hooks' handler; runs the main thread until the response arrives.
    platform::SchemeResponse
    request_scheme(std::string_view scheme, platform::SchemeRequest request,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

    // The hooks' parts, run as the real shell runs them (on the main thread).
    Result<void> run_setup();
    void second_start(std::vector<std::string> args, std::string cwd);
    const platform::ShellHooks& hooks() const { return m_hooks; }

private:
    // Runs `op` on the main thread: at once there, queued from elsewhere.
    Result<void> on_main(std::move_only_function<Result<void>()> op);
    // Runs a query on the main thread and waits for its answer.
    template <class T>
    Result<T> query(std::move_only_function<Result<T>()> op);
    Result<void> scripted_failure(std::string_view operation, std::string_view label) const;
    Result<void> window_op(std::string_view operation, std::string_view label,
                           const std::function<void(Window&)>& change);
    void notify(const platform::WindowEvent& event);

    platform::ShellHooks m_hooks;
    std::filesystem::path m_app_data_dir;
    std::thread::id m_main_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::move_only_function<void()>> m_queue;
    bool m_loop_ended = false;
    std::map<std::string, Window, std::less<>> m_windows;
    std::vector<platform::WindowListener> m_listeners;
    std::vector<std::string> m_operations;
    std::map<std::pair<std::string, std::string>, std::string> m_failures; // (operation, label)
    std::vector<Emitted> m_emitted;
    std::vector<std::string> m_opened;
    std::optional<std::string> m_opener_failure;
    std::map<std::string, ProbeScript, std::less<>> m_probe_scripts;
    std::vector<std::string> m_probes;
    std::optional<int> m_exit_code;
    std::map<std::string, Tray, std::less<>> m_trays;
    bool m_has_icon = true;
};

} // namespace orvane::testing
