/*
 * Works out which version is installed and whether that installation can be vouched for. The
 * sources are the main executable's version notes, the registry uninstall entry, a pending update,
 * and a receipt whose SHA-256 must match both the main executable and the versioned updater
 * helper. read_installed_version gathers these and resolve_installed_version decides; the flag it
 * returns is true only when both versions agree and either an old version carries no doubt or the
 * receipt checks out. ProcessScans looks through the process list by name for the app or for a
 * setup package.
 */
#include "update/installation.h"

#include "platform/exe_version.h"
#include "platform/executable.h"
#include "platform/process.h"
#include "records/updater_state.h"
#include "storage/protected_path.h"
#include "support/hash.h"
#include "update/updater_files.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::update {
namespace {

constexpr std::size_t k_hash_block = 65'536;

// Rebuilds the parent from storage::parent_parts. A relative path gives nothing, and a parent with
// no names becomes "/".
std::optional<std::string> parent_of(std::string_view folder) {
    const auto parts = storage::parent_parts(folder);
    if (!parts || !parts->absolute) {
        return std::nullopt;
    }
    std::string text;
    for (const std::string& name : parts->names) {
        text += '/' + name;
    }
    return text.empty() ? "/" : text;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

// Example: 0.9.0, 1.10.9 and 1.11.0 pass; 1.11.1 and 2.0.0 do not.
bool at_most_1_11_0(const SemanticVersion& v) {
    return v.major == 0 || (v.major == 1 && v.minor < 11) ||
           (v.major == 1 && v.minor == 11 && v.patch == 0);
}

// Exactly 64 hexadecimal digits, in either case; the receipt digest is lowercased before it is
// compared.
bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        const char l = ascii_lower(c);
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) {
            return false;
        }
    }
    return true;
}

// A match returns true even when the list is incomplete. Without a match, a complete list gives
// false and an incomplete one is an error, because the unlisted processes might have matched.
Result<bool> scan_for(const std::function<bool(std::string_view)>& rule, bool leave_out_starters) {
    const platform::ProcessNames processes = platform::list_process_names(leave_out_starters);
    if (processes.unavailable) {
        return fail(k_text_scan_unavailable);
    }
    for (const std::string& name : processes.names) {
        if (rule(name)) {
            return true;
        }
    }
    if (processes.incomplete) {
        return fail(k_text_scan_incomplete);
    }
    return false;
}

} // namespace

std::string main_executable_path(std::string_view install_folder) {
    return storage::join_path(install_folder, platform::k_main_executable_name);
}

std::string updater_executable_path(std::string_view updater_folder,
                                    const SemanticVersion& version) {
    return storage::join_path(updater_folder,
                              std::string(platform::k_updater_name_prefix) + to_string(version));
}

// lstat rejects links and anything that is not a regular file, and O_NOFOLLOW refuses a link
// swapped in before open. O_NONBLOCK keeps open from waiting if the entry is swapped for a FIFO in
// between. The file is hashed in 64 KiB blocks, and the digest is returned as lowercase hex.
Result<std::string> hash_installation_file(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return fail(k_text_file_missing);
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(k_text_file_not_regular);
    }
    UniqueFd fd(retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd) {
        return fail(k_text_file_unreadable);
    }
    std::vector<std::uint8_t> block(k_hash_block);
    Sha256 digest;
    for (;;) {
        const ssize_t got =
            retry_eintr([&] { return ::read(fd.get(), block.data(), block.size()); });
        if (got < 0) {
            return fail(k_text_file_hash_failed);
        }
        if (got == 0) {
            return hex_lower(digest.finish());
        }
        digest.update(ByteView(block.data(), static_cast<std::size_t>(got)));
    }
}

// The first note that parses as a semantic version wins; later notes are ignored.
std::optional<SemanticVersion> read_exe_product_version(const std::string& path) {
    const auto texts = platform::read_version_notes(path);
    if (!texts) {
        return std::nullopt;
    }
    for (const std::string& text : *texts) {
        if (auto version = parse_semantic_version(text)) {
            return version;
        }
    }
    return std::nullopt;
}

