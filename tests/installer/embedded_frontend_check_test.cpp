/*
 * Drives verify_embedded_frontend through BuildFixture in-process, one case at a time. Each Case
 * pairs a Change (a callable that edits a fresh fixture) with the diagnostic expected on the error
 * stream, or with an empty message for a build that must pass. expect_outcome applies the change,
 * runs the check with the default switch, and expects either exit 1 with that one line or exit 0
 * with a report. The remaining tests build the expected report byte for byte, vary the command
 * line, feed a configuration that does not parse, and send the report to a device that refuses
 * writes.
 */
#include "build_fixture.h"
#include "installer/embedded_frontend_check.h"
#include "support/hash.h"

#include "json/writer.h"
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace orvane::installer {
namespace {

using testing::BuildFixture;
using testing::diagnostic_line;
using testing::index_page;
using Change = std::function<void(BuildFixture&)>;

// Assembles a configuration from raw JSON fragments pasted in unquoted, so each argument must
// already be valid JSON. The version stays 1.11.8 to match the fixture.
std::string with_config(std::string_view build, std::string_view windows) {
    return "{\"version\":\"1.11.8\",\"build\":" + std::string(build) +
           ",\"app\":{\"windows\":" + std::string(windows) + "}}";
}

Change config(std::string_view build, std::string_view windows) {
    // The text is built once and captured by value, so the lambda does not depend on the
    // string_view arguments outliving it.
    return [text = with_config(build, windows)](BuildFixture& f) {
        f.configuration = text;
    };
}

Change dist(std::string_view value) {
    // Pairs the given frontendDist value with a bare main window, so only the dist check is under
    // test.
    return config("{\"frontendDist\":" + std::string(value) + "}", R"([{"label":"main"}])");
}

Change windows(std::string_view value) {
    // Keeps the approved dist, so only the windows array is under test.
    return config(R"({"frontendDist":"../web/dist"})", value);
}

Change page(std::string head_extra, std::string body_extra = {}) {
    return [=](BuildFixture& f) {
        // The approved index page with extra markup spliced into head and body; index_page decides
        // where each part goes.
        f.set("/index.html", index_page(head_extra, body_extra));
    };
}

Change index_text(std::string text) {
    return [=](BuildFixture& f) {
        f.set("/index.html", text);
    };
}

// The default content "x" is enough for cases that test only the path.
Change add(std::string path, std::string content = "x") {
    return [=](BuildFixture& f) {
        f.set(path, content);
    };
}

Change version_file(std::string content) {
    return [=](BuildFixture& f) {
        f.set("/version.json", content);
    };
}

// Applies a, then b, to the same fixture. When both touch the same file, b's edit is the one that
// stays.
Change both(Change a, Change b) {
    return [=](BuildFixture& f) {
        a(f);
        b(f);
    };
}

// Pages whose head and body differ from the approved one only where a case says.
std::string head_with(std::string_view title, std::string_view script, std::string_view style) {
    // A minimal page with no charset or icon, whose title, script and style come straight from the
    // arguments. Passing cases built on it show that those missing parts are not required.
    return "<!doctype html><html><head><title>" + std::string(title) + "</title>" +
           std::string(script) + std::string(style) +
           "</head><body><div id=\"root\"></div></body></html>";
}
// The approved module script and style sheet tags, pointing at files the fixture holds.
constexpr char k_module[] = R"(<script type="module" src="/assets/main.js"></script>)";
constexpr char k_style[] = R"(<link rel="stylesheet" href="/assets/main.css">)";

struct Case {
    std::string name;
    Change change;
    std::string_view message; // empty: the check passes
};

void expect_outcome(const Case& c) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps one case's edits from reaching the next.
    BuildFixture fixture;
    c.change(fixture);
    const auto outcome = fixture.run();
    if (c.message.empty()) {
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.err, "");
        // A passing run must end its report by closing the assets array and the object, followed
        // by a newline.
        EXPECT_TRUE(outcome.out.ends_with("]}\n"));
        return;
    }
    // Refusals exit 1 and write exactly one diagnostic line and no report.
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, diagnostic_line(c.message));
    EXPECT_EQ(outcome.out, "");
}

