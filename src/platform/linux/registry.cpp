#include "platform/registry.h"

#include "platform/paths.h"
#include "support/unique_fd.h"

#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvane::platform {
namespace {

constexpr std::array<std::pair<RegistryType, std::string_view>, 5> k_type_names{{
    {RegistryType::string, "REG_SZ"},
    {RegistryType::expandable_string, "REG_EXPAND_SZ"},
    {RegistryType::multi_string, "REG_MULTI_SZ"},
    {RegistryType::dword, "REG_DWORD"},
    {RegistryType::binary, "REG_BINARY"},
}};

int registry_error(int error_number) {
    switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return k_registry_not_found;
    case EACCES:
    case EPERM:
        return k_registry_access_denied;
    default:
        return error_number;
    }
}

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> key_names(std::string_view path) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('\\', at), path.size());
        if (end > at) {
            names.emplace_back(path.substr(at, end - at));
        }
        at = end + 1;
    }
    return names;
}

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The name under which `name` is stored in the folder: an entry of the same name in any ASCII
// letter case, the exact one first; none when there is no such entry.
std::expected<std::optional<std::string>, int> stored_name(int folder, std::string_view name) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return std::unexpected(registry_error(errno));
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return std::unexpected(registry_error(errno));
    }
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name == name) {
            found = entry->d_name;
            break;
        }
        if (!found && same_ascii_case_insensitive(entry->d_name, name)) {
            found = entry->d_name;
        }
    }
    ::closedir(dir);
    return found;
}

// The root and the folders above it that are missing: a fresh account has no application-data
// folder yet when the setup program records the installation. Folders made above the root are
// private to the account (an application-data folder), except for root, whose machine registry
// every user reads. The modes are set whatever the umask.
void make_root(const std::string& root) {
    std::vector<std::string> missing;
    struct stat info {};
    for (std::filesystem::path at = root; !at.empty() && ::lstat(at.c_str(), &info) != 0 &&
                                          errno == ENOENT && at != at.parent_path();
         at = at.parent_path()) {
        missing.push_back(at.string());
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const bool is_root = *it == root;
        const mode_t mode = is_root || ::geteuid() == 0 ? 0755 : 0700;
        if (::mkdir(it->c_str(), mode) == 0) {
            ::chmod(it->c_str(), mode);
        }
    }
}

// Users read the installation's record (its version above all): a writer leaves the root and
// every key folder on its way 0755 whatever the umask, and so mends folders that an earlier
// write under a strict umask left closed.
std::expected<void, int> open_to_readers(int folder) {
    if (::fchmod(folder, 0755) != 0) {
        return std::unexpected(registry_error(errno));
    }
    return {};
}

// The machine registry lies in the product's own folder ("/var/lib/app.orvane.quorvel"), which
// every user's relaunch watcher and task check passes through: root's writer opens it too, and
// any folder between it and the root, since an earlier setup under a strict umask may have left
// them closed. Nothing above the product's folder is touched (that is the system's), nor any
// folder when no product folder lies above the root, nor a folder root does not own. A user's
// own registry lies in the user's private application-data folder, which stays closed.
std::expected<void, int> open_product_folders_above(const std::string& root) {
    if (::geteuid() != 0) {
        return {};
    }
    std::vector<std::filesystem::path> between;
    for (std::filesystem::path at = std::filesystem::path(root).parent_path();
         at.has_relative_path(); at = at.parent_path()) {
        between.push_back(at);
        if (at.filename() != k_app_folder_name) {
            continue;
        }
        for (const auto& folder : between) {
            UniqueFd opened(retry_eintr([&] {
                return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }));
            if (!opened) {
                return std::unexpected(registry_error(errno));
            }
            struct stat info {};
            if (::fstat(opened.get(), &info) != 0) {
                return std::unexpected(registry_error(errno));
            }
            if (info.st_uid != 0) {
                continue;
            }
            if (auto done = open_to_readers(opened.get()); !done) {
                return done;
            }
        }
        return {};
    }
    return {};
}

