/*
 * Manages the background-update task as a systemd service and timer. register_update_task writes
 * both units atomically, enables the timer through a symlink in the wants folder, reloads and
 * starts it through systemctl when a manager answers, then inspects the result and disables the
 * task if the inspection fails. inspect_update_task checks the units' owner and permissions,
 * parses the service's single Exec command, and compares its resolved path, argument and working
 * directory with the updater executable. Deletion, the enabled check, an on-demand run and the
 * JSON status all work from an UpdateTaskPlace. Failures carry codes with an HRESULT-style suffix
 * built from errno.
 */
#include "update/update_task.h"

#include "installer/publication.h"
#include "platform/install_fs.h"
#include "platform/paths.h"
#include "platform/task_scheduler.h"
#include "storage/protected_path.h"
#include "support/os_error.h"
#include "update/feed_encoding.h"
#include "update/install_trust.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane::update {
namespace {

// These masks are tested against the group's and others' rule masks in check_unit_security.
constexpr std::uint32_t k_write_bits = 0x6;
constexpr std::uint32_t k_read_bit = 0x1;
constexpr char k_system_unit_folder[] = "/etc/systemd/system";
constexpr char k_system_state_folder[] = "/var/lib/app.orvane.quorvel/task";

// Builds a code followed by the errno mapped through hresult_from_errno: EACCES (13) gives the
// code followed by 0x8007000D.
std::string hr_error(std::string_view code, int error_number) {
    return code_with_hresult(code, hresult_from_errno(error_number));
}

std::string unit_path(const UpdateTaskPlace& place, std::string_view name) {
    return storage::join_path(place.unit_folder, name);
}

// The enablement symlink lives at the unit folder, then the wants folder, then the timer's name;
// task_enabled reports only whether this link is present.
std::string wants_link(const UpdateTaskPlace& place) {
    return storage::join_path(storage::join_path(place.unit_folder, k_task_wants_folder),
                              k_task_timer);
}

// A folder the task's units or run state need, made 0755 whatever the umask: users' programs
// inspect the units and read the last result. A folder that is there already keeps its mode
// (the unit folder is the service manager's own).
int make_open_folder(const std::string& path) {
    // Returns 0 or the errno of the failing call, so callers can wrap it with hr_error.
    if (::mkdir(path.c_str(), 0755) == 0) {
        return ::chmod(path.c_str(), 0755) == 0 ? 0 : errno;
    }
    return errno == EEXIST ? 0 : errno;
}

// Gives the owner string compared with the descriptor's owner: k_sid_local_system for uid 0,
// otherwise the uid after the S-1-22-1- prefix, so uid 1000 gives S-1-22-1-1000.
std::string owner_sid(uid_t uid) {
    return uid == 0 ? std::string(k_sid_local_system) : fmt::format("S-1-22-1-{}", uid);
}

// The unit file's owner and rights, judged on the same descriptor form as the installation.
Result<void> check_unit_security(const UpdateTaskPlace& place, int folder, const char* name,
                                 std::string_view read_code) {
    auto fd = platform::open_install_entry(folder, name);
    if (!fd) {
        return fail(hr_error(read_code, fd.error()));
    }
    auto facts = platform::read_entry_facts(fd->get());
    if (!facts) {
        return fail(hr_error(read_code, facts.error()));
    }
    // A symlink, a folder, or a file with more than one hard link is refused with ELOOP, so the
    // file checked is reachable only under this name.
    if (facts->link || facts->directory || facts->links != 1) {
        return fail(hr_error(read_code, ELOOP));
    }
    auto security = platform::read_posix_security(fd->get(), *facts);
    if (!security) {
        return fail(hr_error(read_code, security.error()));
    }
    // The POSIX owner and mode are turned into a security descriptor and walked as an ACL, so the
    // rules below read them as SIDs and masks.
    auto descriptor = platform::synthesise_descriptor(*security);
    if (!descriptor) {
        return fail(hr_error(read_code, descriptor.error()));
    }
    auto snapshot = walk_dacl(*descriptor);
    if (!snapshot) {
        return std::unexpected(snapshot.error());
    }
    if (snapshot->owner != owner_sid(place.owner)) {
        return fail(k_task_untrusted_owner);
    }
    // Owner, owning group and everyone else: an ACL entry naming anyone more is refused.
    if (snapshot->rules.size() != 3) {
        return fail(k_task_unknown_principal);
    }
    // Rules are taken by position: index 1 is the owning group and index 2 is everyone else.
    const AclRule& group = snapshot->rules[1];
    const AclRule& others = snapshot->rules[2];
    // The group may write only when it is k_sid_administrators, and others may never write. A
    // system-scope task also needs others to have read access.
    if ((group.sid != k_sid_administrators && (group.mask & k_write_bits) != 0) ||
        (others.mask & k_write_bits) != 0) {
        return fail(k_task_excess_permission);
    }
    if (!place.user_scope && (others.mask & k_read_bit) == 0) {
        return fail(k_task_missing_permission);
    }
    return {};
}

Result<std::string> read_task_text(const std::string& path, std::string_view read_code) {
    // O_NOFOLLOW refuses a unit file that is a symlink, and O_NONBLOCK keeps a FIFO from blocking
    // the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(hr_error(read_code, errno));
    }
    const UniqueFd owned(fd);
    std::string text;
    char block[8192];
    for (;;) {
        const ssize_t got = retry_eintr([&] { return ::read(fd, block, sizeof block); });
        if (got < 0) {
            return fail(hr_error(read_code, errno));
        }
        if (got == 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
        // The limit is checked after each block, so reading stops at most one block past
        // k_max_unit_text.
        if (text.size() > k_max_unit_text) {
            return fail(k_task_text_too_long);
        }
    }
    // The text must be valid UTF-8 and hold no NUL before any parsing happens.
    if (!is_valid_utf8(text)) {
        return fail(k_task_text_encoding);
    }
    if (text.find('\0') != std::string::npos) {
        return fail(k_task_text_nul);
    }
    return text;
}

struct UnitEntry {
    std::string section;
    std::string key;
    std::string value;
};

// Key=value lines with their section; continuation lines joined, comments dropped.
std::vector<UnitEntry> parse_unit(std::string_view text) {
    std::vector<UnitEntry> entries;
    std::string section;
    std::string pending;
    auto trim = [](std::string_view s) {
        const auto first = s.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            return std::string_view{};
        }
        return s.substr(first, s.find_last_not_of(" \t") - first + 1);
    };
    std::size_t at = 0;
    // Using <= lets a last line without a newline be read: find returns npos there, and min clamps
    // it to the text's size.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // CRLF endings are accepted by dropping a single trailing CR.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty() && line.back() == '\\') {
            pending += std::string(line.substr(0, line.size() - 1)) + ' ';
            continue;
        }
        const std::string joined = pending + std::string(line);
        pending.clear();
        const std::string_view content = trim(joined);
        if (content.empty() || content.front() == '#' || content.front() == ';') {
            continue;
        }
        // A section line is kept whole, brackets included, and applies to the entries that follow
        // it; lines without '=' are skipped.
        if (content.front() == '[') {
            section = std::string(content);
            continue;
        }
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        entries.push_back({section, std::string(trim(content.substr(0, equals))),
                           std::string(trim(content.substr(equals + 1)))});
        // Parsing ends after an entry on the last line; otherwise the loop ends once at passes the
        // end of the text.
        if (end == text.size()) {
            break;
        }
    }
    return entries;
}

