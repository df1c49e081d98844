#include "platform/linux/gtk_shell.h"

#include "platform/opener.h"
#include "platform/paths.h"
#include "support/bytes.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <openssl/rand.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

using Job = std::move_only_function<void()>;

constexpr std::size_t k_bridge_key_size = 32;

gboolean run_job(gpointer data) {
    auto* job = static_cast<Job*>(data);
    // A job is program code reached from C: nothing may escape into GLib.
    try {
        (*job)();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "main-thread job failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "main-thread job failed\n");
    }
    return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) {
    delete static_cast<Job*>(data);
}

std::int32_t saturate(double value) {
    if (value <= -2147483648.0) {
        return INT32_MIN;
    }
    if (value >= 2147483647.0) {
        return INT32_MAX;
    }
    return static_cast<std::int32_t>(std::lround(value));
}

// X rectangles are 16-bit: a region rectangle is clipped to what X can express.
XRectangle x_rectangle(const Rect& rect) {
    const auto clip = [](std::int64_t value, std::int64_t low, std::int64_t high) {
        return std::clamp(value, low, high);
    };
    const std::int64_t left = clip(rect.x, INT16_MIN, INT16_MAX);
    const std::int64_t top = clip(rect.y, INT16_MIN, INT16_MAX);
    const std::int64_t right = clip(std::int64_t{rect.x} + rect.width, left, INT16_MAX);
    const std::int64_t bottom = clip(std::int64_t{rect.y} + rect.height, top, INT16_MAX);
    return XRectangle{static_cast<short>(left), static_cast<short>(top),
                      static_cast<unsigned short>(right - left),
                      static_cast<unsigned short>(bottom - top)};
}

std::uint32_t physical(int logical, int scale) {
    return logical <= 0 ? 0u
                        : static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(scale);
}

// The X11 side of a window: GDK's own display connection and the window's id.
struct X11Window {
    Display* display = nullptr;
    ::Window id = 0;
    GdkDisplay* gdk_display = nullptr;
};

// Realizes the window; fails when it is not an X11 window.
Result<X11Window> x11_window_of(GtkShell::WindowRecord& w) {
    gtk_widget_realize(GTK_WIDGET(w.window));
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) {
        return fail("the window is not an X11 window");
    }
    return X11Window{GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native),
                     gdk_window_get_display(native)};
}

// Whether a compositing manager runs on the window's screen: it holds the screen's
// _NET_WM_CM_S<n> selection. Asked afresh each time, so one started or stopped later is followed.
bool compositor_present(Display* display) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != None;
}

// The window's drawing cut to its region. With a compositor the transparent pixels show the
// desktop and the shape stays unset; without one they show black, so only the region is drawn.
// An absent or empty region leaves the whole window drawn: a shown window is never cut to
// nothing (one with no region takes no input and is either hidden or about to get one).
void apply_bounding_shape(const X11Window& xid, const GtkShell::WindowRecord& w) {
    if (!w.input_region || w.input_region->empty() || compositor_present(xid.display)) {
        XShapeCombineMask(xid.display, xid.id, ShapeBounding, 0, 0, None, ShapeSet);
        return;
    }
    std::vector<XRectangle> rectangles;
    for (const Rect& rect : *w.input_region) {
        rectangles.push_back(x_rectangle(rect));
    }
    XShapeCombineRectangles(xid.display, xid.id, ShapeBounding, 0, 0, rectangles.data(),
                            static_cast<int>(rectangles.size()), ShapeSet, Unsorted);
}

// Sets the window's input shape from its region and cursor switch, and its drawing's shape from
// its region (main thread).
Result<void> apply_input_shape(GtkShell::WindowRecord& w) {
    auto xid = x11_window_of(w);
    if (!xid) {
        return std::unexpected(xid.error());
    }
    // Set on the X window directly and in physical pixels: GDK's own shape call takes logical
    // pixels and would round a rectangle's edges at a scale of 2. One request replaces the
    // whole input shape, so no moment exists in which the window takes input everywhere.
    gdk_x11_display_error_trap_push(xid->gdk_display);
    if (!w.ignore_cursor && !w.input_region) {
        XShapeCombineMask(xid->display, xid->id, ShapeInput, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> rectangles;
        if (!w.ignore_cursor) {
            for (const Rect& rect : *w.input_region) {
                rectangles.push_back(x_rectangle(rect));
            }
        }
        XShapeCombineRectangles(xid->display, xid->id, ShapeInput, 0, 0, rectangles.data(),
                                static_cast<int>(rectangles.size()), ShapeSet, Unsorted);
    }
    apply_bounding_shape(*xid, w);
    const int error = gdk_x11_display_error_trap_pop(xid->gdk_display);
    if (error != 0) {
        return fail("the input shape cannot be set (X error " + std::to_string(error) + ")");
    }
    return {};
}

// The longest a placement read from the X server is used again: a window manager that moved a
// window without telling it (against ICCCM) is caught up with within this time.
constexpr gint64 k_placement_trusted_us = G_USEC_PER_SEC;

} // namespace

