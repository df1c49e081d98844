// The machine's registered keys (the Uninstall entry of the installation), kept as files: a
// folder per key and a file per value, whose first line is the value's type and the rest its
// UTF-8 data. Key paths keep the other system's form ("SOFTWARE\...\Uninstall\Orvane", "\" as
// the separator); key and value names match without regard to ASCII letter case. Nothing is
// read through a link: a link in a key's or value's place counts as missing.
//
// Failures are the other system's error numbers, which callers compare: 2 not found,
// 5 access denied, 222 a value of an unknown type.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace orvane::platform {

inline constexpr int k_registry_not_found = 2;
inline constexpr int k_registry_access_denied = 5;
inline constexpr int k_registry_unknown_type = 222;

enum class RegistryType { string, expandable_string, multi_string, dword, binary };

struct RegistryValue {
    RegistryType type = RegistryType::string;
    std::string data;

    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// The machine's own folder of the product. The machine registry lies in it, and every user's
// relaunch watcher and task check pass through it.
inline constexpr char k_machine_product_folder[] = "/var/lib/app.orvane.quorvel";

// The root that stands for the machine's hive of the installation's account:
// "/var/lib/app.orvane.quorvel/registry" for an installation owned by root, the user's
// "<app data dir>/registry" for a per-user one.
std::string machine_registry_root(uid_t installation_owner, std::string_view user_app_data_dir);

// Writes and `check_writable` by root open to readers the machine's product folder and the
// folders between it and the root, when the root lies below it (compared as written, after
// "." and ".." are resolved): an earlier setup under a strict umask may have left them closed.
// A link in the product folder's place is followed (an administrator may have moved it to a
// larger disk), and a folder is opened only when root owns it. Nothing above the product
// folder is touched, and nothing above the root of any other registry: a per-user registry,
// root's own included, lies in a private application-data folder that stays closed.
class FileRegistry {
public:
    // `machine_product_folder` is moved by tests only.
    explicit FileRegistry(std::string root,
                          std::string machine_product_folder = k_machine_product_folder)
        : m_root(std::move(root)), m_machine_product_folder(std::move(machine_product_folder)) {}

    const std::string& root() const { return m_root; }

    // Whether the key opens.
    [[nodiscard]] std::expected<void, int> open_key(std::string_view key_path) const;
    [[nodiscard]] std::expected<RegistryValue, int> read_value(std::string_view key_path,
                                                               std::string_view name) const;
    // Creates the key (and the keys above it) as needed and replaces the value as a whole.
    [[nodiscard]] std::expected<void, int>
    write_value(std::string_view key_path, std::string_view name, const RegistryValue& value) const;
    // Whether a value can be written under the key, found without writing one: the key's path
    // is walked as a write walks it (missing folders above the root made, folders opened to
    // readers) down to the deepest key that exists, and an entry is made there and removed.
    // No key is made: a product key without its values would hide the older key from readers.
    // Fails as the write would fail; a disk that fills up in between can still fail the write.
    [[nodiscard]] std::expected<void, int> check_writable(std::string_view key_path) const;

private:
    std::string m_root;
    std::string m_machine_product_folder;
};

} // namespace orvane::platform
