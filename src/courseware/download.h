// The courseware download task: one version streamed from the classroom service into the
// cache, resumed from its partial file with a range request, reported through progress events,
// paused on the teacher's request, verified by reading the finished file back, moved to its
// final name and recorded in the index. What stays on disk after each failure is said where
// the failure is answered; a failure sends no event.
#pragma once

#include "classroom/credential_access.h"
#include "courseware/active_downloads.h"
#include "courseware/cache_index.h"
#include "platform/http.h"
#include "platform/shell.h"
#include "records/cache_index.h"
#include "records/command_records.h"
#include "support/clock.h"
#include "support/result.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace orvane::courseware {

inline constexpr char k_event_download_progress[] = "courseware-download-progress";

inline constexpr char k_text_no_classroom_identity[] =
    "本机没有有效的教室身份，请先创建或恢复班级。";
inline constexpr char k_text_prepare_interrupted[] = "课件缓存准备操作中断。";
inline constexpr char k_text_downloader_unavailable[] = "无法初始化课件下载器。";
inline constexpr char k_text_cannot_connect[] = "无法连接课件服务器，网络恢复后可以继续下载。";
inline constexpr char k_text_identity_expired[] = "教室身份已失效，请使用恢复码重新绑定本机。";
inline constexpr char k_text_withdrawn[] = "课件已被撤回或不属于当前班级。";
inline constexpr char k_text_range_invalid[] = "下载断点已失效，请删除任务后重试。";
inline constexpr char k_text_http_error_start[] = "课件服务器返回错误（HTTP ";
inline constexpr char k_text_http_error_end[] = "）。";
inline constexpr char k_text_other_version[] = "服务器返回了不同版本的课件，请重新同步课件列表。";
inline constexpr char k_text_digest_changed[] = "服务器课件校验值已经变化，请重新同步课件列表。";
inline constexpr char k_text_body_interrupted[] = "课件下载中断，稍后可以继续。";
inline constexpr char k_text_body_too_long[] = "服务器返回的课件大小不正确。";
inline constexpr char k_text_cleanup_interrupted[] = "异常下载清理操作中断。";
inline constexpr char k_text_write_failed[] = "无法写入本机课件缓存";
inline constexpr char k_text_finish_failed[] = "无法完成本机课件写入";
inline constexpr char k_text_pause_flush_failed[] = "无法暂停课件下载";
inline constexpr char k_text_pause_sync_failed[] = "无法保存下载断点";
inline constexpr char k_text_publish_interrupted[] = "课件发布校验操作中断。";
inline constexpr char k_text_incomplete[] = "课件下载不完整，请重试。";
inline constexpr char k_text_verify_deleted[] = "课件校验失败，已删除不完整下载，请重新下载。";
inline constexpr char k_text_target_changed[] = "课件缓存目标发生变化，已保留完整下载，请重试。";
inline constexpr char k_text_index_interrupted[] = "本机课件索引操作中断。";

inline constexpr char k_courseware_accept[] =
    "application/vnd.ms-powerpoint,application/"
    "vnd.openxmlformats-officedocument.presentationml.presentation,application/msword,"
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Progress events at most this often while a transfer runs.
inline constexpr std::chrono::milliseconds k_progress_interval{350};

// The download client's settings: HTTPS only, 20 s to connect, 1800 s for the whole transfer,
// no user agent, and redirects followed without the bearer token once they leave the service.
platform::HttpClientSettings courseware_downloader_settings();

// Everything a download reaches.
struct DownloadContext {
    platform::Shell& shell; // progress events
    ActiveDownloads& downloads;
    IndexLock& index_lock;
    classroom::CredentialAccess& credentials;
    std::string root;   // the cache root
    std::string origin; // the classroom service's origin, "https://host[:port]"
    // The download client, built on first use.
    std::function<Result<platform::HttpClient>()> downloader;
    const Clock& clock;
};

struct DownloadResult {
    std::optional<records::CacheEntry> entry;
    bool resumed = false;
    bool paused = false;
    std::optional<std::string> preserved_path;
};

std::string serialize_download_result(const DownloadResult& result);

// The origin of an API base such as "https://host:8443/v1".
std::string origin_of(std::string_view base);

[[nodiscard]] Result<DownloadResult>
run_courseware_download(DownloadContext& context, const records::DownloadRequest& request,
                        std::stop_token task_stop = {});

// The process's download client, built once.
[[nodiscard]] Result<platform::HttpClient> process_courseware_downloader();

} // namespace orvane::courseware