// The ExecStart value split into the unquoted path and the rest; none for any other form.
std::optional<std::pair<std::string, std::string>> split_exec_start(std::string_view value) {
    // Only a quoted path is accepted, which is the form quote_unit_path writes.
    if (value.empty() || value.front() != '"') {
        return std::nullopt;
    }
    std::string path;
    std::size_t at = 1;
    for (; at < value.size(); ++at) {
        const char c = value[at];
        if (c == '"') {
            break;
        }
        // Inside the quotes, a backslash must be followed by another backslash or a quote, which
        // is taken literally; any other backslash refuses the value.
        if (c == '\\') {
            if (at + 1 >= value.size() || (value[at + 1] != '\\' && value[at + 1] != '"')) {
                return std::nullopt;
            }
            path += value[++at];
            continue;
        }
        // A percent sign must be doubled, which reverses quote_unit_path: "/a%%b" --x gives path
        // /a%b and rest --x.
        if (c == '%') {
            if (at + 1 >= value.size() || value[at + 1] != c) {
                return std::nullopt;
            }
            path += c;
            ++at;
            continue;
        }
        path += c;
    }
    // A value with no closing quote is refused. After the quote, the rest must be empty or begin
    // with a single space, which is dropped.
    if (at >= value.size()) {
        return std::nullopt;
    }
    std::string_view rest = value.substr(at + 1);
    if (!rest.empty() && rest.front() != ' ') {
        return std::nullopt;
    }
    if (!rest.empty()) {
        rest.remove_prefix(1);
    }
    return std::pair{path, std::string(rest)};
}

