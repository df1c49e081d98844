// The desktop run exactly as the program starts it, plus a watcher for the idle benchmark
// (run_pet_window_bench). With $ORVANE_BENCH_PET_SNAPSHOT set it publishes that snapshot as the
// main window would, once the setup hook has run. It writes "SETTLED" once the main page shows
// its first screen and, with a snapshot, the pet page has drawn its sprite sheet (both looked at
// every 50 ms from the pages' own script worlds).
#include "app/desktop_run.h"
#include "pet/desktop_commands.h"
#include "platform/window_shell.h"
#include "update/update_service.h"

#include "json/reader.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace orvane;

constexpr char k_first_screen[] =
    "document.getElementById('root')?.getAttribute('data-orvane-boot-ready') === 'true'";
constexpr char k_pet_drawn[] =
    "document.querySelector('[data-motion-ready]')?.getAttribute('data-motion-ready') === 'true'";

bool shows(platform::Shell& shell, std::string_view window, const char* expression) {
    auto seen = std::make_shared<std::atomic<int>>(0); // 0 waiting, 1 true, 2 false
    shell.probe(window, expression, [seen](Result<std::string> shown) {
        seen->store(shown && *shown == "true" ? 1 : 2);
    });
    while (seen->load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return seen->load() == 1;
}

void watch(platform::Shell& shell, std::optional<json::Value> snapshot) {
    if (snapshot) {
        // Off the main thread: the command hops there and waits for its answer.
        const pet::PetContext context{&shell, shell.state<pet::DesktopState>(),
                                      shell.state<pet::PetEnvironment>()};
        // The main page withdraws any pet at start, numbering its publish one above the last
        // accepted while that is a safe integer for it: 2^53 is past what it can number above.
        constexpr std::uint64_t k_past_the_page = std::uint64_t{1} << 53;
        if (auto published = pet::pet_publish(context, k_past_the_page, std::move(*snapshot));
            !published) {
            std::fprintf(stderr, "publish failed: %s\n", published.error().text.c_str());
            std::exit(1);
        }
    }
    const bool with_pet = snapshot.has_value();
    while (!shows(shell, platform::k_main_window, k_first_screen) ||
           (with_pet && !shows(shell, platform::k_pet_window, k_pet_drawn))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("SETTLED\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::optional<json::Value> snapshot;
    if (const char* text = std::getenv("ORVANE_BENCH_PET_SNAPSHOT"); text != nullptr) {
        auto parsed = json::parse_json_value_from_text(text);
        if (!parsed) {
            std::fprintf(stderr, "ORVANE_BENCH_PET_SNAPSHOT is not JSON\n");
            return 2;
        }
        snapshot = std::move(*parsed);
    }
    platform::ShellHooks hooks = app::desktop_hooks(update::configured_update_settings());
    hooks.setup = [program = std::move(hooks.setup),
                   snapshot = std::move(snapshot)](platform::Shell& shell) -> Result<void> {
        if (auto set = program(shell); !set) {
            return set;
        }
        std::thread(watch, std::ref(shell), snapshot).detach();
        return {};
    };
    return app::run_desktop_with(std::move(hooks), std::vector<std::string>(argv, argv + argc));
}