GtkShell::GtkShell(ShellConfig config, ShellHooks hooks)
    : m_config(std::move(config)), m_hooks(std::move(hooks)),
      m_main_thread(std::this_thread::get_id()), m_listeners(m_hooks.window_listeners) {}

GtkShell::~GtkShell() {
    gdk_window_remove_filter(nullptr, count_x_event, this);
    if (m_instance_watch != 0) {
        g_source_remove(m_instance_watch);
    }
    m_trays.clear();
    for (auto& [label, record] : m_windows) {
        g_signal_handlers_disconnect_by_data(record->window, record.get());
        gtk_widget_destroy(GTK_WIDGET(record->window));
        g_object_unref(record->content);
    }
    m_windows.clear();
    if (m_icon != nullptr) {
        g_object_unref(m_icon);
    }
    if (m_context != nullptr) {
        g_object_unref(m_context);
    }
}

Result<void> GtkShell::build() {
    std::array<std::uint8_t, k_bridge_key_size> key{};
    if (RAND_bytes(key.data(), key.size()) != 1) {
        return fail("the command bridge's key cannot be made");
    }
    m_bridge_key = hex_lower(ByteView(key.data(), key.size()));
    auto data_dir = platform::app_data_dir();
    if (!data_dir) {
        return std::unexpected(data_dir.error());
    }
    // Local storage, IndexedDB and the cache persist in the application-data folder. They hold
    // the page's own records: the folders are the user's alone before WebKit writes a file.
    const std::string storage = (*data_dir / "webview").string();
    const std::string cache = (*data_dir / "webview-cache").string();
    for (const auto& folder : {data_dir->string(), storage, cache}) {
        if (!make_private_folder(folder)) {
            return fail("the application-data folder cannot be made private: " + folder);
        }
    }
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    // WebKit's own memory-pressure settings (release from a third of the machine's memory or
    // of 3 GiB, whichever is less; never killed): a lower threshold that a busy page crosses
    // makes its web process map the CJK fonts again at every check and grow instead of shrink.
    m_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (m_context == nullptr) {
        return fail("the web context cannot be created");
    }
    // A moderate memory cache: without one (the document-viewer model) a module the page
    // preloads is fetched again when it is imported, and the first screen waits for both.
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    register_schemes(*this, m_context);
    install_downloads(m_context);
    // Every X event GDK takes in, for any window: kept window placements are read again after one.
    gdk_window_add_filter(nullptr, count_x_event, this);

    if (!m_config.icon_rgba.empty()) {
        const std::size_t expected = std::size_t{m_config.icon_width} * m_config.icon_height * 4;
        if (expected == 0 || m_config.icon_rgba.size() != expected) {
            return fail("the default window icon has the wrong size");
        }
        GBytes* pixels = g_bytes_new(m_config.icon_rgba.data(), m_config.icon_rgba.size());
        m_icon = gdk_pixbuf_new_from_bytes(
            pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(m_config.icon_width),
            static_cast<int>(m_config.icon_height), static_cast<int>(m_config.icon_width * 4));
        g_bytes_unref(pixels);
    }
    return create_window_now(m_config.main_window);
}

void GtkShell::watch_second_starts(SingleInstance instance) {
    m_instance.emplace(std::move(instance));
    m_instance_watch = g_unix_fd_add(
        m_instance->listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            while (auto peer = shell->m_instance->accept_peer()) {
                // Read off the main thread: a slow peer must not stall the windows.
                std::thread([shell, fd = std::move(*peer)]() mutable {
                    auto start = SingleInstance::read_hand_over(fd.get());
                    if (!start) {
                        std::fprintf(stderr, "%s\n", start.error().text.c_str());
                        return;
                    }
                    (void)shell->post_to_main([shell, start = std::move(*start)]() mutable {
                        if (shell->m_hooks.on_second_instance) {
                            shell->m_hooks.on_second_instance(*shell, std::move(start.args),
                                                              std::move(start.cwd));
                        }
                    });
                }).detach();
            }
            return G_SOURCE_CONTINUE;
        },
        this);
}

int GtkShell::run() {
    m_running = true;
    if (m_hooks.setup) {
        // Before the loop delivers anything, so no command can run ahead of the setup.
        auto ready = m_hooks.setup(*this);
        if (!ready) {
            std::fprintf(stderr, "Orvane setup failed: %s\n", ready.error().text.c_str());
            m_loop_ended = true;
            return 101;
        }
    }
    if (!m_exit_code) {
        gtk_main();
    }
    m_loop_ended = true;
    m_running = false;
    return m_exit_code.value_or(0);
}

