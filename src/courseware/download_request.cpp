/*
 * Accepts a size from 1 byte to k_max_download_size inclusive, a 64-character hex SHA-256 in
 * either letter case, and an original name that classify_courseware_file accepts.
 */
#include "courseware/download_request.h"

#include "courseware/cache_layout.h"

#include <algorithm>

namespace orvane::courseware {

Result<void> check_download_request(const records::DownloadRequest& request) {
    if (request.size_bytes < 1 || request.size_bytes > k_max_download_size) {
        return fail(k_text_size_invalid);
    }
    const bool hex =
        request.sha256.size() == 64 && std::ranges::all_of(request.sha256, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
    if (!hex) {
        return fail(k_text_digest_invalid);
    }
    if (!classify_courseware_file(request.original_name)) {
        return fail(k_text_unsupported_type);
    }
    return {};
}

} // namespace orvane::courseware
