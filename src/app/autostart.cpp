#include "app/autostart.h"

#include "app/entry_modes.h"
#include "platform/autostart.h"
#include "platform/path_text.h"

#include "json/writer.h"
#include <algorithm>
#include <fmt/format.h>

namespace orvane::app {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_file_name(std::string_view text, std::size_t at) {
    return at == text.size() || text[at] == '"' || text[at] == ' ' || text[at] == '\t';
}

bool starts_file_name(std::string_view text, std::size_t at) {
    if (at == 0) {
        return true;
    }
    const char before = text[at - 1];
    return before == '/' || before == '"' || before == ' ' || before == '\t';
}

} // namespace

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

bool names_earlier_executable(std::string_view command) {
    std::string lower(command);
    std::ranges::transform(lower, lower.begin(), ascii_lower);
    const std::string_view text = lower;
    for (auto at = text.find(k_earlier_executable_name); at != std::string_view::npos;
         at = text.find(k_earlier_executable_name, at + 1)) {
        if (starts_file_name(text, at) &&
            ends_file_name(text, at + k_earlier_executable_name.size())) {
            return true;
        }
    }
    return false;
}

std::string autostart_status_json(const AutostartStatus& status) {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.write_key("registered");
    writer.write_bool(status.registered);
    writer.write_key("targetMatches");
    writer.write_bool(status.target_matches);
    writer.write_key("windowsDisabled");
    writer.write_bool(status.windows_disabled);
    writer.write_key("enabled");
    writer.write_bool(status.enabled);
    writer.end_object();
    return out;
}

Result<std::string> check_autostart_target(const Result<std::filesystem::path>& executable) {
    if (!executable) {
        return std::unexpected(executable.error());
    }
    const auto name = platform::path_text(executable->filename());
    if (!name || !equals_ascii_case_insensitive(*name, k_main_executable_name)) {
        return fail(k_autostart_wrong_executable);
    }
    return fmt::format("{} {}",
                       platform::quote_autostart_argument(platform::path_text_lossy(*executable)),
                       k_background_switch);
}

bool read_startup_approved_state() {
    const auto folder = platform::autostart_folder();
    return folder && platform::read_autostart_disabled(*folder, k_autostart_entry_name);
}

Result<AutostartStatus>
read_autostart_status_impl(const Result<std::filesystem::path>& executable) {
    const auto command_line = check_autostart_target(executable);
    if (!command_line) {
        return std::unexpected(command_line.error());
    }
    AutostartStatus status;
    // The user's switch is read whether or not the entry has a command line: a session may
    // keep a turned-off entry around.
    status.windows_disabled = read_startup_approved_state();
    const auto folder = platform::autostart_folder();
    if (!folder) {
        return status;
    }
    const auto registered = platform::read_autostart_command(*folder, k_autostart_entry_name);
    if (!registered) {
        return status;
    }
    status.registered = true;
    status.target_matches = equals_ascii_case_insensitive(*registered, *command_line);
    status.enabled = status.target_matches && !status.windows_disabled;
    return status;
}

Result<void> set_autostart_impl(const Result<std::filesystem::path>& executable, bool enabled) {
    const auto command_line = check_autostart_target(executable);
    if (!command_line) {
        return std::unexpected(command_line.error());
    }
    const auto folder = platform::autostart_folder();
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (auto created = platform::create_autostart_folder(*folder); !created) {
        return created;
    }
    // The command line and the user's switch share one entry, so one write both registers
    // the start and turns it on again in the user's settings; removal likewise takes both.
    auto changed =
        enabled ? platform::write_autostart_entry(*folder, k_autostart_entry_name, *command_line)
                : platform::delete_autostart_entry(*folder, k_autostart_entry_name);
    if (!changed) {
        return changed;
    }
    // An entry of the earlier release that points elsewhere may belong to the user: only one
    // that still starts the earlier executable goes.
    if (const auto earlier =
            platform::read_autostart_command(*folder, k_earlier_autostart_entry_name);
        earlier && names_earlier_executable(*earlier)) {
        if (auto removed =
                platform::delete_autostart_entry(*folder, k_earlier_autostart_entry_name);
            !removed) {
            return removed;
        }
    }
    // The entries are shared with the session and other programs: reading back is the only
    // proof that the change took effect.
    const auto status = read_autostart_status_impl(executable);
    if (!status) {
        return std::unexpected(status.error());
    }
    if (status->enabled != enabled) {
        return fail(k_autostart_not_saved);
    }
    return {};
}

} // namespace orvane::app
