// The command table: every command's name, kind and handler. A handler decodes the arguments
// in the order listed for the command and calls its body in the owning subsystem.
#include "app/classroom_commands.h"
#include "app/dispatcher.h"
#include "app/student_cache_commands.h"

#include <array>

namespace orvane::app {
namespace {

constexpr auto S = CommandKind::Synchronous;
constexpr auto A = CommandKind::Asynchronous;

// Bodies of subsystems not built yet. Each command so marked in the table answers
// COMMAND_UNAVAILABLE, so the table stays complete and says plainly what is missing.
Result<std::string> unavailable(Call&) {
    return fail(k_command_unavailable);
}

Result<std::string> read_update_engine_kind(Call&) {
    // Reads nothing and never fails: the web interface uses it to pick its update engine.
    return std::string(R"("legacy")");
}

Result<std::string> quit_classroom_app(Call& call) {
    // The web interface has done its exit work (store flushed, update applied) before it
    // asks; the null answer may never reach it.
    call.shell().exit(0);
    return std::string("null");
}

constexpr std::array<CommandEntry, 49> k_table = {{
    {"load_device_identity", S, unavailable},
    {"delete_device_token", S, unavailable},
    {"establish_device_identity", A, unavailable},
    {"refresh_teacher_access", A, unavailable},
    {"logout_teacher_identity", A, unavailable},
    {"classroom_api_request", A, unavailable},
    {"start_classroom_realtime", S, unavailable},
    {"stop_classroom_realtime", S, unavailable},
    {"ack_classroom_realtime", S, unavailable},
    {"download_courseware", A, unavailable},
    {"pause_courseware_download", S, unavailable},
    {"resume_courseware_download", S, unavailable},
    {"open_courseware", A, unavailable},
    {"list_courseware_cache", A, unavailable},
    {"read_courseware_cache_usage", A, unavailable},
    {"prune_courseware_cache", A, unavailable},
    {"recover_courseware_cache", A, unavailable},
    {"read_emergency_courseware", A, unavailable},
    {"open_emergency_courseware", A, unavailable},
    {"teacher_courseware", A, unavailable},
    {"begin_teacher_courseware_open", S, unavailable},
    {"cancel_teacher_courseware_open", S, unavailable},
    {"read_student_cache", A, run_read_student_cache},
    {"write_student_cache", A, run_write_student_cache},
    {"rebuild_student_cache", A, run_rebuild_student_cache},
    {"pet_publish", A, unavailable},
    {"pet_read", A, unavailable},
    {"pet_asset_prefetch", A, unavailable},
    {"pet_drag", A, unavailable},
    {"pet_step", A, unavailable},
    {"pet_pointer_begin", A, unavailable},
    {"pet_pointer_move", A, unavailable},
    {"pet_pointer_end", A, unavailable},
    {"pet_set_regions", A, unavailable},
    {"pet_hide", S, unavailable},
    {"pet_open_wall", S, unavailable},
    {"pet_request_options", S, unavailable},
    {"show_classroom_window", S, run_show_classroom_window},
    {"set_classroom_tray", S, run_set_classroom_tray},
    {"is_background_launch", S, run_is_background_launch},
    {"quit_classroom_app", S, quit_classroom_app},
    {"set_autostart", S, run_set_autostart},
    {"read_autostart_status", S, run_read_autostart_status},
    {"read_system_update_status", S, unavailable},
    {"read_system_update_task_health", A, unavailable},
    {"start_system_update_check", A, unavailable},
    {"arm_update_relaunch", A, unavailable},
    {"open_update_download_page", S, unavailable},
    {"read_update_engine_kind", S, read_update_engine_kind},
}};

} // namespace

std::span<const CommandEntry> command_table() {
    return k_table;
}

std::vector<std::string_view> unavailable_commands() {
    std::vector<std::string_view> names;
    for (const auto& entry : k_table) {
        if (entry.run == unavailable) {
            names.push_back(entry.name);
        }
    }
    return names;
}

} // namespace orvane::app
