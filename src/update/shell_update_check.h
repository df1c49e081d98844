// The window shell's own update check: the configured endpoint's "latest.json" in the shell
// updater's format, read to learn whether a newer release exists. The check only reads: the
// background update run downloads, verifies and installs. The document is not signed, so
// nothing here is ever installed from it; it only tells the interface what to ask the
// background task for.
#pragma once

#include "platform/http.h"
#include "platform/window_shell.h"
#include "support/result.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::update {

// The shell's own texts (ours): the update dialog shows them to the user as they are, so they
// are Chinese and name the cause, never the HTTP client's own English description.
inline constexpr char k_text_update_check_status[] = "检查更新失败：更新服务返回 HTTP 状态 ";
inline constexpr char k_text_update_check_malformed[] = "检查更新失败：更新信息格式无效。";
inline constexpr char k_text_update_check_timeout[] = "检查更新失败：连接更新服务超时。";
inline constexpr char k_text_update_check_unreachable[] = "检查更新失败：无法连接更新服务。";
inline constexpr char k_text_update_check_tls[] = "检查更新失败：更新服务的安全证书无法验证。";
inline constexpr char k_text_update_check_too_large[] = "检查更新失败：更新信息过大。";
inline constexpr char k_text_update_check_cancelled[] = "检查更新失败：检查已取消。";
inline constexpr char k_text_update_check_address[] = "检查更新失败：更新地址无效。";

// The longest update document read.
inline constexpr std::uint64_t k_max_update_document = 1 << 20;

// GET `endpoint` (no redirect followed, `timeout` when given): the release the document names
// when its `version` is newer than `running_version`, none when it is not. A failed
// exchange, a reply other than 200 or a malformed document is the failure.
[[nodiscard]] Result<std::optional<platform::ShellUpdate>>
check_shell_update(const platform::HttpClient& client, std::string_view endpoint,
                   std::string_view running_version,
                   std::optional<std::chrono::milliseconds> timeout);

// The document's release when it is newer: an object with `version` (a semantic version text),
// optional `notes` and `pub_date` texts; other members are ignored.
[[nodiscard]] Result<std::optional<platform::ShellUpdate>>
read_shell_update_document(ByteView document, std::string_view running_version);

// The check the desktop run hands the shell: its own HTTPS client for `endpoint`.
platform::ShellUpdateCheck make_shell_update_check(std::string endpoint,
                                                   std::string running_version);

} // namespace orvane::update
