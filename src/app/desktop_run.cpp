/*
 * Starts the desktop program. It builds the generated application context on a thread with an
 * enlarged stack and turns that context into the shell configuration: main window, served pages,
 * capability checks, update check and icon. It then assembles the hooks: the asset scheme, the
 * second-instance handler, the setup hook, the command guard and the window listener. Finally it
 * runs the window shell, printing to stderr and returning the start-failure code when either stage
 * fails. A second launch raises the main window, and destroying the main window also destroys the
 * pet window.
 */
#include "app/desktop_run.h"

#include "app/build_info.h"
#include "app/command_guard.h"
#include "app/entry_modes.h"
#include "app/mode_runners.h"
#include "app/setup.h"
#include "context/asset_lookup.h"
#include "pet/petasset_scheme.h"
#include "update/shell_update_check.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <pthread.h>

namespace orvane::app {

using platform::k_main_window;
using platform::k_pet_window;

void on_second_instance(platform::Shell& shell, std::vector<std::string> args, std::string) {
    // A second launch that carries the background switch leaves the running window as it is.
    if (std::ranges::find(args, k_background_switch) != args.end()) {
        return;
    }
    // Before the main window exists there is nothing to bring forward.
    if (!shell.has_window(k_main_window)) {
        return;
    }
    // Each step is tried even when the one before failed; none of them reports.
    (void)shell.unminimize(k_main_window);
    (void)shell.show(k_main_window);
    (void)shell.set_focus(k_main_window);
}

void on_main_window_event(platform::Shell& shell, const platform::WindowEvent& event) {
    // Only the destruction of the main window is acted on; every other event and window is
    // ignored.
    if (event.label != k_main_window || event.kind != platform::WindowEventKind::Destroyed) {
        return;
    }
    // The pet window is destroyed together with the main one, and a failure to destroy it is
    // ignored.
    if (shell.has_window(k_pet_window)) {
        (void)shell.destroy(k_pet_window);
    }
}

namespace {

struct ContextBuild {
    // Stays empty until the build thread stores either the context or a failure.
    std::optional<Result<context::AppContext>> result;
};

void* build_context(void* data) {
    auto* build = static_cast<ContextBuild*>(data);
    // Exceptions are caught inside the thread routine and stored as failures, with the exception's
    // message or a fixed text.
    try {
        build->result = context::build_app_context();
    } catch (const std::exception& error) {
        build->result = fail(error.what());
    } catch (...) {
        build->result = fail("unknown failure");
    }
    return nullptr;
}

} // namespace

Result<context::AppContext> create_context_on_large_stack() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return fail(k_context_thread_failed);
    }
    ContextBuild build;
    pthread_t thread;
    // The && short-circuits, so no thread is created when the stack size cannot be set. The
    // attributes are destroyed either way before the outcome is checked.
    const bool started = pthread_attr_setstacksize(&attributes, k_context_stack_size) == 0 &&
                         pthread_create(&thread, &attributes, build_context, &build) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        return fail(k_context_thread_failed);
    }
    // The caller blocks until the build finishes, so build, which lives on this stack, outlives
    // the thread's use of it.
    pthread_join(thread, nullptr);
    // Both a stored failure and a missing result get the same prefix; the missing case adds "no
    // result".
    if (!build.result || !*build.result) {
        return fail("the generated application context failed during its creation: " +
                    (build.result ? build.result->error().text : std::string("no result")));
    }
    return std::move(**build.result);
}

std::string main_page_after_repeated_loss(platform::PageLossReason reason) {
    // For example, Crashed gives "index.html?ui-process-ended=crashed". Ended, and any value the
    // switch does not list, gives "...=ended".
    std::string page = "index.html?ui-process-ended=";
    switch (reason) {
    case platform::PageLossReason::Crashed:
        return page + "crashed";
    case platform::PageLossReason::OutOfMemory:
        return page + "out-of-memory";
    case platform::PageLossReason::Ended:
        break;
    }
    return page + "ended";
}

platform::ShellConfig shell_config(const context::AppContext& context) {
    platform::ShellConfig config;
    config.identifier = std::string(context.identity.identifier);
    const auto& window = context.main_window;
    config.main_window.label = std::string(window.label);
    config.main_window.title = std::string(window.title);
    config.main_window.width = window.width;
    config.main_window.height = window.height;
    config.main_window.min_width = window.min_width;
    config.main_window.min_height = window.min_height;
    config.main_window.resizable = window.resizable;
    config.main_window.center = window.center;
    config.main_window.visible = window.visible;
    config.main_window.page_after_repeated_loss = main_page_after_repeated_loss;
    // An asset that cannot be found answers 404 as plain text, with the lookup's failure text as
    // the body.
    config.serve_page = [](std::string_view path) {
        auto served = context::serve_asset(path);
        if (!served) {
            return platform::SchemeResponse{.status = 404,
                                            .headers = {{"Content-Type", "text/plain"}},
                                            .body = served.error().text};
        }
        platform::SchemeResponse response{
            .status = 200,
            .headers = {{"Content-Type", std::string(served->content_type)}},
            .body = std::string(as_text(served->body)),
        };
        // The Content-Security-Policy header is added only for assets that carry a policy.
        if (served->content_policy) {
            response.headers.emplace_back("Content-Security-Policy",
                                          std::string(*served->content_policy));
        }
        return response;
    };
    // The capabilities are copied into the lambda, so the check does not depend on the context
    // object staying alive.
    config.allows = [capabilities = context.capabilities](std::string_view label,
                                                          std::string_view permission) {
        return context::capability_allows(capabilities, label, permission);
    };
    config.check_update = update::make_shell_update_check(
        std::string(context.identity.update_endpoint), std::string(k_program_version));
    config.icon_rgba.assign(context.window_icon_rgba.begin(), context.window_icon_rgba.end());
    // The icon is declared 32 by 32 only when icon bytes exist; otherwise width and height keep
    // their defaults.
    if (!config.icon_rgba.empty()) {
        config.icon_width = 32;
        config.icon_height = 32;
    }
    return config;
}

platform::ShellHooks desktop_hooks(const update::UpdateSettings& settings) {
    platform::ShellHooks hooks;
    // Registered before anything else; the shell makes every scheme secure and CORS-enabled.
    hooks.schemes.emplace_back(std::string(pet::k_petasset_scheme), pet::handle_petasset_request);
    hooks.on_second_instance = on_second_instance;
    // The file dialog, the opener and the shell's updater are the shell's own operations.
    hooks.setup = make_setup_hook(settings);
    hooks.command_handler = guard_window_commands;
    hooks.window_listeners = {on_main_window_event};
    return hooks;
}

int run_desktop_with(platform::ShellHooks hooks, std::vector<std::string> process_args) {
    // The context is built before the shell runs. On failure the text is printed and
    // k_start_failed_code is returned without starting the shell.
    auto context = create_context_on_large_stack();
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().text.c_str());
        return k_start_failed_code;
    }
    auto code = platform::run_window_shell(shell_config(*context), std::move(hooks),
                                           std::move(process_args));
    if (!code) {
        std::fprintf(stderr, "%s: %s\n", k_start_failed_text, code.error().text.c_str());
        return k_start_failed_code;
    }
    // Otherwise the shell's own exit code becomes the process result.
    return *code;
}

int run_desktop_app(std::span<const std::string_view> process_args,
                    const update::UpdateSettings& settings) {
    // The argument views are copied into owned strings before they are handed to the shell.
    return run_desktop_with(desktop_hooks(settings), {process_args.begin(), process_args.end()});
}

} // namespace orvane::app
