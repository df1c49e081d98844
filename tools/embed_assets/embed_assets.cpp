// Build-time generator of the program's application context: packs the built web interface
// (Brotli, one blob assembled into the executable with .incbin) and writes the C++ table that
// src/context reads: asset paths, content types and sizes, the content policy with the script
// digests, the configuration text kept whole, the main window entry, the capabilities and the
// default window icon. Outputs are rewritten only when their content changed, so an unchanged
// web build never recompiles anything.
//
// embed_assets --dist DIR --config FILE --capabilities DIR --icon FILE
//              --blob OUT.bin --source OUT.cpp [--quality 0..11]
#include "asset_pack.h"
#include "support/hash.h"

#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The command-line settings: every path is required, and quality defaults to Brotli's maximum of
// 11.
struct Options {
    fs::path dist, config, capabilities, icon, blob, source;
    int quality = 11;
};

orvane::Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return orvane::fail(fmt::format("cannot read {}", path.string()));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes `content` unless the file already holds exactly that, keeping its time stamp so the
// build tool sees nothing to redo.
orvane::Result<void> write_if_changed(const fs::path& path, std::string_view content) {
    // A missing or unreadable old file simply counts as changed.
    if (auto old = read_text(path); old && *old == content)
        return {};
    // The content is written beside the target and then renamed over it, so a failed write returns
    // before the rename and leaves the target as it was.
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out)
            return orvane::fail(fmt::format("cannot write {}", temporary.string()));
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error)
        return orvane::fail(fmt::format("cannot write {}: {}", path.string(), error.message()));
    return {};
}

// A C++ string literal for any bytes: printable ASCII as is, everything else as a three-digit
// octal escape (which, unlike \x, cannot swallow the digit that follows).
std::string literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        // A quote or a backslash gets a backslash escape, so it cannot end the literal or start an
        // escape.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            // Each byte becomes exactly three octal digits: the UTF-8 bytes C3 A9 give \303\251.
            out += fmt::format("\\{:03o}", c);
        }
    }
    return out + "\"";
}

// Writes one indented literal with a trailing comma per array element, forming the body of a
// generated array; an element that is not a string throws a JSON exception.
std::string literal_list(const json& array) {
    std::string out;
    for (const auto& item : array)
        out += "    " + literal(item.get<std::string>()) + ",\n";
    return out;
}

orvane::Result<json> parse_json_file(const fs::path& path) {
    auto text = read_text(path);
    if (!text)
        return std::unexpected(text.error());
    try {
        return json::parse(*text);
    } catch (const json::exception& error) {
        return orvane::fail(fmt::format("{}: {}", path.string(), error.what()));
    }
}

std::string cpp_bool(bool value) {
    return value ? "true" : "false";
}

