/*
 * Prepares the shell's managed state at start-up. setup_settings_for derives SetupSettings from
 * the update settings, building the HTTPS origin from the update host. setup_app checks the
 * courseware folder, then builds and registers each state in turn, stopping at the first failure.
 * make_setup_hook binds both into the callback the shell runs, and owns a copy of the update
 * settings.
 */
#include "app/setup.h"

#include "app/classroom_window.h"
#include "classroom/native_auth_state.h"
#include "classroom/realtime_state.h"
#include "pet/desktop_state.h"
#include "pet/pet_asset_state.h"
#include "pet/pet_context.h"
#include "storage/protected_root.h"

#include <memory>

namespace orvane::app {

Result<SetupSettings> setup_settings_for(const update::UpdateSettings& update) {
    if (update.update_host.empty()) {
        return fail("更新服务地址必须是 HTTPS 地址。");
    }
    SetupSettings settings;
    settings.update_origin = "https://" + update.update_host;
    settings.update = update;
    return settings;
}

Result<void> setup_app(platform::Shell& shell, const SetupSettings& settings) {
    // A failure here ends setup before any state is registered.
    auto data_dir = shell.app_data_dir();
    if (!data_dir) {
        return std::unexpected(data_dir.error());
    }
    {
        // Only proves the folder exists and no link leads into it; the courseware cache
        // opens it again itself. Closed at the end of this block.
        auto courseware = storage::open_protected_root((*data_dir / k_courseware_folder).string(),
                                                       storage::Creation::create);
        // A courseware failure also leaves the shell with no state registered.
        if (!courseware) {
            return std::unexpected(courseware.error());
        }
    }

    auto auth = classroom::build_api_client();
    if (!auth) {
        return std::unexpected(auth.error());
    }
    // Each state is registered as soon as it is built, so a later failure leaves the earlier
    // registrations in place.
    shell.manage(std::move(*auth));

    auto realtime = classroom::build_realtime_state();
    if (!realtime) {
        return std::unexpected(realtime.error());
    }
    shell.manage(std::move(*realtime));

    shell.manage(std::make_shared<pet::DesktopState>());
    auto pet_environment = std::make_shared<pet::PetEnvironment>();
    // A null desktop or clock in the settings falls back to the window system's desktop and the
    // system clock.
    pet_environment->desktop =
        settings.desktop ? settings.desktop : platform::make_system_desktop();
    pet_environment->clock = settings.clock != nullptr ? settings.clock : &system_clock();
    pet_environment->show_classroom_window = show_classroom_window_impl;
    pet_environment->tick_thread = settings.tick_thread;
    shell.manage(std::move(pet_environment));

    // The data folder is asked for again; a failure here ends setup with four states already
    // registered.
    auto data_dir_again = shell.app_data_dir();
    if (!data_dir_again) {
        return std::unexpected(data_dir_again.error());
    }
    // The manifest is checked against the "pet-assets" folder, and its images are sourced from the
    // update origin.
    auto pet_assets = pet::load_pet_asset_manifest_text(
        settings.pet_manifest, *data_dir_again / k_pet_assets_folder, settings.update_origin);
    if (!pet_assets) {
        return std::unexpected(pet_assets.error());
    }
    shell.manage(std::move(*pet_assets));
    // The update settings are registered last, as a shared copy.
    shell.manage(std::make_shared<update::UpdateSettings>(settings.update));
    return {};
}

std::function<Result<void>(platform::Shell&)> make_setup_hook(update::UpdateSettings update) {
    // The settings are moved into the hook and re-derived each time it runs, so a host refusal
    // surfaces only when the shell calls it.
    return [update = std::move(update)](platform::Shell& shell) -> Result<void> {
        auto settings = setup_settings_for(update);
        if (!settings) {
            return std::unexpected(settings.error());
        }
        return setup_app(shell, *settings);
    };
}

} // namespace orvane::app
