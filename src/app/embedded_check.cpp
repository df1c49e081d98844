// The embedded-interface check as the entry runs it: the build it checks is the one this
// program carries, taken from the application context built on its large stack.
#include "app/desktop_run.h"
#include "app/mode_runners.h"
#include "context/generated_context.h"
#include "installer/embedded_frontend_check.h"

#include <cstdio>

namespace orvane::app {

int verify_embedded_frontend(std::span<const std::string_view> args) {
    const auto load = []() -> Result<installer::EmbeddedBuild> {
        auto context = create_context_on_large_stack();
        if (!context) {
            return std::unexpected(context.error());
        }
        return installer::EmbeddedBuild{context->configuration, context->identity.version,
                                        context::embedded_assets()};
    };
    return installer::verify_embedded_frontend(args, load, stdout, stderr);
}

} // namespace orvane::app