// Builds the generated source and appends every asset and then the icon to `blob`. Each offset in
// the table is the blob's size just before those bytes are appended. A configuration member that
// is missing or has the wrong type throws, and comes back as a "configuration:" error.
orvane::Result<std::string> generate(const Options& options, std::string& blob) {
    auto config_text = read_text(options.config);
    if (!config_text)
        return std::unexpected(config_text.error());
    json config;
    try {
        // The configuration is parsed here rather than through parse_json_file because its raw
        // text is also embedded whole.
        config = json::parse(*config_text);
    } catch (const json::exception& error) {
        return orvane::fail(fmt::format("{}: {}", options.config.string(), error.what()));
    }

    auto assets = orvane::embed::pack_folder(options.dist, options.quality);
    if (!assets)
        return std::unexpected(assets.error());
    // An empty web build is refused rather than generating an empty asset table.
    if (assets->empty())
        return orvane::fail("the web build folder is empty");

    // The path goes into an assembler string inside a C++ string; keep it free of quoting.
    std::string blob_path = fs::absolute(options.blob).string();
    if (blob_path.find_first_of("\"\\\n") != std::string::npos)
        return orvane::fail("the blob path must not contain quotes, backslashes or line breaks");

    std::string out;
    try {
        // Only the first window entry is embedded; a missing entry throws and is handled in the
        // catch below.
        const auto& window = config.at("app").at("windows").at(0);
        auto policy = orvane::embed::extend_script_policy(
            config.at("app").at("security").at("csp").get<std::string>(), *assets);
        if (!policy)
            return std::unexpected(policy.error());

        std::string table;
        // Example: a first asset of 1000 compressed bytes gets offset 0 and the next asset gets
        // offset 1000, since each offset is taken before the append.
        for (const auto& asset : *assets) {
            table += fmt::format("    {{{}, {}, ByteView(orvane_embedded_blob + {}, {}), {}}},\n",
                                 literal(asset.path), literal(asset.content_type), blob.size(),
                                 asset.compressed.size(), asset.raw_size);
            blob.append(reinterpret_cast<const char*>(asset.compressed.data()),
                        asset.compressed.size());
        }

        auto icon = read_text(options.icon);
        if (!icon)
            return std::unexpected(icon.error());
        // The icon is raw pixels at 4 bytes each, with no header; the same length of 4096 is
        // written into the generated accessor.
        if (icon->size() != 32 * 32 * 4)
            return orvane::fail("the window icon must be 32 x 32 RGBA pixels (4096 bytes)");
        std::size_t icon_offset = blob.size();
        blob += *icon;

        std::string capability_lists;
        std::string capability_table;
        int index = 0;
        // Each listed capability name needs a file NAME.json in the capabilities folder whose
        // identifier equals the name. The running index names its arrays, so the first capability
        // gets k_windows_0 and k_permissions_0.
        for (const auto& name : config.at("app").at("security").at("capabilities")) {
            auto capability =
                parse_json_file(options.capabilities / (name.get<std::string>() + ".json"));
            if (!capability)
                return std::unexpected(capability.error());
            if (capability->at("identifier") != name)
                return orvane::fail(
                    fmt::format("capability {} names another identifier", name.get<std::string>()));
            capability_lists +=
                fmt::format("constexpr std::string_view k_windows_{0}[] = {{\n{1}}};\n"
                            "constexpr std::string_view k_permissions_{0}[] = {{\n{2}}};\n",
                            index, literal_list(capability->at("windows")),
                            literal_list(capability->at("permissions")));
            capability_table += fmt::format("    {{{}, k_windows_{}, k_permissions_{}}},\n",
                                            literal(name.get<std::string>()), index, index);
            ++index;
        }

        const auto& endpoints = config.at("plugins").at("updater").at("endpoints");
        // The blob's digest goes into the generated source's first lines, so the source text
        // changes whenever the blob does and is rewritten along with it. Doubled braces stand for
        // literal braces in fmt's format string.
        out = fmt::format(
            R"(// Generated by tools/embed_assets from the built web interface and config/; not edited by hand.
// blob sha256 {blob_sha}
#include "context/generated_context.h"

__asm__(".section .rodata.orvane_embedded,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl orvane_embedded_blob\n"
        ".hidden orvane_embedded_blob\n"
        ".type orvane_embedded_blob, @object\n"
        "orvane_embedded_blob:\n"
        ".incbin \"{blob_path}\"\n"
        ".byte 0\n"
        ".size orvane_embedded_blob, . - orvane_embedded_blob\n"
        ".previous\n");

extern "C" const unsigned char orvane_embedded_blob[];

namespace orvane::context {{
namespace {{

const EmbeddedAsset k_assets[] = {{
{table}}};

{capability_lists}
const Capability k_capabilities[] = {{
{capability_table}}};

constexpr MainWindowSettings k_main_window{{
    {label}, {title}, {width}, {height}, {min_width}, {min_height},
    {resizable}, {fullscreen}, {center}, {visible},
}};

constexpr ApplicationIdentity k_identity{{{product}, {version}, {identifier}, {endpoint}}};

constexpr std::string_view k_configuration = {configuration};
constexpr std::string_view k_content_policy = {policy};

}} // namespace

std::span<const EmbeddedAsset> embedded_assets() {{ return k_assets; }}
std::span<const Capability> capabilities() {{ return k_capabilities; }}
const MainWindowSettings& main_window_settings() {{ return k_main_window; }}
const ApplicationIdentity& application_identity() {{ return k_identity; }}
std::string_view configuration_text() {{ return k_configuration; }}
std::string_view content_policy() {{ return k_content_policy; }}
ByteView default_window_icon_rgba() {{ return ByteView(orvane_embedded_blob + {icon_offset}, 4096); }}

}} // namespace orvane::context
)",
            fmt::arg("blob_sha", orvane::sha256_hex(orvane::as_bytes(blob))),
            fmt::arg("blob_path", blob_path), fmt::arg("table", table),
            fmt::arg("capability_lists", capability_lists),
            fmt::arg("capability_table", capability_table),
            fmt::arg("label", literal(window.at("label").get<std::string>())),
            fmt::arg("title", literal(window.at("title").get<std::string>())),
            fmt::arg("width", window.at("width").get<double>()),
            fmt::arg("height", window.at("height").get<double>()),
            fmt::arg("min_width", window.at("minWidth").get<double>()),
            fmt::arg("min_height", window.at("minHeight").get<double>()),
            fmt::arg("resizable", cpp_bool(window.at("resizable").get<bool>())),
            fmt::arg("fullscreen", cpp_bool(window.at("fullscreen").get<bool>())),
            fmt::arg("center", cpp_bool(window.at("center").get<bool>())),
            fmt::arg("visible", cpp_bool(window.at("visible").get<bool>())),
            fmt::arg("product", literal(config.at("productName").get<std::string>())),
            fmt::arg("version", literal(config.at("version").get<std::string>())),
            fmt::arg("identifier", literal(config.at("identifier").get<std::string>())),
            fmt::arg("endpoint", literal(endpoints.at(0).get<std::string>())),
            fmt::arg("configuration", literal(*config_text)), fmt::arg("policy", literal(*policy)),
            fmt::arg("icon_offset", icon_offset));
    } catch (const json::exception& error) {
        return orvane::fail(fmt::format("configuration: {}", error.what()));
    }
    return out;
}

