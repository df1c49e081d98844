/*
 * Arms and carries out a restart of the program after an update. In the program,
 * arm_relaunch_after_update requires a newer target, a current timestamp and an updater copy for
 * the running version that hashes like the running image. It then starts that copy detached and
 * keeps a task reaping it. In that copy, watch_for_relaunch polls once a second whether the
 * program runs and which update phase is reported, and decide_relaunch chooses. relaunch_app
 * checks again for setup packages, a running program, the updater folder's security and a verified
 * installation before starting the main executable.
 */
#include "update/relaunch.h"

#include "context/generated_context.h"
#include "platform/executable.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/single_instance.h"
#include "platform/spawn.h"
#include "storage/protected_path.h"
#include "support/clock.h"
#include "support/hash.h"
#include "support/runtime.h"
#include "support/unique_fd.h"
#include "update/feed_encoding.h"
#include "update/installation.h"
#include "update/semantic_version.h"
#include "update/updater_files.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvane::update {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr std::chrono::seconds k_poll_interval{1};
// How long an ended watcher may stay a zombie of the program.
constexpr std::chrono::milliseconds k_reap_poll_interval{500};
// Measured in seconds from the watcher's start, except k_deferred_gone_s, which counts from when
// the program was first seen gone.
constexpr std::int64_t k_exit_limit_s = 120;
constexpr std::int64_t k_update_limit_s = 1500;
constexpr std::int64_t k_no_news_limit_s = 120;
constexpr std::int64_t k_deferred_gone_s = 60;
// Sixteen decimal digits stay below 10^16, far under the uint64 limit, so parse_since_argument
// cannot overflow.
constexpr std::size_t k_max_since_digits = 16;

// The phases after which the run has nothing more to do before a relaunch.
constexpr std::array k_final_phases =
    std::to_array<std::string_view>({"error", "latest", "installed"});
// The phases of a run still at work: the relaunch waits for them.
constexpr std::array k_busy_phases =
    std::to_array<std::string_view>({"checking", "downloading", "installing"});

bool is_one_of(std::string_view phase, std::span<const std::string_view> set) {
    for (std::string_view item : set) {
        if (item == phase) {
            return true;
        }
    }
    return false;
}

// Rebuilds the parent as an absolute path joined with '/'. For a parent with the names "a" and
// "b", the result is "/a/b". A relative path, or one whose parent has no names, gives nullopt.
std::optional<std::string> parent_folder(std::string_view path) {
    const auto parent = storage::parent_parts(path);
    if (!parent || !parent->absolute || parent->names.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const std::string& name : parent->names) {
        text += '/' + name;
    }
    return text;
}

// The running image's digest. The image is read through the path as given, links followed:
// "/proc/self/exe" reaches the file this process runs even after its name was replaced.
Result<std::string> hash_running_image(const std::string& path) {
    // errno is read right after a failed open, so a missing file and any other open error get
    // different texts.
    UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!fd) {
        return fail(errno == ENOENT ? k_text_file_missing : k_text_file_unreadable);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail(k_text_file_unreadable);
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(k_text_file_not_regular);
    }
    // Reads in 64 KiB blocks until read returns zero. A read error ends with a failure, never a
    // partial digest.
    std::vector<std::uint8_t> block(65'536);
    Sha256 digest;
    for (;;) {
        const ssize_t got =
            retry_eintr([&] { return ::read(fd.get(), block.data(), block.size()); });
        if (got < 0) {
            return fail(k_text_file_hash_failed);
        }
        if (got == 0) {
            return hex_lower(digest.finish());
        }
        digest.update(ByteView(block.data(), static_cast<std::size_t>(got)));
    }
}

bool in_services_session(const RelaunchContext& context) {
    return context.services_session && context.services_session();
}

