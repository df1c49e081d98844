/*
 * Reads, writes and removes the per-user autostart entries as desktop entry files in a folder
 * under the user's configuration base. Reads open the entry as a regular file, stop past 64 KiB
 * and hand the text to the key-file parser, which gives the unescaped Exec command or the Hidden
 * and X-GNOME-Autostart-enabled flags. Writes build a fixed entry and swap it in through a
 * temporary file and a rename in the same folder, so that folder must already exist, as
 * create_autostart_folder makes it. Deleting a missing entry counts as success.
 */
#include "platform/autostart.h"

#include "platform/linux/desktop_entry.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "support/os_error.h"
#include "support/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

std::filesystem::path entry_path(const std::filesystem::path& folder, std::string_view name) {
    // The name is used as given, so "Orvane" gives "<folder>/Orvane.desktop".
    return folder / fmt::format("{}.desktop", name);
}

// Our entry is a few hundred bytes; anything far larger is not one we wrote.
constexpr std::size_t k_max_entry_size = 64 * 1024;

// Read on the main thread: a FIFO or a huge file in the entry's place must not freeze it.
std::optional<Values> read_entry(const std::filesystem::path& folder, std::string_view name) {
    // Any failure to open counts as no entry, the same as a missing file.
    auto opened = open_regular_file(AT_FDCWD, entry_path(folder, name).c_str(), O_RDONLY);
    if (!opened) {
        return std::nullopt;
    }
    std::string file;
    char buffer[4096];
    for (;;) {
        const ssize_t got =
            retry_eintr([&] { return ::read(opened->get(), buffer, sizeof buffer); });
        // A read error gives no entry rather than a partial text.
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        file.append(buffer, static_cast<std::size_t>(got));
        // Checked after each append, so at most 64 KiB plus one 4096-byte buffer is held before
        // giving up.
        if (file.size() > k_max_entry_size) {
            return std::nullopt;
        }
    }
    return desktop_entry::parse_main_group(file);
}

std::string entry_file(std::string_view name, std::string_view command) {
    // Name and Exec go through the string escapes, so a backslash added by argument quoting is
    // written doubled, and read_autostart_command undoes only this outer layer.
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name={}\n"
                       "Exec={}\n"
                       "X-GNOME-Autostart-enabled=true\n",
                       desktop_entry::escape_string(name), desktop_entry::escape_string(command));
}

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // A short write only shrinks the remaining data, and the loop sends the rest.
        const ssize_t written = retry_eintr([&] { return ::write(fd, data.data(), data.size()); });
        if (written < 0) {
            return fail(os_error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Writes the file's new content next to it and renames it into place, so the session never
// reads a half-written entry and a crash leaves either the old entry or the new one.
Result<void> replace_file(const std::filesystem::path& target, std::string_view content) {
    // The temporary is a hidden sibling such as ".Orvane.desktop-XXXXXX" in the same folder, so
    // the rename stays on one file system; mkostemp rewrites the X's in place, which is why the
    // name is a mutable string.
    std::string temporary =
        (target.parent_path() / fmt::format(".{}-XXXXXX", target.filename().string())).string();
    UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        return fail(os_error_text(errno));
    }
    auto result = [&]() -> Result<void> {
        if (auto written = write_all(fd.get(), content); !written) {
            return written;
        }
        // mkostemp creates the file with mode 0600, so it is widened to 0644 first; the fsync puts
        // the data on disk before the rename makes it visible.
        if (fchmod(fd.get(), 0644) != 0 || retry_eintr([&] { return fsync(fd.get()); }) != 0) {
            return fail(os_error_text(errno));
        }
        // Released first so UniqueFd does not close the descriptor a second time; an error
        // reported only at close still fails the write.
        if (::close(fd.release()) != 0) {
            return fail(os_error_text(errno));
        }
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            return fail(os_error_text(errno));
        }
        return {};
    }();
    // On any failure the temporary is removed by path and the old target stays untouched.
    if (!result) {
        ::unlink(temporary.c_str());
        return result;
    }
    // The rename is durable only once the folder itself is on disk.
    if (UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dir) {
        retry_eintr([&] { return fsync(dir.get()); });
    }
    return {};
}

} // namespace

Result<std::filesystem::path> autostart_folder() {
    auto base = user_config_base();
    if (!base) {
        return base;
    }
    return *base / "autostart";
}

Result<void> create_autostart_folder(const std::filesystem::path& folder) {
    // Created one level at a time so a missing configuration base gets the private mode
    // that the XDG rules ask for.
    std::filesystem::path partial;
    // For "/home/u/.config/autostart" this tries "/", "/home", "/home/u" and so on; existing
    // levels fail with EEXIST and keep their mode, and only new levels get 0700.
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return fail(os_error_text(errno));
        }
    }
    struct stat info {};
    // stat follows links, so a link to a folder is accepted; a file in the folder's place passes
    // mkdir as EEXIST and is caught here as ENOTDIR.
    if (::stat(folder.c_str(), &info) != 0) {
        return fail(os_error_text(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail(os_error_text(ENOTDIR));
    }
    return {};
}

std::string quote_autostart_argument(std::string_view argument) {
    return desktop_entry::quote_exec_argument(argument);
}

std::optional<std::string> read_autostart_command(const std::filesystem::path& folder,
                                                  std::string_view name) {
    const auto values = read_entry(folder, name);
    if (!values) {
        return std::nullopt;
    }
    // A missing Exec key gives none, and so does an Exec value with an unknown escape or non-UTF-8
    // bytes.
    const auto exec = values->find("Exec");
    if (exec == values->end()) {
        return std::nullopt;
    }
    return desktop_entry::unescape_string(exec->second);
}

bool read_autostart_disabled(const std::filesystem::path& folder, std::string_view name) {
    const auto values = read_entry(folder, name);
    if (!values) {
        // An unreadable or missing entry counts as not disabled.
        return false;
    }
    const auto flag = [&](std::string_view key) -> std::optional<bool> {
        const auto found = values->find(key);
        return found == values->end() ? std::nullopt : desktop_entry::parse_boolean(found->second);
    };
    // An absent or unparseable key yields none, which equals neither true nor false, so only
    // "Hidden=true" (or "1") or "X-GNOME-Autostart-enabled=false" (or "0") disables the entry.
    return flag("Hidden") == true || flag("X-GNOME-Autostart-enabled") == false;
}

Result<void> write_autostart_entry(const std::filesystem::path& folder, std::string_view name,
                                   std::string_view command) {
    return replace_file(entry_path(folder, name), entry_file(name, command));
}

Result<void> delete_autostart_entry(const std::filesystem::path& folder, std::string_view name) {
    // ENOENT counts as success, so deleting twice works.
    if (::unlink(entry_path(folder, name).c_str()) != 0 && errno != ENOENT) {
        return fail(os_error_text(errno));
    }
    return {};
}

} // namespace orvane::platform
