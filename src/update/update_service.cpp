/*
 * Reads the update host, the root key text and the program version from the build's embedded
 * configuration into UpdateSettings; every other setting keeps its default.
 */
#include "update/update_service.h"

#include "context/generated_context.h"
#include "update/feed_verification.h"

namespace orvane::update {

std::string https_host(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    if (!address.starts_with(scheme)) {
        return {};
    }
    address.remove_prefix(scheme.size());
    const auto end = address.find('/');
    if (end == std::string_view::npos) {
        return {};
    }
    return std::string(address.substr(0, end));
}

std::string configured_update_host() {
    return https_host(context::application_identity().update_endpoint);
}

Result<std::string> read_updater_public_key() {
    return read_updater_public_key(context::configuration_text());
}

UpdateSettings configured_update_settings() {
    UpdateSettings settings;
    settings.update_host = configured_update_host();
    settings.root_key_text = read_updater_public_key();
    settings.program_version = std::string(context::application_identity().version);
    return settings;
}

} // namespace orvane::update
