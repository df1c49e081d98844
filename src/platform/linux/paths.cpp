#include "platform/paths.h"

#include "support/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

// The base with every link in it resolved, so that the link-free walk of the program's own
// folders can start below it: a home reached through a link (`/home` -> `var/home` on
// image-based systems, automounted homes) is the user's choice, not an attack. The part that
// does not exist yet is kept as given; any other failure keeps the whole base as given.
std::filesystem::path resolve_existing_links(const std::filesystem::path& base) {
    std::filesystem::path existing = base.lexically_normal();
    if (!existing.has_filename() && existing.has_relative_path()) {
        existing = existing.parent_path(); // a trailing "/"
    }
    std::filesystem::path missing;
    for (;;) {
        const std::unique_ptr<char, decltype(&std::free)> real(
            ::realpath(existing.c_str(), nullptr), &std::free);
        if (real) {
            const std::filesystem::path resolved(real.get());
            return missing.empty() ? resolved : resolved / missing;
        }
        if (errno != ENOENT || !existing.has_relative_path()) {
            return base;
        }
        missing = missing.empty() ? existing.filename() : existing.filename() / missing;
        existing = existing.parent_path();
    }
}

// XDG says relative values are invalid and must be ignored.
Result<std::filesystem::path> xdg_base(const char* variable, std::string_view home_suffix) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return resolve_existing_links(value);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return fail("无法确定用户的主目录。");
    }
    return resolve_existing_links(std::filesystem::path(home) / home_suffix);
}

// Makes `folder` and its missing parents 0700; existing ones are left as they are.
void make_missing_folders(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno == ENOENT && folder.has_parent_path() &&
        folder.parent_path() != folder) {
        make_missing_folders(folder.parent_path());
        (void)::mkdir(folder.c_str(), 0700);
    }
}

} // namespace

Result<std::filesystem::path> app_data_dir() {
    auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!base) {
        return base;
    }
    return *base / k_app_folder_name;
}

bool make_private_folder(const std::filesystem::path& folder) {
    make_missing_folders(folder);
    const UniqueFd fd(retry_eintr(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) {
        return false;
    }
    // Earlier versions made it 0755, and what the web view writes below it is 0644.
    return (info.st_mode & 0077) == 0 || ::fchmod(fd.get(), 0700) == 0;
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
