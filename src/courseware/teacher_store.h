// The teacher_courseware command: a teacher's verified local copies of their courseware
// versions, listed, downloaded from the service, stored after an upload, read and opened.
// One call at a time gets past the store lock (at most a 10 s wait), and holds it to its end,
// network transfers included; across this user's processes the store's lock file does the
// same, within the same wait, and lets a call remove what calls of ended processes left. The owner
// of the copies (the signed-in teacher) is proved at the start and again before anything is written
// or answered, so a sign-out or another account's sign-in during a call never writes into or reads
// from the wrong store.
#pragma once

#include "classroom/credential_access.h"
#include "courseware/teacher_files.h"
#include "courseware/teacher_open.h"
#include "platform/http.h"
#include "records/teacher_store.h"
#include "support/result.h"

#include "json/value.h"
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

namespace orvane::courseware {

inline constexpr char k_text_store_busy[] = "另一个本机课件操作仍在进行，请稍后重试。";
inline constexpr char k_text_version_not_held[] =
    "这台电脑没有该版本副本，请在30天内下载，或选择原文件。";
inline constexpr char k_text_action_invalid[] = "课件操作无效。";
inline constexpr char k_text_owner_changed[] = "登录账号已变化，请重新打开课件。";
inline constexpr char k_text_network_init_failed[] = "网络初始化失败。";
inline constexpr char k_code_network_unavailable[] = "NETWORK_UNAVAILABLE";
inline constexpr char k_text_sign_in_expired[] = "登录已失效，请重新登录。";
inline constexpr char k_text_reply_too_large[] = "服务器返回内容过大。";
inline constexpr char k_text_reply_invalid[] = "服务器返回数据无效。";
inline constexpr char k_text_no_permission[] = "当前账号没有执行此操作的权限。";
inline constexpr char k_text_versions_invalid[] = "课件版本数据无效。";
inline constexpr char k_text_current_version_missing[] = "课件当前版本缺失。";
inline constexpr char k_text_history_version_gone[] =
    "该历史版本已不在服务器保留的最近三个版本中。";
inline constexpr char k_text_data_too_long[] = "课件文件超过本机保存上限。";
inline constexpr char k_text_data_invalid[] = "课件文件数据无效。";
inline constexpr char k_text_download_unreachable[] = "下载连接失败。";
inline constexpr char k_text_relay_ended[] = "服务器中转已结束，请使用本机副本或重新上传原文件。";
inline constexpr char k_text_download_failed[] = "课件下载失败，请确认服务器中转仍在有效期内。";
inline constexpr char k_text_download_cut[] = "下载中断，请重试。";
inline constexpr char k_text_download_too_large[] = "文件超过下载上限。";
inline constexpr char k_text_copy_not_saved[] = "本机课件保存失败，请保留原文件并检查磁盘空间。";
inline constexpr char k_text_pruned_link[] = "课件缓存不能包含符号链接。";
// The answer of a call whose page is gone; nobody reads it.
inline constexpr char k_text_caller_gone[] = "the page that asked is gone";

// One holder at a time, shared by every call whatever its account or courseware. Counts the
// calls waiting for it, so a test can tell that a call has reached the wait.
class TeacherStoreLock {
public:
    [[nodiscard]] bool try_lock_for(std::chrono::milliseconds wait);
    void unlock() { m_mutex.unlock(); }
    void lock() { m_mutex.lock(); }
    int waiting() const { return m_waiting.load(); }

private:
    std::timed_mutex m_mutex;
    std::atomic<int> m_waiting{0};
};

TeacherStoreLock& teacher_store_lock();

// What a call runs against; the command builds it from the process's own parts.
struct TeacherStore {
    std::function<Result<std::filesystem::path>()> app_data_dir;
    std::function<Result<void>(std::string_view)> open_with_default_app;
    classroom::CredentialAccess& credentials;
    TeacherOpenOperations& operations;
    TeacherStoreLock& lock;
    std::string service_base; // the classroom service's HTTPS base, ending in "/v1"
    platform::HttpClientSettings http;
    TeacherLimits limits;
    std::chrono::milliseconds lock_wait{10'000};
    std::chrono::milliseconds list_timeout{9'000};
    // Stopped when the page that asked is gone: the call then ends at its next step (a
    // transfer at once) and frees the store for the next page's calls.
    std::stop_token stop;
};

// The store's HTTP client settings: no redirects, no user agent, 5 s to connect, 180 s a
// request.
platform::HttpClientSettings teacher_store_http_settings();

// The call's answer as compact JSON text. The request's "data" is only read, never copied, and
// a "read" answer is written once, in place, at its exact size.
[[nodiscard]] Result<std::string>
teacher_courseware(TeacherStore& store, const records::teacher_store::TeacherFileRequest& request);

} // namespace orvane::courseware
