/*
 * Runs exactly one installer step per process. run_install_mode checks that the switch, a known
 * subcommand and a folder are all present, normalizes the folder and trust-checks it, then hands
 * it to run_step. In run_step, preflight and webview need nothing installed, and every later step
 * first resolves the updater copy path and the task place from the folder's owner. Every step
 * except unregister then requires the installed main executable to have the same SHA-256 as the
 * running image. Register and commit also verify the helper copy and hold a tree guard, and commit
 * drops that guard before writing the receipt.
 */
#include "installer/install_mode.h"

#include "installer/install_log.h"
#include "installer/publication.h"
#include "installer/updater_helper.h"
#include "platform/executable.h"
#include "platform/web_runtime.h"
#include "storage/protected_path.h"
#include "support/hash.h"
#include "support/os_error.h"
#include "update/feed_encoding.h"
#include "update/install_trust.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::installer {
namespace {

// These are the only accepted subcommands; any other value exits with code 2 before the folder is
// looked at.
constexpr std::array<std::string_view, 6> k_subcommands{"preflight", "webview",    "prepare",
                                                        "register",  "unregister", "commit"};

// The write's result is discarded, so a failed or partial status line never changes the step's
// outcome or its exit code.
void write_line(int fd, const std::string& line) {
    [[maybe_unused]] const ssize_t written =
        retry_eintr([&] { return ::write(fd, line.data(), line.size()); });
}

// Every verification failure is reported under the verify-main-payload stage with its system error
// number; a code of 0 (the program's own codes) makes the line read "win32=n/a hresult=0".
std::string payload_failure(const OsFailure& failure) {
    return format_install_failure(k_stage_verify_main_payload, failure.code, failure.text);
}

// The running program's image: "/proc/self/exe" names it even when it runs from a memfd or
// was replaced on disk, so it is opened through that name rather than refused as a link.
OsResult<UniqueFd> open_running_image(const std::string& path) {
    UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) {
        return std::unexpected(os_failure(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(os_failure(errno));
    }
    // This uses the same limit as verify_install_file, 268,435,456 bytes (256 MiB), and it also
    // bounds the in-memory copy read below.
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > k_max_payload_bytes) {
        return std::unexpected(OsFailure{k_file_invalid, 0});
    }
    // Only EAGAIN, meaning the file is open for writing elsewhere, is a failure, and because it is
    // transient, retry_transient tries again after waits of 250, 750 and 1500 ms. Any other lease
    // error means there is no right to a lease, and the open goes on.
    if (hold_read_lease(fd.get()) == EAGAIN) {
        return std::unexpected(os_failure(EAGAIN));
    }
    return fd;
}

Result<MainPayload> verify_main_payload(std::string_view folder,
                                        const InstallModeSettings& settings) {
    auto running = retry_transient(*settings.clock,
                                   [&] { return open_running_image(settings.running_executable); });
    if (!running) {
        return fail(payload_failure(running.error()));
    }
    MainPayload payload;
    // The whole image is read into memory in 64 KiB blocks, until read returns 0 at end of file.
    std::uint8_t block[65'536];
    for (;;) {
        const ssize_t got =
            retry_eintr([&] { return ::read(running->get(), block, sizeof block); });
        if (got < 0) {
            return fail(payload_failure(os_failure(errno)));
        }
        if (got == 0) {
            break;
        }
        payload.content.insert(payload.content.end(), block, block + got);
    }
    // A successful read that yields zero bytes is refused with its own code rather than being
    // hashed.
    if (payload.content.empty()) {
        return fail(payload_failure(OsFailure{k_payload_empty, 0}));
    }
    payload.digest = sha256_hex(payload.content);
    const std::string installed_path = storage::join_path(folder, platform::k_main_executable_name);
    auto installed =
        retry_transient(*settings.clock, [&] { return verify_install_file(installed_path); });
    if (!installed) {
        return fail(payload_failure(installed.error()));
    }
    // file_sha256_hex seeks to offset 0 itself. Its failure text is returned as it is, without the
    // verify-main-payload stage line.
    auto digest = file_sha256_hex(installed->get());
    if (!digest) {
        return fail(digest.error().text);
    }
    if (*digest != payload.digest) {
        return fail(payload_failure(OsFailure{k_main_payload_mismatch, 0}));
    }
    payload.version = std::string(settings.version);
    // Both descriptors are moved into the payload, so their read leases, where taken, last for the
    // rest of the step.
    payload.running = std::move(*running);
    payload.installed = std::move(*installed);
    return payload;
}

// The task place is chosen by the uid of the folder's owner, because stat follows links. The
// step's clock is copied into the place so that task operations wait on the same clock.
Result<update::UpdateTaskPlace> task_place(const std::string& folder,
                                           const InstallModeSettings& settings) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return fail(os_error_text(errno));
    }
    auto place = settings.task_place(info.st_uid);
    if (place) {
        place->clock = settings.clock;
    }
    return place;
}

