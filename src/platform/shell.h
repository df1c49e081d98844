// The window shell as the program needs it: windows addressed by label, the main thread that
// runs the event loop, events to the web views, managed state, custom URL schemes, the tray
// icon, exit, and the application-data folder. Commands from the web views arrive as an
// Invocation (platform/invocation.h) at the one command handler the desktop run installs.
//
// Threads. Window, tray and event operations may be called from any thread: on the main
// thread they are carried out at once, from any other thread they are queued to the event
// loop in order and succeed once queued. Queries (is_visible, geometry) from another thread
// wait for the main thread to answer them; never call them while holding a lock the main
// thread may want.
//
// This header owns no behaviour of the program: the linux implementation is GtkShell, the
// in-memory one for tests is TestShell (tests/testing/test_shell.h).
#pragma once

#include "support/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace orvane::platform {

inline constexpr std::string_view k_main_window = "main";
inline constexpr std::string_view k_pet_window = "pet";

// The shell's own texts. Their wording is ours; the web interface only shows them.
inline constexpr char k_unanswered_text[] = "the command ended without an answer";
inline constexpr char k_event_loop_gone_text[] = "the event loop is no longer running";
inline constexpr char k_no_tray_icon_text[] = "no tray icon with that identifier";
std::string unknown_command_text(std::string_view command);
std::string no_window_text(std::string_view label);

// One answer to a command call.
struct Answer {
    enum class Kind { Resolved, Rejected };
    Kind kind = Kind::Resolved;
    // Resolved: the answer's JSON text (records keep their declared field order, so the
    // responder takes text rather than a generic value). Rejected: the failure text itself.
    std::string payload;

    friend bool operator==(const Answer&, const Answer&) = default;
};

// The means of answering one call, exactly once, from any thread. Only the first answer is
// delivered; a responder destroyed without answering rejects with k_unanswered_text, so a
// body that forgets, throws or is dropped unrun never leaves the page waiting.
class Responder {
public:
    using Sink = std::move_only_function<void(Answer)>;

    Responder() = default;
    explicit Responder(Sink sink) : m_sink(std::move(sink)) {}
    // A moved-from responder owes nothing (std::move_only_function leaves its source unspecified).
    Responder(Responder&& other) noexcept : m_sink(std::move(other.m_sink)) {
        other.m_sink = nullptr;
    }
    Responder& operator=(Responder&& other) noexcept;
    ~Responder();

    // Each answers true when it delivered the answer, false when one was given before.
    bool resolve_json(std::string json_text);
    bool resolve_null() { return resolve_json("null"); }
    bool reject(std::string text);
    bool answer(Answer answer);
    bool answered() const { return !m_sink; }

private:
    Sink m_sink;
};

struct Invocation; // platform/invocation.h

// Takes a call by moving out of the invocation; answers true when the call has been or will be
// answered, false when no command has that name. On false the handler leaves the invocation
// alone and the shell rejects it with unknown_command_text.
using CommandHandler = std::function<bool(Invocation&)>;

// Custom URL schemes (orvane://, petasset://), answered asynchronously.
struct SchemeRequest {
    std::string webview_label;
    std::string method;
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // its first bytes only: enough to tell a request that carries one
};

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // Content-Type among them
    std::string body;
};

// Like Responder: once, from any thread; dropped unanswered it answers 500 with no body.
class SchemeResponder {
public:
    using Sink = std::move_only_function<void(SchemeResponse)>;

    SchemeResponder() = default;
    explicit SchemeResponder(Sink sink) : m_sink(std::move(sink)) {}
    SchemeResponder(SchemeResponder&& other) noexcept : m_sink(std::move(other.m_sink)) {
        other.m_sink = nullptr;
    }
    SchemeResponder& operator=(SchemeResponder&& other) noexcept;
    ~SchemeResponder();

    bool respond(SchemeResponse response);
    bool answered() const { return !m_sink; }

private:
    Sink m_sink;
};

class Shell;

