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

// The root that stands for the machine's hive of the installation's account:
// "/var/lib/app.orvane.quorvel/registry" for an installation owned by root, the user's
// "<app data dir>/registry" for a per-user one.
std::string machine_registry_root(uid_t installation_owner, std::string_view user_app_data_dir);

class FileRegistry {
public:
    explicit FileRegistry(std::string root) : m_root(std::move(root)) {}

    const std::string& root() const { return m_root; }

    // Whether the key opens.
    [[nodiscard]] std::expected<void, int> open_key(std::string_view key_path) const;
    [[nodiscard]] std::expected<RegistryValue, int> read_value(std::string_view key_path,
                                                               std::string_view name) const;
    // Creates the key (and the keys above it) as needed and replaces the value as a whole.
    [[nodiscard]] std::expected<void, int>
    write_value(std::string_view key_path, std::string_view name, const RegistryValue& value) const;

private:
    std::string m_root;
};

} // namespace orvane::platform
