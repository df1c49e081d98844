// The setup hook: runs once on the main thread when the event loop is ready and the main
// window exists hidden, before any command can arrive. It makes sure the courseware folder
// exists and is safe, builds the classroom service's two HTTP clients and registers the four
// managed states every command takes from the shell. It opens no connection and reads no
// credential. The first failure ends it, and with it the start.
#pragma once

#include "pet/pet_asset_manifest.h"
#include "pet/pet_context.h"
#include "platform/desktop.h"
#include "platform/shell.h"
#include "support/clock.h"
#include "support/result.h"
#include "update/update_settings.h"

#include <functional>
#include <string>
#include <string_view>

namespace orvane::app {

inline constexpr char k_courseware_folder[] = "courseware";
inline constexpr char k_pet_assets_folder[] = "pet-assets";

struct SetupSettings {
    // "https://host[:port]" of the update service, which also serves the pet images.
    std::string update_origin;
    // The pet image manifest to load; tests hand in others to see their checks fail.
    std::string_view pet_manifest = pet::k_embedded_pet_asset_manifest;
    // The pet window's desktop, clock and background thread; null: the window system's own
    // desktop and the system clock.
    std::shared_ptr<platform::Desktop> desktop;
    Clock* clock = nullptr;
    pet::TickThread tick_thread = pet::TickThread::Run;
    // The settings every update mode and command shares, registered for the update commands.
    update::UpdateSettings update;
};

// The setup settings for `update`: the pet images come from its update service.
[[nodiscard]] Result<SetupSettings> setup_settings_for(const update::UpdateSettings& update);

// In order: the application-data folder; "courseware" opened as a protected root with its
// missing folders created, then closed again; NativeAuthState; ClassroomRealtimeState;
// DesktopState in its default and the pet's environment; the application-data folder again and
// PetAssetState for its "pet-assets" folder; UpdateSettings. Each state is registered only
// once it is whole.
[[nodiscard]] Result<void> setup_app(platform::Shell& shell, const SetupSettings& settings);

// The hook the desktop run installs: setup_app with the settings for `update`.
std::function<Result<void>(platform::Shell&)> make_setup_hook(update::UpdateSettings update);

} // namespace orvane::app
