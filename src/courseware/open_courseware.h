// Opening a cached courseware file in the desktop's default application: only a path the cache
// index records, re-hashed in full under the index lock in the same call, is handed over.
// Nothing is changed on disk.
#pragma once

#include "courseware/cache_index.h"
#include "platform/shell.h"
#include "support/result.h"

#include <string>
#include <string_view>

namespace orvane::courseware {

inline constexpr char k_text_open_path_refused[] = "只能打开已下载的 PPT、PPTX、DOC 或 DOCX 课件。";
inline constexpr char k_text_open_interrupted[] = "本机课件打开校验操作中断。";
inline constexpr char k_text_open_not_indexed[] = "课件缓存索引缺失或文件不可用，请重新下载。";
inline constexpr char k_text_no_office_program[] =
    "未检测到对应的打开程序，请安装 WPS 或 Microsoft Office（Word / PowerPoint）。";

// The located, verified path of the indexed file at `path`, under the index lock.
[[nodiscard]] Result<std::string> run_courseware_open_lookup(IndexLock& lock, std::string_view root,
                                                             std::string_view path);

// The command's body: checks the path, looks it up, hands it to the shell's opener.
[[nodiscard]] Result<void> open_courseware(platform::Shell& shell, IndexLock& lock,
                                           std::string_view path);

} // namespace orvane::courseware