// Reads key-value pairs starting at argv[1]. A later repeat of a key overrides an earlier one, and
// any unknown key fails.
bool parse_options(int argc, char** argv, Options& options) {
    std::map<std::string, fs::path*> paths = {
        {"--dist", &options.dist},
        {"--config", &options.config},
        {"--capabilities", &options.capabilities},
        {"--icon", &options.icon},
        {"--blob", &options.blob},
        {"--source", &options.source},
    };
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        if (key == "--quality") {
            options.quality = std::atoi(argv[i + 1]);
            continue;
        }
        auto it = paths.find(key);
        if (it == paths.end())
            return false;
        *it->second = argv[i + 1];
    }
    // An even argc means an odd number of arguments, so a key was left without a value; the loop
    // above never read that key.
    if (argc % 2 == 0)
        return false;
    // Every path option is required.
    for (const auto& [key, path] : paths)
        if (path->empty())
            return false;
    return options.quality >= 0 && options.quality <= 11;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fputs("usage: embed_assets --dist DIR --config FILE --capabilities DIR --icon FILE "
                   "--blob OUT.bin --source OUT.cpp [--quality 0..11]\n",
                   stderr);
        // Exit code 2 marks a usage error; 1 marks a failure while generating or writing.
        return 2;
    }
    std::string blob;
    // Nothing is written until generation succeeds, so a failed run leaves the previous outputs in
    // place.
    auto source = generate(options, blob);
    if (!source) {
        std::fprintf(stderr, "embed_assets: %s\n", source.error().text.c_str());
        return 1;
    }
    // Both writes run before either result is checked, because the list is built first; the blob
    // is written before the source.
    for (auto written :
         {write_if_changed(options.blob, blob), write_if_changed(options.source, *source)}) {
        if (!written) {
            std::fprintf(stderr, "embed_assets: %s\n", written.error().text.c_str());
            return 1;
        }
    }
    return 0;
}