std::expected<UniqueFd, int> open_key_folder(const std::string& root, std::string_view key_path,
                                             bool create) {
    if (create) {
        make_root(root);
        if (auto opened = open_product_folders_above(root); !opened) {
            return std::unexpected(opened.error());
        }
    }
    UniqueFd folder(retry_eintr(
        [&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!folder) {
        return std::unexpected(registry_error(errno));
    }
    if (create) {
        if (auto opened = open_to_readers(folder.get()); !opened) {
            return std::unexpected(opened.error());
        }
    }
    for (const std::string& name : key_names(key_path)) {
        if (!is_plain_name(name)) {
            return std::unexpected(k_registry_not_found);
        }
        auto stored = stored_name(folder.get(), name);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (!*stored) {
            if (!create) {
                return std::unexpected(k_registry_not_found);
            }
            if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
                return std::unexpected(registry_error(errno));
            }
            *stored = name;
        }
        UniqueFd next(retry_eintr([&] {
            return ::openat(folder.get(), (*stored)->c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        if (!next) {
            return std::unexpected(registry_error(errno));
        }
        if (create) {
            if (auto opened = open_to_readers(next.get()); !opened) {
                return std::unexpected(opened.error());
            }
        }
        folder = std::move(next);
    }
    return folder;
}

} // namespace

std::string machine_registry_root(uid_t installation_owner, std::string_view user_app_data_dir) {
    if (installation_owner == 0) {
        return "/var/lib/app.orvane.quorvel/registry";
    }
    return std::string(user_app_data_dir) + "/registry";
}

std::expected<void, int> FileRegistry::open_key(std::string_view key_path) const {
    auto folder = open_key_folder(m_root, key_path, false);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return {};
}

std::expected<RegistryValue, int> FileRegistry::read_value(std::string_view key_path,
                                                           std::string_view name) const {
    auto folder = open_key_folder(m_root, key_path, false);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (!is_plain_name(name)) {
        return std::unexpected(k_registry_not_found);
    }
    auto stored = stored_name(folder->get(), name);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    if (!*stored) {
        return std::unexpected(k_registry_not_found);
    }
    UniqueFd file(retry_eintr([&] {
        return ::openat(folder->get(), (*stored)->c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
    if (!file) {
        return std::unexpected(registry_error(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return std::unexpected(registry_error(errno));
    }
    // A key folder under the value's name is no value.
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(k_registry_not_found);
    }
    std::string content;
    char block[4096];
    for (;;) {
        const ssize_t got = retry_eintr([&] { return ::read(file.get(), block, sizeof block); });
        if (got < 0) {
            return std::unexpected(registry_error(errno));
        }
        if (got == 0) {
            break;
        }
        content.append(block, static_cast<std::size_t>(got));
    }
    const std::size_t line_end = content.find('\n');
    const std::string_view type_name =
        std::string_view(content).substr(0, line_end == std::string::npos ? 0 : line_end);
    for (const auto& [type, known] : k_type_names) {
        if (line_end != std::string::npos && type_name == known) {
            return RegistryValue{type, content.substr(line_end + 1)};
        }
    }
    return std::unexpected(k_registry_unknown_type);
}

std::expected<void, int> FileRegistry::write_value(std::string_view key_path, std::string_view name,
                                                   const RegistryValue& value) const {
    auto folder = open_key_folder(m_root, key_path, true);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (!is_plain_name(name)) {
        return std::unexpected(k_registry_not_found);
    }
    auto stored = stored_name(folder->get(), name);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    const std::string target = stored->value_or(std::string(name));
    std::string content;
    for (const auto& [type, known] : k_type_names) {
        if (type == value.type) {
            content = std::string(known) + "\n" + value.data;
        }
    }
    std::uint64_t nonce = 0;
    if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) {
        return std::unexpected(registry_error(errno));
    }
    // Written aside and renamed, so a reader sees the old value or the new one.
    const std::string staging = ".value-" + std::to_string(nonce) + ".tmp";
    UniqueFd file(retry_eintr([&] {
        return ::openat(folder->get(), staging.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }));
    if (!file) {
        return std::unexpected(registry_error(errno));
    }
    if (::fchmod(file.get(), 0644) != 0) {
        const int error = errno;
        ::unlinkat(folder->get(), staging.c_str(), 0);
        return std::unexpected(registry_error(error));
    }
    const ssize_t written =
        retry_eintr([&] { return ::write(file.get(), content.data(), content.size()); });
    if (written != static_cast<ssize_t>(content.size()) || ::fsync(file.get()) != 0 ||
        ::renameat(folder->get(), staging.c_str(), folder->get(), target.c_str()) != 0) {
        const int error = written < 0 ? errno : (errno != 0 ? errno : EIO);
        ::unlinkat(folder->get(), staging.c_str(), 0);
        return std::unexpected(registry_error(error));
    }
    ::fsync(folder->get());
    return {};
}

} // namespace orvane::platform
