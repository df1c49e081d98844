// The desktop run exactly as the program starts it, plus one window listener that writes
// "LOADED" when the main window's first page has finished loading.
#include "app/desktop_run.h"

#include <cstdio>

int main(int argc, char** argv) {
    using namespace orvane;
    platform::ShellHooks hooks = app::desktop_hooks();
    hooks.window_listeners.push_back(
        [loaded = false](platform::Shell&, const platform::WindowEvent& event) mutable {
            if (!loaded && event.label == "main" &&
                event.kind == platform::WindowEventKind::PageLoaded) {
                loaded = true;
                std::printf("LOADED\n");
                std::fflush(stdout);
            }
        });
    auto context = app::create_context_on_large_stack();
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().text.c_str());
        return app::k_start_failed_code;
    }
    auto code = platform::run_window_shell(app::shell_config(*context), std::move(hooks),
                                           std::vector<std::string>(argv, argv + argc));
    return code ? *code : app::k_start_failed_code;
}
