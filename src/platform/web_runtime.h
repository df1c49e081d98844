// Whether the web runtime the program's windows need is usable here. The program links
// WebKitGTK, so the library is loaded whenever this code runs (a system without it cannot start
// the program at all: the loader ends it with exit code 127). What is left to check is that
// nothing redirects it (loader and WebKit overrides in the environment), that it is recent
// enough, and that its helper processes are installed beside it. The runtime is a distribution
// package: nothing here downloads or installs anything.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::platform {

inline constexpr char k_webview_process_image[] = "SETUP_WEBVIEW_PROCESS_IMAGE:";
inline constexpr char k_webview_process_name[] = "SETUP_WEBVIEW_PROCESS_NAME";
inline constexpr char k_webview_env_override[] = "SETUP_WEBVIEW_ENV_OVERRIDE:";
inline constexpr char k_webview_env_override_end[] =
    "; 请移除此运行库路径或渠道覆盖后重试；安装器未更改环境设置";
inline constexpr char k_webview_runtime_unusable[] =
    "SETUP_WEBVIEW_RUNTIME_UNUSABLE: 系统缺少可用的 WebKitGTK 4.1 "
    "运行库（需要 2.40 或更高版本）；请用系统软件包管理器安装后重试；安装器未更改系统";

// The environment variables that would redirect the runtime, in the order they are checked.
inline constexpr const char* k_webview_override_variables[] = {"LD_PRELOAD", "LD_LIBRARY_PATH",
                                                               "WEBKIT_INJECTED_BUNDLE_PATH"};

struct WebRuntimeFacts {
    // The running executable's path, or the error text of reading it.
    std::optional<std::string> executable;
    std::string executable_error;
    // Each override variable with its value (unset variables are left out).
    std::vector<std::pair<std::string, std::string>> environment;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned micro = 0;
    // WebKitWebProcess and WebKitNetworkProcess are executables beside the loaded library.
    bool helpers_present = false;
};

WebRuntimeFacts read_web_runtime_facts();

// The usable runtime's version ("2.50.6"), none when it is not usable, or an error text.
struct WebRuntimeVerdict {
    std::optional<std::string> version;
    std::optional<std::string> error;
};
WebRuntimeVerdict judge_web_runtime(const WebRuntimeFacts& facts);

} // namespace orvane::platform
