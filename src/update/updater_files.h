// The files of the installation's "updater" folder through which the update run, the desktop
// program and the relaunch watcher learn from one another: "status.json", "pending.json",
// "freshness-watermark.json" and the downloaded setup packages; where that folder is and
// whether it may be trusted; and the removal of packages no longer needed.
//
// Every write is an atomic publication, so a failed write keeps the old file. Readers change
// nothing; a file that is malformed, too large or a link gives the texts below or counts as
// absent, never a partial record.
#pragma once

#include "installer/publication.h"
#include "records/updater_state.h"
#include "support/big_buffer.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/result.h"
#include "support/unique_fd.h"
#include "update/semantic_version.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::update {

inline constexpr char k_text_updater_folder_invalid[] = "更新程序安装目录无效。";
inline constexpr char k_text_updater_not_protected[] = "更新程序必须从受保护的安装目录运行。";
inline constexpr char k_text_install_folder_invalid[] = "应用安装目录无效。";
inline constexpr char k_text_folder_check_failed[] = "后台更新目录原生安全校验未通过：";
inline constexpr char k_executable_outside_installation[] =
    "UPDATE_EXECUTABLE_OUTSIDE_INSTALLATION";
inline constexpr char k_parent_missing[] = "UPDATE_PARENT_MISSING";
inline constexpr char k_local_file_invalid[] = "UPDATE_LOCAL_FILE_INVALID_OR_TOO_LARGE";
inline constexpr char k_local_file_too_large[] = "UPDATE_LOCAL_FILE_TOO_LARGE";
inline constexpr char k_watermark_file_invalid[] = "UPDATE_WATERMARK_INVALID";
inline constexpr char k_text_pending_invalid[] = "本机待安装信息无效。";
inline constexpr char k_text_version_invalid[] = "更新版本格式无效。";
inline constexpr char k_text_package_pin_invalid[] = "更新清单中的安装包地址或签名无效。";

inline constexpr char k_updater_folder_name[] = "updater";
inline constexpr char k_status_file[] = "status.json";
inline constexpr char k_pending_file[] = "pending.json";
inline constexpr char k_watermark_file[] = "freshness-watermark.json";
inline constexpr char k_package_prefix[] = "Orvane-Setup-";
inline constexpr char k_package_suffix[] = "-x64.exe";

inline constexpr std::size_t k_state_file_limit = 65'536;
inline constexpr std::size_t k_package_limit = 104'857'600;
inline constexpr std::size_t k_max_package_signature = 4096;

// Milliseconds since the Unix epoch on `clock`, 0 before 1970.
std::uint64_t now_unix_ms(const Clock& clock = system_clock());

// Writes "status.json"; a failure is dropped, the run goes on.
void write_update_status(std::string_view folder, std::string_view phase,
                         const std::optional<std::string>& version, std::string_view message,
                         const Clock& clock = system_clock());

// The phase of "status.json" when its `updatedAt` is an integer of at least `since`.
std::optional<std::string> read_update_status(std::string_view folder, std::uint64_t since);

// Publishes `bytes` as `path` (0755 for packages, which are executed; 0644 for JSON).
[[nodiscard]] Result<void> write_update_file(std::string_view path, ByteView bytes,
                                             installer::FileMode mode);

// A file's bytes and the file, still open (with a read lease where one can be had, so nobody
// can open it for writing while the caller holds it).
struct BoundedFile {
    BigBytes bytes;
    UniqueFd fd;
};

[[nodiscard]] Result<BoundedFile> read_bounded_update_file(std::string_view path,
                                                           std::size_t limit);

// "pending.json", or none when there is none (a dangling link included).
[[nodiscard]] Result<std::optional<records::Pending>>
read_pending_update(std::string_view folder, std::string_view update_host);

// The pending version, when it is a plain release whose package address and signature are
// the ones the feed pins.
[[nodiscard]] Result<SemanticVersion> check_pending_record(std::string_view version,
                                                           const records::Platform& platform,
                                                           std::string_view update_host);

std::string update_package_file_name(std::string_view folder, const SemanticVersion& version);

// "freshness-watermark.json", or none when the name is missing (a link in its place is an
// error, not a missing file).
[[nodiscard]] Result<std::optional<records::Watermark>>
read_freshness_watermark(std::string_view folder);

std::string serialize_pending_platform(const records::Platform& platform);
std::string serialize_pending_update(const records::Pending& pending);

// The folder of the running executable, which must be named "updater".
[[nodiscard]] Result<std::string> locate_updater_directory();
[[nodiscard]] Result<std::string> updater_directory_of(std::string_view executable);

// The installation folder (the updater folder's parent) passes the trust check, and
// `executable`, when given, is a regular file inside it once links are resolved.
[[nodiscard]] Result<void>
check_updater_directory_security(std::string_view updater_folder,
                                 const std::optional<std::string>& executable);

// Deletes the setup packages of the folder, all but `keep_version`'s. Never fails.
void clean_update_folder(std::string_view folder,
                         const std::optional<SemanticVersion>& keep_version);

} // namespace orvane::update
