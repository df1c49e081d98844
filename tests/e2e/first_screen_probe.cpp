// The real desktop program with a probe on its main page, for journeys through the first
// screens. It prints "SCREEN {json}" each time what the main page shows changes — when the
// page was loaded ("loaded", so each load shows anew), the boot marker of #root ("ready"), the
// page's visible text, its enabled buttons and the speech engine's voices (lang and whether local)
// — and carries out "click <text>" lines read from standard input: the first enabled button whose
// text is <text> is clicked, then "CLICKED <text> true|false" is printed.
#include "app/desktop_run.h"
#include "platform/window_shell.h"
#include "support/runtime.h"
#include "update/update_service.h"

#include "json/writer.h"
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace orvane;

constexpr char k_screen[] = R"JS(({
  loaded: performance.timeOrigin,
  ready: document.getElementById('root')?.getAttribute('data-orvane-boot-ready') ?? null,
  text: document.body ? document.body.innerText : '',
  buttons: [...document.querySelectorAll('button')].filter((b) => !b.disabled)
    .map((b) => b.textContent.trim()),
  voices: (window.speechSynthesis?.getVoices() ?? []).map((v) => ({
    lang: v.lang, local: v.localService })),
}))JS";

std::string click_expression(const std::string& text) {
    std::string quoted;
    json::append_quoted(quoted, text);
    return "(() => { const button = [...document.querySelectorAll('button')].find((b) => "
           "!b.disabled && b.textContent.trim() === " +
           quoted + "); if (!button) return false; button.click(); return true; })()";
}

void line(const std::string& text) {
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

// Every 100 ms a look at the page; between looks, the lines of standard input. Runs until the
// process ends (the loop gone, probes answer at once with an error and print nothing).
void watch(platform::Shell& shell) {
    auto last = std::make_shared<std::string>(); // read and written on the main thread only
    const auto look = [&shell, last] {
        shell.probe(platform::k_main_window, k_screen, [last](Result<std::string> screen) {
            if (screen && *screen != *last) {
                *last = *screen;
                line("SCREEN " + *screen);
            }
        });
    };
    std::string pending;
    for (;;) {
        look();
        pollfd input{.fd = 0, .events = POLLIN, .revents = 0};
        if (poll(&input, 1, 100) <= 0 || (input.revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        char buffer[512];
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got <= 0) {
            // Standard input closed: keep looking at the page, stop reading.
            for (;;) {
                look();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            constexpr std::string_view k_click = "click ";
            if (!command.starts_with(k_click)) {
                line("UNKNOWN " + command);
                continue;
            }
            const std::string text = command.substr(k_click.size());
            shell.probe(platform::k_main_window, click_expression(text),
                        [text](Result<std::string> clicked) {
                            line("CLICKED " + text + " " +
                                 (clicked && *clicked == "true" ? "true" : "false"));
                        });
        }
    }
}

} // namespace

int main(int argc, char** argv) {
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
    if (!code) {
        std::fprintf(stderr, "%s: %s\n", app::k_start_failed_text, code.error().text.c_str());
        return app::k_start_failed_code;
    }
    return runtime::end_process_after_tasks(*code);
}