// realpath returns a malloc'd buffer, hence the free after copying; on failure errno is passed
// back through error.
std::optional<std::string> resolved(const std::string& path, int& error) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        error = errno;
        return std::nullopt;
    }
    std::string text(real);
    std::free(real);
    return text;
}

struct TaskCommand {
    std::string path;
    std::string arguments;
};

// The service's one command, when the service names nobody else to run as.
Result<TaskCommand> read_task_command(const UpdateTaskPlace& place) {
    auto text = read_task_text(unit_path(place, k_task_service), k_task_inspect);
    if (!text) {
        return std::unexpected(text.error());
    }
    std::vector<std::string> commands;
    for (const UnitEntry& entry : parse_unit(*text)) {
        // A User, Group or DynamicUser key in any section refuses the unit, so the command is not
        // run under another account named in the unit.
        if (entry.key == "User" || entry.key == "Group" || entry.key == "DynamicUser") {
            return fail(k_task_principal_mismatch);
        }
        // Every key starting with Exec counts, ExecStartPre and the like included, and exactly one
        // such key is allowed.
        if (entry.key.starts_with("Exec")) {
            commands.push_back(entry.value);
        }
    }
    if (commands.size() != 1) {
        return fail(k_task_action_count);
    }
    auto split = split_exec_start(commands.front());
    if (!split) {
        return fail(k_task_action_mismatch);
    }
    return TaskCommand{split->first, split->second};
}

// Returns the first WorkingDirectory entry, or none when the unit cannot be read or has no such
// entry.
std::optional<std::string> working_directory(const UpdateTaskPlace& place) {
    auto text = read_task_text(unit_path(place, k_task_service), k_task_inspect);
    if (!text) {
        return std::nullopt;
    }
    for (const UnitEntry& entry : parse_unit(*text)) {
        if (entry.key == "WorkingDirectory") {
            return entry.value;
        }
    }
    return std::nullopt;
}

