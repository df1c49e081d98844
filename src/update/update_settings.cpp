/*
 * Chooses the registry root of an installation folder: the configured root when one is set,
 * otherwise one derived from the folder's owner.
 */
#include "update/update_settings.h"

#include "platform/paths.h"
#include "platform/registry.h"
#include "support/os_error.h"

#include <cerrno>
#include <sys/stat.h>

namespace orvane::update {

Result<std::string> registry_root_for(const UpdateSettings& settings,
                                      std::string_view install_folder) {
    if (settings.registry_root) {
        return *settings.registry_root;
    }
    struct stat info {};
    if (::stat(std::string(install_folder).c_str(), &info) != 0) {
        return fail(os_error_text(errno));
    }
    // A folder owned by root uses the machine root with uid 0 and no data folder. Any other
    // owner's uid is paired with the folder from platform::app_data_dir.
    if (info.st_uid == 0) {
        return platform::machine_registry_root(0, {});
    }
    auto data = platform::app_data_dir();
    if (!data) {
        return std::unexpected(data.error());
    }
    return platform::machine_registry_root(info.st_uid, data->string());
}

} // namespace orvane::update
