#include "app/entry_modes.h"
#include "support/runtime.h"
#include "update/update_service.h"

int main(int argc, char** argv) {
    // The shipped program's update settings come from its embedded configuration alone.
    return orvane::runtime::end_process_after_tasks(orvane::app::dispatch_entry_modes(
        argc, argv, orvane::update::configured_update_settings()));
}
