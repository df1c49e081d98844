// The desktop run exactly as the program starts it, plus a watcher that writes "FIRST-SCREEN"
// once the main page shows the mode choice of a new installation with the boot-ready marker
// on #root (looked at every 10 ms from the page's own script world).
#include "app/desktop_run.h"
#include "update/update_service.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr char k_first_screen[] =
    "document.getElementById('root')?.getAttribute('data-orvane-boot-ready') === 'true' && "
    "document.body.textContent.includes('选择使用身份')";

void watch(orvane::platform::Shell& shell) {
    auto seen = std::make_shared<std::atomic<bool>>(false);
    while (!seen->load()) {
        shell.probe(orvane::platform::k_main_window, k_first_screen,
                    [seen](orvane::Result<std::string> shown) {
                        if (shown && *shown == "true" && !seen->exchange(true)) {
                            std::printf("FIRST-SCREEN\n");
                            std::fflush(stdout);
                        }
                    });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace orvane;
    platform::ShellHooks hooks = app::desktop_hooks(update::configured_update_settings());
    hooks.setup = [program = std::move(hooks.setup)](platform::Shell& shell) -> Result<void> {
        if (auto set = program(shell); !set) {
            return set;
        }
        std::thread(watch, std::ref(shell)).detach();
        return {};
    };
    auto context = app::create_context_on_large_stack();
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().text.c_str());
        return app::k_start_failed_code;
    }
    auto code = platform::run_window_shell(app::shell_config(*context), std::move(hooks),
                                           std::vector<std::string>(argv, argv + argc));
    return code ? *code : app::k_start_failed_code;
}