bool GtkShell::is_main_thread() const {
    return std::this_thread::get_id() == m_main_thread;
}

Result<void> GtkShell::post_to_main(std::move_only_function<void()> job) {
    if (m_loop_ended) {
        return fail(k_event_loop_gone_text);
    }
    // Idle sources of one priority run in the order they were added: jobs keep their order.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job(std::move(job)), drop_job);
    return {};
}

void GtkShell::quit(int code) {
    if (!m_exit_code) {
        m_exit_code = code;
    }
    if (m_running && gtk_main_level() > 0) {
        gtk_main_quit();
    }
}

void GtkShell::exit(int code) {
    if (is_main_thread()) {
        quit(code);
        return;
    }
    if (post_to_main([this, code] { quit(code); })) {
        return;
    }
    // The loop is gone already: end here, as the loop would have.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

template <class T>
Result<T> GtkShell::on_main_wait(std::move_only_function<Result<T>()> job) {
    if (is_main_thread()) {
        return job();
    }
    auto answer = std::make_shared<std::promise<Result<T>>>();
    auto future = answer->get_future();
    auto posted =
        post_to_main([job = std::move(job), answer]() mutable { answer->set_value(job()); });
    if (!posted) {
        return std::unexpected(posted.error());
    }
    // A job still queued when the loop ends never runs; do not wait for it forever.
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (m_loop_ended) {
            return fail(k_event_loop_gone_text);
        }
    }
    return future.get();
}

GtkShell::WindowRecord* GtkShell::find(std::string_view label) {
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

GtkShell::WindowRecord* GtkShell::find(WebKitWebView* view) {
    for (auto& [label, record] : m_windows) {
        if (record->view == view) {
            return record.get();
        }
    }
    return nullptr;
}

Result<void> GtkShell::window_op(std::string_view label,
                                 std::move_only_function<Result<void>(WindowRecord&)> op) {
    if (is_main_thread()) {
        WindowRecord* record = find(label);
        if (record == nullptr) {
            return fail(no_window_text(label));
        }
        record->placement.reset(); // whatever the operation does, the next read asks the server
        return op(*record);
    }
    // Looked up by the caller, carried out in order by the loop.
    if (!has_window(label)) {
        return fail(no_window_text(label));
    }
    return post_to_main([this, label = std::string(label), op = std::move(op)]() mutable {
        if (WindowRecord* record = find(label)) {
            record->placement.reset();
            (void)op(*record);
        }
    });
}

template <class T>
Result<T> GtkShell::window_query(std::string_view label,
                                 std::move_only_function<Result<T>(WindowRecord&)> query) {
    return on_main_wait<T>(
        [this, label = std::string(label), query = std::move(query)]() mutable -> Result<T> {
            WindowRecord* record = find(label);
            if (record == nullptr) {
                return fail(no_window_text(label));
            }
            return query(*record);
        });
}

namespace {

// The work area of the monitor a new window opens on (the primary one, else the first), in
// logical pixels; none when the display names no monitor.
std::optional<GdkRectangle> opening_work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return std::nullopt;
    }
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    if (work.width <= 0 || work.height <= 0) {
        return std::nullopt;
    }
    return work;
}

void fit_to_work_area(WindowOptions& options) {
    const auto work = opening_work_area();
    if (!work) {
        return;
    }
    const double width = work->width;
    const double height = work->height;
    options.width = std::min(options.width, width);
    options.height = std::min(options.height, height);
    if (options.min_width) {
        options.min_width = std::min(*options.min_width, width);
    }
    if (options.min_height) {
        options.min_height = std::min(*options.min_height, height);
    }
}

} // namespace

Result<void> GtkShell::create_window(WindowOptions options) {
    return on_main_wait<void>([this, options = std::move(options)]() mutable {
        return create_window_now(std::move(options));
    });
}