Result<bool> task_enabled(const UpdateTaskPlace& place) {
    struct stat info {};
    // lstat is used, so a dangling link still counts as enabled; only ENOENT means disabled, and
    // any other error is reported.
    if (::lstat(wants_link(place).c_str(), &info) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    return fail(hr_error(k_task_enabled, errno));
}

Result<void> open_task(const UpdateTaskPlace& place) {
    struct stat info {};
    // Only the service unit's existence is checked, and a symlink at that name counts as present.
    if (::lstat(unit_path(place, k_task_service).c_str(), &info) != 0) {
        return fail(hr_error(k_task_open, errno));
    }
    return {};
}

Result<void> enable_task(const UpdateTaskPlace& place) {
    const std::string wants = storage::join_path(place.unit_folder, k_task_wants_folder);
    if (const int error = make_open_folder(wants); error != 0) {
        return fail(hr_error(k_task_register, error));
    }
    // The link is made under a .new name and renamed over the real one, so an existing link is
    // replaced in one step; on failure the staging link is removed.
    const std::string staging = wants_link(place) + ".new";
    ::unlink(staging.c_str());
    if (::symlink(unit_path(place, k_task_timer).c_str(), staging.c_str()) != 0 ||
        ::rename(staging.c_str(), wants_link(place).c_str()) != 0) {
        const int error = errno;
        ::unlink(staging.c_str());
        return fail(hr_error(k_task_register, error));
    }
    return {};
}

// 0 when the task is disabled (or was), else the errno of the failure.
int disable_task(const UpdateTaskPlace& place) {
    // A missing link already counts as disabled. When a manager answers, the timer is also
    // stopped, and any systemctl failure there is reported as EIO.
    if (::unlink(wants_link(place).c_str()) != 0 && errno != ENOENT) {
        return errno;
    }
    if (place.manager_answers) {
        auto stopped = platform::run_systemctl(place.user_scope, {"stop", k_task_timer});
        if (!stopped || *stopped != 0) {
            return EIO;
        }
    }
    return 0;
}

Result<void> manager_call(const UpdateTaskPlace& place, std::string_view code,
                          std::vector<std::string> arguments) {
    // Without a manager there is nothing to call, so the call succeeds. A failed or non-zero
    // systemctl run gives the code with k_hresult_fail.
    if (!place.manager_answers) {
        return {};
    }
    auto done = platform::run_systemctl(place.user_scope, arguments);
    if (!done || *done != 0) {
        return fail(code_with_hresult(code, k_hresult_fail));
    }
    return {};
}

Result<void> check_units_security(const UpdateTaskPlace& place, std::string_view read_code) {
    // Both units are checked through a single O_PATH handle on the unit folder, and the first
    // failure is returned.
    UniqueFd folder(retry_eintr(
        [&] { return ::open(place.unit_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder) {
        return fail(hr_error(read_code, errno));
    }
    for (const char* name : {k_task_service, k_task_timer}) {
        if (auto checked = check_unit_security(place, folder.get(), name, read_code); !checked) {
            return checked;
        }
    }
    return {};
}

// When disabling also failed, the disable failure's code is appended to the original text after ";
// ".
std::string with_disable_failure(const std::string& error, int disable_error) {
    if (disable_error == 0) {
        return error;
    }
    return error + "; " + hr_error(k_task_disable_failed, disable_error);
}

Result<std::int64_t> last_result(const UpdateTaskPlace& place) {
    if (place.manager_answers) {
        auto shown = platform::run_systemctl_output(
            place.user_scope, {"show",
                               "--property=ActiveState,ExecMainStartTimestampMonotonic,"
                               "ExecMainStatus",
                               k_task_service});
        if (!shown || shown->exit_code != 0) {
            return fail(code_with_hresult(k_task_result, k_hresult_fail));
        }
        std::string active;
        std::string started;
        std::string status;
        for (const UnitEntry& entry : parse_unit(shown->out)) {
            (entry.key == "ActiveState"                       ? active
             : entry.key == "ExecMainStartTimestampMonotonic" ? started
                                                              : status) = entry.value;
        }
        // A service still activating reports k_task_result_running. One never started, with an
        // empty or zero timestamp, reports k_task_result_not_run. Otherwise ExecMainStatus is
        // parsed as a decimal number.
        if (active == "activating") {
            return k_task_result_running;
        }
        if (started.empty() || started == "0") {
            return k_task_result_not_run;
        }
        return std::strtol(status.c_str(), nullptr, 10);
    }
    // Without a manager, the result recorded in the state folder by the supervised run is read; no
    // record yet gives k_task_result_not_run.
    auto recorded = platform::read_run_result(
        storage::join_path(place.state_folder, std::string(k_task_service) + ".last-result"));
    if (!recorded) {
        return fail(hr_error(k_task_result, recorded.error()));
    }
    return recorded->value_or(k_task_result_not_run);
}

} // namespace

Result<UpdateTaskPlace> update_task_place_for(uid_t installation_owner) {
    UpdateTaskPlace place;
    place.owner = installation_owner;
    // Root installations use the fixed system unit and state folders. Other owners get user scope
    // under the config and data folders, which are looked up without the uid.
    if (installation_owner == 0) {
        place.unit_folder = k_system_unit_folder;
        place.state_folder = k_system_state_folder;
        place.manager_answers = platform::service_manager_answers(false);
        return place;
    }
    auto config = platform::user_config_base();
    auto data = platform::app_data_dir();
    if (!config || !data) {
        return fail(!config ? config.error().text : data.error().text);
    }
    place.user_scope = true;
    place.unit_folder = (*config / "systemd" / "user").string();
    place.state_folder = (*data / "task").string();
    place.manager_answers = platform::service_manager_answers(true);
    return place;
}

std::uint32_t hresult_from_errno(int error_number) {
    // The low 16 bits of the errno are placed under 0x80070000: ENOENT (2) gives 0x80070002.
    return 0x80070000u | (static_cast<std::uint32_t>(error_number) & 0xFFFFu);
}

std::string code_with_hresult(std::string_view code, std::uint32_t hresult) {
    // The code is followed by a full-width colon, 0x, and eight upper-case hex digits.
    return fmt::format("{}：0x{:08X}", code, hresult);
}

std::optional<std::string_view> unit_refused_character(std::string_view path) {
    // Returns a name for the first character a unit path may not hold. quote_unit_path escapes
    // none of these, which is why register_update_task refuses such paths.
    for (const char c : path) {
        switch (c) {
        case '\'':
            return "撇号";
        case '\\':
            return "反斜杠";
        case '"':
            return "双引号";
        case '\t':
            return "制表符";
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                return "控制字符";
            }
        }
    }
    return std::nullopt;
}

bool unit_can_run(std::string_view path) {
    return !unit_refused_character(path);
}

std::string quote_unit_path(std::string_view path) {
    std::string out = "\"";
    // Each % is doubled so the manager takes it literally: /opt/a%b becomes "/opt/a%%b".
    for (const char c : path) {
        out += c;
        if (c == '%') {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Restart=on-failure alone restarts a failing run forever. The start limit lets the first run
// and its three retries through (each at most 20 minutes, 5 minutes apart) and refuses the
// next; the window is over well before the timer's next start four hours on.
std::string service_unit_text(std::string_view executable) {
    return fmt::format("[Unit]\nDescription={}\nStartLimitIntervalSec=2h\nStartLimitBurst={}\n\n"
                       "[Service]\nType=oneshot\nExecStart={} {}\n"
                       "TimeoutStartSec=20min\nKillMode=process\nSendSIGKILL=no\n"
                       "Restart=on-failure\nRestartSec={}min\n",
                       k_task_description, k_task_retries + 1, quote_unit_path(executable),
                       k_task_argument, k_task_retry_delay.count());
}

std::string timer_unit_text(std::int64_t unix_seconds, bool user_scope) {
    const std::time_t when = unix_seconds;
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    // OnCalendar sets the first start at the given UTC time, and later starts come every four
    // hours after activation. Persistent lets a missed start run later. User timers use
    // OnStartupSec and system timers use OnBootSec.
    return fmt::format("[Unit]\nDescription={}\n\n[Timer]\n{}=0\n"
                       "OnCalendar={:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC\n"
                       "OnUnitActiveSec=4h\nPersistent=true\n\n[Install]\nWantedBy=timers.target\n",
                       k_task_description, user_scope ? "OnStartupSec" : "OnBootSec",
                       utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                       utc.tm_sec);
}

Result<void> inspect_update_task(const UpdateTaskPlace& place, std::string_view executable) {
    if (auto secure = check_units_security(place, k_task_inspect); !secure) {
        return secure;
    }
    auto command = read_task_command(place);
    if (!command) {
        return std::unexpected(command.error());
    }
    // The command's path is normalized, then both it and the expected executable are resolved with
    // realpath, so links or different spellings of the same file compare equal.
    auto normal = normalize_update_path(command->path);
    if (!normal) {
        return std::unexpected(normal.error());
    }
    int error = 0;
    const auto actual = resolved(*normal, error);
    if (!actual) {
        return fail(with_os_error(k_task_executable, error));
    }
    const auto expected = resolved(std::string(executable), error);
    if (!expected) {
        return fail(with_os_error(k_task_executable, error));
    }
    if (!storage::same_path(*actual, *expected) || command->arguments != k_task_argument) {
        return fail(k_task_action_mismatch);
    }
    const auto directory = working_directory(place);
    // An absent or empty working directory is accepted; one that is set must resolve to the folder
    // holding the executable.
    if (directory && !directory->empty()) {
        const auto real_directory = resolved(*directory, error);
        const auto parent = storage::parent_parts(*actual);
        if (!real_directory || !parent || storage::split_path(*real_directory) != *parent) {
            return fail(k_task_working_directory_mismatch);
        }
    }
    return {};
}

Result<void> register_update_task(std::string_view executable, const UpdateTaskPlace& place) {
    auto normal = normalize_update_path(executable);
    if (!normal) {
        return std::unexpected(normal.error());
    }
    if (!unit_can_run(*normal)) {
        // A unit the manager would refuse to start: better no task than one that never runs.
        return fail(hr_error(k_task_register, EINVAL));
    }
    const std::int64_t now = place.clock->unix_seconds();
    // A clock before the Unix epoch is refused; the timer's first start is set 60 seconds after
    // now.
    if (now < 0) {
        return fail(k_task_clock_invalid);
    }
    std::string so_far;
    // Each folder on the way to the unit folder is created, or left as it is, one component at a
    // time.
    for (const std::string& name : storage::split_path(place.unit_folder).names) {
        so_far += '/' + name;
        if (const int error = make_open_folder(so_far); error != 0) {
            return fail(hr_error(k_task_register, error));
        }
    }
    const std::string service = service_unit_text(*normal);
    const std::string timer = timer_unit_text(now + 60, place.user_scope);
    for (const auto& [name, text] : {std::pair{k_task_service, &service}, {k_task_timer, &timer}}) {
        auto published = installer::publish_file_atomically(
            place.unit_folder, unit_path(place, name), as_bytes(*text), installer::FileMode::data,
            *place.clock);
        if (!published) {
            // A publishing failure's errno becomes the HRESULT, or k_hresult_fail when the failure
            // carries no errno.
            return fail(
                code_with_hresult(k_task_register, published.error().code != 0
                                                       ? hresult_from_errno(published.error().code)
                                                       : k_hresult_fail));
        }
    }
    // Inspection comes only after enabling, reloading and starting. A failure in any of those
    // steps returns without undoing the files already written.
    if (auto enabled = enable_task(place); !enabled) {
        return enabled;
    }
    if (auto loaded = manager_call(place, k_task_register, {"daemon-reload"}); !loaded) {
        return loaded;
    }
    if (auto started = manager_call(place, k_task_register, {"start", k_task_timer}); !started) {
        return started;
    }
    // An inspection that passes still fails when the wants link is missing afterwards.
    Result<void> checked = inspect_update_task(place, *normal);
    if (checked) {
        auto enabled = task_enabled(place);
        if (!enabled) {
            checked = std::unexpected(enabled.error());
        } else if (!*enabled) {
            checked = fail(k_task_enabled_mismatch);
        }
    }
    if (!checked) {
        // A task that fails its own inspection must never run.
        return fail(with_disable_failure(checked.error().text, disable_task(place)));
    }
    return {};
}

Result<void> delete_update_task(std::string_view executable, const UpdateTaskPlace& place) {
    struct stat info {};
    // When there is no service unit, there is nothing to delete.
    if (::lstat(unit_path(place, k_task_service).c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return {};
        }
        return fail(hr_error(k_task_open, errno));
    }
    if (auto checked = inspect_update_task(place, executable); !checked) {
        // A task whose own command is gone would run whatever anyone able to create that
        // path puts there: it is disabled, though not removed, since it is not ours to judge.
        auto command = read_task_command(place);
        struct stat target {};
        // Only a command path that is absent (ENOENT) leads to disabling; any other inspection
        // failure is returned and the task is left untouched.
        if (command && ::stat(command->path.c_str(), &target) != 0 && errno == ENOENT) {
            return fail(with_disable_failure(checked.error().text, disable_task(place)));
        }
        return checked;
    }
    // A task that passes inspection is disabled first, then both units are removed, and then the
    // manager is reloaded.
    if (const int disabled = disable_task(place); disabled != 0) {
        return fail(hr_error(k_task_delete, disabled));
    }
    for (const char* name : {k_task_service, k_task_timer}) {
        if (::unlink(unit_path(place, name).c_str()) != 0 && errno != ENOENT) {
            return fail(hr_error(k_task_delete, errno));
        }
    }
    return manager_call(place, k_task_delete, {"daemon-reload"});
}

Result<void> check_update_task_enabled(std::string_view executable, const UpdateTaskPlace& place) {
    // The order is existence, then inspection, then the wants link; a task that is present and
    // correct but not linked gives k_task_disabled.
    if (auto opened = open_task(place); !opened) {
        return opened;
    }
    if (auto checked = inspect_update_task(place, executable); !checked) {
        return checked;
    }
    auto enabled = task_enabled(place);
    if (!enabled) {
        return std::unexpected(enabled.error());
    }
    if (!*enabled) {
        return fail(k_task_disabled);
    }
    return {};
}

Result<void> require_update_task_enabled(std::string_view executable,
                                         const UpdateTaskPlace& place) {
    if (auto enabled = check_update_task_enabled(executable, place); !enabled) {
        // k_task_disabled is turned into the user-facing k_task_disabled_message, and other errors
        // pass through unchanged.
        return fail(enabled.error().text == k_task_disabled ? std::string(k_task_disabled_message)
                                                            : enabled.error().text);
    }
    if (place.manager_answers) {
        // Asked for now, the run gets its retries afresh, whatever the timer's runs used up.
        (void)manager_call(place, k_task_run, {"reset-failed", k_task_service});
        // With --no-block, systemctl returns once the start is queued, without waiting for the run
        // to finish.
        return manager_call(place, k_task_run, {"start", "--no-block", k_task_service});
    }
    // Without a manager, the service's own command is started under a supervisor. It gets the lock
    // path, the result path that last_result reads, and the place's limit, retries and delay.
    auto command = read_task_command(place);
    if (!command) {
        return std::unexpected(command.error());
    }
    if (const int error = make_open_folder(place.state_folder); error != 0) {
        return fail(hr_error(k_task_run, error));
    }
    platform::SupervisedRun run{
        .program = command->path,
        .arguments = {command->arguments},
        .lock_path = storage::join_path(place.state_folder, std::string(k_task_service) + ".lock"),
        .result_path =
            storage::join_path(place.state_folder, std::string(k_task_service) + ".last-result"),
        .limit = place.run_limit,
        .retries = place.retries,
        .retry_delay = place.retry_delay,
    };
    auto started = platform::start_supervised_run(run);
    if (!started) {
        return fail(hr_error(k_task_run, started.error()));
    }
    return {};
}

json::Value query_update_task_status(const UpdateTaskPlace& place) {
    // Every failure gives state "unavailable" with the failure text as detail and a null
    // lastResult.
    auto unavailable = [](const std::string& detail) {
        return json::Value(json::Object{
            {"detail", json::Value(detail)}, {"lastResult", nullptr}, {"state", "unavailable"}});
    };
    if (auto opened = open_task(place); !opened) {
        return unavailable(opened.error().text);
    }
    // The units' owner and rights are checked here, but unlike inspect_update_task the command is
    // not.
    if (auto secure = check_units_security(place, k_task_acl); !secure) {
        return unavailable(secure.error().text);
    }
    auto enabled = task_enabled(place);
    if (!enabled) {
        return unavailable(enabled.error().text);
    }
    auto result = last_result(place);
    if (!result) {
        return unavailable(result.error().text);
    }
    // On success the state is "ready" when the wants link exists and "disabled" otherwise,
    // alongside the last result.
    return json::Value(json::Object{{"lastResult", json::Value(*result)},
                                    {"state", *enabled ? "ready" : "disabled"}});
}

} // namespace orvane::update
