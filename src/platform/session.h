// Whether this process runs inside a user's desktop session or outside any, the way services
// and scheduled tasks do. The relaunch watcher and its arming refuse to run outside one: the
// program they would start needs a desktop to show itself on.
#pragma once

namespace orvane::platform {

// True when neither DISPLAY nor WAYLAND_DISPLAY holds a non-empty value. A sanity guard
// against being started from a service, not a security boundary: any process chooses its
// own environment.
bool is_services_session();

} // namespace orvane::platform