using SchemeHandler = std::function<void(Shell&, SchemeRequest, SchemeResponder)>;

// PageLoaded: the window's page has finished loading (observers such as benchmarks).
// PageGone: the process that ran the window's page has ended (it crashed, ran out of memory or
// was killed); the page, its subscriptions and whatever it was waiting for are gone, and the
// shell loads a page into the window again by itself (WindowOptions::page_after_repeated_loss).
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, PageLoaded, PageGone };

struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

// Runs on the main thread; reports nothing (a failure inside is the listener's to ignore).
using WindowListener = std::function<void(Shell&, const WindowEvent&)>;

// Why the process that ran a window's page ended.
enum class PageLossReason { Crashed, OutOfMemory, Ended };

// Two losses of a window's page closer together than this count as a page that cannot run.
inline constexpr std::chrono::seconds k_page_loss_window{60};

// Everything a window is created with. Sizes are logical pixels.
struct WindowOptions {
    std::string label;
    std::string page = "index.html"; // a page of the embedded origin
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool resizable = true;
    bool visible = true;
    bool center = false;
    bool transparent = false;
    bool decorations = true;
    bool shadow = true;
    bool always_on_top = false;
    bool focus = true;     // focused when created
    bool focusable = true; // false: clicks never activate it
    bool skip_taskbar = false;
    // false: a long press or a touch swipe in the web view does nothing of its own (no
    // context menu, no back or forward gesture).
    bool press_gestures = true;
    // Decides every navigation of the window's web view away from its current page; empty:
    // only pages of the embedded origin are allowed.
    std::function<bool(std::string_view url)> allow_navigation;
    // When the process running the window's page ends, `page` is loaded again at once. When it
    // ends again within k_page_loss_window of the last time, this page (of the embedded origin)
    // is loaded instead, so that a page that kills its process at every start does not loop;
    // should that page's process end within the same span too, the window is left as it is.
    // Empty: `page` again, but not before k_page_loss_window has passed since the last loss.
    std::function<std::string(PageLossReason)> page_after_repeated_loss;
};

// Physical pixels, virtual-screen coordinates.
struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// Physical pixels.
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// Physical pixels, relative to the window's client area.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
};

// A tray icon. Its image is a copy of the application's default window icon.
struct TrayOptions {
    std::string id;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = true;
    std::function<void(Shell&, std::string_view item_id)> on_menu;
    std::function<void(Shell&, const TrayIconEvent&)> on_icon;
};

// What the desktop run hands the shell before it is built.
struct ShellHooks {
    // URL schemes by name ("petasset"); the embedded pages' own scheme is the shell's.
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    // Keyed by the application identifier: a second start in the same session hands its
    // arguments (program path first) and working folder to this callback in the running
    // process, on its main thread, and ends with exit code 0. Empty: no single-instance guard.
    std::function<void(Shell&, std::vector<std::string> args, std::string cwd)> on_second_instance;
    // Runs once on the main thread when the loop is ready and the main window exists, hidden,
    // before any command; an error ends the start (exit code 101, no window shown).
    std::function<Result<void>(Shell&)> setup;
    CommandHandler command_handler;
    std::vector<WindowListener> window_listeners;
};

class Shell {
public:
    virtual ~Shell() = default;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Threads and the event loop.
    virtual bool is_main_thread() const = 0;
    // Runs the job on the main thread, in the order posted; fails once the loop has ended.
    [[nodiscard]] virtual Result<void> post_to_main(std::move_only_function<void()> job) = 0;
    // Ends the event loop and the process with the code. From a thread when the loop is gone
    // already, the process ends at once.
    virtual void exit(int code) = 0;

