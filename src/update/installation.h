// Which version is installed and whether the installation is intact: the main executable's
// own version note, the version registered for uninstallation and, above 1.11.0, the receipt
// the installer's commit step writes. Also the scans that tell whether the program or a setup
// package runs. Nothing here changes anything on disk.
#pragma once

#include "platform/registry.h"
#include "support/result.h"
#include "update/semantic_version.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::update {

inline constexpr char k_text_version_unknown[] =
    "无法确定现有安装版本；请用新版安装包手动修复，未尝试降级。";
inline constexpr char k_text_file_missing[] = "安装文件缺失。";
inline constexpr char k_text_file_not_regular[] = "安装文件不是普通文件。";
inline constexpr char k_text_file_unreadable[] = "无法读取安装文件。";
inline constexpr char k_text_file_hash_failed[] = "安装文件校验失败。";
inline constexpr char k_text_scan_unavailable[] = "无法检查应用是否正在运行。";
inline constexpr char k_text_scan_incomplete[] = "无法完整检查应用或安装程序是否正在运行。";

inline constexpr char k_uninstall_key[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane";
inline constexpr char k_earlier_uninstall_key[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\quorvel";
inline constexpr char k_display_version[] = "DisplayVersion";
inline constexpr char k_receipt_file[] = "installation.json";
inline constexpr std::size_t k_max_receipt_bytes = 4096;

struct InstalledVersion {
    SemanticVersion version;
    bool verified = false;

    friend bool operator==(const InstalledVersion&, const InstalledVersion&) = default;
};

// Where the installation's facts are read.
struct InstallationSources {
    const platform::FileRegistry& registry;
    std::string_view update_host;
};

[[nodiscard]] Result<InstalledVersion> read_installed_version(std::string_view updater_folder,
                                                              bool previous_error,
                                                              bool ignore_pending,
                                                              const InstallationSources& sources);

[[nodiscard]] Result<InstalledVersion>
resolve_installed_version(const std::optional<SemanticVersion>& executable_version,
                          const std::optional<SemanticVersion>& registered_version,
                          bool legacy_doubt, std::string_view updater_folder);

// The receipt names this version and the digest of both the main executable and the
// version's updater copy.
bool read_installation_receipt(std::string_view updater_folder, const SemanticVersion& version);

// The SHA-256 text of one installation file (a link or folder is refused).
[[nodiscard]] Result<std::string> hash_installation_file(const std::string& path);

// The first version note of the executable that reads as a version.
std::optional<SemanticVersion> read_exe_product_version(const std::string& path);

// "DisplayVersion" of the product's Uninstall key, or of the earlier key when the product key
// is missing.
std::optional<SemanticVersion> read_registered_version(const platform::FileRegistry& registry);

// The main executable's and the updater copy's paths.
std::string main_executable_path(std::string_view install_folder);
std::string updater_executable_path(std::string_view updater_folder,
                                    const SemanticVersion& version);

// The scans look for the main executable's name (any ASCII letter case) and for setup packages
// ("orvane-setup-<version>-x64.exe", any case). The main executable's name is given so that
// tests can look for processes of their own.
class ProcessScans {
public:
    // `leave_out_starters`: the scans of a background run and of the setup package it runs,
    // which leave out the processes that started them. Without a service manager the run is
    // started by a supervisor run from the executable of the program that asked for it: the
    // program's image waiting for the run, not a running program the install must wait for.
    explicit ProcessScans(std::string app_name, bool leave_out_starters = false);

    [[nodiscard]] Result<bool> find_running_app_processes() const;
    [[nodiscard]] Result<bool> find_running_setup_packages() const;

    static bool is_setup_package_name(std::string_view name);

private:
    std::string m_app_name;
    bool m_leave_out_starters = false;
};

} // namespace orvane::update
