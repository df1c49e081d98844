// Where a file the interface saves (diagnostics, exports, class information) lands: the
// user's download folder, under the name the page suggested, never over an existing file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The suggested name reduced to one safe file name: the part after the last separator, no
// control characters, "download" when nothing usable is left.
std::string safe_download_name(std::string_view suggested);

// `folder`/name, or, when that exists, "name (2).ext", "name (3).ext", ... as the browsers
// do in the download folder. Gives up after 10,000 tries with an empty path.
std::filesystem::path
unique_download_path(const std::filesystem::path& folder, std::string_view suggested,
                     const std::function<bool(const std::filesystem::path&)>& exists);

} // namespace orvane::platform