// The registry root the installation's Uninstall entry lives under: the machine's for an
// installation owned by root, otherwise the owner's (who runs the watcher).
std::optional<std::string> registry_root_for(std::string_view install_folder,
                                             const RelaunchContext& context) {
    // A root given in the context, as from settings, wins over the folder's owner.
    if (!context.registry_root.empty()) {
        return context.registry_root;
    }
    struct stat info {};
    if (::stat(std::string(install_folder).c_str(), &info) != 0) {
        return std::nullopt;
    }
    // For a root-owned folder this uses the machine root. Otherwise it uses the owner's uid with
    // this process's app data folder. A failed stat or a missing app data folder gives nullopt.
    if (info.st_uid == 0) {
        return platform::machine_registry_root(0, {});
    }
    auto data = platform::app_data_dir();
    if (!data) {
        return std::nullopt;
    }
    return platform::machine_registry_root(info.st_uid, data->string());
}

void reap_when_done(pid_t pid) {
    // The watcher runs for up to twenty-five minutes; a task waits for it so that it never
    // lingers as a zombie of the program.
    // Polled rather than waited for, so the task ends at once when the process ends: the
    // watcher is then the init process's to reap.
    runtime::spawn([pid](std::stop_token stop) {
        for (;;) {
            // WNOHANG returns 0 while the watcher still runs. The task ends once the watcher is
            // reaped or waitpid fails with anything but EINTR, for example ECHILD.
            const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
            if (reaped == pid || (reaped < 0 && errno != EINTR)) {
                return;
            }
            // A stop request ends the sleep early, and the task returns without reaping.
            if (!system_clock().sleep_for(k_reap_poll_interval, stop)) {
                return;
            }
        }
    });
}

} // namespace

// Before the program is seen gone, only the exit limit counts: at 130 s it gives up. After that, a
// program running again, or 1500 s since the start, gives up. With no phase read, it relaunches at
// 120 s. A final phase relaunches at once, and "deferred" does so after 60 s gone. Busy or unknown
// phases wait.
RelaunchDecision decide_relaunch(const RelaunchPoll& poll) {
    const std::int64_t elapsed = duration_cast<seconds>(poll.elapsed).count();
    if (!poll.since_exit) {
        return elapsed >= k_exit_limit_s ? RelaunchDecision::give_up : RelaunchDecision::wait;
    }
    if (poll.running || elapsed >= k_update_limit_s) {
        return RelaunchDecision::give_up;
    }
    if (!poll.phase) {
        return elapsed >= k_no_news_limit_s ? RelaunchDecision::relaunch : RelaunchDecision::wait;
    }
    if (is_one_of(*poll.phase, k_final_phases)) {
        return RelaunchDecision::relaunch;
    }
    if (*poll.phase == "deferred" &&
        duration_cast<seconds>(*poll.since_exit).count() >= k_deferred_gone_s) {
        return RelaunchDecision::relaunch;
    }
    return RelaunchDecision::wait;
}

std::optional<SinceArgument> parse_since_argument(std::span<const std::string_view> args,
                                                  std::string_view background_switch) {
    // Accepts only the since switch with its digits, optionally followed by the caller's
    // background switch, in that order.
    if ((args.size() != 2 && args.size() != 3) || args[0] != k_since_switch) {
        return std::nullopt;
    }
    const std::string_view digits = args[1];
    if (digits.empty() || digits.size() > k_max_since_digits) {
        return std::nullopt;
    }
    SinceArgument parsed;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Example: "42" gives 0*10+4 = 4, then 4*10+2 = 42. Any non-digit, such as a sign, rejects
        // the whole argument.
        parsed.since = parsed.since * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (args.size() == 3) {
        if (args[2] != background_switch) {
            return std::nullopt;
        }
        parsed.background = true;
    }
    return parsed;
}

bool since_in_window(std::uint64_t since, std::uint64_t now) {
    // Clamped at zero so that a now smaller than the maximum age does not wrap around. A since up
    // to the allowed lead past now is still accepted.
    const std::uint64_t earliest = now > k_since_max_age_ms ? now - k_since_max_age_ms : 0;
    return since >= earliest && since <= now + k_since_max_lead_ms;
}

