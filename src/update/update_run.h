// The background update run ("--orvane-system-update"), started by the background-update task
// from the updater copy in the installation's "updater" folder: one check of the signed feed,
// the new freshness watermark, the choice between the feed's release, a stored one and
// nothing, the package reused or downloaded and proved, and the silent install. Progress goes
// to "status.json"; the exit code is 0 (done, or deferred while the program runs) or 1.
//
// Synchronous on the calling thread. A failed download writes nothing: the package is held in
// memory, bounded, until it has been proved against the feed's pin.
#pragma once

#include "records/updater_state.h"
#include "update/installation.h"
#include "update/semantic_version.h"
#include "update/update_settings.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::update {

inline constexpr char k_text_feed_unreachable[] = "无法取得更新清单：";
inline constexpr char k_text_feed_not_200[] = "更新清单必须返回 HTTP 200，不能重定向。";
inline constexpr char k_text_feed_too_large[] = "更新清单过大。";
inline constexpr char k_text_feed_interrupted[] = "更新清单读取中断：";
inline constexpr char k_text_package_unreachable[] = "无法下载安装包：";
inline constexpr char k_text_package_not_200[] = "安装包必须返回 HTTP 200，不能重定向。";
inline constexpr char k_text_package_too_large[] = "安装包超过大小上限。";
inline constexpr char k_text_package_interrupted[] = "下载中断：";
inline constexpr char k_text_repair_unavailable[] =
    "现有安装未通过完整校验，且没有可用的同版或更高版本修复包；未尝试降级。请保留 installer.log "
    "并使用新版安装包修复。";

inline constexpr char k_phase_checking[] = "checking";
inline constexpr char k_phase_downloading[] = "downloading";
inline constexpr char k_phase_latest[] = "latest";
inline constexpr char k_phase_error[] = "error";
inline constexpr char k_text_checking[] = "正在检查更新。";
inline constexpr char k_text_downloading[] = "正在后台下载。";
inline constexpr char k_text_latest[] = "已是最新版本。";

inline constexpr char k_feed_path[] = "/windows/v2/latest.json";
inline constexpr std::size_t k_feed_limit = 32'768;
inline constexpr std::chrono::seconds k_feed_timeout{20};
inline constexpr std::chrono::seconds k_package_timeout{900};

struct UpdateRunError {
    std::string message;
    std::optional<std::string> version; // the chosen release's, once one was chosen
};

enum class UpdateChoice { use_feed, use_pending, up_to_date, no_release };

// A release is acceptable above the installed version, or at it to repair an installation
// that failed its verification; never below it.
UpdateChoice pick_newer_version(const InstalledVersion& installed,
                                const std::optional<SemanticVersion>& feed,
                                const std::optional<SemanticVersion>& pending);

[[nodiscard]] std::expected<void, UpdateRunError> run_system_update(std::string_view updater_folder,
                                                                    bool previous_error,
                                                                    const UpdateSettings& settings);

// The whole mode for the updater copy at `executable`: folder checks, the previous status,
// "checking", the run and its "error" status. The exit code, 0 or 1.
int run_system_update_from(std::string_view executable, const UpdateSettings& settings);

// The same for the running executable.
int run_system_update_mode(const UpdateSettings& settings);

} // namespace orvane::update
