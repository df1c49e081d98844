/*
 * Treats the session as one with no graphical display when neither DISPLAY nor WAYLAND_DISPLAY
 * holds a non-empty value.
 */
#include "platform/session.h"

#include <cstdlib>

namespace orvane::platform {
namespace {

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

bool is_services_session() {
    return !is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY");
}

} // namespace orvane::platform