Result<RelaunchContext> running_relaunch_context(const UpdateSettings& settings) {
    auto executable = platform::running_executable_path();
    if (!executable) {
        return std::unexpected(executable.error());
    }
    RelaunchContext context;
    context.clock = settings.clock;
    context.executable = executable->string();
    context.instance_key = std::string(context::application_identity().identifier);
    // An empty root makes registry_root_for derive the root from the installation folder's owner.
    context.registry_root = settings.registry_root.value_or("");
    context.update_host = settings.update_host;
    return context;
}

Result<bool> arm_relaunch_after_update(std::string_view running_version,
                                       std::string_view target_version, std::uint64_t since,
                                       bool background, const RelaunchContext& context) {
    const auto running = parse_semantic_version(running_version);
    const auto target = parse_semantic_version(target_version);
    // Unreadable versions, or a target not above the running one, arm nothing and return false,
    // which is not an error.
    if (!running || !target || *target <= *running) {
        return false;
    }
    if (!since_in_window(since, now_unix_ms(*context.clock)) || in_services_session(context)) {
        return fail(k_text_relaunch_refused);
    }
    const auto install = parent_folder(context.executable);
    if (!install) {
        return fail(k_text_install_folder_invalid);
    }
    const std::string updater =
        updater_executable_path(storage::join_path(*install, k_updater_folder_name), *running);
    auto updater_digest = hash_installation_file(updater);
    if (!updater_digest) {
        return std::unexpected(updater_digest.error());
    }
    auto running_digest = hash_running_image(context.running_image);
    if (!running_digest) {
        return std::unexpected(running_digest.error());
    }
    // The watcher started must be the same image as the running program, or arming fails.
    if (*updater_digest != *running_digest) {
        return fail(k_text_relaunch_updater_differs);
    }
    platform::SpawnRequest request{
        .program = updater,
        .args = {std::string(k_relaunch_switch), std::string(k_since_switch),
                 std::to_string(since)},
        .working_folder = *install,
        .session = platform::SpawnSession::own,
    };
    // The background switch is passed on so that the watcher restarts the program in background
    // mode too.
    if (background) {
        request.args.emplace_back(k_relaunch_background_switch);
    }
    // Out of the program's process group and session first, so that nothing that ends the
    // program ends the watcher; failing that, a plain child that still outlives its parent.
    auto pid = platform::spawn_detached(request);
    if (!pid) {
        request.session = platform::SpawnSession::inherited;
        pid = platform::spawn_detached(request);
    }
    if (!pid) {
        return fail(k_text_relaunch_start_failed + pid.error().text);
    }
    reap_when_done(*pid);
    return true;
}

int run_relaunch_after_update_mode(std::span<const std::string_view> args,
                                   const RelaunchContext& context) {
    for (std::string_view arg : args) {
        if (!is_valid_utf8(arg)) {
            return k_watcher_refused;
        }
    }
    const auto since = parse_since_argument(args, k_relaunch_background_switch);
    if (!since) {
        return k_watcher_refused;
    }
    auto updater = updater_directory_of(context.executable);
    // The executable must sit in an updater folder with an absolute parent, which relaunch_app
    // then uses as the install folder.
    if (!updater || !parent_folder(*updater)) {
        return k_watcher_refused;
    }
    // Checked again against this process's clock, so a watcher given a stale or far-future
    // timestamp refuses.
    if (!since_in_window(since->since, now_unix_ms(*context.clock)) ||
        in_services_session(context)) {
        return k_watcher_refused;
    }
    return watch_for_relaunch(*updater, *since, context);
}

namespace {

Result<bool> app_running(const RelaunchContext& context) {
    if (context.app_running) {
        return context.app_running();
    }
    return platform::SingleInstance::running(context.instance_key);
}

} // namespace

