// The update service and the root key as this build's embedded configuration names them: the
// service's host (the one the feed, the setup packages and the shell's own update check share)
// and the root key's configured text, read afresh at each use.
#pragma once

#include "support/result.h"
#include "update/update_settings.h"

#include <string>
#include <string_view>

namespace orvane::update {

// The host of an "https://host/…" address; empty when the address has no such form.
std::string https_host(std::string_view address);

// The host of the configured update endpoint.
std::string configured_update_host();

// read_updater_public_key over the embedded configuration text.
[[nodiscard]] Result<std::string> read_updater_public_key();

// The settings of the shipped program: its embedded configuration and version, the system's
// clock, registry and task places.
UpdateSettings configured_update_settings();

} // namespace orvane::update
