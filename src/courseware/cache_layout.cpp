/*
 * Pure string work on the cache's names. A file's type comes from the extension of its name's last
 * component, and that type, with the publication and version UUIDs, builds a version's folder,
 * final and partial paths and the path an index entry must name. Paths are compared by splitting
 * them into components, so doubled or trailing separators, "." and either separator kind do not
 * matter. Failures come back as the header's texts through fail.
 */
#include "courseware/cache_layout.h"

#include "platform/path_text.h"

#include <array>
#include <vector>

namespace orvane::courseware {
namespace {

// Matched whole and after lower-casing, so their order does not matter and "PPTX" counts while
// "pptx2" does not.
constexpr std::array<std::string_view, 4> k_types = {"ppt", "pptx", "doc", "docx"};

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Splits on "/" or "\", dropping empty and "." names while keeping ".." as a name. The loop runs
// while start <= size so that a last name with no separator after it is still taken; e.g.
// "a//./b/" gives {"a", "b"}, because the empty pieces at 2 and 7 and the "." drop out.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) {
            ++end;
        }
        const std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

} // namespace

std::optional<std::string> classify_courseware_file(std::string_view name) {
    // A name that path_text refuses as text has no type, whatever its extension.
    if (!platform::path_text(std::string(name))) {
        return std::nullopt;
    }
    // Walks back to just past the last separator of either kind so that only the final component
    // counts; e.g. "dir.pptx\notes.DOC" gives "notes.DOC", and the folder's ".pptx" is ignored.
    std::size_t start = name.size();
    while (start > 0 && !is_separator(name[start - 1])) {
        --start;
    }
    const std::string_view component = name.substr(start);
    // The last dot wins, so "a.doc.pptx" is a "pptx"; a name ending in "." gives an empty
    // extension, which matches no type.
    const std::size_t dot = component.rfind('.');
    // No dot, a leading dot only (".ppt" is a hidden name, not a type) and ".." have none.
    if (dot == std::string_view::npos || dot == 0 || component == "..") {
        return std::nullopt;
    }
    std::string extension(component.substr(dot + 1));
    // ASCII-only lower-casing: "DOC" becomes "doc", and no other byte changes.
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const std::string_view type : k_types) {
        if (extension == type) {
            // The answer is the lower-cased extension, not the name's own spelling, so the paths
            // built from it always end in lower case.
            return extension;
        }
    }
    return std::nullopt;
}

Result<void> verification_failure_message(const Result<storage::VerificationOutcome>& outcome) {
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    switch (*outcome) {
    case storage::VerificationOutcome::Verified:
        return {};
    case storage::VerificationOutcome::Mismatch:
        return fail(k_text_size_mismatch);
    case storage::VerificationOutcome::ContentMismatch:
        return fail(k_text_content_mismatch);
    }
    // Reached only for a value that none of the cases names; it is taken as a content mismatch.
    return fail(k_text_content_mismatch);
}

bool same_cache_path(std::string_view a, std::string_view b) {
    // Checked apart from the components because path_components drops the empty name before a
    // leading separator; without this check "/a/b" and "a/b" would compare equal.
    const bool a_absolute = !a.empty() && is_separator(a.front());
    const bool b_absolute = !b.empty() && is_separator(b.front());
    return a_absolute == b_absolute && path_components(a) == path_components(b);
}

std::optional<std::string> parent_folder(std::string_view path) {
    // Only "/" counts here, unlike the other path functions: "/x" gives "/", "dir/" gives nothing,
    // and "a\b" has no parent.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) {
        return std::nullopt;
    }
    if (slash == 0) {
        return std::string("/");
    }
    return std::string(path.substr(0, slash));
}

Result<std::string> courseware_cache_root(platform::Shell& shell) {
    auto data = shell.app_data_dir();
    if (!data) {
        // The shell's own failure text is appended to the root text, so the cause stays visible.
        return fail(std::string(k_text_root_unreadable) + data.error().text);
    }
    return platform::path_text_lossy(*data / k_courseware_folder);
}

Result<CachePaths> courseware_cache_paths(std::string_view root,
                                          const records::DownloadRequest& request) {
    // The type is checked before any path is built, so an unsupported name fails with nothing
    // made. The extension is the lower-cased type: "Slides.PPTX" for version v becomes
    // ".../v.pptx".
    const auto type = classify_courseware_file(request.original_name);
    if (!type) {
        return fail(k_text_unsupported_type);
    }
    CachePaths paths;
    // The root is joined with a plain "/", so a root that already ends in a separator gives a
    // doubled one, which same_cache_path disregards.
    paths.folder = std::string(root) + "/" + request.publication_id.to_string();
    paths.final_path = paths.folder + "/" + request.version_id.to_string() + "." + *type;
    paths.partial_path = paths.final_path + k_partial_suffix;
    return paths;
}

records::CacheEntry entry_for_request(const records::DownloadRequest& request,
                                      std::string_view final_path, const Clock& clock) {
    records::CacheEntry entry;
    entry.publication_id = request.publication_id;
    entry.version_id = request.version_id;
    entry.original_name = request.original_name;
    entry.sha256 = request.sha256;
    // Lower-cased so that the index stores a digest in one case whatever case the request used.
    for (char& c : entry.sha256) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    entry.size_bytes = request.size_bytes;
    entry.local_path = platform::path_text_lossy(std::string(final_path));
    const std::int64_t now = clock.unix_seconds();
    // A clock before the epoch is recorded as "0"; the value is stored as decimal seconds text.
    entry.downloaded_at = std::to_string(now < 0 ? 0 : now);
    return entry;
}

Result<std::string> expected_entry_path(std::string_view root, const records::CacheEntry& entry) {
    const auto type = classify_courseware_file(entry.original_name);
    if (!type) {
        return fail(k_text_unsupported_type);
    }
    std::string expected = std::string(root) + "/" + entry.publication_id.to_string() + "/" +
                           entry.version_id.to_string() + "." + *type;
    // A localPath spelled with "\" or extra separators still matches, but the answer is the path
    // built here, never the entry's own spelling.
    if (!same_cache_path(entry.local_path, expected)) {
        return fail(k_text_entry_points_elsewhere);
    }
    return expected;
}

std::optional<Uuid> exact_lower_uuid(std::string_view text) {
    auto parsed = Uuid::parse(text);
    // The round trip refuses text that parses but is not written as to_string writes it, such as
    // an upper-case spelling.
    if (!parsed || parsed->to_string() != text) {
        return std::nullopt;
    }
    return parsed;
}

} // namespace orvane::courseware
