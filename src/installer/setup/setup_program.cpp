#include "installer/setup/setup_program.h"

#include "installer/install_mode.h"
#include "installer/publication.h"
#include "installer/setup/setup_trailer.h"
#include "platform/executable.h"
#include "platform/paths.h"
#include "platform/program_run.h"
#include "platform/registry.h"
#include "storage/protected_path.h"
#include "support/os_error.h"
#include "support/unique_fd.h"
#include "update/installation.h"
#include "update/update_task.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::installer::setup {
namespace {

constexpr char k_usage[] = "SETUP_COMMAND_INVALID：/S [/UPDATE] [/D=<folder>]";
constexpr char k_location_missing[] = "SETUP_INSTALL_LOCATION_MISSING";
constexpr char k_app_running[] = "SETUP_APP_RUNNING：Orvane 正在运行，请先退出。";
constexpr char k_web_runtime_missing[] =
    "SETUP_WEBKITGTK_MISSING：无法启动 Orvane（缺少 WebKitGTK 4.1，请安装 libwebkit2gtk-4.1-0）。";
constexpr char k_step_failed[] = "SETUP_STEP_FAILED：";
constexpr char k_folder_unsupported[] = "SETUP_FOLDER_UNSUPPORTED：安装文件夹的路径含有";
constexpr char k_folder_unsupported_end[] = "，后台更新任务无法从这样的路径启动。请换一个文件夹。";

struct Options {
    bool update = false;
    std::optional<std::string> folder;
};

void report(std::string_view stage, std::string_view detail) {
    const std::string line = "ORVANE_SETUP stage=" + std::string(stage) +
                             " result=failed detail=" + std::string(detail) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::optional<Options> parse_options(std::span<const std::string_view> args) {
    Options options;
    bool silent = false;
    for (const std::string_view arg : args) {
        if (arg == k_silent_switch) {
            silent = true;
        } else if (arg == k_update_switch) {
            options.update = true;
        } else if (arg.starts_with(k_folder_prefix) && !options.folder) {
            options.folder = std::string(arg.substr(std::string_view(k_folder_prefix).size()));
        } else {
            return std::nullopt;
        }
    }
    // Only the silent form exists: nothing here could ask the user anything.
    if (!silent || (options.update && options.folder)) {
        return std::nullopt;
    }
    return options;
}

// The registry the installation is recorded in, before the folder is known: the setting, or
// the running account's own.
Result<std::string> account_registry_root(const update::UpdateSettings& settings) {
    if (settings.registry_root) {
        return *settings.registry_root;
    }
    const uid_t uid = ::geteuid();
    if (uid == 0) {
        return platform::machine_registry_root(0, {});
    }
    auto data = platform::app_data_dir();
    if (!data) {
        return std::unexpected(data.error());
    }
    return platform::machine_registry_root(uid, data->string());
}

// The registry the Uninstall entry goes to: that of the installation folder's owner, and for a
// folder still to be made, that of the account that makes it.
Result<std::string> entry_registry_root(const update::UpdateSettings& settings,
                                        const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 && errno == ENOENT) {
        return account_registry_root(settings);
    }
    return update::registry_root_for(settings, folder);
}

Error registry_write_failure(int error_number) {
    return Error{"SETUP_REGISTRY_WRITE：" + std::to_string(error_number)};
}

Result<std::string> default_folder() {
    if (::geteuid() == 0) {
        return std::string(k_system_folder);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return fail("SETUP_HOME_MISSING");
    }
    return storage::join_path(home, k_user_folder);
}

Result<std::string> install_folder(const Options& options, const platform::FileRegistry& registry) {
    if (!options.update) {
        return options.folder ? Result<std::string>(*options.folder) : default_folder();
    }
    auto location = registry.read_value(update::k_uninstall_key, k_install_location);
    if (!location || location->type != platform::RegistryType::string || location->data.empty()) {
        return fail(k_location_missing);
    }
    return location->data;
}

// The installation folder, and every folder above it that is missing (a new account has no
// "~/.local/opt"), made 0755 whatever the umask: a group-writable folder on the way would fail
// the installer steps' trust check. Folders that were there keep their modes; the installation
// folder itself is made 0755 in any case.
Result<void> make_install_folder(const std::string& folder) {
    std::filesystem::path walked;
    for (const std::filesystem::path& part : std::filesystem::path(folder)) {
        walked /= part;
        if (::mkdir(walked.c_str(), 0755) == 0) {
            if (::chmod(walked.c_str(), 0755) != 0) {
                return fail(os_error_text(errno));
            }
        } else if (errno != EEXIST) {
            return fail(os_error_text(errno));
        }
    }
    if (::chmod(folder.c_str(), 0755) != 0) {
        return fail(os_error_text(errno));
    }
    return {};
}

// Seals a memory file against every further change. The kernel refuses the write seal with
// EBUSY while something still holds one of the file's pages, which page migration or
// compaction on a busy machine can do for longer than the kernel's own short wait: try again
// for up to about two seconds before giving up.
bool seal_against_writes(int fd) {
    constexpr int k_attempts = 40;
    for (int attempt = 1;; ++attempt) {
        if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) ==
            0) {
            return true;
        }
        if (errno != EBUSY || attempt == k_attempts) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The payload in a sealed memory file, open read-only: it cannot change after its digest was
// checked, and nothing on disk can be swapped in under it.
Result<UniqueFd> sealed_copy(ByteView content) {
    UniqueFd writable(::memfd_create("Orvane", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!writable) {
        return fail(os_error_text(errno));
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t put = retry_eintr([&] {
            return ::write(writable.get(), content.data() + written, content.size() - written);
        });
        if (put < 0) {
            return fail(os_error_text(errno));
        }
        written += static_cast<std::size_t>(put);
    }
    if (!seal_against_writes(writable.get())) {
        return fail(os_error_text(errno));
    }
    // A file open for writing cannot be executed: run a read-only descriptor of it.
    const std::string self = "/proc/self/fd/" + std::to_string(writable.get());
    UniqueFd readable(retry_eintr([&] { return ::open(self.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!readable) {
        return fail(os_error_text(errno));
    }
    return readable;
}

// One installer-mode step of the payload; its own line goes to our standard streams.
Result<void> run_step(int payload, std::string_view subcommand, const std::string& folder) {
    const auto code = platform::run_open_executable(
        payload, {std::string(platform::k_main_executable_name), k_installer_switch,
                  std::string(subcommand), folder});
    if (!code) {
        return fail(k_step_failed + os_error_text(code.error()));
    }
    if (*code == k_loader_failed) {
        return fail(k_web_runtime_missing);
    }
    if (*code != 0) {
        return fail(k_step_failed + std::to_string(*code));
    }
    return {};
}

// The background-update task runs the updater copy inside the folder, and the service manager
// refuses some characters in a unit's executable path: such a folder would install a program
// that never updates itself. Refused before anything is written.
Result<void> check_folder_for_task(const std::string& folder) {
    if (const auto refused = update::unit_refused_character(folder)) {
        return fail(std::string(k_folder_unsupported) + std::string(*refused) +
                    k_folder_unsupported_end);
    }
    return {};
}

Result<void> register_uninstall_entry(const platform::FileRegistry& registry,
                                      const std::string& folder, const std::string& version) {
    const std::pair<const char*, std::string> values[] = {
        {update::k_display_version, version},
        {k_install_location, folder},
        {k_display_name_value, k_display_name},
    };
    for (const auto& [name, data] : values) {
        auto written = registry.write_value(update::k_uninstall_key, name,
                                            {platform::RegistryType::string, data});
        if (!written) {
            return std::unexpected(registry_write_failure(written.error()));
        }
    }
    return {};
}

} // namespace

int run_setup(std::span<const std::string_view> args, const std::string& setup_file,
              const update::UpdateSettings& settings) {
    const auto options = parse_options(args);
    if (!options) {
        report("command", k_usage);
        return k_setup_failed;
    }
    const auto fail_with = [](std::string_view stage, const Error& error) {
        report(stage, error.text);
        return k_setup_failed;
    };
    UniqueFd own(retry_eintr([&] { return ::open(setup_file.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!own) {
        return fail_with("trailer", Error{os_error_text(errno)});
    }
    auto payload = read_setup_payload(own.get());
    own.reset();
    if (!payload) {
        return fail_with("trailer", payload.error());
    }
    auto registry_root = account_registry_root(settings);
    if (!registry_root) {
        return fail_with("folder", registry_root.error());
    }
    auto folder = install_folder(*options, platform::FileRegistry(*registry_root));
    if (!folder) {
        return fail_with("folder", folder.error());
    }
    if (auto usable = check_folder_for_task(*folder); !usable) {
        return fail_with("folder", usable.error());
    }
    // The entry is written after the program has been replaced and its task registered: a
    // registry that cannot take it must stop the setup now, while the installation is whole.
    auto entry_root = entry_registry_root(settings, *folder);
    if (!entry_root) {
        return fail_with("uninstall-entry", entry_root.error());
    }
    const platform::FileRegistry entry_registry(*entry_root, settings.machine_product_folder);
    if (auto writable = entry_registry.check_writable(update::k_uninstall_key); !writable) {
        return fail_with("uninstall-entry", registry_write_failure(writable.error()));
    }
    auto sealed = sealed_copy(payload->content);
    if (!sealed) {
        return fail_with("payload", sealed.error());
    }
    for (const char* step : {"preflight", "webview"}) {
        if (auto ran = run_step(sealed->get(), step, *folder); !ran) {
            return fail_with(step, ran.error());
        }
    }
    auto running = update::ProcessScans(settings.app_name, true).find_running_app_processes();
    if (!running || *running) {
        return fail_with("running", running ? Error{k_app_running} : running.error());
    }
    if (auto made = make_install_folder(*folder); !made) {
        return fail_with("folder", made.error());
    }
    const std::string main = storage::join_path(*folder, platform::k_main_executable_name);
    if (auto published =
            publish_file_atomically(*folder, main, payload->content, FileMode::executable);
        !published) {
        return fail_with("publish", Error{published.error().text});
    }
    for (const char* step : {"prepare", "register"}) {
        if (auto ran = run_step(sealed->get(), step, *folder); !ran) {
            return fail_with(step, ran.error());
        }
    }
    if (auto entry = register_uninstall_entry(entry_registry, *folder, payload->version); !entry) {
        return fail_with("uninstall-entry", entry.error());
    }
    if (auto ran = run_step(sealed->get(), "commit", *folder); !ran) {
        return fail_with("commit", ran.error());
    }
    return 0;
}

} // namespace orvane::installer::setup
