/*
 * Checks what the application carries built in: the embedded asset table and its decompression,
 * and the content policy built from script digests. It also checks how serve_asset maps request
 * paths to table entries, and the window, identity and configuration from build_app_context
 * together with the capabilities list. Expectations are pinned to the built interface and
 * configuration, including exact counts, module names, window sizes and permission lists, so
 * changing the build or configuration means updating these tests.
 */
#include "context/app_context.h"
#include "context/asset_lookup.h"
#include "support/base64.h"
#include "support/hash.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>

namespace orvane::context {
namespace {

// Copies the bytes, viewed as text, into an owned string.
std::string text_of(const Bytes& bytes) {
    return std::string(as_text(bytes));
}

// Besides the entry count and the fixed pages, each hashed module name is reduced to name plus
// extension. A multiset keeps duplicates, so a module built twice would fail the comparison.
TEST(EmbeddedAssets, TableHoldsExactlyTheBuiltInterface) {
    auto table = embedded_assets();
    ASSERT_EQ(table.size(), 28u);
    for (const char* path :
         {"/index.html", "/pet-desktop.html", "/favicon.png", "/version.json",
          "/brand/orvane-square.png", "/brand/orvane-miniprogram-code.jpg", "/pets/manifest.json"})
        EXPECT_NE(find_asset(path), nullptr) << path;
    std::multiset<std::string> modules;
    // Captures the name before the eight-character hash suffix and the js or css extension; paths
    // without such a suffix are ignored.
    std::regex hashed(R"(/assets/(.+)-[A-Za-z0-9_-]{8}\.(js|css))");
    for (const auto& asset : table) {
        std::smatch match;
        std::string path(asset.path);
        if (std::regex_match(path, match, hashed))
            modules.insert(match[1].str() + "." + match[2].str());
    }
    EXPECT_EQ(modules, (std::multiset<std::string>{
                           "main.js",         "main.css",         "pet-rules.js",
                           "screens.js",      "screens.css",      "pet.js",
                           "pet.css",         "PetSprite.js",     "PetSprite.css",
                           "RandomPicker.js", "RandomPicker.css", "Countdown.js",
                           "Countdown.css",   "LearningTasks.js", "Pets.js",
                           "Pets.css",        "TeachingTools.js", "TeachingTools.css",
                           "exceljs.min.js",  "icons.js",         "read-worker.js"}));
}

// Every entry must decompress to exactly its recorded raw size. The version file is checked as
// pretty-printed text, with a space after the colon.
TEST(EmbeddedAssets, EveryFileDecompressesToItsSize) {
    for (const auto& asset : embedded_assets()) {
        auto raw = decompress_asset(asset);
        ASSERT_TRUE(raw) << asset.path;
        EXPECT_EQ(raw->size(), asset.raw_size) << asset.path;
    }
    auto version = decompress_asset(*find_asset("/version.json"));
    ASSERT_TRUE(version);
    EXPECT_NE(text_of(*version).find("\"version\": \"1.11.8\""), std::string::npos);
}

// Thirteen script modules are expected. The number of 'sha256- entries inside script-src must
// equal that count, and each computed digest must appear there.
TEST(ContentPolicy, CarriesOneDigestPerScriptModule) {
    std::string policy(content_policy());
    // Two modules with equal bytes have equal digests; each module is still listed once.
    std::vector<std::string> digests;
    for (const auto& asset : embedded_assets()) {
        if (!asset.path.ends_with(".js"))
            continue;
        auto raw = decompress_asset(asset);
        ASSERT_TRUE(raw);
        digests.push_back("'sha256-" + base64_encode(sha256(*raw)) + "'");
    }
    EXPECT_EQ(digests.size(), 13u);
    // Keeps only the text from script-src up to the next semicolon, so digests in other directives
    // are not counted.
    auto script_src = policy.substr(policy.find("script-src"));
    script_src = script_src.substr(0, script_src.find(';'));
    std::size_t listed = 0;
    // Each search resumes one character past the last match, so every occurrence is counted once.
    for (std::size_t at = script_src.find("'sha256-"); at != std::string::npos;
         at = script_src.find("'sha256-", at + 1))
        ++listed;
    EXPECT_EQ(listed, digests.size());
    for (const auto& digest : digests)
        EXPECT_NE(script_src.find(digest), std::string::npos);
    EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self' 'sha256-"));
    EXPECT_NE(policy.find("; object-src 'none'; base-uri 'self'; frame-src 'none'"),
              std::string::npos);
    EXPECT_NE(policy.find("img-src 'self' data: blob: http://petasset.localhost "
                          "https://petasset.localhost petasset:;"),
              std::string::npos);
}

// The query string and fragment are dropped before lookup, and / serves /index.html. Only the two
// HTML pages carry a policy, equal to content_policy(), and every body has the asset's raw size.
TEST(ServeAsset, PagesCarryThePolicyAndOtherFilesDoNot) {
    struct Case {
        std::string request;
        std::string served_path;
        bool page;
    };
    for (const auto& [request, served_path, page] :
         {Case{"/", "/index.html", true}, Case{"/index.html?mode=teacher", "/index.html", true},
          Case{"/pet-desktop.html#x", "/pet-desktop.html", true},
          Case{"/favicon.png", "/favicon.png", false},
          Case{"/pets/manifest.json", "/pets/manifest.json", false}}) {
        auto served = serve_asset(request);
        ASSERT_TRUE(served) << request;
        const auto* asset = find_asset(served_path);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(served->content_type, asset->content_type) << request;
        EXPECT_EQ(served->body.size(), asset->raw_size) << request;
        EXPECT_EQ(served->content_policy.has_value(), page) << request;
        if (page) {
            EXPECT_EQ(*served->content_policy, content_policy());
        }
    }
    auto main_page = serve_asset("/");
    ASSERT_TRUE(main_page);
    EXPECT_EQ(main_page->content_type, "text/html; charset=utf-8");
    EXPECT_NE(text_of(main_page->body).find("data-app=\"quorvel-preview\""), std::string::npos);
}

// Lookup is exact and case-sensitive. Parent references, a doubled slash, a missing leading slash,
// folder paths, upper case and a trailing slash all fail with k_asset_not_found.
TEST(ServeAsset, PathsOutsideTheTableAreNotFound) {
    for (const char* request : {"/missing.html", "/../index.html", "//index.html", "index.html",
                                "/assets/", "/brand", "/INDEX.HTML", "/index.html/"}) {
        auto served = serve_asset(request);
        ASSERT_FALSE(served) << request;
        EXPECT_EQ(served.error().text, k_asset_not_found);
    }
}

// The main window starts hidden, and the window icon is expected as 4096 bytes of RGBA data.
TEST(AppContext, MainWindowAndIdentityFromTheConfiguration) {
    auto built = build_app_context();
    ASSERT_TRUE(built) << built.error().text;
    const auto& window = built->main_window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Orvane");
    EXPECT_EQ(window.width, 1366);
    EXPECT_EQ(window.height, 850);
    EXPECT_EQ(window.min_width, 1024);
    EXPECT_EQ(window.min_height, 650);
    EXPECT_TRUE(window.resizable);
    EXPECT_FALSE(window.fullscreen);
    EXPECT_TRUE(window.center);
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(built->identity.identifier, "app.orvane.quorvel");
    EXPECT_EQ(built->identity.version, "1.11.8");
    EXPECT_TRUE(built->identity.update_endpoint.starts_with("https://"));
    EXPECT_TRUE(built->identity.update_endpoint.ends_with("/windows/latest.json"));
    EXPECT_EQ(built->window_icon_rgba.size(), 4096u);
    EXPECT_EQ(built->content_policy, content_policy());
    // The configuration text is kept whole: the update feed reads its key from it.
    std::string config(built->configuration);
    EXPECT_TRUE(config.starts_with("{\n  \"productName\": \"Orvane\",\n  \"version\": \"1.11.8\""));
    // Captures the base64 value of the pubkey field; the decoded text must begin with the
    // untrusted comment prefix.
    std::regex pubkey(R"re("pubkey": "([A-Za-z0-9+/=]{152})")re");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(config, match, pubkey));
    auto key_file = base64_decode(match[1].str());
    ASSERT_TRUE(key_file);
    EXPECT_TRUE(std::string(as_text(*key_file)).starts_with("untrusted comment: "));
}

// Two capability entries bind window labels to permissions. Each row checks one allowed or denied
// permission, and a label matching no entry gets nothing.
TEST(AppContext, CapabilitiesBindWindowsToShellOperations) {
    auto list = capabilities();
    ASSERT_EQ(list.size(), 2u);
    struct Case {
        const char* window;
        const char* permission;
        bool allowed;
    };
    for (auto [window, permission, allowed] : {
             Case{"main", "core:window:allow-show", true},
             Case{"main", "core:window:allow-destroy", true},
             Case{"main", "dialog:allow-open", true},
             Case{"main", "dialog:allow-message", true},
             Case{"main", "updater:allow-check", true},
             Case{"main", "core:event:default", true},
             Case{"main", "dialog:allow-save", false},
             Case{"main", "dialog:allow-ask", false},
             Case{"main", "updater:allow-install", false},
             Case{"main", "core:window:allow-set-position", false},
             Case{"pet", "core:event:allow-listen", true},
             Case{"pet", "core:event:allow-unlisten", true},
             Case{"pet", "core:event:allow-emit", false},
             Case{"pet", "core:window:allow-show", false},
             Case{"pet", "core:window:allow-hide", false},
             Case{"other", "core:event:allow-listen", false},
         })
        EXPECT_EQ(capability_allows(list, window, permission), allowed)
            << window << " " << permission;
}

} // namespace
} // namespace orvane::context
