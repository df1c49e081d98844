// The real desktop program with a probe on its pet window, for journeys through the pet page as
// the program embeds it. It carries out lines read from standard input:
//   publish <json>  calls pet_publish with those arguments as the main window would, through the
//                   program's own guard and dispatcher; prints "PUBLISHED <answer json>"
//   look            prints "LOOK {"report", "scale", "page"}": the hit regions the pet page last
//                   reported to the native side, the pet window's scale factor, and what its
//                   page shows (inner size, the drag handle's and hit boxes' rectangles, whether
//                   the sprite's sheet has loaded), read from the page's document
//   main <js>       evaluates <js> beside the main page and prints "MAIN <its value as json>"
//                   ("MAIN null" when the evaluation failed)
// and prints "PROBE-READY" once the setup hook has run, and "SECOND-START" each time the
// program has taken a second start's hand-over.
#include "app/desktop_run.h"
#include "pet/desktop_commands.h"
#include "pet/desktop_state.h"
#include "platform/invocation.h"
#include "platform/window_shell.h"
#include "support/runtime.h"
#include "update/update_service.h"

#include "json/reader.h"
#include "json/writer.h"
#include <cstdio>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace orvane;

constexpr char k_page[] = R"JS((() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; };
  const handle = document.querySelector('.desktop-drag-handle');
  return {
    width: innerWidth,
    height: innerHeight,
    handle: handle ? box(handle) : null,
    hitBoxes: [...document.querySelectorAll('[data-hit-box]')].map(box),
    motionReady: document.querySelector('[data-motion-ready]')?.getAttribute('data-motion-ready') ?? null,
  };
})())JS";

void line(const std::string& text) {
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

// The regions as the page reported them: {"width","height","rects":[{x,y,width,height}]}.
std::string report_json(platform::Shell& shell) {
    auto state = shell.state<pet::DesktopState>();
    if (!state) {
        return "null";
    }
    std::optional<pet::Regions> regions;
    {
        auto guard = state->input_lock.lock();
        regions = state->input.regions;
    }
    if (!regions) {
        return "null";
    }
    const auto number = [](double value) {
        std::string text;
        json::append_float(text, value);
        return text;
    };
    std::string text = "{\"width\":" + number(regions->width) +
                       ",\"height\":" + number(regions->height) + ",\"rects\":[";
    for (std::size_t i = 0; i < regions->rects.size(); ++i) {
        const pet::Rect& rect = regions->rects[i];
        text += (i == 0 ? "" : ",") + std::string("{\"x\":") + number(rect.x) +
                ",\"y\":" + number(rect.y) + ",\"width\":" + number(rect.width) +
                ",\"height\":" + number(rect.height) + "}";
    }
    return text + "]}";
}

void publish(platform::Shell& shell, const platform::CommandHandler& handler, std::string body) {
    auto arguments = json::parse_json_value_from_text(body);
    if (!arguments) {
        line("PUBLISHED {\"resolved\":false,\"value\":\"not JSON\"}");
        return;
    }
    auto posted =
        shell.post_to_main([&shell, handler, arguments = std::move(*arguments)]() mutable {
            platform::Invocation call{
                .window_label = std::string(platform::k_main_window),
                .command = "pet_publish",
                .arguments = std::move(arguments),
                .responder = platform::Responder([](platform::Answer answer) {
                    const bool resolved = answer.kind == platform::Answer::Kind::Resolved;
                    std::string value = answer.payload;
                    if (!resolved) {
                        value.clear();
                        json::append_quoted(value, answer.payload);
                    }
                    line(std::string("PUBLISHED {\"resolved\":") + (resolved ? "true" : "false") +
                         ",\"value\":" + value + "}");
                }),
                .shell = &shell,
            };
            if (!handler(call)) {
                line("PUBLISHED {\"resolved\":false,\"value\":\"no such command\"}");
            }
        });
    if (!posted) {
        line("PUBLISHED {\"resolved\":false,\"value\":\"the loop has ended\"}");
    }
}

void look(platform::Shell& shell) {
    shell.probe(platform::k_pet_window, k_page, [&shell](Result<std::string> page) {
        const auto scale = shell.scale_factor(platform::k_pet_window);
        std::string scale_text = "null";
        if (scale) {
            scale_text.clear();
            json::append_float(scale_text, *scale);
        }
        line("LOOK {\"report\":" + report_json(shell) + ",\"scale\":" + scale_text +
             ",\"page\":" + (page ? *page : std::string("null")) + "}");
    });
}

void main_page(platform::Shell& shell, std::string expression) {
    shell.probe(platform::k_main_window, std::move(expression), [](Result<std::string> value) {
        line("MAIN " + (value ? *value : std::string("null")));
    });
}

void serve(platform::Shell& shell, platform::CommandHandler handler) {
    line("PROBE-READY");
    std::string pending;
    for (;;) {
        pollfd input{.fd = 0, .events = POLLIN, .revents = 0};
        if (poll(&input, 1, 100) <= 0 || (input.revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got <= 0) {
            return; // standard input closed: the test is done with the program
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            constexpr std::string_view k_publish = "publish ";
            if (command.starts_with(k_publish)) {
                publish(shell, handler, command.substr(k_publish.size()));
            } else if (command == "read") {
                auto state = shell.state<pet::DesktopState>();
                line("READ " + (state ? pet::pet_read(*state) : std::string("null")));
            } else if (command == "look") {
                look(shell);
            } else if (command.starts_with("main ")) {
                main_page(shell, command.substr(5));
            } else {
                line("UNKNOWN " + command);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    platform::ShellHooks hooks = app::desktop_hooks(update::configured_update_settings());
    hooks.setup = [program = std::move(hooks.setup),
                   handler = hooks.command_handler](platform::Shell& shell) -> Result<void> {
        if (auto set = program(shell); !set) {
            return set;
        }
        std::thread(serve, std::ref(shell), handler).detach();
        return {};
    };
    hooks.on_second_instance = [program = std::move(hooks.on_second_instance)](
                                   platform::Shell& shell, std::vector<std::string> args,
                                   std::string cwd) {
        program(shell, std::move(args), std::move(cwd));
        line("SECOND-START");
    };
    return runtime::end_process_after_tasks(
        app::run_desktop_with(std::move(hooks), std::vector<std::string>(argv, argv + argc)));
}
