// The courseware cache's layout: where the cache lives, how a version's files are named, which
// file type a name has, how index paths compare, and the texts a failed check of a cached copy
// gives. Pure path and text work; nothing here touches the file system.
#pragma once

#include "platform/shell.h"
#include "records/cache_index.h"
#include "records/command_records.h"
#include "storage/verification_state.h"
#include "support/clock.h"
#include "support/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::courseware {

inline constexpr char k_courseware_folder[] = "courseware";

inline constexpr char k_text_unsupported_type[] = "服务器返回的课件格式不受支持。";
inline constexpr char k_text_size_mismatch[] = "本机课件大小不一致，请重新下载。";
inline constexpr char k_text_content_mismatch[] = "本机课件校验失败，请重新下载。";
inline constexpr char k_text_root_unreadable[] = "无法读取本机课件目录：";
inline constexpr char k_text_entry_points_elsewhere[] = "课件缓存索引指向了无效文件。";
inline constexpr char k_text_index_lock_poisoned[] = "本机课件索引暂时不可用。";

// The cache's own names.
inline constexpr char k_index_name[] = "index.json";
inline constexpr char k_index_temp_name[] = "index.json.tmp";
inline constexpr char k_index_backup_name[] = "index.json.bak";
inline constexpr char k_partial_suffix[] = ".part";
inline constexpr char k_quarantine_prefix[] = "quarantine-";

// "ppt", "pptx", "doc" or "docx" for the last component of `name` ("/" and "\" both separate
// components), its extension lower-cased; nothing for any other name or one that is no UTF-8.
std::optional<std::string> classify_courseware_file(std::string_view name);

// The answer of a check of a cached copy: nothing when verified, the size or content text on a
// mismatch, and any other failure passed on as it is.
[[nodiscard]] Result<void>
verification_failure_message(const Result<storage::VerificationOutcome>& outcome);

// Two paths name the same cached file when both or neither start at a separator and their
// components are equal byte for byte; "/" and "\" both separate, and empty and "." components
// carry no meaning.
bool same_cache_path(std::string_view a, std::string_view b);

// The final path's folder: everything before its last "/", or nothing when it has none or
// names nothing after it.
std::optional<std::string> parent_folder(std::string_view path);

// The application-data folder + "/courseware". Creates nothing.
[[nodiscard]] Result<std::string> courseware_cache_root(platform::Shell& shell);

// Where one version of a download request lives.
struct CachePaths {
    std::string folder;       // {root}/{publicationId}
    std::string final_path;   // {folder}/{versionId}.{ext}
    std::string partial_path; // final_path + ".part"
};

[[nodiscard]] Result<CachePaths> courseware_cache_paths(std::string_view root,
                                                        const records::DownloadRequest& request);

// The entry recorded for a request once its file is at `final_path`: digest lower-cased,
// path as text (bytes that are no UTF-8 become U+FFFD), downloadedAt from the clock.
records::CacheEntry entry_for_request(const records::DownloadRequest& request,
                                      std::string_view final_path, const Clock& clock);

// {root}/{publicationId}/{versionId}.{ext} for the entry, which its localPath must name.
[[nodiscard]] Result<std::string> expected_entry_path(std::string_view root,
                                                      const records::CacheEntry& entry);

// The lower-case hyphenated text of a UUID written exactly so, else nothing.
std::optional<Uuid> exact_lower_uuid(std::string_view text);

} // namespace orvane::courseware
