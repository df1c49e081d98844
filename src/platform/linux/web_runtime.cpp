/*
 * Gathers facts about the system's WebKitGTK and judges from them whether the program's web views
 * can run. read_web_runtime_facts collects the running executable's path (or its error), every set
 * variable named in k_webview_override_variables, the linked WebKit version and whether its two
 * helper programs sit beside the library. judge_web_runtime reads only those facts and turns them
 * into a verdict. An error in the verdict names a condition that blocks the web view; a verdict
 * with neither version nor error means the runtime is too old or lacks its helpers.
 */
#include "platform/web_runtime.h"

#include "platform/executable.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace orvane::platform {
namespace {

// The lowest accepted version is 2.40; the major number is compared first, the minor only when the
// majors are equal.
constexpr unsigned k_min_major = 2;
constexpr unsigned k_min_minor = 40;

bool helpers_beside(const char* library) {
    const std::filesystem::path folder =
        std::filesystem::path(library).parent_path() / "webkit2gtk-4.1";
    for (const char* helper : {"WebKitWebProcess", "WebKitNetworkProcess"}) {
        if (::access((folder / helper).c_str(), X_OK) != 0) {
            return false;
        }
    }
    return true;
}

bool is_utf8_name(std::string_view name) {
    // Linux file names are bytes; a name the rest of the program would mangle is refused.
    std::size_t at = 0;
    while (at < name.size()) {
        const auto lead = static_cast<unsigned char>(name[at]);
        // The sequence length comes from the lead byte's high bits: 0xxxxxxx is one byte, 110xxxxx
        // two, 1110xxxx three, 11110xxx four; any other lead, such as a stray continuation byte,
        // gives 0.
        const std::size_t length = lead < 0x80         ? 1
                                   : (lead >> 5) == 6  ? 2
                                   : (lead >> 4) == 14 ? 3
                                   : (lead >> 3) == 30 ? 4
                                                       : 0;
        // Also refuses a sequence cut off at the end of the name; e.g. a name ending in the lone
        // byte 0xC3 needs two bytes but has one.
        if (length == 0 || at + length > name.size()) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            // Each following byte must be a continuation byte 10xxxxxx; e.g. 0xC3 0xA9 passes,
            // since 0xA9 >> 6 is 2.
            if ((static_cast<unsigned char>(name[at + i]) >> 6) != 2) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

} // namespace

WebRuntimeFacts read_web_runtime_facts() {
    WebRuntimeFacts facts;
    auto executable = running_executable_path();
    if (executable) {
        facts.executable = executable->string();
    } else {
        facts.executable_error = executable.error().text;
    }
    // A variable that is set but empty is still recorded; judge_web_runtime skips empty values.
    for (const char* name : k_webview_override_variables) {
        if (const char* value = std::getenv(name)) {
            facts.environment.emplace_back(name, value);
        }
    }
    facts.major = webkit_get_major_version();
    facts.minor = webkit_get_minor_version();
    facts.micro = webkit_get_micro_version();
    // dladdr finds the shared library file that holds webkit_get_major_version; when it fails,
    // helpers_present keeps its default.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&webkit_get_major_version), &info) != 0 &&
        info.dli_fname != nullptr) {
        facts.helpers_present = helpers_beside(info.dli_fname);
    }
    return facts;
}

// The checks run in a fixed order, and only the first failing one is reported.
WebRuntimeVerdict judge_web_runtime(const WebRuntimeFacts& facts) {
    if (!facts.executable) {
        return {.version = std::nullopt,
                .error = std::string(k_webview_process_image) + facts.executable_error};
    }
    const std::string name = std::filesystem::path(*facts.executable).filename().string();
    if (name.empty() || !is_utf8_name(name)) {
        return {.version = std::nullopt, .error = std::string(k_webview_process_name)};
    }
    for (const auto& [variable, value] : facts.environment) {
        if (!value.empty()) {
            return {.version = std::nullopt,
                    .error = std::string(k_webview_env_override) + variable +
                             k_webview_env_override_end};
        }
    }
    // E.g. 2.38 is too old, while 2.40 and 3.0 both pass.
    const bool recent =
        facts.major > k_min_major || (facts.major == k_min_major && facts.minor >= k_min_minor);
    if (!recent || !facts.helpers_present) {
        return {.version = std::nullopt, .error = std::nullopt};
    }
    return {.version = fmt::format("{}.{}.{}", facts.major, facts.minor, facts.micro),
            .error = std::nullopt};
}

} // namespace orvane::platform
