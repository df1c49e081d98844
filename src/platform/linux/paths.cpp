#include "platform/paths.h"

#include <cstdlib>
#include <string_view>

namespace orvane::platform {
namespace {

// XDG says relative values are invalid and must be ignored.
Result<std::filesystem::path> xdg_base(const char* variable, std::string_view home_suffix) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return fail("无法确定用户的主目录。");
    }
    return std::filesystem::path(home) / home_suffix;
}

} // namespace

Result<std::filesystem::path> app_data_dir() {
    auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!base) {
        return base;
    }
    return *base / k_app_folder_name;
}

Result<std::filesystem::path> user_config_base() {
    return xdg_base("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> app_config_dir() {
    auto base = user_config_base();
    if (!base) {
        return base;
    }
    return *base / k_app_folder_name;
}

} // namespace orvane::platform