int watch_for_relaunch(std::string_view updater_folder, const SinceArgument& since,
                       const RelaunchContext& context) {
    // elapsed and since_exit both come from the monotonic clock, so wall-clock changes do not move
    // the limits.
    const Clock::Monotonic start = context.clock->monotonic();
    std::optional<Clock::Monotonic> gone_at;
    RelaunchPoll poll;
    for (;;) {
        const auto found = app_running(context);
        // A failed lookup counts as running, so an unknown state never leads to a relaunch and
        // ends in giving up.
        poll.running = !found || *found;
        const Clock::Monotonic now = context.clock->monotonic();
        // Set the first time the program is not seen and never reset, so a later start by the user
        // reads as running after exit and gives up.
        if (!gone_at && !poll.running) {
            gone_at = now;
        }
        // A failed read keeps the last phase seen instead of clearing it.
        if (auto phase = read_update_status(updater_folder, since.since)) {
            poll.phase = std::move(phase);
        }
        poll.elapsed = duration_cast<std::chrono::milliseconds>(now - start);
        if (gone_at) {
            poll.since_exit = duration_cast<std::chrono::milliseconds>(now - *gone_at);
        }
        switch (decide_relaunch(poll)) {
        case RelaunchDecision::wait:
            context.clock->sleep_for(k_poll_interval, std::stop_token());
            break;
        case RelaunchDecision::relaunch:
            return relaunch_app(updater_folder, since.since, since.background, context);
        case RelaunchDecision::give_up:
            return k_watcher_done;
        }
    }
}

int relaunch_app(std::string_view updater_folder, std::uint64_t since, bool background,
                 const RelaunchContext& context) {
    const ProcessScans scans{std::string(platform::k_main_executable_name)};
    const auto setup_running = [&] {
        return context.setup_running ? context.setup_running()
                                     : scans.find_running_setup_packages();
    };
    const auto setup_before = setup_running();
    if (!setup_before) {
        return k_watcher_refused;
    }
    // A running setup package handles the restart itself, so the watcher ends without starting
    // anything. A failed scan refuses.
    if (*setup_before) {
        return k_watcher_done;
    }
    const auto app_before = app_running(context);
    if (!app_before) {
        return k_watcher_refused;
    }
    if (*app_before) {
        return k_watcher_done;
    }
    if (!check_updater_directory_security(updater_folder, std::nullopt)) {
        return k_watcher_refused;
    }
    const auto install = parent_folder(updater_folder);
    if (!install) {
        return k_watcher_refused;
    }
    // Used only to tell read_installed_version whether the run ended in "error". A missing status
    // counts as no error.
    const auto phase = read_update_status(updater_folder, since);
    const auto root = registry_root_for(*install, context);
    if (!root) {
        return k_watcher_refused;
    }
    const platform::FileRegistry registry(*root);
    const auto installed = read_installed_version(updater_folder, phase == "error", false,
                                                  {registry, context.update_host});
    if (!installed) {
        return k_watcher_refused;
    }
    // Looked at again right before the start: the run or the user may have moved meanwhile.
    const auto app_after = app_running(context);
    const auto setup_after = setup_running();
    if (!app_after || !setup_after) {
        return k_watcher_refused;
    }
    const auto last_phase = read_update_status(updater_folder, since);
    const bool busy = last_phase && is_one_of(*last_phase, k_busy_phases);
    // An unverified installation, a program or setup package started in the meantime, or a run
    // back at work ends quietly without a start.
    if (!installed->verified || *app_after || *setup_after || busy) {
        return k_watcher_done;
    }
    platform::SpawnRequest request{
        .program = main_executable_path(*install),
        .args = {},
        .working_folder = *install,
        .session = platform::SpawnSession::own,
    };
    if (background) {
        request.args.emplace_back(k_relaunch_background_switch);
    }
    // The program gets the install folder as its working folder. A failed start returns its own
    // exit code.
    return platform::spawn_detached(request) ? k_watcher_done : k_watcher_start_failed;
}

} // namespace orvane::update
