// The real program with a probe for the whole-system tests. Every command-line mode is the
// program's own; the desktop run gets one more thread that listens on the unix socket
// "orvane-probe.sock" in XDG_RUNTIME_DIR, so a driver can reach the program of one computer,
// and reach it again after the program has been relaunched (by an update, by the driver).
//
// The socket speaks one JSON object per line each way, answered in order:
//   {"id", "op": "eval", "window", "expr"}  the expression's value, evaluated in the probe's own
//                                           script world of that window ("main" or "pet")
//   {"id", "op": "screenshot", "window", "path"}  the window's pixels as the X server holds
//                                           them, written as a PNG file
//   {"id", "op": "window", "window"}        what the window system shows of the window
//   {"id", "op": "hello"}                   the process id
//   {"id", "op": "tray-menu", "text"}       activates the item of the tray icon's menu that
//                                           reads `text`, as a click on it does
// Each answer is {"id", "ok": true, "value"} or {"id", "ok": false, "error": text}.
//
// The update journey needs two releases of the program: this one and the same executable
// stamped with a newer version note. Each runs its command-line modes and update commands as the
// version its note carries (the installer names the updater copy and the receipt after it), as
// two release builds would; the pages embedded in both are the same.
#include "app/desktop_run.h"
#include "app/entry_modes.h"
#include "platform/exe_version.h"
#include "platform/window_shell.h"
#include "support/runtime.h"
#include "testing/x11_probe.h"
#include "update/update_service.h"

#include "json/reader.h"
#include "json/writer.h"
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <gtk/gtk.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace orvane;

constexpr char k_socket_name[] = "orvane-probe.sock";

std::string json_quoted(std::string_view text) {
    std::string out;
    json::append_quoted(out, text);
    return out;
}

std::string text_member(const json::Value& request, std::string_view key) {
    const json::Value* member = request.find(key);
    return member != nullptr && member->is_string() ? *member->if_string() : std::string();
}

// The expression's value as JSON text, or the failure.
Result<std::string> evaluate(platform::Shell& shell, const std::string& window,
                             std::string expression) {
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto future = answer->get_future();
    shell.probe(window, std::move(expression),
                [answer](Result<std::string> value) { answer->set_value(std::move(value)); });
    return future.get();
}

Result<unsigned long> x_window(platform::Shell& shell, const std::string& window) {
    if (!shell.has_window(window)) {
        return fail(platform::no_window_text(window));
    }
    auto handle = shell.native_handle(window);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return static_cast<unsigned long>(*handle);
}

// Whether `window` is `ancestor` or lies inside it.
bool inside(Display* display, ::Window window, ::Window ancestor) {
    while (window != None && window != PointerRoot) {
        if (window == ancestor) {
            return true;
        }
        ::Window root = None;
        ::Window parent = None;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
            return false;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root) {
            return false;
        }
        window = parent;
    }
    return false;
}

// {exists, visible, mapped, focused, above, x, y, width, height}: `above` when no other mapped
// top-level window lies over it, `focused` when the keyboard focus is in it.
Result<std::string> window_state(platform::Shell& shell, const std::string& window) {
    if (!shell.has_window(window)) {
        return std::string(R"({"exists":false,"visible":false,"mapped":false,"focused":false,)"
                           R"("above":false})");
    }
    auto id = x_window(shell, window);
    if (!id) {
        return std::unexpected(id.error());
    }
    auto visible = shell.is_visible(window);
    testing::X11Probe x(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
    Display* display = x.display();
    const bool mapped = x.mapped(*id);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const bool focused = inside(display, focus, *id);
    bool above = false;
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (mapped && XQueryTree(display, x.root(), &root, &parent, &children, &count)) {
        // Bottom first: the window is above when no mapped window follows it.
        above = true;
        bool seen = false;
        for (unsigned int i = 0; i < count; ++i) {
            if (children[i] == *id || inside(display, *id, children[i])) {
                seen = true;
                continue;
            }
            if (seen && x.mapped(children[i])) {
                above = false;
            }
        }
        above = above && seen;
        XFree(children);
    }
    const testing::XRect area = x.geometry(*id);
    const auto flag = [](bool value) {
        return value ? "true" : "false";
    };
    return std::string("{\"exists\":true,\"visible\":") + flag(visible && *visible) +
           ",\"mapped\":" + flag(mapped) + ",\"focused\":" + flag(focused) +
           ",\"above\":" + flag(above) + ",\"x\":" + std::to_string(area.x) +
           ",\"y\":" + std::to_string(area.y) + ",\"width\":" + std::to_string(area.width) +
           ",\"height\":" + std::to_string(area.height) + "}";
}

Result<std::string> screenshot(platform::Shell& shell, const std::string& window,
                               const std::string& path) {
    auto id = x_window(shell, window);
    if (!id) {
        return std::unexpected(id.error());
    }
    testing::X11Probe x(std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "");
    const testing::XPixels pixels = x.image(*id);
    if (pixels.width == 0 || pixels.height == 0) {
        return fail("the window " + window + " has no pixels (not mapped)");
    }
    if (!testing::write_png(pixels, path)) {
        return fail("cannot write " + path);
    }
    return "{\"width\":" + std::to_string(pixels.width) +
           ",\"height\":" + std::to_string(pixels.height) + "}";
}

// The menu item reading `text` among the menus the program holds: the tray icon's menu keeps
// its own popup window from the start, shown or not.
GtkMenuItem* find_menu_item(const std::string& text) {
    GtkMenuItem* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* each = toplevels; each != nullptr && found == nullptr; each = each->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(each->data));
        if (child == nullptr || !GTK_IS_MENU(child)) {
            continue;
        }
        GList* items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* item = items; item != nullptr && found == nullptr; item = item->next) {
            if (GTK_IS_MENU_ITEM(item->data) &&
                text == gtk_menu_item_get_label(GTK_MENU_ITEM(item->data))) {
                found = GTK_MENU_ITEM(item->data);
            }
        }
        g_list_free(items);
    }
    g_list_free(toplevels);
    return found;
}

