/*
 * Runs the embedded-frontend self-check in a fixed order. The configuration's frontendDist and
 * main window come first, then every embedded asset is read into a path-keyed map, and the HTML
 * entries, the two approved pages and version.json are checked against that map. The first failing
 * step's message becomes the one error line, and no later step runs. Only when every step passes
 * does write_report stream the JSON report, with the output stream locked for the whole write so
 * that its unlocked calls are never interleaved with another writer's.
 */
#include "installer/embedded_frontend_check.h"

#include "context/asset_lookup.h"
#include "installer/asset_path.h"
#include "installer/embedded_html.h"
#include "support/hash.h"
#include "support/text.h"

#include "json/reader.h"
#include "json/writer.h"
#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace orvane::installer {
namespace {

// An approved page with the exact title that its single title element must carry once trimmed of
// Unicode white space.
struct ApprovedPage {
    std::string_view path;
    std::string_view title;
};

// The first entry must stay the main window's page, because write_report reads k_approved_pages[0]
// for "indexHtml". Any other asset whose path ends like an HTML file fails the check.
constexpr std::array<ApprovedPage, 2> k_approved_pages{{
    {"/index.html", "Orvane"},
    {"/pet-desktop.html", "Orvane · 桌面荣誉宠物"},
}};
constexpr std::string_view k_main_window_label = "main";
// Compared as the exact string of the main window's "url", and echoed in the report as
// "mainWindowUrl".
constexpr std::string_view k_main_page_url = "index.html";
constexpr std::string_view k_version_path = "/version.json";

// The check's findings, kept whole until the report is written: by path in byte order
// (std::string compares its characters as unsigned bytes).
struct CheckedFrontend {
    std::map<std::string, Bytes> assets;
    std::map<std::string, std::string> pages;
};

std::unexpected<Error> refuse(std::string_view message) {
    return fail(std::string(message));
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A URL begins with its scheme (a letter, then letters, digits, "+", "-" or ".") and ":";
// anything else in frontendDist is a path.
bool has_url_scheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text.front())) {
        return false;
    }
    return std::ranges::all_of(text.substr(0, colon), [](char c) {
        return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

Result<void> check_frontend_dist(const json::Value& configuration) {
    const json::Value* build = configuration.find("build");
    const json::Value* dist = build ? build->find("frontendDist") : nullptr;
    const std::string* directory = dist ? dist->if_string() : nullptr;
    // Absent, a list of files, a URL or an absolute folder: the pages would not be the ones
    // embedded in this program.
    if (directory == nullptr || has_url_scheme(*directory) || directory->starts_with('/')) {
        return refuse(k_frontend_dist_not_directory);
    }
    return {};
}

bool has_label(const json::Value& window, std::string_view label) {
    const json::Value* value = window.find("label");
    return value && value->if_string() && *value->if_string() == label;
}

Result<void> check_main_window(const json::Value& configuration) {
    const json::Value* app = configuration.find("app");
    const json::Value* windows_value = app ? app->find("windows") : nullptr;
    const json::Array* windows = windows_value ? windows_value->if_array() : nullptr;
    if (windows == nullptr) {
        return refuse(k_main_window_missing);
    }
    auto is_main = [](const json::Value& window) {
        return has_label(window, k_main_window_label);
    };
    const auto main = std::ranges::find_if(*windows, is_main);
    if (main == windows->end()) {
        return refuse(k_main_window_missing);
    }
    // Searching again past the first match proves there is exactly one window labelled "main", so
    // the window that loads the page is never in doubt.
    if (std::ranges::find_if(std::next(main), windows->end(), is_main) != windows->end()) {
        return refuse(k_main_window_ambiguous);
    }
    const json::Value* create = main->find("create");
    // An absent "create" is accepted. A present one must be the boolean true, so the string "true"
    // or the number 1 fails.
    if (create != nullptr && !(create->if_bool() && *create->if_bool())) {
        return refuse(k_main_window_not_created);
    }
    // An external or custom-protocol URL carries a scheme, so it can never equal the page.
    const json::Value* url = main->find("url");
    // An absent url is accepted. A present one must be exactly "index.html", so "./index.html" or
    // "/index.html" fails too.
    if (url != nullptr && !(url->if_string() && *url->if_string() == k_main_page_url)) {
        return refuse(k_main_window_url);
    }
    return {};
}

// Builds the path-to-content map that every later check shares. Each table path must already be in
// normalized form: "/a/../b" or "a.js" without its leading slash is refused, not rewritten.
Result<std::map<std::string, Bytes>> read_assets(std::span<const context::EmbeddedAsset> table) {
    std::map<std::string, Bytes> assets;
    for (const auto& entry : table) {
        const auto normalized = normalize_asset_path(entry.path);
        if (!normalized || *normalized != entry.path) {
            return refuse(k_asset_path_not_canonical);
        }
        // The content is fetched through the lookup by path, not taken from the entry at hand, so
        // a table whose search misses one of its own entries fails here. The empty error exists
        // only to reach the single refusal below, and its text is dropped.
        const context::EmbeddedAsset* found = context::find_asset(table, entry.path);
        auto content = found ? context::decompress_asset(*found) : Result<Bytes>(fail(""));
        if (!content) {
            return refuse(k_asset_lookup_failed);
        }
        // A repeated path is caught only here, when the second occurrence has already been looked
        // up and decompressed.
        if (!assets.emplace(entry.path, std::move(*content)).second) {
            return refuse(k_asset_paths_repeated);
        }
    }
    return assets;
}

bool is_html_entry(std::string_view path) {
    // The suffix test ignores case, so "/X.HTM" is an HTML entry. Approval below compares paths
    // exactly, so such an entry is refused.
    const std::string lowered = ascii_lower(path);
    return lowered.ends_with(".html") || lowered.ends_with(".htm") || lowered.ends_with(".xhtml");
}

Result<void> check_no_unapproved_page(const std::map<std::string, Bytes>& assets) {
    for (const auto& [path, content] : assets) {
        if (is_html_entry(path) &&
            std::ranges::none_of(k_approved_pages,
                                 [&](const ApprovedPage& page) { return page.path == path; })) {
            return refuse(k_unapproved_page);
        }
    }
    return {};
}

// Splits rel on ASCII white space and compares each token case-insensitively. For example, "
// preload  StyleSheet" matches on its second token, while "stylesheets" matches nothing.
bool has_stylesheet_token(std::string_view rel) {
    constexpr std::string_view k_ascii_blanks = " \t\n\f\r";
    while (!rel.empty()) {
        const std::size_t start = rel.find_first_not_of(k_ascii_blanks);
        if (start == std::string_view::npos) {
            return false;
        }
        rel.remove_prefix(start);
        // The last token runs to the end of rel: npos is clamped to the remaining size.
        const std::size_t end = std::min(rel.find_first_of(k_ascii_blanks), rel.size());
        if (ascii_lower(rel.substr(0, end)) == "stylesheet") {
            return true;
        }
        rel.remove_prefix(end);
    }
    return false;
}

Result<void> check_page(const ApprovedPage& page, std::string_view text,
                        const std::map<std::string, Bytes>& assets) {
    // All four counts must be exact. A missing or second #root, a missing or second title, or any
    // base element refuses the page, since a base element would change what every relative
    // reference resolves to.
    const PageOutline outline = parse_embedded_html(text);
    if (outline.root_elements != 1 || outline.titles.size() != 1 ||
        trim_unicode_space(outline.titles.front()) != page.title || outline.base_elements != 0) {
        return refuse(k_page_not_approved);
    }
    bool module_script = false;
    bool style_sheet = false;
    // Every element with src or href counts here, anchors included. A link to an outside site
    // therefore fails as non-local, and every local target must be an embedded asset.
    for (const PageReference& element : outline.references) {
        const auto path = normalize_asset_path(element.reference);
        if (!path) {
            return refuse(k_reference_not_local);
        }
        if (!assets.contains(*path)) {
            return refuse(k_reference_target_missing);
        }
        // The module test is exact: the type must be "module", case-sensitive and untrimmed, and
        // the target must end in ".js". A classic script or a ".mjs" file never satisfies it.
        module_script = module_script || (element.kind == ElementKind::Script &&
                                          element.type == "module" && path->ends_with(".js"));
        style_sheet =
            style_sheet || (element.kind == ElementKind::Link && element.rel &&
                            has_stylesheet_token(*element.rel) && path->ends_with(".css"));
    }
    // One reference of each kind is enough; the other references need only be local and present.
    if (!module_script || !style_sheet) {
        return refuse(k_page_lacks_module_or_style);
    }
    return {};
}

Result<std::map<std::string, std::string>>
check_approved_pages(const std::map<std::string, Bytes>& assets) {
    std::map<std::string, std::string> pages;
    for (const ApprovedPage& page : k_approved_pages) {
        // Pages are checked in approved order, so a missing index page is reported before anything
        // about the second page.
        const auto found = assets.find(std::string(page.path));
        if (found == assets.end()) {
            return refuse(k_approved_page_missing);
        }
        const std::string_view text = as_text(found->second);
        // UTF-8 is proved before parsing, so the page text later written into the JSON report is
        // valid UTF-8.
        if (!is_valid_utf8(text)) {
            return refuse(k_page_not_utf8);
        }
        if (auto checked = check_page(page, text, assets); !checked) {
            return std::unexpected(checked.error());
        }
        // The text is copied into its own map, and the report reads these copies rather than the
        // asset bytes.
        pages.emplace(page.path, text);
    }
    return pages;
}

Result<void> check_version_file(const std::map<std::string, Bytes>& assets,
                                std::string_view version) {
    const auto found = assets.find(std::string(k_version_path));
    if (found == assets.end()) {
        return refuse(k_version_file_missing);
    }
    // The file must parse as JSON, and its "version" member must be a string equal byte for byte
    // to the program's version. A number, or the same text with a "v" prefix, fails.
    const auto document = json::parse_json_value_from_bytes(found->second);
    if (!document) {
        return refuse(k_version_file_invalid);
    }
    const json::Value* member = document->find("version");
    if (member == nullptr || !member->if_string() || *member->if_string() != version) {
        return refuse(k_version_mismatch);
    }
    return {};
}

Result<CheckedFrontend> check_embedded_frontend(const json::Value& configuration,
                                                const EmbeddedBuild& build) {
    // The configuration checks run before any asset is decompressed, so a bad configuration fails
    // without touching the table.
    if (auto checked = check_frontend_dist(configuration); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = check_main_window(configuration); !checked) {
        return std::unexpected(checked.error());
    }
    auto assets = read_assets(build.assets);
    if (!assets) {
        return std::unexpected(assets.error());
    }
    // The scan of every asset for stray HTML entries runs before the approved pages are parsed. An
    // extra page is therefore reported even when an approved page is also broken.
    if (auto checked = check_no_unapproved_page(*assets); !checked) {
        return std::unexpected(checked.error());
    }
    auto pages = check_approved_pages(*assets);
    if (!pages) {
        return std::unexpected(pages.error());
    }
    if (auto checked = check_version_file(*assets, build.version); !checked) {
        return std::unexpected(checked.error());
    }
    return CheckedFrontend{std::move(*assets), std::move(*pages)};
}

// Hands the writer's text to the stream piece by piece, so the report (every asset's digest
// and the full page texts) is never built as one string. The caller holds the stream's lock.
class ReportStream {
public:
    explicit ReportStream(std::FILE* out) : m_out(out) {}

    json::Writer& writer() { return m_writer; }
    std::string& text() { return m_text; }

    // After the first short write, every later flush only discards its text. The report stops at
    // the failure, and finish then returns false.
    void flush() {
        if (m_ok && !m_text.empty()) {
            m_ok = fwrite_unlocked(m_text.data(), 1, m_text.size(), m_out) == m_text.size();
        }
        m_text.clear();
    }
    // Success needs every write, the final fflush and the stream's error flag to be clean, so a
    // failure while pushing out buffered bytes is still caught here.
    bool finish() {
        flush();
        return m_ok && fflush_unlocked(m_out) == 0 && !ferror_unlocked(m_out);
    }

private:
    std::FILE* m_out;
    std::string m_text;
    // Declared after m_text, so the writer is built against a string that already exists. It
    // appends there, and flush drains it.
    json::Writer m_writer{m_text};
    bool m_ok = true;
};

// Writes the keys in a fixed order. "indexHtml" repeats the main page's text, which also appears
// under "htmlEntries".
bool write_report(std::FILE* out, std::string_view version, const CheckedFrontend& checked) {
    ReportStream stream(out);
    json::Writer& w = stream.writer();
    w.begin_object();
    w.write_key("schema");
    w.write_unsigned(1);
    w.write_key("protocol");
    w.write_string(k_diagnostic_protocol);
    w.write_key("version");
    w.write_string(version);
    w.write_key("mode");
    w.write_string("embedded");
    w.write_key("frontendDistKind");
    w.write_string("directory");
    w.write_key("mainWindowUrl");
    w.write_string(k_main_page_url);
    w.write_key("indexHtml");
    // at() finds its page, because check_approved_pages stored every approved page before a report
    // is written.
    w.write_string(checked.pages.at(std::string(k_approved_pages[0].path)));
    w.write_key("htmlEntries");
    w.begin_object();
    // Pages come out in byte order of path, "/index.html" before "/pet-desktop.html". Each is
    // flushed on its own, so the buffer holds at most one page text plus the header written before
    // the first.
    for (const auto& [path, text] : checked.pages) {
        w.write_key(path);
        w.write_string(text);
        stream.flush();
    }
    w.end_object();
    w.write_key("assets");
    w.begin_array();
    for (const auto& [path, content] : checked.assets) {
        w.begin_object();
        w.write_key("path");
        w.write_string(path);
        w.write_key("sha256");
        // The digest and "bytes" describe the decompressed content read by read_assets.
        w.write_string(sha256_hex(content));
        w.write_key("bytes");
        w.write_unsigned(content.size());
        w.end_object();
        stream.flush();
    }
    w.end_array();
    w.end_object();
    // The closing newline ends the single report line and goes out with finish's last flush.
    stream.text().push_back('\n');
    return stream.finish();
}

// Builds the whole line first and writes it once, prefixed by the protocol name. It is flushed at
// once, so the line is out before the caller returns its exit code.
void write_line(std::FILE* err, std::string_view message) {
    std::string line(k_diagnostic_protocol);
    line.append(": ").append(message).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
}

} // namespace

int verify_embedded_frontend(std::span<const std::string_view> args,
                             const EmbeddedBuildLoader& load, std::FILE* out, std::FILE* err) {
    // Exactly one argument, equal to the switch, is accepted. Anything else exits 2 before the
    // build is loaded.
    if (args.size() != 1 || args.front() != k_diagnostic_switch) {
        write_line(err, k_single_argument_required);
        return k_command_line_invalid;
    }
    auto build = load();
    if (!build) {
        // Printed without the protocol prefix, since this is the loader's own message.
        std::fprintf(err, "%s\n", build.error().text.c_str());
        return k_context_failed;
    }
    // The configuration is the context's own document; text that is not JSON means the
    // context itself could not be built.
    auto configuration = json::parse_json_value_from_text(build->configuration);
    if (!configuration) {
        std::fprintf(err, "embedded configuration is not JSON: %s\n",
                     configuration.error().text().c_str());
        return k_context_failed;
    }
    auto checked = check_embedded_frontend(*configuration, *build);
    if (!checked) {
        write_line(err, checked.error().text);
        return k_check_failed;
    }
    // Locking the stream lets the unlocked calls inside ReportStream run for the whole report
    // without output from another thread mixing in.
    flockfile(out);
    const bool written = write_report(out, build->version, *checked);
    funlockfile(out);
    // A failed write may leave part of the report on out. The exit code 1 and the error line mark
    // it as incomplete.
    if (!written) {
        write_line(err, k_report_not_written);
        return k_check_failed;
    }
    return k_check_passed;
}

} // namespace orvane::installer
