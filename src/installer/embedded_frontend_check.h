// The "--verify-embedded-frontend" self-check: proves that a build carries the approved web
// interface of this very program (its configuration, its two pages and what they load, and
// the version of its "version.json"), then prints one line of JSON that lists every embedded
// file with its size and SHA-256, for the release process to compare with the web build.
// It opens no window, uses no network and writes no file; standard output stays empty unless
// every check has passed.
#pragma once

#include "context/generated_context.h"
#include "support/result.h"

#include "json/value.h"
#include <cstdio>
#include <functional>
#include <span>
#include <string_view>

namespace orvane::installer {

inline constexpr std::string_view k_diagnostic_switch = "--verify-embedded-frontend";
// The report's "protocol"; it also begins every line the check writes to standard error.
inline constexpr std::string_view k_diagnostic_protocol = "ORVANE_EMBEDDED_FRONTEND_DIAGNOSTIC_V1";

inline constexpr int k_check_passed = 0;
inline constexpr int k_check_failed = 1;
inline constexpr int k_command_line_invalid = 2;
inline constexpr int k_context_failed = 101;

inline constexpr std::string_view k_single_argument_required =
    "diagnostic requires its single exact argument";
inline constexpr std::string_view k_frontend_dist_not_directory =
    "frontendDist must be a relative embedded directory, not a URL";
inline constexpr std::string_view k_main_window_missing = "main window is missing";
inline constexpr std::string_view k_main_window_ambiguous = "main window is ambiguous";
inline constexpr std::string_view k_main_window_not_created =
    "main window is not configured to be created";
inline constexpr std::string_view k_main_window_url =
    "main window must load the embedded index.html";
inline constexpr std::string_view k_asset_path_not_canonical =
    "embedded asset path is not canonical";
inline constexpr std::string_view k_asset_lookup_failed = "embedded asset lookup failed";
inline constexpr std::string_view k_asset_paths_repeated =
    "embedded asset enumeration contains duplicate paths";
inline constexpr std::string_view k_unapproved_page =
    "embedded assets contain an unapproved HTML entry";
inline constexpr std::string_view k_approved_page_missing =
    "approved embedded HTML entry is missing";
inline constexpr std::string_view k_page_not_utf8 = "embedded HTML is not UTF-8";
inline constexpr std::string_view k_page_not_approved =
    "embedded HTML is not its approved application page";
inline constexpr std::string_view k_reference_not_local = "embedded HTML has a non-local reference";
inline constexpr std::string_view k_reference_target_missing =
    "embedded HTML references a missing asset";
inline constexpr std::string_view k_page_lacks_module_or_style =
    "embedded page requires its module JavaScript and stylesheet";
inline constexpr std::string_view k_version_file_missing = "embedded version.json is missing";
inline constexpr std::string_view k_version_file_invalid = "embedded version.json is invalid";
inline constexpr std::string_view k_version_mismatch =
    "embedded frontend version does not match the executable";
inline constexpr std::string_view k_report_not_written = "cannot write diagnostic report";

// What a build embeds, as the application context gives it. Tests hand in broken builds.
struct EmbeddedBuild {
    std::string_view configuration; // the configuration document, JSON text
    std::string_view version;       // the running program's version text
    // In enumeration order; contents are looked up by path, so the table is sorted by path
    // as the generated one is.
    std::span<const context::EmbeddedAsset> assets;
};

// Builds the application context; its error is the line written before exit code 101.
using EmbeddedBuildLoader = std::function<Result<EmbeddedBuild>()>;

// Runs the check for the process arguments without the program path, once the entry has
// chosen this mode. A command line other than the switch alone exits 2 before anything is
// loaded. Returns the exit code: 0 with the report on `out`; 1 with one line on `err`; 101
// when the context cannot be built.
int verify_embedded_frontend(std::span<const std::string_view> args,
                             const EmbeddedBuildLoader& load, std::FILE* out, std::FILE* err);

} // namespace orvane::installer
