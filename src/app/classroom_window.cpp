/*
 * Un-minimises, shows and focuses the main window in that order, and answers the first failing
 * step's result unchanged. It answers the not-ready text when the main window does not exist yet.
 */
#include "app/classroom_window.h"

namespace orvane::app {

Result<void> show_classroom_window_impl(platform::Shell& shell) {
    const auto label = platform::k_main_window;
    if (!shell.has_window(label)) {
        return fail(k_classroom_window_not_ready);
    }
    if (auto done = shell.unminimize(label); !done) {
        return done;
    }
    if (auto done = shell.show(label); !done) {
        return done;
    }
    return shell.set_focus(label);
}

} // namespace orvane::app