// The earlier key is tried only when the current key is not found; any other registry error gives
// nullopt. Every trailing NUL of the string value is trimmed before it is parsed.
std::optional<SemanticVersion> read_registered_version(const platform::FileRegistry& registry) {
    std::string_view key = k_uninstall_key;
    if (auto product = registry.open_key(key); !product) {
        if (product.error() != platform::k_registry_not_found) {
            return std::nullopt;
        }
        key = k_earlier_uninstall_key;
    }
    auto value = registry.read_value(key, k_display_version);
    if (!value || (value->type != platform::RegistryType::string &&
                   value->type != platform::RegistryType::expandable_string &&
                   value->type != platform::RegistryType::multi_string)) {
        return std::nullopt;
    }
    std::string_view text = value->data;
    while (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    return parse_semantic_version(text);
}

bool read_installation_receipt(std::string_view updater_folder, const SemanticVersion& version) {
    const auto install = parent_of(updater_folder);
    if (!install) {
        return false;
    }
    const std::string path = storage::join_path(updater_folder, k_receipt_file);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) > k_max_receipt_bytes) {
        return false;
    }
    UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) {
        return false;
    }
    // Reading one byte beyond the limit catches a file that grew after stat; such a file is
    // rejected below.
    Bytes bytes(k_max_receipt_bytes + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = retry_eintr(
            [&] { return ::read(fd.get(), bytes.data() + filled, bytes.size() - filled); });
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled > k_max_receipt_bytes) {
        return false;
    }
    bytes.resize(filled);
    auto receipt = records::parse_installation_receipt(bytes);
    if (!receipt || receipt->schema != 1 || receipt->version != to_string(version) ||
        !is_hex_digest(receipt->sha256)) {
        return false;
    }
    const std::string expected = lower_ascii(receipt->sha256);
    auto main = hash_installation_file(main_executable_path(*install));
    auto helper = hash_installation_file(updater_executable_path(updater_folder, version));
    // The main executable and the helper must both hash to the one digest from the receipt.
    return main && *main == expected && helper && *helper == expected;
}

// Example: executable 1.12.0 and registry 1.11.5 differ, so the result is 1.12.0, unconfirmed.
// Both at 1.11.0 is an old version, confirmed unless legacy_doubt. Both at 1.12.0 is confirmed
// only by a valid receipt. When only one source is known, its version is returned unconfirmed.
Result<InstalledVersion>
resolve_installed_version(const std::optional<SemanticVersion>& executable_version,
                          const std::optional<SemanticVersion>& registered_version,
                          bool legacy_doubt, std::string_view updater_folder) {
    if (!executable_version && !registered_version) {
        return fail(k_text_version_unknown);
    }
    if (!executable_version || !registered_version) {
        return InstalledVersion{executable_version ? *executable_version : *registered_version,
                                false};
    }
    const SemanticVersion& greater = std::max(*executable_version, *registered_version);
    if (*executable_version != *registered_version) {
        return InstalledVersion{greater, false};
    }
    if (at_most_1_11_0(greater)) {
        return InstalledVersion{greater, !legacy_doubt};
    }
    return InstalledVersion{greater, read_installation_receipt(updater_folder, greater)};
}

Result<InstalledVersion> read_installed_version(std::string_view updater_folder,
                                                bool previous_error, bool ignore_pending,
                                                const InstallationSources& sources) {
    const auto install = parent_of(updater_folder);
    if (!install) {
        return fail(k_text_install_folder_invalid);
    }
    const auto executable_version = read_exe_product_version(main_executable_path(*install));
    const auto registered_version = read_registered_version(sources.registry);
    bool pending_installed = false;
    // A pending update whose version already shows in either source raises doubt, just as a
    // previous error does.
    if (!ignore_pending) {
        auto pending = read_pending_update(updater_folder, sources.update_host);
        if (pending && *pending) {
            const auto pending_version = parse_semantic_version((*pending)->version);
            pending_installed = pending_version && (executable_version == pending_version ||
                                                    registered_version == pending_version);
        }
    }
    return resolve_installed_version(executable_version, registered_version,
                                     previous_error || pending_installed, updater_folder);
}

ProcessScans::ProcessScans(std::string app_name, bool leave_out_starters)
    : m_app_name(std::move(app_name)), m_leave_out_starters(leave_out_starters) {}

bool ProcessScans::is_setup_package_name(std::string_view name) {
    const std::string lower = lower_ascii(name);
    constexpr std::string_view prefix = "orvane-setup-";
    constexpr std::string_view suffix = "-x64.exe";
    // 21 is the prefix and suffix lengths together (13 + 8), so the middle part is never negative.
    // The middle must parse as a semantic version: "Orvane-Setup-1.12.0-x64.exe" passes, and an
    // empty middle does not.
    if (lower.size() < 21 || !lower.starts_with(prefix) || !lower.ends_with(suffix)) {
        return false;
    }
    return parse_semantic_version(std::string_view(lower).substr(
                                      prefix.size(), lower.size() - prefix.size() - suffix.size()))
        .has_value();
}

Result<bool> ProcessScans::find_running_app_processes() const {
    // The process name must equal the app name exactly, with ASCII letters compared without case.
    const std::string wanted = lower_ascii(m_app_name);
    return scan_for([&](std::string_view name) { return lower_ascii(name) == wanted; },
                    m_leave_out_starters);
}

Result<bool> ProcessScans::find_running_setup_packages() const {
    return scan_for([](std::string_view name) { return is_setup_package_name(name); },
                    m_leave_out_starters);
}

} // namespace orvane::update
