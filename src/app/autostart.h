// Autostart of a classroom computer: registers the program's background start with the
// user's session, removes the entry an earlier release left behind, and reports the state
// that the web interface shows as a setting. Only the program's main executable may be
// registered. Nothing is cached: every answer is read afresh from the autostart entries.
#pragma once

#include "platform/executable.h"
#include "support/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::app {

using platform::k_main_executable_name;

inline constexpr std::string_view k_autostart_entry_name = "Orvane";
// The entry of the earlier release, removed when it still starts that release's executable.
inline constexpr std::string_view k_earlier_autostart_entry_name = "quorvel";
inline constexpr std::string_view k_earlier_executable_name = "quorvel";

inline constexpr char k_autostart_wrong_executable[] = "只能为 Orvane主程序设置开机启动。";
inline constexpr char k_autostart_not_saved[] = "Windows 启动项未能保存。";

struct AutostartStatus {
    bool registered = false;
    bool target_matches = false;
    bool windows_disabled = false;
    bool enabled = false;

    friend bool operator==(const AutostartStatus&, const AutostartStatus&) = default;
};

// The status as the web interface receives it: the four members in this order.
std::string autostart_status_json(const AutostartStatus& status);

// The autostart command line for the running executable, whose path (or the failure to get
// it) the caller passes in; refuses every executable but the main one.
[[nodiscard]] Result<std::string>
check_autostart_target(const Result<std::filesystem::path>& executable);

// Whether the user has turned the program's start off in the session's own settings.
bool read_startup_approved_state();

// Body of `read_autostart_status`.
[[nodiscard]] Result<AutostartStatus>
read_autostart_status_impl(const Result<std::filesystem::path>& executable);

// Body of `set_autostart`: registers or removes the start, then reads it back.
[[nodiscard]] Result<void> set_autostart_impl(const Result<std::filesystem::path>& executable,
                                              bool enabled);

// Whether an entry's command line starts the earlier release's executable.
bool names_earlier_executable(std::string_view command);

// Same length, and equal when ASCII letters are compared without regard to case.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);

} // namespace orvane::app
