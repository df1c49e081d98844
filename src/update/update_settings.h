// What the update run, the silent install, the installer mode and the setup program take from
// their surroundings: the update service, the root key, the running program's version, where
// the machine's registered keys and the task's units live, the clock and the name of the
// program the install waits for. The shipped program fills it from its embedded configuration
// (`configured_update_settings`); test harness programs fill it from their environment. The
// shipped program reads no test setting.
#pragma once

#include "platform/executable.h"
#include "platform/registry.h"
#include "support/clock.h"
#include "support/result.h"
#include "update/feed_codes.h"
#include "update/update_task.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace orvane::update {

inline constexpr std::chrono::seconds k_run_connect_timeout{10};

struct UpdateSettings {
    // The update service's "host[:port]": "https://<host>/windows/v2/latest.json" and the
    // package addresses the feed pins.
    std::string update_host;
    // The root key's configured text, or the code of a configuration that holds none.
    Result<std::string> root_key_text = fail(std::string(k_feed_key_missing));
    // Certificates (PEM) trusted beside the system's store; only test harnesses set it.
    std::optional<std::filesystem::path> extra_ca_file;
    // The running program's own version, the floor of the feed's rules.
    std::string program_version;
    // The root of the machine's registered keys; none: the one of the installation's owner.
    std::optional<std::string> registry_root;
    // The machine's product folder, which root's registry writes open to every user's readers
    // when the registry lies below it; only test harnesses move it.
    std::string machine_product_folder = platform::k_machine_product_folder;
    // Where the background-update task's units live and whether a service manager drives them.
    std::function<Result<UpdateTaskPlace>(uid_t)> task_place = update_task_place_for;
    Clock* clock = &system_clock();
    // The program whose running instances an install waits for (file name, any letter case).
    std::string app_name = std::string(platform::k_main_executable_name);
    // The update run's connect time-out, the TLS handshake included; only test harnesses, on
    // machines loaded far beyond a classroom computer's, lengthen it.
    std::chrono::milliseconds run_connect_timeout = k_run_connect_timeout;
};

// The registry root of an installation folder: the setting, else the owner's root.
[[nodiscard]] Result<std::string> registry_root_for(const UpdateSettings& settings,
                                                    std::string_view install_folder);

} // namespace orvane::update