TEST(EmbeddedFrontendCheck, RefusesABrokenConfigurationOrAssetTable) {
    // Covers the configuration and the asset table. frontendDist passes only as a relative folder
    // string such as ../web/dist or dist. Exactly one window labelled main, compared with its
    // case, must exist, with create absent or true and url absent or exactly index.html. Asset
    // paths must be rooted, with no empty or dot segment and no query. Any path ending in .html,
    // .htm or .xhtml in any case is refused, except the two approved pages at their exact paths.
    const Case cases[] = {
        {"approved build", [](BuildFixture&) {}, ""},
        {"dist is a URL", dist(R"("https://cdn.example/dist")"), k_frontend_dist_not_directory},
        {"dist is a dev URL", dist(R"("http://localhost:1420")"), k_frontend_dist_not_directory},
        {"dist is absolute", dist(R"("/opt/orvane/web/dist")"), k_frontend_dist_not_directory},
        {"dist lists files", dist(R"(["index.html"])"), k_frontend_dist_not_directory},
        {"dist is absent", config("{}", R"([{"label":"main"}])"), k_frontend_dist_not_directory},
        {"dist is null", dist("null"), k_frontend_dist_not_directory},
        {"dist as drive path", dist(R"("C:/web/dist")"), k_frontend_dist_not_directory},
        {"dist plain folder", dist(R"("dist")"), ""},
        {"no app", [](BuildFixture& f) { f.configuration = R"({"build":{"frontendDist":"d"}})"; },
         k_main_window_missing},
        {"no windows", windows("[]"), k_main_window_missing},
        {"only other windows", windows(R"([{"label":"pet"},{"label":"Main"}])"),
         k_main_window_missing},
        {"window without label", windows(R"([{"title":"main"}])"), k_main_window_missing},
        {"main twice", windows(R"([{"label":"pet"},{"label":"main"},{"label":"main"}])"),
         k_main_window_ambiguous},
        {"other windows allowed",
         windows(R"([{"label":"pet","url":"https://x.example/","create":false},{"label":"main"}])"),
         ""},
        {"create false", windows(R"([{"label":"main","create":false}])"),
         k_main_window_not_created},
        {"create not a flag", windows(R"([{"label":"main","create":"true"}])"),
         k_main_window_not_created},
        {"create true", windows(R"([{"label":"main","create":true,"url":"index.html"}])"), ""},
        {"url external", windows(R"([{"label":"main","url":"https://x.example/index.html"}])"),
         k_main_window_url},
        {"url custom protocol",
         windows(R"([{"label":"main","url":"orvane://localhost/index.html"}])"), k_main_window_url},
        {"url another page", windows(R"([{"label":"main","url":"pet-desktop.html"}])"),
         k_main_window_url},
        {"url dot slash", windows(R"([{"label":"main","url":"./index.html"}])"), k_main_window_url},
        {"url rooted", windows(R"([{"label":"main","url":"/index.html"}])"), k_main_window_url},
        {"asset without slash", add("index.html"), k_asset_path_not_canonical},
        {"asset with dot slash", add("./favicon.png"), k_asset_path_not_canonical},
        {"asset with empty segment", add("/assets//x.js"), k_asset_path_not_canonical},
        {"asset with dot segment", add("/assets/../x.js"), k_asset_path_not_canonical},
        {"asset with a query", add("/x.js?v=1"), k_asset_path_not_canonical},
        {"asset damaged", [](BuildFixture& f) { f.find("/favicon.png")->damaged = true; },
         k_asset_lookup_failed},
        {"asset twice",
         [](BuildFixture& f) {
             // Placed right after the original, so the table stays in byte order and the repeat is
             // the only fault.
             f.files.insert(f.files.begin() + 1, {"/assets/main.css", "other"});
         },
         k_asset_paths_repeated},
        {"extra page", add("/extra.html"), k_unapproved_page},
        {"upper-case page suffix", add("/extra.HTML"), k_unapproved_page},
        {"htm page", add("/old/page.Htm"), k_unapproved_page},
        {"xhtml page", add("/page.xhtml"), k_unapproved_page},
        {"approved path in capitals", add("/INDEX.HTML", index_page()), k_unapproved_page},
        {"other extensions accepted", both(add("/notes.txt"), add("/page.html.gz")), ""},
        {"index absent", [](BuildFixture& f) { f.remove("/index.html"); }, k_approved_page_missing},
        {"pet page absent", [](BuildFixture& f) { f.remove("/pet-desktop.html"); },
         k_approved_page_missing},
        {"index not UTF-8", index_text(index_page("<meta name=\"x\" content=\"\xff\">")),
         k_page_not_utf8},
        {"pet page not UTF-8",
         [](BuildFixture& f) { f.set("/pet-desktop.html", testing::pet_page() + "\xc3"); },
         k_page_not_utf8},
        // The first failing check decides, in the fixed order of the checks.
        {"dist before windows", config(R"({"frontendDist":"/abs"})", "[]"),
         k_frontend_dist_not_directory},
        {"unapproved page before missing version",
         both(add("/extra.html"), [](BuildFixture& f) { f.remove("/version.json"); }),
         k_unapproved_page},
        {"pages before version", both(version_file("[]"), index_text("<title>Orvane</title>")),
         k_page_not_approved},
    };
    for (const auto& c : cases) {
        expect_outcome(c);
    }
}

TEST(EmbeddedFrontendCheck, HoldsEachPageToItsApprovedShape) {
    // The title is compared after trimming blanks, line breaks and the spaces of the ideographic
    // case, with its case and inner blanks kept. A page needs exactly one title and one root; ROOT
    // beside the real root is ignored, and a root inside a template does not count. No base
    // element is allowed. The module type must be exactly "module" with a .js source. rel is split
    // on whitespace, form feed included, and matched without case, with an href ending in
    // lower-case .css.
    const Case cases[] = {
        {"title with blanks and line breaks",
         index_text(head_with("\n    Orvane \t\r\n  ", k_module, k_style)), ""},
        {"title with ideographic spaces",
         index_text(head_with("\xE3\x80\x80Orvane\xC2\xA0", k_module, k_style)), ""},
        {"title in another case", index_text(head_with("orvane", k_module, k_style)),
         k_page_not_approved},
        {"title with inner blank", index_text(head_with("Orv ane", k_module, k_style)),
         k_page_not_approved},
        {"no title",
         index_text("<html><head>" + std::string(k_module) + k_style +
                    "</head><body><div id=\"root\"></div></body></html>"),
         k_page_not_approved},
        {"two titles", page("<title>Orvane</title>"), k_page_not_approved},
        {"two roots", page("", "<p id=\"root\"></p>"), k_page_not_approved},
        {"root compared with its case",
         index_text(head_with("Orvane", k_module, k_style) + "<div id=\"ROOT\"></div>"), ""},
        {"only an upper-case root",
         index_text("<title>Orvane</title>" + std::string(k_module) + k_style +
                    "<div id=\"Root\"></div>"),
         k_page_not_approved},
        {"a base element", page("<base href=\"/\">"), k_page_not_approved},
        {"a base without href", page("<base target=\"_blank\">"), k_page_not_approved},
        {"a root inside a template only",
         index_text("<title>Orvane</title>" + std::string(k_module) + k_style +
                    "<template><div id=\"root\"></div></template>"),
         k_page_not_approved},
        {"module type with a blank",
         index_text(head_with("Orvane", R"(<script type="module " src="/assets/main.js"></script>)",
                              k_style)),
         k_page_lacks_module_or_style},
        {"module type in capitals",
         index_text(head_with("Orvane", R"(<script type="MODULE" src="/assets/main.js"></script>)",
                              k_style)),
         k_page_lacks_module_or_style},
        {"classic script",
         index_text(head_with("Orvane", R"(<script src="/assets/main.js"></script>)", k_style)),
         k_page_lacks_module_or_style},
        {"module without .js suffix",
         both(add("/assets/main.mjs"),
              index_text(head_with(
                  "Orvane", R"(<script type="module" src="/assets/main.mjs"></script>)", k_style))),
         k_page_lacks_module_or_style},
        {"style sheet with upper-case suffix",
         both(add("/assets/main.CSS"),
              index_text(head_with("Orvane", k_module,
                                   R"(<link rel="stylesheet" href="/assets/main.CSS">)"))),
         k_page_lacks_module_or_style},
        {"no style sheet", index_text(head_with("Orvane", k_module, "")),
         k_page_lacks_module_or_style},
        {"style sheet only as preload",
         index_text(
             head_with("Orvane", k_module, R"(<link rel="preload" href="/assets/main.css">)")),
         k_page_lacks_module_or_style},
        {"rel with several tokens",
         index_text(head_with("Orvane", k_module,
                              "<link rel=\"icon Stylesheet\" href=\"/assets/main.css\">")),
         ""},
        {"rel separated by form feed",
         index_text(head_with("Orvane", k_module,
                              "<link rel=\"preload\fSTYLESHEET\" href=\"/assets/main.css\">")),
         ""},
        {"rel glued to another word",
         index_text(head_with("Orvane", k_module,
                              "<link rel=\"alternate-stylesheet\" href=\"/assets/main.css\">")),
         k_page_lacks_module_or_style},
        {"dot-slash references",
         index_text(head_with("Orvane", R"(<script type="module" src="./assets/main.js"></script>)",
                              R"(<link rel="stylesheet" href="./assets/main.css">)")),
         ""},
        {"bare relative references",
         index_text(head_with("Orvane", R"(<script type="module" src="assets/main.js"></script>)",
                              R"(<link rel="stylesheet" href="assets/main.css">)")),
         ""},
        {"absolute URL", page(R"(<script src="https://cdn.example/a.js"></script>)"),
         k_reference_not_local},
        {"protocol-relative URL", page(R"(<script src="//cdn.example/a.js"></script>)"),
         k_reference_not_local},
        {"data URL", page(R"(<link rel="icon" href="data:image/png;base64,AAAA">)"),
         k_reference_not_local},
        {"fragment", page("", R"(<a href="#top">top</a>)"), k_reference_not_local},
        {"query", page(R"(<link rel="stylesheet" href="/assets/main.css?v=2">)"),
         k_reference_not_local},
        {"percent escape", page("", R"(<img src="/favicon%2Epng">)"), k_reference_not_local},
        {"empty href", page("", R"(<a href="">x</a>)"), k_reference_not_local},
        {"src wins over href",
         page("", R"(<img src="https://x.example/a.png" href="/favicon.png">)"),
         k_reference_not_local},
        {"missing asset", page("", R"(<img src="/brand/logo.png">)"), k_reference_target_missing},
        {"missing asset inside noscript", page("", R"(<noscript><img src="/no.png"></noscript>)"),
         k_reference_target_missing},
        {"present asset inside noscript",
         page("", R"(<noscript><img src="/favicon.png"></noscript>)"), ""},
        {"missing asset inside template",
         page("", R"(<template><img src="/no.png"><a href="https://x.example/">x</a></template>)"),
         ""},
        {"svg xlink:href is no href",
         page("", R"(<svg><use xlink:href="https://x.example/s.svg#i"></use></svg>)"), ""},
        {"byte-order mark", index_text("\xEF\xBB\xBF" + index_page()), ""},
    };
    // References must be local. Rooted, ./ and bare relative paths pass; absolute,
    // protocol-relative and data URLs, fragments, queries, percent escapes and empty values fail,
    // with src looked at before href. Targets must exist, even inside noscript, while template
    // content and xlink:href are let through. A leading byte-order mark is allowed.
    for (const auto& c : cases) {
        expect_outcome(c);
    }
}

TEST(EmbeddedFrontendCheck, VersionFileMustNameTheRunningVersion) {
    // version.json must parse as a JSON object whose version member is a string equal to the
    // running version. A wrong type or a missing member is a mismatch. Text that does not parse,
    // or that follows the value, makes the file invalid; trailing whitespace is allowed.
    const Case cases[] = {
        {"another version", version_file(R"({"version":"1.11.9"})"), k_version_mismatch},
        {"a pre-release of it", version_file(R"({"version":"1.11.8-rc.1"})"), k_version_mismatch},
        {"a number", version_file(R"({"version":1.118})"), k_version_mismatch},
        {"absent", version_file(R"({"notes":"1.11.8"})"), k_version_mismatch},
        {"an array", version_file(R"(["1.11.8"])"), k_version_mismatch},
        {"a string", version_file(R"("1.11.8")"), k_version_mismatch},
        {"not JSON", version_file("version: 1.11.8"), k_version_file_invalid},
        {"text after the value", version_file(R"({"version":"1.11.8"} x)"), k_version_file_invalid},
        {"blanks after the value", version_file("{\"version\":\"1.11.8\"}\r\n\t "), ""},
        {"file absent", [](BuildFixture& f) { f.remove("/version.json"); }, k_version_file_missing},
    };
    for (const auto& c : cases) {
        expect_outcome(c);
    }
    // The mismatch also holds the other way round: the program's version moves while the file
    // still says 1.11.8.
    BuildFixture other_program;
    other_program.version = "1.12.0";
    EXPECT_EQ(other_program.run().err, diagnostic_line(k_version_mismatch));
}

// Writes the expected report with json::Writer. The comparison is on bytes, so key order and every
// written character count.
std::string expected_report(const BuildFixture& fixture) {
    std::string text;
    json::Writer w(text);
    // Looks a file up in the fixture. A path the list below names but the fixture lacks marks the
    // test failed and returns an empty string.
    const auto content = [&](std::string_view path) {
        for (const auto& file : fixture.files) {
            if (file.path == path) {
                return file.content;
            }
        }
        ADD_FAILURE() << path;
        return std::string();
    };
    w.begin_object();
    w.write_key("schema");
    w.write_unsigned(1);
    w.write_key("protocol");
    w.write_string("ORVANE_EMBEDDED_FRONTEND_DIAGNOSTIC_V1");
    w.write_key("version");
    w.write_string("1.11.8");
    // These fixed fields hold what the check must report for the fixture's default configuration.
    // Its main window names no url, yet it is reported as index.html.
    w.write_key("mode");
    w.write_string("embedded");
    w.write_key("frontendDistKind");
    w.write_string("directory");
    w.write_key("mainWindowUrl");
    w.write_string("index.html");
    w.write_key("indexHtml");
    w.write_string(content("/index.html"));
    w.write_key("htmlEntries");
    w.begin_object();
    w.write_key("/index.html");
    w.write_string(content("/index.html"));
    w.write_key("/pet-desktop.html");
    w.write_string(content("/pet-desktop.html"));
    w.end_object();
    w.write_key("assets");
    w.begin_array();
    // The paths are hard-coded rather than taken from fixture.files, so a wrong order in the
    // fixture shows up as a mismatch instead of being copied into the expectation.
    for (std::string_view path :
         {"/Zebra.png", "/assets/main.css", "/assets/main.js", "/assets/pet.css", "/assets/pet.js",
          "/favicon.png", "/index.html", "/pet-desktop.html", "/version.json", "/\xc3\xa9.txt"}) {
        const std::string bytes = content(path);
        w.begin_object();
        w.write_key("path");
        w.write_string(path);
        w.write_key("sha256");
        w.write_string(sha256_hex(as_bytes(bytes)));
        w.write_key("bytes");
        w.write_unsigned(bytes.size());
        w.end_object();
    }
    w.end_array();
    w.end_object();
    // The report is one line closed by a newline.
    return text + "\n";
}

TEST(EmbeddedFrontendCheck, ReportListsThePagesAndEveryAssetInByteOrder) {
    BuildFixture fixture;
    // An upper-case name sorts before every lower-case one, a non-ASCII one after them all.
    fixture.set("/\xc3\xa9.txt", "accent");
    fixture.set("/Zebra.png", std::string("\0\1\2", 3));
    // The byte-order mark on the index page is accepted, and indexHtml and htmlEntries must carry
    // it unchanged.
    fixture.set("/index.html", "\xEF\xBB\xBF" + index_page());
    const auto outcome = fixture.run();
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, expected_report(fixture));
    // A passing run must have called the loader.
    EXPECT_TRUE(outcome.loaded);
}

TEST(EmbeddedFrontendCheck, CommandLineMustBeTheSwitchAloneAndLoadsNothingOtherwise) {
    // Repeats, extra arguments, the switch in second place, and the switch with any suffix, even a
    // single blank, are all refused.
    const std::vector<std::vector<std::string_view>> command_lines = {
        {"--verify-embedded-frontend", "--verify-embedded-frontend"},
        {"--verify-embedded-frontend", "x"},
        {"--classroom-background", "--verify-embedded-frontend"},
        {"--verify-embedded-frontend="},
        {"--verify-embedded-frontend-now"},
        {"--verify-embedded-frontend "},
    };
    for (const auto& args : command_lines) {
        SCOPED_TRACE(args.back());
        BuildFixture fixture;
        const auto outcome = fixture.run(args);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.err, "ORVANE_EMBEDDED_FRONTEND_DIAGNOSTIC_V1: diagnostic requires its "
                               "single exact argument\n");
        EXPECT_EQ(outcome.out, "");
        // The command line is judged before anything is loaded.
        EXPECT_FALSE(outcome.loaded);
    }
}

TEST(EmbeddedFrontendCheck, ContextThatCannotBeBuiltEndsWith101) {
    BuildFixture fixture;
    // Truncated JSON, so the configuration cannot be read at all. This ends with 101 rather than
    // the 1 of a refused build, and the test only requires that some error text appears.
    fixture.configuration = "{\"build\":";
    const auto outcome = fixture.run();
    EXPECT_EQ(outcome.code, 101);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err, "");
}

TEST(EmbeddedFrontendCheck, UnwritableReportFailsTheCheck) {
    // Linux provides /dev/full, where every write fails for lack of space. The report is the
    // output that fails, so the code is 1 with the report-not-written line.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    BuildFixture fixture;
    const auto outcome = fixture.run_into(full);
    std::fclose(full);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, diagnostic_line(k_report_not_written));
}

} // namespace
} // namespace orvane::installer
