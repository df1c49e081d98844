// The checks a requested courseware version passes before anything is fetched or adopted:
// its size within what the service serves, a SHA-256 in hexadecimal, a courseware type.
#pragma once

#include "records/command_records.h"
#include "support/result.h"

#include <cstdint>

namespace orvane::courseware {

inline constexpr char k_text_size_invalid[] = "课件文件大小不正确。";
inline constexpr char k_text_digest_invalid[] = "课件校验值格式不正确。";
// The largest file the service serves: 2 GiB exactly, not one byte less.
inline constexpr std::uint64_t k_max_download_size = 2'147'483'648;

[[nodiscard]] Result<void> check_download_request(const records::DownloadRequest& request);

} // namespace orvane::courseware
