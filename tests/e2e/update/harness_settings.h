// The update settings of the harness builds, taken from the environment the end-to-end test
// sets: the fake update service, its test CA and signing key, and temp folders for the
// registry, the machine's product folder above it and the task's units. Only these harness programs
// read them; the shipped program takes its settings from its embedded configuration.
#pragma once

#include "update/update_settings.h"

#include <cstdlib>
#include <string>

namespace orvane::e2e {

inline std::string environment_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline update::UpdateSettings harness_update_settings(std::string program_version) {
    update::UpdateSettings settings;
    settings.update_host = environment_text("ORVANE_TEST_UPDATE_HOST");
    settings.root_key_text = environment_text("ORVANE_TEST_UPDATE_ROOT_KEY");
    settings.extra_ca_file = environment_text("ORVANE_TEST_CA_FILE");
    settings.program_version = std::move(program_version);
    settings.registry_root = environment_text("ORVANE_TEST_REGISTRY_ROOT");
    if (const std::string folder = environment_text("ORVANE_TEST_MACHINE_PRODUCT_FOLDER");
        !folder.empty()) {
        settings.machine_product_folder = folder;
    }
    settings.app_name = environment_text("ORVANE_TEST_APP_NAME");
    const std::string units = environment_text("ORVANE_TEST_UNIT_FOLDER");
    const std::string state = environment_text("ORVANE_TEST_TASK_STATE_FOLDER");
    settings.task_place = [units, state](uid_t owner) -> Result<update::UpdateTaskPlace> {
        update::UpdateTaskPlace place;
        place.unit_folder = units;
        place.state_folder = state;
        place.owner = owner;
        place.manager_answers = false;
        // Each end-to-end run looks at one run of the task; its retries are tested on their own
        // (tests/update/update_task_test.cpp) and would outlive the test here.
        place.retries = 0;
        return place;
    };
    return settings;
}

} // namespace orvane::e2e
