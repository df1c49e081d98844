#include "platform/download_target.h"

namespace orvane::platform {
namespace {

constexpr int k_max_tries = 10'000;

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

} // namespace

std::string safe_download_name(std::string_view suggested) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < suggested.size(); ++i) {
        if (is_separator(suggested[i])) {
            start = i + 1;
        }
    }
    std::string name;
    for (char c : suggested.substr(start)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            name.push_back(c);
        }
    }
    // A name of dots alone would name the folder itself or its parent.
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) {
        return "download";
    }
    return name;
}

std::filesystem::path
unique_download_path(const std::filesystem::path& folder, std::string_view suggested,
                     const std::function<bool(const std::filesystem::path&)>& exists) {
    const std::string name = safe_download_name(suggested);
    std::filesystem::path candidate = folder / name;
    if (!exists(candidate)) {
        return candidate;
    }
    // "archive.tar.gz" becomes "archive.tar (2).gz", as the browsers name it; a leading dot
    // is part of the name, not an extension.
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    for (int n = 2; n <= k_max_tries; ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

} // namespace orvane::platform
