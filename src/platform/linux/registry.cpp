#include "platform/registry.h"

#include "support/unique_fd.h"

#include <algorithm>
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

// How far a walk down a key's path goes: reading stops at a missing key, writing makes it,
// checking stops above the first missing key and makes nothing below the root.
enum class Walk { read, write, check };

// The folders from the machine's product folder down to the root's parent, when the root lies
// below the product folder; none for any other registry. Compared as written: a root reached
// through another path to the same folder is treated as any other registry, which opens less.
std::vector<std::filesystem::path> machine_folders_above(const std::string& root,
                                                         const std::string& product_folder) {
    namespace fs = std::filesystem;
    if (product_folder.empty()) {
        return {};
    }
    const auto normal = [](const std::string& text) {
        const fs::path path = fs::path(text).lexically_normal();
        return path.has_filename() ? path : path.parent_path();
    };
    const fs::path top = normal(product_folder);
    const fs::path below = normal(root).lexically_relative(top);
    if (below.empty() || below == "." || *below.begin() == "..") {
        return {};
    }
    std::vector<fs::path> folders{top};
    for (auto part = below.begin(); std::next(part) != below.end(); ++part) {
        folders.push_back(folders.back() / *part);
    }
    return folders;
}

// The root and the folders above it that are missing: a fresh account has no application-data
// folder yet when the setup program records the installation. Folders made above the root are
// private to the account (an application-data folder, root's own included), except on the way
// to root's machine registry, which every user reads. The modes are set whatever the umask.
void make_root(const std::string& root, bool machine) {
    std::vector<std::string> missing;
    struct stat info {};
    for (std::filesystem::path at = root; !at.empty() && ::lstat(at.c_str(), &info) != 0 &&
                                          errno == ENOENT && at != at.parent_path();
         at = at.parent_path()) {
        missing.push_back(at.string());
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const bool is_root = *it == root;
        const mode_t mode = is_root || machine ? 0755 : 0700;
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

// Root's writer opens the machine's product folder ("/var/lib/app.orvane.quorvel") and the
// folders between it and the root, which every user's relaunch watcher and task check pass
// through. Links are followed here: an administrator who moved the product folder to a larger
// disk leaves a link in its place, and the setup must go on recording the installation through
// it. What a folder or link leads to is opened only when root owns it, so a link never widens a
// folder of someone else's.
std::expected<void, int> open_machine_folders(const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        UniqueFd opened(retry_eintr(
            [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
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

std::expected<UniqueFd, int> open_key_folder(const std::string& root,
                                             const std::string& machine_product_folder,
                                             std::string_view key_path, Walk walk) {
    const std::vector<std::string> names = key_names(key_path);
    if (!std::ranges::all_of(names, is_plain_name)) {
        return std::unexpected(k_registry_not_found);
    }
    const bool writer = walk != Walk::read;
    if (writer) {
        const bool by_root = ::geteuid() == 0;
        const auto machine_folders = by_root ? machine_folders_above(root, machine_product_folder)
                                             : std::vector<std::filesystem::path>{};
        make_root(root, !machine_folders.empty());
        if (auto opened = open_machine_folders(machine_folders); !opened) {
            return std::unexpected(opened.error());
        }
    }
    UniqueFd folder(retry_eintr(
        [&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!folder) {
        return std::unexpected(registry_error(errno));
    }
    if (writer) {
        if (auto opened = open_to_readers(folder.get()); !opened) {
            return std::unexpected(opened.error());
        }
    }
    for (const std::string& name : names) {
        auto stored = stored_name(folder.get(), name);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (!*stored) {
            if (walk == Walk::read) {
                return std::unexpected(k_registry_not_found);
            }
            if (walk == Walk::check) {
                break;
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
        if (writer) {
            if (auto opened = open_to_readers(next.get()); !opened) {
                return std::unexpected(opened.error());
            }
        }
        folder = std::move(next);
    }
    return folder;
}

// A new file for a value, made aside in the key's folder under a name no reader looks up.
struct Staged {
    UniqueFd file;
    std::string name;
};

std::expected<Staged, int> stage_value_file(int folder) {
    std::uint64_t nonce = 0;
    if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) {
        return std::unexpected(registry_error(errno));
    }
    Staged staged{UniqueFd(), ".value-" + std::to_string(nonce) + ".tmp"};
    staged.file.reset(retry_eintr([&] {
        return ::openat(folder, staged.name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }));
    if (!staged.file) {
        return std::unexpected(registry_error(errno));
    }
    return staged;
}

} // namespace

std::string machine_registry_root(uid_t installation_owner, std::string_view user_app_data_dir) {
    if (installation_owner == 0) {
        return std::string(k_machine_product_folder) + "/registry";
    }
    return std::string(user_app_data_dir) + "/registry";
}

std::expected<void, int> FileRegistry::open_key(std::string_view key_path) const {
    auto folder = open_key_folder(m_root, m_machine_product_folder, key_path, Walk::read);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return {};
}

std::expected<RegistryValue, int> FileRegistry::read_value(std::string_view key_path,
                                                           std::string_view name) const {
    auto folder = open_key_folder(m_root, m_machine_product_folder, key_path, Walk::read);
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
    auto folder = open_key_folder(m_root, m_machine_product_folder, key_path, Walk::write);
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
    // Written aside and renamed, so a reader sees the old value or the new one.
    auto staged = stage_value_file(folder->get());
    if (!staged) {
        return std::unexpected(staged.error());
    }
    const UniqueFd& file = staged->file;
    const std::string& staging = staged->name;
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

std::expected<void, int> FileRegistry::check_writable(std::string_view key_path) const {
    auto folder = open_key_folder(m_root, m_machine_product_folder, key_path, Walk::check);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    // The deepest existing key takes the folder of the next one, or the value: an entry made
    // there is what a write needs.
    auto staged = stage_value_file(folder->get());
    if (!staged) {
        return std::unexpected(staged.error());
    }
    if (::unlinkat(folder->get(), staged->name.c_str(), 0) != 0) {
        return std::unexpected(registry_error(errno));
    }
    return {};
}

} // namespace orvane::platform