Result<void> GtkShell::create_window_now(WindowOptions options) {
    if (find(options.label) != nullptr) {
        return fail("a window labelled \"" + options.label + "\" already exists");
    }
    auto record = std::make_unique<WindowRecord>();
    record->shell = this;
    record->label = options.label;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, options.title.c_str());
    if (options.resizable) {
        // A window the user can resize opens within the screen's work area: a 1366×850 main
        // window on a 1280×800 screen would open with its bottom and right edge out of reach.
        fit_to_work_area(options);
    }
    gtk_window_set_default_size(gtk_window, static_cast<int>(options.width),
                                static_cast<int>(options.height));
    if (options.min_width || options.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(options.min_width.value_or(0));
        geometry.min_height = static_cast<int>(options.min_height.value_or(0));
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gtk_window, options.resizable);
    if (options.center) {
        gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_decorated(gtk_window, options.decorations);
    gtk_window_set_keep_above(gtk_window, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(gtk_window, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, options.skip_taskbar);
    gtk_window_set_focus_on_map(gtk_window, options.focus);
    gtk_window_set_accept_focus(gtk_window, options.focusable);
    if (m_icon != nullptr) {
        gtk_window_set_icon(gtk_window, m_icon);
    }
    if (options.transparent) {
        gtk_widget_set_app_paintable(window, TRUE);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
            gtk_widget_set_visual(window, visual);
        }
    }

    record->content = webkit_user_content_manager_new();
    record->window = gtk_window;
    install_bridge(*record);
    record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                                "user-content-manager", record->content, nullptr));
    if (options.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(record->view, &clear);
    }
    if (!options.resizable) {
        gtk_widget_set_size_request(GTK_WIDGET(record->view), static_cast<int>(options.width),
                                    static_cast<int>(options.height));
    }
    if (!options.press_gestures) {
        // A long press would open WebKit's context menu, a swipe would navigate.
        g_signal_connect(
            record->view, "context-menu",
            G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) -> gboolean { return TRUE; }),
            nullptr);
        webkit_settings_set_enable_back_forward_navigation_gestures(
            webkit_web_view_get_settings(record->view), FALSE);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(record->view));
    gtk_widget_show(GTK_WIDGET(record->view));

    WindowRecord* raw = record.get();
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
    if (!options.always_on_top) {
        g_signal_connect(window, "map-event", G_CALLBACK(on_map), raw);
    }
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    g_signal_connect(record->view, "decide-policy", G_CALLBACK(decide_navigation), raw);
    g_signal_connect(record->view, "script-dialog", G_CALLBACK(show_script_dialog), raw);
    g_signal_connect(record->view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(record->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     raw);
    if (record->label == m_config.main_window.label) {
        // Printing opens a window of the page's own; no other window gets one.
        g_signal_connect(
            record->view, "create",
            G_CALLBACK(+[](WebKitWebView* view, WebKitNavigationAction* action,
                           gpointer) -> GtkWidget* {
                const char* uri =
                    webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                return is_blank_page(uri != nullptr ? uri : "") ? open_print_window(view) : nullptr;
            }),
            nullptr);
    }

    const bool visible = options.visible;
    record->options = std::move(options);
    {
        std::lock_guard lock(m_mutex);
        m_labels.insert(record->label);
    }
    m_windows.emplace(record->label, std::move(record));
    load_page(*raw, raw->options.page);
    // Realized now, hidden or not: its X window exists for positions and input shapes.
    gtk_widget_realize(window);
    if (visible) {
        gtk_widget_show(window);
    }
    return {};
}

bool GtkShell::has_window(std::string_view label) {
    std::lock_guard lock(m_mutex);
    return m_labels.contains(label);
}

Result<void> GtkShell::unminimize(std::string_view label) {
    return window_op(label, [](WindowRecord& w) -> Result<void> {
        gtk_window_deiconify(w.window);
        return {};
    });
}

Result<void> GtkShell::show(std::string_view label) {
    return window_op(label, [](WindowRecord& w) -> Result<void> {
        gtk_widget_show(GTK_WIDGET(w.window));
        return {};
    });
}

Result<void> GtkShell::hide(std::string_view label) {
    return window_op(label, [](WindowRecord& w) -> Result<void> {
        gtk_widget_hide(GTK_WIDGET(w.window));
        return {};
    });
}

Result<void> GtkShell::set_focus(std::string_view label) {
    return window_op(label, [](WindowRecord& w) -> Result<void> {
        gtk_window_present(w.window);
        if (!w.options.always_on_top) {
            w.shell->raise_windows_kept_on_top();
        }
        return {};
    });
}

// Only a window manager honours "always on top"; a kiosk desktop without one stacks windows in
// the order they are mapped and raised. The main window, shown by its page's start-up or brought
// forward by a second start, would then cover the pet for good and take every click meant for
// it, so the shell puts its own on-top windows back above its others itself. Under a window
// manager this is a raise within the above layer, which changes nothing.
void GtkShell::raise_windows_kept_on_top() {
    for (auto& [label, record] : m_windows) {
        GtkWidget* widget = GTK_WIDGET(record->window);
        if (record->options.always_on_top && gtk_widget_get_mapped(widget)) {
            gdk_window_raise(gtk_widget_get_window(widget));
        }
    }
}

Result<void> GtkShell::destroy(std::string_view label) {
    return window_op(label, [](WindowRecord& w) -> Result<void> {
        gtk_widget_destroy(GTK_WIDGET(w.window));
        return {};
    });
}

Result<bool> GtkShell::is_visible(std::string_view label) {
    return window_query<bool>(label, [](WindowRecord& w) -> Result<bool> {
        return gtk_widget_get_visible(GTK_WIDGET(w.window)) != FALSE;
    });
}

