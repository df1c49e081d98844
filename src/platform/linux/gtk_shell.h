// The window shell on GTK 3 and WebKitGTK 4.1: windows with one web view each, all sharing one
// WebKitWebContext; the embedded pages on orvane://localhost/; commands from each view's own
// script message handler; events evaluated into the views; the shell's own "plugin:…"
// operations admitted per window. Everything GTK runs on the thread that runs the loop; the
// Shell operations queue themselves there from other threads.
#pragma once

#include "platform/bridge_texts.h"
#include "platform/linux/gtk_tray.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/window_shell.h"

#include <atomic>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <webkit2/webkit2.h>

namespace orvane::platform {

class GtkShell final : public Shell {
public:
    struct WindowRecord {
        GtkShell* shell = nullptr;
        std::string label;
        WindowOptions options;
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
        WebKitUserContentManager* content = nullptr;
        // The input the window takes: the region, unless it ignores the cursor (then none).
        std::optional<std::vector<Rect>> input_region;
        bool ignore_cursor = false;
        // Where the X server placed the window when last asked, logical pixels: asking costs
        // round trips to the server, and the pet window's tick asks several times a second.
        // Trusted only while no X event has come in since (a move, by us, by GDK or by the
        // window manager, always reaches the window as one), no operation of ours touched the
        // window, and for a second at most.
        struct Placement {
            GdkPoint client{};
            GdkRectangle frame{};
            std::uint64_t events_seen = 0; // the shell's count of X events at the reading
            gint64 read_at = 0;            // g_get_monotonic_time
        };
        std::optional<Placement> placement;
        // Events the page listens to, with the ids it was given.
        std::map<std::string, std::set<std::uint64_t>, std::less<>> listens;
        // Large texts on their way across the bridge, of the page now shown (gtk_bridge.cpp).
        BridgeTexts texts;
        // Stopped when the process running the page ends: every call of the page carries its
        // token, and a fresh source serves the page loaded after it.
        std::stop_source page_life;
        // When the page's process last ended, and when the page for repeated losses was last
        // loaded into the window (g_get_monotonic_time).
        std::optional<gint64> page_lost_at;
        std::optional<gint64> fallback_loaded_at;
        // The reload waiting for the end of the loss span (a window without a fallback page).
        guint reload_source = 0;
    };

    GtkShell(ShellConfig config, ShellHooks hooks);
    ~GtkShell() override;

    // Builds the shared web context and the main window; gtk_init has run.
    [[nodiscard]] Result<void> build();
    // Runs the setup hook, then the loop; answers the exit code.
    int run();
    void watch_second_starts(SingleInstance instance);