// The tree check here allows a missing folder, and its guard is dropped on return. A verdict error
// text takes precedence, and a verdict with no version counts as an unusable runtime.
Result<void> check_web_runtime(const std::string& folder) {
    auto guard = update::verify_install_tree(folder, true);
    if (!guard) {
        return std::unexpected(guard.error());
    }
    const platform::WebRuntimeVerdict verdict =
        platform::judge_web_runtime(platform::read_web_runtime_facts());
    if (verdict.error) {
        return fail(*verdict.error);
    }
    if (!verdict.version) {
        return fail(platform::k_webview_runtime_unusable);
    }
    return {};
}

Result<void> run_step(std::string_view subcommand, const std::string& folder,
                      const InstallModeSettings& settings) {
    if (subcommand == "preflight") {
        return {};
    }
    if (subcommand == "webview") {
        return check_web_runtime(folder);
    }
    const std::string helper = updater_helper_path(folder, settings.version);
    auto place = task_place(folder, settings);
    if (!place) {
        return std::unexpected(place.error());
    }
    if (subcommand == "unregister") {
        return update::delete_update_task(helper, *place);
    }
    auto payload = verify_main_payload(folder, settings);
    if (!payload) {
        return std::unexpected(payload.error());
    }
    if (subcommand == "prepare") {
        return publish_updater_helper(folder, *payload, *settings.clock);
    }
    auto helper_fd = verify_helper_payload(folder, *payload, *settings.clock);
    if (!helper_fd) {
        return std::unexpected(helper_fd.error());
    }
    // The guard is held in an optional so it can cover register and the task-enabled check, and
    // then be released before the receipt is published.
    std::optional<update::InstallTreeGuard> guard;
    {
        auto checked = update::verify_install_tree(folder, false);
        if (!checked) {
            return std::unexpected(checked.error());
        }
        guard = std::move(*checked);
    }
    if (subcommand == "register") {
        return update::register_update_task(helper, *place);
    }
    if (auto enabled = update::check_update_task_enabled(helper, *place); !enabled) {
        return enabled;
    }
    guard.reset();
    if (auto written = write_installation_receipt(folder, *payload, *settings.clock); !written) {
        return written;
    }
    // The success log line is written only after the receipt has been written.
    append_install_log(folder, k_stage_commit_receipt, "result=ok", *settings.clock);
    return {};
}

} // namespace

// Only views and pointers are copied: version views settings.program_version, and the clock
// pointer is shared.
InstallModeSettings install_mode_settings(const update::UpdateSettings& settings) {
    InstallModeSettings mode;
    mode.version = settings.program_version;
    mode.task_place = settings.task_place;
    mode.clock = settings.clock;
    return mode;
}

std::optional<int> run_install_mode(std::span<const std::string_view> args,
                                    const InstallModeSettings& settings) {
    // A nullopt result tells the caller this is not installer mode and it should start normally.
    if (args.empty() || args.front() != k_installer_switch) {
        return std::nullopt;
    }
    // There must be exactly three arguments: the switch, the subcommand and the folder. The
    // subcommand must be valid UTF-8 before it is compared.
    const bool known =
        args.size() == 3 && update::is_valid_utf8(args[1]) &&
        std::find(k_subcommands.begin(), k_subcommands.end(), args[1]) != k_subcommands.end();
    if (!known) {
        write_line(STDERR_FILENO, std::string(k_command_invalid) + "\n");
        return 2;
    }
    const std::string_view subcommand = args[1];
    const std::string raw_folder(args[2]);
    // Every failure flows through this lambda to the single reporting path below.
    Result<void> result = [&]() -> Result<void> {
        auto folder = update::normalize_update_path(raw_folder);
        if (!folder) {
            return std::unexpected(folder.error());
        }
        // Preflight and webview may run before the installation folder has been made.
        const bool allow_missing = subcommand == "preflight" || subcommand == "webview";
        if (auto guard = update::verify_install_tree(*folder, allow_missing); !guard) {
            return std::unexpected(guard.error());
        }
        return run_step(subcommand, *folder, settings);
    }();
    if (result) {
        write_line(STDOUT_FILENO,
                   "ORVANE_INSTALL_NATIVE stage=" + std::string(subcommand) + " result=ok\n");
        return 0;
    }
    // Only a folder that passes the check as it was given gets a log line: a log written into
    // an untrusted or missing folder could be planted anywhere.
    if (auto guard = update::verify_install_tree(raw_folder, false); guard) {
        // The log is written to the folder as it was given, because that is the one that just
        // passed the check.
        append_install_log(raw_folder, subcommand, "result=failed detail=" + result.error().text,
                           *settings.clock);
    }
    write_line(STDERR_FILENO, "ORVANE_INSTALL_NATIVE stage=" + std::string(subcommand) +
                                  " result=failed detail=" + result.error().text + "\n");
    return 2;
}

} // namespace orvane::installer