Result<Position> GtkShell::outer_position(std::string_view label) {
    return window_query<Position>(label, [this](WindowRecord& w) -> Result<Position> {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
        if (native == nullptr) {
            int x = 0;
            int y = 0;
            gtk_window_get_position(w.window, &x, &y);
            return Position{saturate(double(x) * scale), saturate(double(y) * scale)};
        }
        const GdkRectangle& frame = placement_of(w, native).frame;
        return Position{saturate(double(frame.x) * scale), saturate(double(frame.y) * scale)};
    });
}

Result<PhysicalSize> GtkShell::outer_size(std::string_view label) {
    return window_query<PhysicalSize>(label, [this](WindowRecord& w) -> Result<PhysicalSize> {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        int width = 0;
        int height = 0;
        gtk_window_get_size(w.window, &width, &height);
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
        int frame_width = 0;
        int frame_height = 0;
        if (native != nullptr) {
            const GdkRectangle& frame = placement_of(w, native).frame;
            frame_width = std::max(0, frame.width - gdk_window_get_width(native));
            frame_height = std::max(0, frame.height - gdk_window_get_height(native));
        }
        if (native != nullptr) {
            width = gdk_window_get_width(native);
            height = gdk_window_get_height(native);
        }
        return PhysicalSize{physical(width + frame_width, scale),
                            physical(height + frame_height, scale)};
    });
}

Result<PhysicalSize> GtkShell::inner_size(std::string_view label) {
    return window_query<PhysicalSize>(label, [](WindowRecord& w) -> Result<PhysicalSize> {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        int width = 0;
        int height = 0;
        gtk_window_get_size(w.window, &width, &height);
        // The window's real size once it exists: what the input shape and the page are laid
        // out in, not what was last asked for.
        if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
            width = gdk_window_get_width(native);
            height = gdk_window_get_height(native);
        }
        return PhysicalSize{physical(width, scale), physical(height, scale)};
    });
}

Result<double> GtkShell::scale_factor(std::string_view label) {
    return window_query<double>(label, [](WindowRecord& w) -> Result<double> {
        return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
    });
}

Result<void> GtkShell::set_outer_position(std::string_view label, Position position) {
    return window_op(label, [position](WindowRecord& w) -> Result<void> {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        // X11 keeps window coordinates in 16 bits: a saved position beyond them would wrap to
        // the other side of the desktop, so it is held at the edge, where placement on the
        // nearest monitor then finds it. The edge is X's, in the physical pixels GDK reaches by
        // multiplying its own coordinates by the scale.
        const auto x11_coordinate = [scale](std::int32_t at) {
            return std::clamp(at, int{INT16_MIN}, int{INT16_MAX}) / scale;
        };
        const int x = x11_coordinate(position.x);
        const int y = x11_coordinate(position.y);
        gtk_window_move(w.window, x, y);
        // GTK moves a shown window only at its next layout; the X window is moved now, so a
        // position read right after this move already sees it.
        if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
            gdk_window_move(native, x, y);
        }
        return {};
    });
}

Result<void> GtkShell::set_inner_size(std::string_view label, double width, double height) {
    return window_op(label, [width, height](WindowRecord& w) -> Result<void> {
        const int logical_width = static_cast<int>(std::lround(width));
        const int logical_height = static_cast<int>(std::lround(height));
        if (!w.options.resizable) {
            // A window the user cannot resize takes its size from its content's request, and
            // never less than its default size.
            gtk_widget_set_size_request(GTK_WIDGET(w.view), logical_width, logical_height);
            gtk_window_set_default_size(w.window, logical_width, logical_height);
        }
        gtk_window_resize(w.window, logical_width, logical_height);
        if (!w.options.resizable) {
            // A fixed-size window shrinks only when its size hints let it: GTK keeps a
            // non-resizable window at its content's natural size, which the web view keeps at
            // its last allocation. Fixed hints of the new size keep the user from resizing it.
            gtk_window_set_resizable(w.window, TRUE);
            GdkGeometry fixed{};
            fixed.min_width = fixed.max_width = logical_width;
            fixed.min_height = fixed.max_height = logical_height;
            gtk_window_set_geometry_hints(w.window, nullptr, &fixed,
                                          GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
            if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
                gdk_window_resize(native, logical_width, logical_height);
            }
        }
        return {};
    });
}

Result<Position> GtkShell::inner_position(std::string_view label) {
    return window_query<Position>(label, [this](WindowRecord& w) -> Result<Position> {
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
        int x = 0;
        int y = 0;
        if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
            const GdkPoint& client = placement_of(w, native).client;
            x = client.x;
            y = client.y;
        } else {
            gtk_window_get_position(w.window, &x, &y);
        }
        return Position{saturate(double(x) * scale), saturate(double(y) * scale)};
    });
}