    // Shell.
    bool is_main_thread() const override;
    Result<void> post_to_main(std::move_only_function<void()> job) override;
    void exit(int code) override;
    Result<void> create_window(WindowOptions options) override;
    bool has_window(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> set_focus(std::string_view label) override;
    Result<void> destroy(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<Position> outer_position(std::string_view label) override;
    Result<PhysicalSize> outer_size(std::string_view label) override;
    Result<PhysicalSize> inner_size(std::string_view label) override;
    Result<double> scale_factor(std::string_view label) override;
    Result<void> set_outer_position(std::string_view label, Position position) override;
    Result<void> set_inner_size(std::string_view label, double width, double height) override;
    Result<Position> inner_position(std::string_view label) override;
    Result<void> set_input_region(std::string_view label,
                                  std::optional<std::vector<Rect>> region) override;
    Result<void> set_ignore_cursor_events(std::string_view label, bool ignore) override;
    Result<std::uint64_t> native_handle(std::string_view label) override;
    Result<void> start_dragging(std::string_view label) override;
    void add_window_listener(WindowListener listener) override;
    Result<void> emit_to(std::string_view label, std::string_view event,
                         std::string payload_json) override;
    Result<void> emit_all(std::string_view event, std::string payload_json) override;
    bool has_default_window_icon() const override;
    Result<void> create_tray(TrayOptions options) override;
    bool has_tray(std::string_view id) override;
    Result<void> set_tray_visible(std::string_view id, bool visible) override;
    Result<std::filesystem::path> app_data_dir() override;
    Result<void> open_with_default_app(std::string_view path) override;
    void probe(std::string_view label, std::string expression, ProbeDone done) override;
    Result<void> open_url(std::string_view url) override;

    // Used by the bridge and scheme handlers (gtk_bridge.cpp, gtk_schemes.cpp).
    const ShellConfig& config() const { return m_config; }
    const ShellHooks& hooks() const { return m_hooks; }
    // Made fresh for each run by build(); every message of our own pages carries it. Never
    // written to a log or shown.
    const std::string& bridge_key() const { return m_bridge_key; }
    WindowRecord* find(std::string_view label);
    WindowRecord* find(WebKitWebView* view);
    void notify(const WindowEvent& event);
    void deliver_event(WindowRecord& window, std::string_view event, const std::string& payload);
    // Releases found by the shell's update check, held for the page by resource id until it
    // closes them (main thread only).
    std::uint64_t add_resource(ShellUpdate update);
    bool close_resource(std::uint64_t rid);
    // The number of a command message: an answer given after its message was handled reaches
    // the page under it (gtk_bridge.cpp). Unique across the shell's windows and never reused,
    // so neither a page loaded since nor a window made later can take an answer meant for
    // another. Main thread.
    std::uint64_t next_call_number() { return ++m_last_call; }

private:
    template <class T>
    Result<T> on_main_wait(std::move_only_function<Result<T>()> job);
    Result<void> window_op(std::string_view label,
                           std::move_only_function<Result<void>(WindowRecord&)> op);
    template <class T>
    Result<T> window_query(std::string_view label,
                           std::move_only_function<Result<T>(WindowRecord&)> query);
    Result<void> create_window_now(WindowOptions options);
    void window_destroyed(WindowRecord* record);
    void quit(int code);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer record);
    static void on_destroy(GtkWidget*, gpointer record);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer record);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer record);
    void page_lost(WindowRecord& w, PageLossReason reason);
    void load_page(WindowRecord& w, const std::string& page);
    void reload_after_loss_span(WindowRecord& w);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer record);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer record);
    void raise_windows_kept_on_top();
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer record);
    static GdkFilterReturn count_x_event(GdkXEvent*, GdkEvent*, gpointer shell);
    const WindowRecord::Placement& placement_of(WindowRecord& w, GdkWindow* native);

    ShellConfig m_config;
    ShellHooks m_hooks;
    std::thread::id m_main_thread;
    std::atomic<bool> m_loop_ended{false};
    std::optional<int> m_exit_code; // main thread only
    bool m_running = false;         // main thread only

    WebKitWebContext* m_context = nullptr;
    std::string m_bridge_key;
    GdkPixbuf* m_icon = nullptr;
    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> m_windows; // main thread

    std::uint64_t m_x_events = 0; // X events GDK has taken in (main thread)

    mutable std::mutex m_mutex; // guards what other threads read
    std::set<std::string, std::less<>> m_labels;
    std::set<std::string, std::less<>> m_tray_ids;
    std::vector<WindowListener> m_listeners;

    std::map<std::string, std::unique_ptr<GtkTrayIcon>, std::less<>> m_trays; // main thread
    std::map<std::uint64_t, ShellUpdate> m_resources;                         // main thread
    std::uint64_t m_last_call = 0;                                            // main thread
    std::uint64_t m_last_resource = 0;                                        // main thread
    std::optional<SingleInstance> m_instance;
    guint m_instance_watch = 0;
};

// Installs the document-start script and the command handler of one web view (gtk_bridge.cpp).
void install_bridge(GtkShell::WindowRecord& record);
// Registers the embedded origin and the hooks' schemes on the shared context (gtk_schemes.cpp).
void register_schemes(GtkShell& shell, WebKitWebContext* context);
// Saves the pages' downloads of embedded-origin blob: addresses into the download folder and
// cancels every other download (gtk_downloads.cpp).
void install_downloads(WebKitWebContext* context);
bool is_embedded_blob(std::string_view uri);
// Decides a navigation of a view: the embedded origin and what the window allows stay, links
// meant for a new window go to the default program, the rest is refused (gtk_bridge.cpp).
gboolean decide_navigation(WebKitWebView* view, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer record);
// The window a page opens to print from (gtk_print_window.cpp): 700 x 700, related to the
// opener, without the bridge; the only page it shows is the blank one the opener fills.
GtkWidget* open_print_window(WebKitWebView* opener);
bool is_blank_page(std::string_view uri);
// Shows the page's alert and confirm as native message boxes (gtk_bridge.cpp).
gboolean show_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer record);

} // namespace orvane::platform