    // Windows.
    [[nodiscard]] virtual Result<void> create_window(WindowOptions options) = 0;
    virtual bool has_window(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> unminimize(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> show(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> hide(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> set_focus(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> destroy(std::string_view label) = 0;
    [[nodiscard]] virtual Result<bool> is_visible(std::string_view label) = 0;
    [[nodiscard]] virtual Result<Position> outer_position(std::string_view label) = 0;
    [[nodiscard]] virtual Result<PhysicalSize> outer_size(std::string_view label) = 0;
    [[nodiscard]] virtual Result<PhysicalSize> inner_size(std::string_view label) = 0;
    [[nodiscard]] virtual Result<double> scale_factor(std::string_view label) = 0;
    [[nodiscard]] virtual Result<void> set_outer_position(std::string_view label,
                                                          Position position) = 0;
    [[nodiscard]] virtual Result<void> set_inner_size(std::string_view label, double width,
                                                      double height) = 0;
    // The client area's top-left corner, physical pixels, virtual-screen coordinates.
    [[nodiscard]] virtual Result<Position> inner_position(std::string_view label) = 0;
    // The part of the window that takes pointer input; outside it input falls through to
    // whatever lies below. std::nullopt gives the whole window back its input. Kept per
    // window together with the cursor switch below: the window takes input inside the region
    // unless it ignores the cursor altogether.
    [[nodiscard]] virtual Result<void>
    set_input_region(std::string_view label, std::optional<std::vector<Rect>> region) = 0;
    // true: every pointer event passes through the window, whatever its input region.
    [[nodiscard]] virtual Result<void> set_ignore_cursor_events(std::string_view label,
                                                                bool ignore) = 0;
    // The window system's own handle of the window (the X window id on Linux).
    [[nodiscard]] virtual Result<std::uint64_t> native_handle(std::string_view label) = 0;
    // Hands a mouse drag of the window to the window system: the window follows the pointer
    // while the primary button stays down. Answers once the drag is asked for.
    [[nodiscard]] virtual Result<void> start_dragging(std::string_view label) = 0;
    virtual void add_window_listener(WindowListener listener) = 0;

    // Events to the web views. `payload_json` is the event's JSON text.
    [[nodiscard]] virtual Result<void> emit_to(std::string_view label, std::string_view event,
                                               std::string payload_json) = 0;
    [[nodiscard]] virtual Result<void> emit_all(std::string_view event,
                                                std::string payload_json) = 0;

    // Tray icons.
    virtual bool has_default_window_icon() const = 0;
    [[nodiscard]] virtual Result<void> create_tray(TrayOptions options) = 0;
    virtual bool has_tray(std::string_view id) = 0;
    [[nodiscard]] virtual Result<void> set_tray_visible(std::string_view id, bool visible) = 0;

    // The application-data folder.
    [[nodiscard]] virtual Result<std::filesystem::path> app_data_dir() = 0;

    // The opener: hands the absolute file `path` to the desktop's default application for its
    // type (platform/opener.h), on the main thread; callable from any thread.
    [[nodiscard]] virtual Result<void> open_with_default_app(std::string_view path) = 0;
    // The same opener for an https address: the default browser, on the main thread.
    [[nodiscard]] virtual Result<void> open_url(std::string_view url) = 0;

    // Reads the page of window `label` for a program that drives it from outside (the
    // end-to-end probe): `expression` is evaluated in a world of its own beside the page's
    // scripts (it sees the document, not the page's globals) and `done` receives the JSON
    // text of its value ("null" for undefined), or the failure (no such window, the
    // expression threw). `done` runs on the main thread, or at once when the loop has ended;
    // callable from any thread. No command of a page reaches this.
    using ProbeDone = std::move_only_function<void(Result<std::string>)>;
    virtual void probe(std::string_view label, std::string expression, ProbeDone done) = 0;

    // Managed state: one shared instance per type for the life of the shell. The first
    // registration of a type wins; a second answers false and changes nothing.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(m_states_mutex);
        return m_states.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }
    // The state of that type, or nullptr when none is registered.
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(m_states_mutex);
        const auto found = m_states.find(std::type_index(typeid(T)));
        return found == m_states.end() ? nullptr : std::static_pointer_cast<T>(found->second);
    }

protected:
    Shell() = default;

private:
    mutable std::mutex m_states_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_states;
};

} // namespace orvane::platform