// The displays of these tests have a tray host that embeds no icon, so there is nothing on the
// screen to click: the item is activated where GTK's click on it ends up, through the menu's
// own handlers, on the main thread.
Result<std::string> activate_tray_item(platform::Shell& shell, const std::string& text) {
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    auto future = answer->get_future();
    auto posted = shell.post_to_main([answer, text] {
        GtkMenuItem* item = find_menu_item(text);
        if (item == nullptr) {
            answer->set_value(fail("no menu item " + json_quoted(text)));
            return;
        }
        // Answered first: what the item starts may end the program.
        answer->set_value(std::string("\"activated\""));
        gtk_menu_item_activate(item);
    });
    if (!posted) {
        return std::unexpected(posted.error());
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The loop ended with the job still queued: it was dropped unrun.
        return fail("the main loop ended before the tray item was reached");
    }
}

Result<std::string> carry_out(platform::Shell& shell, const json::Value& request) {
    const std::string op = text_member(request, "op");
    const std::string window = text_member(request, "window");
    if (op == "eval") {
        return evaluate(shell, window, text_member(request, "expr"));
    }
    if (op == "screenshot") {
        return screenshot(shell, window, text_member(request, "path"));
    }
    if (op == "window") {
        return window_state(shell, window);
    }
    if (op == "tray-menu") {
        return activate_tray_item(shell, text_member(request, "text"));
    }
    if (op == "hello") {
        return "{\"pid\":" + std::to_string(::getpid()) + "}";
    }
    return fail("unknown op " + json_quoted(op));
}

std::string answer_line(const json::Value& request, const Result<std::string>& value) {
    const json::Value* id = request.find("id");
    std::string line = "{\"id\":" + (id != nullptr ? json::to_compact(*id) : std::string("null"));
    if (value) {
        line += ",\"ok\":true,\"value\":" + *value;
    } else {
        line += ",\"ok\":false,\"error\":" + json_quoted(value.error().text);
    }
    return line + "}\n";
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void serve_connection(platform::Shell& shell, int fd) {
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string text = pending.substr(0, end);
            pending.erase(0, end + 1);
            auto request = json::parse_json_value_from_text(text);
            const std::string line =
                request ? answer_line(*request, carry_out(shell, *request))
                        : std::string("{\"id\":null,\"ok\":false,\"error\":\"not JSON\"}\n");
            if (!write_all(fd, line)) {
                ::close(fd);
                return;
            }
        }
    }
    ::close(fd);
}

// Takes connections until the process ends, each served on a thread of its own.
void listen_on(platform::Shell& shell, int listener) {
    for (;;) {
        // Not inherited by what the program starts (the update's supervisor and watcher): the
        // driver must see the connection end with the program.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::thread(serve_connection, std::ref(shell), fd).detach();
    }
}

Result<int> open_socket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return fail("the probe needs XDG_RUNTIME_DIR");
    }
    const std::string path = (std::filesystem::path(runtime) / k_socket_name).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return fail("the probe's socket path is too long: " + path);
    }
    path.copy(address.sun_path, path.size());
    ::unlink(path.c_str()); // left by a program that ended before
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return fail("the probe cannot listen on " + path);
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    XInitThreads(); // the probe's own X connections live on its threads
    auto settings = update::configured_update_settings();
    // Through the process's own link: the setup program runs the installer steps from a sealed
    // copy in memory, which has no path.
    if (auto notes = platform::read_version_notes("/proc/self/exe"); notes && !notes->empty()) {
        settings.program_version = notes->front();
    }
    const std::vector<std::string_view> process_args(argv, argv + argc);
    if (app::select_entry_mode(process_args) != app::EntryMode::Desktop) {
        return runtime::end_process_after_tasks(app::dispatch_entry_modes(argc, argv, settings));
    }
    platform::ShellHooks hooks = app::desktop_hooks(settings);
    hooks.setup = [program = std::move(hooks.setup)](platform::Shell& shell) -> Result<void> {
        if (auto set = program(shell); !set) {
            return set;
        }
        auto listener = open_socket();
        if (!listener) {
            return std::unexpected(listener.error());
        }
        std::thread(listen_on, std::ref(shell), *listener).detach();
        return {};
    };
    return runtime::end_process_after_tasks(
        app::run_desktop_with(std::move(hooks), std::vector<std::string>(argv, argv + argc)));
}