Result<void> GtkShell::set_input_region(std::string_view label,
                                        std::optional<std::vector<Rect>> region) {
    return window_op(label, [region = std::move(region)](WindowRecord& w) mutable {
        w.input_region = std::move(region);
        return apply_input_shape(w);
    });
}

Result<void> GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
    return window_op(label, [ignore](WindowRecord& w) {
        w.ignore_cursor = ignore;
        return apply_input_shape(w);
    });
}

Result<std::uint64_t> GtkShell::native_handle(std::string_view label) {
    return window_query<std::uint64_t>(label, [](WindowRecord& w) -> Result<std::uint64_t> {
        auto xid = x11_window_of(w);
        if (!xid) {
            return std::unexpected(xid.error());
        }
        return std::uint64_t{xid->id};
    });
}

Result<void> GtkShell::start_dragging(std::string_view label) {
    return window_op(label, [](WindowRecord& w) -> Result<void> {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (pointer == nullptr) {
            return fail("no pointer device to drag the window with");
        }
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // A button released before the drag could start: without a window manager GDK would
        // hold its pointer grab until the next release and swallow the next press.
        GdkModifierType mask{};
        gdk_device_get_state(pointer, gtk_widget_get_window(GTK_WIDGET(w.window)), nullptr, &mask);
        if ((mask & GDK_BUTTON1_MASK) == 0) {
            return {};
        }
        // With a window manager GDK asks it to move the window (_NET_WM_MOVERESIZE); without
        // one GDK grabs the pointer and moves the window itself until the button is released.
        gtk_window_begin_move_drag(w.window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        return {};
    });
}

void GtkShell::add_window_listener(WindowListener listener) {
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

void GtkShell::notify(const WindowEvent& event) {
    std::vector<WindowListener> listeners;
    {
        std::lock_guard lock(m_mutex);
        listeners = m_listeners;
    }
    for (auto& listener : listeners) {
        // Listeners report nothing; a failure inside one stays there.
        try {
            listener(*this, event);
        } catch (...) {
        }
    }
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event,
                               std::string payload_json) {
    if (!is_main_thread()) {
        return post_to_main(
            [this, label = std::string(label), event = std::string(event),
             payload = std::move(payload_json)]() { (void)emit_to(label, event, payload); });
    }
    if (WindowRecord* record = find(label)) {
        deliver_event(*record, event, payload_json);
    }
    return {};
}

Result<void> GtkShell::emit_all(std::string_view event, std::string payload_json) {
    if (!is_main_thread()) {
        return post_to_main(
            [this, event = std::string(event), payload = std::move(payload_json)]() {
                (void)emit_all(event, payload);
            });
    }
    for (auto& [label, record] : m_windows) {
        deliver_event(*record, event, payload_json);
    }
    return {};
}

bool GtkShell::has_default_window_icon() const {
    return m_icon != nullptr;
}

Result<void> GtkShell::create_tray(TrayOptions options) {
    return on_main_wait<void>([this, options = std::move(options)]() mutable -> Result<void> {
        if (m_trays.contains(options.id)) {
            return fail("a tray icon \"" + options.id + "\" already exists");
        }
        auto icon = GtkTrayIcon::create(*this, std::move(options), m_icon);
        if (!icon) {
            return std::unexpected(icon.error());
        }
        const std::string id = (*icon)->id();
        {
            std::lock_guard lock(m_mutex);
            m_tray_ids.insert(id);
        }
        m_trays.emplace(id, std::move(*icon));
        return {};
    });
}

bool GtkShell::has_tray(std::string_view id) {
    std::lock_guard lock(m_mutex);
    return m_tray_ids.contains(id);
}

Result<void> GtkShell::set_tray_visible(std::string_view id, bool visible) {
    if (!has_tray(id)) {
        return fail(k_no_tray_icon_text);
    }
    return on_main_wait<void>([this, id = std::string(id), visible]() -> Result<void> {
        const auto found = m_trays.find(id);
        if (found == m_trays.end()) {
            return fail(k_no_tray_icon_text);
        }
        return found->second->set_visible(visible);
    });
}

Result<std::filesystem::path> GtkShell::app_data_dir() {
    return platform::app_data_dir();
}

Result<void> GtkShell::open_with_default_app(std::string_view path) {
    // GIO's launch context belongs to the display, which only the loop's thread may touch.
    return on_main_wait<void>(
        [path = std::string(path)] { return platform::open_with_default_app(path); });
}

namespace {

// The probe's own script world: the page's scripts cannot see or replace what it defines.
constexpr char k_probe_world[] = "orvane-probe";

void probe_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Shell::ProbeDone> done(static_cast<Shell::ProbeDone*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
        std::string text = error != nullptr ? error->message : "the expression failed";
        g_clear_error(&error);
        (*done)(fail(std::move(text)));
        return;
    }
    gchar* json = jsc_value_to_string(value);
    std::string text = json != nullptr ? json : "null";
    g_free(json);
    g_object_unref(value);
    (*done)(std::move(text));
}

} // namespace

void GtkShell::probe(std::string_view label, std::string expression, ProbeDone done) {
    // Shared with the queued job, so a job the loop never runs still leaves it to answer.
    auto answer = std::make_shared<ProbeDone>(std::move(done));
    auto job = [this, label = std::string(label), expression = std::move(expression), answer] {
        WindowRecord* record = find(label);
        if (record == nullptr) {
            (*answer)(fail(no_window_text(label)));
            return;
        }
        // The value travels as JSON text, so the callback only ever reads a string.
        const std::string script = "(() => { const value = (" + expression +
                                   "\n); return value === undefined ? 'null' : "
                                   "JSON.stringify(value); })()";
        webkit_web_view_evaluate_javascript(
            record->view, script.c_str(), static_cast<gssize>(script.size()), k_probe_world,
            nullptr, nullptr, probe_answered, new ProbeDone(std::move(*answer)));
    };
    if (is_main_thread()) {
        job();
        return;
    }
    if (auto posted = post_to_main(std::move(job)); !posted && *answer) {
        (*answer)(std::unexpected(posted.error()));
    }
}

Result<void> GtkShell::open_url(std::string_view url) {
    return on_main_wait<void>(
        [url = std::string(url)] { return platform::open_url_in_browser(url); });
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    GtkShell* shell = record->shell;
    const std::string label = record->label;
    shell->notify(WindowEvent{label, WindowEventKind::CloseRequested});
    record = shell->find(label);
    if (record == nullptr) {
        return TRUE; // a listener destroyed it already
    }
    // A page that listens decides: it destroys the window itself unless it keeps it.
    constexpr std::string_view k_close_requested = "orvane://close-requested";
    if (record->listens.contains(k_close_requested)) {
        shell->deliver_event(*record, k_close_requested, "null");
        return TRUE;
    }
    return FALSE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->shell->window_destroyed(record);
}

void GtkShell::window_destroyed(WindowRecord* record) {
    const auto found = m_windows.find(record->label);
    if (found == m_windows.end() || found->second.get() != record) {
        return;
    }
    std::unique_ptr<WindowRecord> owned = std::move(found->second);
    m_windows.erase(found);
    {
        std::lock_guard lock(m_mutex);
        m_labels.erase(owned->label);
    }
    // The view and its content manager are still alive here (the window destroys its children
    // after this handler); nothing of theirs may call back into the record once it is gone.
    g_signal_handlers_disconnect_by_data(owned->view, owned.get());
    g_signal_handlers_disconnect_by_data(owned->content, owned.get());
    g_object_unref(owned->content);
    if (owned->reload_source != 0) {
        g_source_remove(owned->reload_source);
    }
    // Calls still running for the page end as they would had its process gone.
    owned->page_life.request_stop();
    notify(WindowEvent{owned->label, WindowEventKind::Destroyed});
    if (m_windows.empty()) {
        // No window left: the application ends.
        quit(0);
    }
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        // The new page starts without handlers: subscriptions of the page it replaces would
        // send, for example, a close request to nobody and leave the window impossible to
        // close. The view reports only its top frame's loads here.
        record->listens.clear();
        // Nor half-sent texts: what the old page began, no one will finish or read.
        record->texts.clear();
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    record->shell->notify(WindowEvent{record->label, WindowEventKind::PageLoaded});
}

void GtkShell::load_page(WindowRecord& w, const std::string& page) {
    const std::string address = std::string(k_embedded_origin) + "/" + page;
    webkit_web_view_load_uri(w.view, address.c_str());
}

namespace {

std::string_view loss_text(PageLossReason reason) {
    switch (reason) {
    case PageLossReason::Crashed:
        return "it crashed";
    case PageLossReason::OutOfMemory:
        return "it ran out of memory";
    case PageLossReason::Ended:
        break;
    }
    return "it was ended";
}

constexpr gint64 k_page_loss_window_us =
    std::chrono::duration_cast<std::chrono::microseconds>(k_page_loss_window).count();

} // namespace

void GtkShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    const PageLossReason loss = reason == WEBKIT_WEB_PROCESS_CRASHED ? PageLossReason::Crashed
                                : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                    ? PageLossReason::OutOfMemory
                                    : PageLossReason::Ended;
    record->shell->page_lost(*record, loss);
}

