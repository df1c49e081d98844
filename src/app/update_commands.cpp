/*
 * Implements the main window's update commands on top of the installation folder, which is the
 * parent folder of the running executable's path. The status command reads the updater's status
 * file in that folder and parses it as JSON. The health and run-now commands find the update
 * task's place from the user who owns the folder. Before running the task, run-now checks that the
 * versioned updater helper hashes the same as the running executable. Opening the download page
 * and arming the relaunch go through the shell.
 */
#include "app/update_commands.h"

#include "app/build_info.h"
#include "installer/updater_helper.h"
#include "platform/executable.h"
#include "platform/regular_file.h"
#include "storage/protected_path.h"
#include "support/os_error.h"
#include "update/feed_encoding.h"
#include "update/install_trust.h"
#include "update/installation.h"
#include "update/update_service.h"
#include "update/updater_files.h"

#include "json/reader.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::app {
namespace {

// Rebuilds the executable's parent as an absolute path by putting '/' before each name. For
// example, parent names {opt, orvane} give "/opt/orvane". A relative path is refused, and so is an
// executable at the root, because there is no folder name to join.
Result<std::string> installation_folder(const UpdateCommandContext& context) {
    const auto parent = storage::parent_parts(context.executable);
    if (!parent || !parent->absolute || parent->names.empty()) {
        return fail(update::k_text_install_folder_invalid);
    }
    std::string folder;
    for (const std::string& name : parent->names) {
        folder += '/' + name;
    }
    return folder;
}

Result<update::UpdateTaskPlace> task_place(const UpdateCommandContext& context,
                                           const std::string& folder) {
    // The task place depends on which user owns the installation folder, so the folder is stat'ed
    // and its st_uid is passed on. A failed stat reports the errno text.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return fail(os_error_text(errno));
    }
    return context.settings.task_place(info.st_uid);
}

} // namespace

Result<UpdateCommandContext> running_update_context(const update::UpdateSettings& settings) {
    auto executable = platform::running_executable_path();
    if (!executable) {
        return std::unexpected(executable.error());
    }
    return UpdateCommandContext{.executable = executable->string(), .settings = settings};
}

Result<json::Value> read_system_update_status(const UpdateCommandContext& context) {
    auto folder = installation_folder(context);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const std::string path = storage::join_path(
        storage::join_path(*folder, update::k_updater_folder_name), update::k_status_file);
    // Answered on the main thread: a FIFO under the name must fail the open, not block it.
    auto opened = platform::open_regular_file(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!opened) {
        // A missing status file, or a path part that is not a folder, means the update run has not
        // recorded anything yet. The answer is then the pending phase rather than an error.
        if (opened.error() == ENOENT || opened.error() == ENOTDIR) {
            return json::Value(json::Object{{"phase", "pending"}});
        }
        return fail(os_error_text(opened.error()));
    }
    const UniqueFd fd = std::move(*opened);
    // The whole file: the update run writes small records, and this reader sets no limit.
    std::string text;
    // Reads in 64 KiB blocks until read returns 0. EINTR is retried, and any other read error ends
    // the command with that errno's text.
    char block[65'536];
    for (;;) {
        const ssize_t got = retry_eintr([&] { return ::read(fd.get(), block, sizeof block); });
        if (got < 0) {
            return fail(os_error_text(errno));
        }
        if (got == 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    // Text that is not valid UTF-8 is refused with EILSEQ's text before parsing, so the JSON
    // reader only ever sees valid UTF-8.
    if (!update::is_valid_utf8(text)) {
        return fail(os_error_text(EILSEQ));
    }
    auto value = json::parse_json_value_from_text(text);
    if (!value) {
        return fail(k_text_update_status_invalid);
    }
    return std::move(*value);
}

std::string_view site_origin() {
    return ORVANE_SITE_ORIGIN;
}

Result<void> open_update_download_page(platform::Shell& shell, std::string_view origin) {
    // The opener's own error is not shown: the user is told where to go instead.
    if (!shell.open_url(std::string(origin) + "/#download")) {
        return fail(k_text_browser_failed + update::https_host(std::string(origin) + "/") +
                    k_text_browser_failed_end);
    }
    return {};
}

json::Value read_system_update_task_health(const UpdateCommandContext& context) {
    auto folder = installation_folder(context);
    // A folder error and a stat error are folded into one Result. Both then produce the same
    // "unavailable" record, whose detail carries the error text, so this function never returns an
    // error.
    auto place = folder ? task_place(context, *folder)
                        : Result<update::UpdateTaskPlace>(std::unexpected(folder.error()));
    if (!place) {
        return json::Value(json::Object{{"detail", json::Value(place.error().text)},
                                        {"lastResult", nullptr},
                                        {"state", "unavailable"}});
    }
    return update::query_update_task_status(*place);
}

Result<void> run_update_task_now(const UpdateCommandContext& context) {
    auto folder = installation_folder(context);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const std::string helper =
        installer::updater_helper_path(*folder, context.settings.program_version);
    {
        // The folder stays as checked until both files are hashed.
        auto guard = update::verify_install_tree(*folder, false);
        if (!guard) {
            return std::unexpected(guard.error());
        }
        // The running executable and the helper copy are both hashed while the tree guard is held.
        // If the hashes differ, the command stops before the task is looked up or run.
        auto running = update::hash_installation_file(context.executable);
        if (!running) {
            return std::unexpected(running.error());
        }
        auto copy = update::hash_installation_file(helper);
        if (!copy) {
            return std::unexpected(copy.error());
        }
        if (*running != *copy) {
            return fail(k_text_updater_differs);
        }
    }
    // The task place is looked up only after the guard's scope ends. The stat therefore runs
    // outside the verified-tree hold.
    auto place = task_place(context, *folder);
    if (!place) {
        return std::unexpected(place.error());
    }
    return update::require_update_task_enabled(helper, *place);
}

Result<bool> arm_update_relaunch(platform::Shell& shell, std::string_view target_version,
                                 std::uint64_t since, const update::RelaunchContext& context,
                                 std::string_view running_version) {
    const auto visible = shell.is_visible(platform::k_main_window);
    // background is true only when the visibility query succeeded and answered false. A failed
    // query leaves it false, so the relaunch is armed as a foreground one.
    const bool background = visible && !*visible;
    return update::arm_relaunch_after_update(running_version, target_version, since, background,
                                             context);
}

} // namespace orvane::app