// Without this the window would stay mapped and blank for good: WebKit starts no new process
// for a view until something loads into it.
void GtkShell::page_lost(WindowRecord& w, PageLossReason reason) {
    // Calls of the gone page still running: their work is for nobody now, and what they hold
    // (the store locks, a download's slot) must be free for the page loaded next.
    w.page_life.request_stop();
    w.page_life = std::stop_source();
    w.listens.clear();
    w.texts.clear();
    const gint64 now = g_get_monotonic_time();
    const bool again = w.page_lost_at && now - *w.page_lost_at < k_page_loss_window_us;
    w.page_lost_at = now;
    const std::string label = w.label;
    std::fprintf(stderr, "the page of window \"%s\" is gone (%.*s)\n", label.c_str(),
                 static_cast<int>(loss_text(reason).size()), loss_text(reason).data());
    notify(WindowEvent{label, WindowEventKind::PageGone});
    WindowRecord* record = find(label); // a listener may have destroyed the window
    if (record == nullptr) {
        return;
    }
    if (!again) {
        load_page(*record, record->options.page);
        return;
    }
    if (!record->options.page_after_repeated_loss) {
        reload_after_loss_span(*record);
        return;
    }
    if (record->fallback_loaded_at && now - *record->fallback_loaded_at < k_page_loss_window_us) {
        std::fprintf(stderr, "the page of window \"%s\" keeps failing; it is not loaded again\n",
                     label.c_str());
        return;
    }
    record->fallback_loaded_at = now;
    load_page(*record, record->options.page_after_repeated_loss(reason));
}

void GtkShell::reload_after_loss_span(WindowRecord& w) {
    if (w.reload_source != 0) {
        return;
    }
    struct Pending {
        GtkShell* shell;
        std::string label;
    };
    w.reload_source = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(k_page_loss_window.count()),
        [](gpointer data) -> gboolean {
            const auto* pending = static_cast<Pending*>(data);
            if (WindowRecord* record = pending->shell->find(pending->label)) {
                record->reload_source = 0;
                pending->shell->load_page(*record, record->options.page);
            }
            return G_SOURCE_REMOVE;
        },
        new Pending{this, w.label}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

GdkFilterReturn GtkShell::count_x_event(GdkXEvent*, GdkEvent*, gpointer shell) {
    ++static_cast<GtkShell*>(shell)->m_x_events;
    return GDK_FILTER_CONTINUE;
}

// The window's client-area origin and frame rectangle on the screen, logical pixels: the last
// reading while nothing can have moved the window since, else a fresh one (main thread).
const GtkShell::WindowRecord::Placement& GtkShell::placement_of(WindowRecord& w,
                                                                GdkWindow* native) {
    // Events already on the connection but not yet taken in by GDK count as well.
    const bool quiet = GDK_IS_X11_WINDOW(native) &&
                       XEventsQueued(GDK_WINDOW_XDISPLAY(native), QueuedAfterReading) == 0;
    const gint64 now = g_get_monotonic_time();
    if (!quiet || !w.placement || w.placement->events_seen != m_x_events ||
        now - w.placement->read_at >= k_placement_trusted_us) {
        WindowRecord::Placement read;
        gdk_window_get_origin(native, &read.client.x, &read.client.y);
        gdk_window_get_frame_extents(native, &read.frame);
        read.events_seen = m_x_events;
        read.read_at = now;
        w.placement = read;
    }
    return *w.placement;
}

gboolean GtkShell::on_map(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowRecord*>(data)->shell->raise_windows_kept_on_top();
    return FALSE;
}

gboolean GtkShell::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->shell->notify(WindowEvent{record->label, WindowEventKind::Focused});
    return FALSE;
}

gboolean GtkShell::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->shell->notify(WindowEvent{record->label, WindowEventKind::Unfocused});
    return FALSE;
}

Result<int> run_window_shell(ShellConfig config, ShellHooks hooks,
                             std::vector<std::string> process_args) {
    std::optional<SingleInstance> instance;
    if (hooks.on_second_instance) {
        char cwd[4096];
        SecondStart start{process_args, ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ""};
        auto places = SingleInstance::rendezvous_folders();
        auto acquired = places ? SingleInstance::acquire(*places, config.identifier, start)
                               : Result<SingleInstance>(std::unexpected(places.error()));
        if (acquired && acquired->role() == SingleInstance::Role::HandedOver) {
            return 0;
        }
        if (!acquired) {
            // A second full copy would write the same stores as the running one; a start that
            // can neither become the one instance nor hand over to it does not run.
            return std::unexpected(acquired.error());
        }
        instance.emplace(std::move(*acquired));
    }
    // Only X11 gives windows global positions and input shapes (under Wayland: XWayland).
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("the display cannot be opened");
    }
    auto shell = std::make_unique<GtkShell>(std::move(config), std::move(hooks));
    if (instance) {
        shell->watch_second_starts(std::move(*instance));
    }
    auto built = shell->build();
    if (!built) {
        return std::unexpected(built.error());
    }
    const int code = shell->run();
    // The shell stays: detached tasks may still use it until the process ends.
    static GtkShell* const s_kept = shell.release();
    (void)s_kept;
    return code;
}

} // namespace orvane::platform
