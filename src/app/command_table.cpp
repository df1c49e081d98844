// The command table: every command's name, kind and handler. A handler takes its arguments in
// the order listed for the command (managed states included), each failure answering with the
// shell's own text, and then calls the body in the owning subsystem.
#include "app/build_info.h"
#include "app/classroom_commands.h"
#include "app/dispatcher.h"
#include "app/identity_commands.h"
#include "app/realtime_commands.h"
#include "app/relay_commands.h"
#include "app/student_cache_commands.h"
#include "app/update_commands.h"
#include "classroom/classroom_relay.h"
#include "classroom/native_auth_state.h"
#include "courseware/cache_commands.h"
#include "courseware/cache_layout.h"
#include "courseware/cache_recovery.h"
#include "courseware/download.h"
#include "courseware/emergency_commands.h"
#include "courseware/open_courseware.h"
#include "courseware/teacher_store.h"
#include "pet/desktop_commands.h"
#include "pet/desktop_state.h"
#include "pet/native_drag.h"
#include "pet/pet_asset_fetch.h"
#include "pet/pet_asset_state.h"
#include "pet/pet_context.h"
#include "pet/pet_regions.h"
#include "pet/pointer_drag.h"
#include "records/command_records.h"
#include "records/teacher_store.h"
#include "support/uuid.h"

#include "json/writer.h"
#include <algorithm>
#include <array>

namespace orvane::app {
namespace {

// These short aliases keep each table row on one line; S or A only picks the CommandKind that a
// row is registered with.
constexpr auto S = CommandKind::Synchronous;
constexpr auto A = CommandKind::Asynchronous;

using classroom::NativeAuthState;
using pet::DesktopState;
using pet::PetAssetState;
using pet::PetEnvironment;

// A managed state taken by its type, named in the failure text: State<T>{"Name"}.
template <class T>
struct State {
    // This is only passed to call.state, which uses it in the failure text when no state of type T
    // is registered.
    std::string_view name;
    // Answers the shared pointer or the shell's failure unchanged. It is const, so update_settings
    // can use it with a const Call.
    [[nodiscard]] Result<std::shared_ptr<T>> take(const Call& call) const {
        return call.state<T>(name);
    }
};

// --- classroom service client ---

// --- courseware ---

Result<std::string> download_courseware(Call& call) {
    // Steps run in a fixed order: the request record, the process credentials, then the cache
    // root. The first failure is answered as it is and the later steps do not run.
    auto request = call.arg<records::DownloadRequest>("request");
    if (!request) {
        return std::unexpected(request.error());
    }
    auto credentials = classroom::process_credentials();
    if (!credentials) {
        return std::unexpected(credentials.error());
    }
    auto root = courseware::courseware_cache_root(call.shell());
    if (!root) {
        return std::unexpected(root.error());
    }
    // The process-wide download registry, the index lock, the credentials, the cache root, the
    // origin of the configured service base, the downloader and the clock go into one context. The
    // call's page stop is handed to the run next to it.
    courseware::DownloadContext context{
        call.shell(),
        courseware::active_downloads(),
        courseware::courseware_index_lock(),
        **credentials,
        std::move(*root),
        courseware::origin_of(classroom::configured_api_base()),
        courseware::process_courseware_downloader,
        system_clock(),
    };
    auto result = courseware::run_courseware_download(context, *request, call.page_stop());
    if (!result) {
        return std::unexpected(result.error());
    }
    // Only a successful run reaches the serializer; its text is the command's answer.
    return courseware::serialize_download_result(*result);
}

Result<std::string> pause_courseware_download(Call& call) {
    auto publication = call.arg<Uuid>("publicationId");
    if (!publication) {
        return std::unexpected(publication.error());
    }
    return answer_null(courseware::active_downloads().pause(*publication));
}

Result<std::string> resume_courseware_download(Call& call) {
    auto publication = call.arg<Uuid>("publicationId");
    if (!publication) {
        return std::unexpected(publication.error());
    }
    // Resume spells out by hand the null-or-failure answer that the other handlers leave to
    // answer_null.
    auto resumed = courseware::active_downloads().resume(*publication);
    if (!resumed) {
        return std::unexpected(resumed.error());
    }
    return std::string("null");
}

Result<std::string> open_courseware(Call& call) {
    auto path = call.arg<std::string>("path");
    if (!path) {
        return std::unexpected(path.error());
    }
    // Opening is given the same index lock that downloads and the cache commands use.
    return answer_null(
        courseware::open_courseware(call.shell(), courseware::courseware_index_lock(), *path));
}

// The cache commands' context: granted files are adopted into the index first, whatever
// becomes of that step.
Result<courseware::CacheCommandContext> cache_command_context(Call& call) {
    // This fails only when the cache root cannot be resolved. The adoption step is stored in the
    // context, not run here.
    auto root = courseware::courseware_cache_root(call.shell());
    if (!root) {
        return std::unexpected(root.error());
    }
    platform::Shell& shell = call.shell();
    return courseware::CacheCommandContext{
        std::move(*root),
        courseware::courseware_index_lock(),
        courseware::active_downloads(),
        system_clock(),
        [&shell] {
            // The lambda holds the shell by reference, so the context is usable only while that
            // shell lives.
            auto process = courseware::process_recovery(shell);
            if (!process) {
                // When the recovery data cannot be found, adoption is skipped and the cache
                // command still goes ahead.
                return;
            }
            // The adoption result is discarded with (void), so a failed adoption never fails the
            // command that triggered it.
            courseware::RecoveryContext recovery{
                process->emergency, courseware::courseware_index_lock(), process->folder};
            (void)courseware::apply_emergency_grants_to_cache(recovery);
        },
    };
}

Result<std::string> list_courseware_cache(Call& call) {
    auto context = cache_command_context(call);
    if (!context) {
        return std::unexpected(context.error());
    }
    // The listing runs only after the context is built; any failure answers with its own text.
    auto entries = courseware::run_courseware_list(*context);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    return courseware::serialize_cache_list(*entries);
}

Result<std::string> read_courseware_cache_usage(Call& call) {
    auto context = cache_command_context(call);
    if (!context) {
        return std::unexpected(context.error());
    }
    // Usage is read through the same context as the listing, so it also gets the grant-adoption
    // step.
    auto usage = courseware::run_courseware_usage(*context);
    if (!usage) {
        return std::unexpected(usage.error());
    }
    return courseware::serialize_cache_usage(*usage);
}

Result<std::string> prune_courseware_cache(Call& call) {
    // All four arguments are read before the context is built, so a malformed argument is answered
    // without resolving the cache root.
    courseware::PruneArguments arguments;
    auto max_bytes = call.arg<std::uint64_t>("maxBytes");
    if (!max_bytes) {
        return std::unexpected(max_bytes.error());
    }
    arguments.max_bytes = *max_bytes;
    // protectedVersionIds is required as a plain list. The two retained lists below are read as
    // optional values.
    auto protected_versions = call.arg<std::vector<Uuid>>("protectedVersionIds");
    if (!protected_versions) {
        return std::unexpected(protected_versions.error());
    }
    arguments.protected_versions = std::move(*protected_versions);
    auto retained_versions = call.arg<std::optional<std::vector<Uuid>>>("retainedVersionIds");
    if (!retained_versions) {
        return std::unexpected(retained_versions.error());
    }
    arguments.retained_versions = std::move(*retained_versions);
    auto retained_downloads =
        call.arg<std::optional<std::vector<records::RetainedDownload>>>("retainedDownloads");
    if (!retained_downloads) {
        return std::unexpected(retained_downloads.error());
    }
    arguments.retained_downloads = std::move(*retained_downloads);
    auto context = cache_command_context(call);
    if (!context) {
        return std::unexpected(context.error());
    }
    // Pruning gets the filled arguments together with the context; its result is serialized only
    // when it succeeds.
    auto pruned = courseware::run_courseware_prune(*context, arguments);
    if (!pruned) {
        return std::unexpected(pruned.error());
    }
    return courseware::serialize_prune_result(*pruned);
}

Result<std::string> recover_courseware_cache(Call& call) {
    // Both ids are read before the recovery data is looked up, publication first, then version.
    auto publication = call.arg<Uuid>("publicationId");
    if (!publication) {
        return std::unexpected(publication.error());
    }
    auto version = call.arg<Uuid>("versionId");
    if (!version) {
        return std::unexpected(version.error());
    }
    auto process = courseware::process_recovery(call.shell());
    if (!process) {
        return std::unexpected(process.error());
    }
    // Recovery builds its own RecoveryContext instead of going through cache_command_context, so
    // no grant-adoption step runs first.
    courseware::RecoveryContext context{process->emergency, courseware::courseware_index_lock(),
                                        process->folder};
    auto recovered = courseware::recover_courseware_cache(context, *publication, *version);
    if (!recovered) {
        return std::unexpected(recovered.error());
    }
    // recovered holds an optional record: a present one is written as compact JSON and an empty
    // one answers null.
    return *recovered ? json::write_compact(**recovered) : std::string("null");
}

Result<std::string> read_emergency_courseware(Call& call) {
    auto process = courseware::process_recovery(call.shell());
    if (!process) {
        return std::unexpected(process.error());
    }
    // The empty braces leave online_check unset; only open_emergency_courseware installs one.
    courseware::EmergencyCommandContext context{
        process->emergency, process->folder, call.shell(), {}};
    auto view = courseware::read_emergency_courseware(context);
    if (!view) {
        return std::unexpected(view.error());
    }
    return courseware::serialize_emergency_catalog_view(*view);
}

Result<std::string> open_emergency_courseware(Call& call) {
    auto publication = call.arg<Uuid>("publicationId");
    if (!publication) {
        return std::unexpected(publication.error());
    }
    auto version = call.arg<Uuid>("versionId");
    if (!version) {
        return std::unexpected(version.error());
    }
    auto process = courseware::process_recovery(call.shell());
    if (!process) {
        return std::unexpected(process.error());
    }
    courseware::EmergencyCommandContext context{
        process->emergency, process->folder, call.shell(), {}};
    // The online check runs through the relay; past the limit only the waiting stops.
    context.online_check = [&call](std::chrono::milliseconds limit) -> std::optional<Result<void>> {
        auto auth = call.state<NativeAuthState>("NativeAuthState");
        if (!auth) {
            return Result<void>(std::unexpected(auth.error()));
        }
        auto relay = relay_context(call, std::move(*auth));
        if (!relay) {
            return Result<void>(std::unexpected(relay.error()));
        }
        // Only the outcome of the bounded refresh is handed back to the emergency open.
        return classroom::refresh_emergency_access_within(*relay, limit).outcome;
    };
    return answer_null(courseware::open_emergency_courseware(context, *publication, *version));
}

Result<std::string> teacher_courseware(Call& call) {
    // A stored file's text is moved, not copied, into the request.
    std::optional<std::string> data = call.take_text("request", "data");
    // The data text was taken out before the record is decoded. When there was one, it is moved
    // back into the decoded record below.
    auto request = call.arg<records::teacher_store::TeacherFileRequest>("request");
    if (!request) {
        return std::unexpected(request.error());
    }
    if (data) {
        request->data = std::move(*data);
    }
    // Credentials are resolved after the request, so a malformed request is answered without
    // touching them.
    auto credentials = classroom::process_credentials();
    if (!credentials) {
        return std::unexpected(credentials.error());
    }
    platform::Shell& shell = call.shell();
    // The service this process talks to: the request road's own, where the setup built one.
    const auto road = shell.state<NativeAuthState>();
    // The directory and opener lambdas hold the shell by reference. When no NativeAuthState is
    // registered, the service base falls back to the configured one.
    courseware::TeacherStore store{
        .app_data_dir = [&shell] { return shell.app_data_dir(); },
        .open_with_default_app =
            [&shell](std::string_view path) { return shell.open_with_default_app(path); },
        .credentials = **credentials,
        .operations = courseware::teacher_open_operations(),
        .lock = courseware::teacher_store_lock(),
        .service_base = road ? road->api_base : classroom::configured_api_base(),
        .http = courseware::teacher_store_http_settings(),
        .stop = call.page_stop(),
    };
    // Whatever the store answers, text or failure, is passed on unchanged.
    return courseware::teacher_courseware(store, *request);
}

Result<std::string> begin_teacher_courseware_open(Call&) {
    // Registers a new open operation. Its id, answered as a JSON string, is what
    // cancel_teacher_courseware_open later takes as operationId.
    auto id = courseware::teacher_open_operations().begin();
    if (!id) {
        return std::unexpected(id.error());
    }
    return json::to_compact(json::Value(*id));
}

Result<std::string> cancel_teacher_courseware_open(Call& call) {
    auto id = call.arg<std::string>("operationId");
    if (!id) {
        return std::unexpected(id.error());
    }
    return answer_null(courseware::teacher_open_operations().cancel(*id));
}

// --- desktop pet ---

// The pet's states as one context; the shell's text when one is not registered.
Result<pet::PetContext> pet_context(const Call& call) {
    // DesktopState is looked up before PetEnvironment, so when both are missing the DesktopState
    // failure is the one reported.
    auto state = call.state<DesktopState>("DesktopState");
    if (!state) {
        return std::unexpected(state.error());
    }
    auto environment = call.state<PetEnvironment>("PetEnvironment");
    if (!environment) {
        return std::unexpected(environment.error());
    }
    // The context holds a pointer to the shell plus both shared states.
    return pet::PetContext{&call.shell(), std::move(*state), std::move(*environment)};
}

Result<std::string> pet_publish(Call& call) {
    // The context comes before the arguments, so a missing pet state is reported even when the
    // arguments are malformed.
    auto context = pet_context(call);
    if (!context) {
        return std::unexpected(context.error());
    }
    auto sequence = call.arg<std::uint64_t>("sequence");
    if (!sequence) {
        return std::unexpected(sequence.error());
    }
    // snapshot is read as an optional JSON value and moved into the body with the sequence number.
    auto snapshot = call.arg<std::optional<json::Value>>("snapshot");
    if (!snapshot) {
        return std::unexpected(snapshot.error());
    }
    return answer_null(pet::pet_publish(*context, *sequence, std::move(*snapshot)));
}

Result<std::string> pet_read(Call& call) {
    // This needs only DesktopState, not the whole context, and answers pet_read's own text.
    auto state = call.state<DesktopState>("DesktopState");
    if (!state) {
        return std::unexpected(state.error());
    }
    return pet::pet_read(**state);
}

Result<std::string> pet_asset_prefetch(Call& call) {
    auto state = call.state<PetAssetState>("PetAssetState");
    if (!state) {
        return std::unexpected(state.error());
    }
    auto hash = call.arg<std::string>("hash");
    if (!hash) {
        return std::unexpected(hash.error());
    }
    // The prefetch is tied to the calling window and the requested hash.
    return answer_null(pet::run_pet_asset_prefetch(**state, call.window(), *hash));
}

Result<std::string> pet_drag(Call& call) {
    auto context = pet_context(call);
    if (!context) {
        return std::unexpected(context.error());
    }
    return answer_null(pet::pet_drag(*context));
}

Result<std::string> pet_step(Call& call) {
    auto context = pet_context(call);
    if (!context) {
        return std::unexpected(context.error());
    }
    auto dx = call.arg<std::int32_t>("dx");
    if (!dx) {
        return std::unexpected(dx.error());
    }
    // The step gets the calling window, and its boolean answer is written as the JSON literal true
    // or false.
    auto stayed = pet::pet_step(*context, call.window(), *dx);
    if (!stayed) {
        return std::unexpected(stayed.error());
    }
    return std::string(*stayed ? "true" : "false");
}

// The three pointer commands: the context, then `request` as their record, then the body.
template <class Request, auto Body>
Result<std::string> pet_pointer_command(Call& call) {
    auto context = pet_context(call);
    if (!context) {
        return std::unexpected(context.error());
    }
    auto request = call.arg<Request>("request");
    if (!request) {
        return std::unexpected(request.error());
    }
    // The request is moved into the body, and the body's answer is returned unchanged.
    return Body(*context, call.window(), std::move(*request));
}

Result<std::string> pet_set_regions(Call& call) {
    auto context = pet_context(call);
    if (!context) {
        return std::unexpected(context.error());
    }
    auto scope = call.arg<std::string>("scope");
    if (!scope) {
        return std::unexpected(scope.error());
    }
    auto regions = call.arg<pet::Regions>("regions");
    if (!regions) {
        return std::unexpected(regions.error());
    }
    // scope and regions are read in that order and both are moved into the body with the calling
    // window.
    return answer_null(
        pet::pet_set_regions(*context, call.window(), std::move(*scope), std::move(*regions)));
}

Result<std::string> pet_hide(Call& call) {
    auto context = pet_context(call);
    if (!context) {
        return std::unexpected(context.error());
    }
    return answer_null(pet::pet_hide(*context));
}

Result<std::string> pet_open_wall(Call& call) {
    auto context = pet_context(call);
    if (!context) {
        return std::unexpected(context.error());
    }
    return answer_null(pet::pet_open_wall(*context));
}

Result<std::string> pet_request_options(Call& call) {
    auto context = pet_context(call);
    if (!context) {
        return std::unexpected(context.error());
    }
    // patch is taken as any JSON value and handed to the body without further decoding.
    auto patch = call.arg<json::Value>("patch");
    if (!patch) {
        return std::unexpected(patch.error());
    }
    return answer_null(pet::pet_request_options(*context, *patch));
}

// --- application shell ---

Result<std::string> quit_classroom_app(Call& call) {
    // The web interface has done its exit work (store flushed, update applied) before it
    // asks; the null answer may never reach it.
    call.shell().exit(0);
    return std::string("null");
}

// --- updates ---

// The settings every update mode and command shares, registered by the setup hook.
Result<std::shared_ptr<update::UpdateSettings>> update_settings(const Call& call) {
    // Each update command looks the settings up on every call, so a missing registration answers
    // with a failure that names UpdateSettings.
    return State<update::UpdateSettings>{"UpdateSettings"}.take(call);
}

Result<std::string> read_system_update_status(Call& call) {
    auto settings = update_settings(call);
    if (!settings) {
        return std::unexpected(settings.error());
    }
    auto context = running_update_context(**settings);
    if (!context) {
        return std::unexpected(context.error());
    }
    // The status is computed from the running context and answered as compact JSON.
    auto status = app::read_system_update_status(*context);
    if (!status) {
        return std::unexpected(status.error());
    }
    return json::to_compact(*status);
}

Result<std::string> read_system_update_task_health(Call& call) {
    auto settings = update_settings(call);
    if (!settings) {
        return std::unexpected(settings.error());
    }
    auto context = running_update_context(**settings);
    // Unlike the other update commands, a missing running context does not fail here. It answers a
    // record with state "unavailable", a null lastResult and the context failure's text as detail.
    if (!context) {
        return json::to_compact(
            json::Value(json::Object{{"detail", json::Value(context.error().text)},
                                     {"lastResult", nullptr},
                                     {"state", "unavailable"}}));
    }
    return json::to_compact(app::read_system_update_task_health(*context));
}

Result<std::string> start_system_update_check(Call& call) {
    auto settings = update_settings(call);
    if (!settings) {
        return std::unexpected(settings.error());
    }
    auto context = running_update_context(**settings);
    if (!context) {
        return std::unexpected(context.error());
    }
    return answer_null(run_update_task_now(*context));
}

Result<std::string> arm_update_relaunch(Call& call) {
    auto target = call.arg<std::string>("targetVersion");
    if (!target) {
        return std::unexpected(target.error());
    }
    // Both arguments are read before the settings lookup, targetVersion first.
    auto since = call.arg<std::uint64_t>("since");
    if (!since) {
        return std::unexpected(since.error());
    }
    auto settings = update_settings(call);
    if (!settings) {
        return std::unexpected(settings.error());
    }
    // Arming uses the relaunch context, not the running update context that the other update
    // commands build.
    auto context = update::running_relaunch_context(**settings);
    if (!context) {
        return std::unexpected(context.error());
    }
    // The program version from the settings is passed in next to the requested target.
    auto armed = app::arm_update_relaunch(call.shell(), *target, *since, *context,
                                          (*settings)->program_version);
    if (!armed) {
        return std::unexpected(armed.error());
    }
    return std::string(*armed ? "true" : "false");
}

Result<std::string> open_update_download_page(Call& call) {
    return answer_null(app::open_update_download_page(call.shell(), site_origin()));
}

Result<std::string> read_update_engine_kind(Call&) {
    // Reads nothing and never fails: the web interface picks its update engine by it.
    return std::string(R"("legacy")");
}

// The rows are the names the command guard compares against. The declared size must match the row
// count: extra rows fail to compile, and missing ones leave default-constructed entries at the
// end.
constexpr std::array<CommandEntry, 49> k_table = {{
    {"load_device_identity", S, run_load_device_identity},
    {"delete_device_token", S, run_delete_device_token},
    {"establish_device_identity", A, run_establish_device_identity},
    {"refresh_teacher_access", A, run_refresh_teacher_access},
    {"logout_teacher_identity", A, run_logout_teacher_identity},
    {"classroom_api_request", A, run_classroom_api_request},
    {"start_classroom_realtime", S, run_start_classroom_realtime},
    {"stop_classroom_realtime", S, run_stop_classroom_realtime},
    {"ack_classroom_realtime", S, run_ack_classroom_realtime},
    {"download_courseware", A, download_courseware},
    {"pause_courseware_download", S, pause_courseware_download},
    {"resume_courseware_download", S, resume_courseware_download},
    {"open_courseware", A, open_courseware},
    {"list_courseware_cache", A, list_courseware_cache},
    {"read_courseware_cache_usage", A, read_courseware_cache_usage},
    {"prune_courseware_cache", A, prune_courseware_cache},
    {"recover_courseware_cache", A, recover_courseware_cache},
    {"read_emergency_courseware", A, read_emergency_courseware},
    {"open_emergency_courseware", A, open_emergency_courseware},
    {"teacher_courseware", A, teacher_courseware},
    {"begin_teacher_courseware_open", S, begin_teacher_courseware_open},
    {"cancel_teacher_courseware_open", S, cancel_teacher_courseware_open},
    {"read_student_cache", A, run_read_student_cache},
    {"write_student_cache", A, run_write_student_cache},
    {"rebuild_student_cache", A, run_rebuild_student_cache},
    {"pet_publish", A, pet_publish},
    {"pet_read", A, pet_read},
    {"pet_asset_prefetch", A, pet_asset_prefetch},
    {"pet_drag", A, pet_drag},
    {"pet_step", A, pet_step},
    {"pet_pointer_begin", A, pet_pointer_command<records::Begin, pet::pet_pointer_begin>},
    {"pet_pointer_move", A, pet_pointer_command<records::Move, pet::pet_pointer_move>},
    {"pet_pointer_end", A, pet_pointer_command<records::End, pet::pet_pointer_end>},
    {"pet_set_regions", A, pet_set_regions},
    {"pet_hide", S, pet_hide},
    {"pet_open_wall", S, pet_open_wall},
    {"pet_request_options", S, pet_request_options},
    {"show_classroom_window", S, run_show_classroom_window},
    {"set_classroom_tray", S, run_set_classroom_tray},
    {"is_background_launch", S, run_is_background_launch},
    {"quit_classroom_app", S, quit_classroom_app},
    {"set_autostart", S, run_set_autostart},
    {"read_autostart_status", S, run_read_autostart_status},
    {"read_system_update_status", S, read_system_update_status},
    {"read_system_update_task_health", A, read_system_update_task_health},
    {"start_system_update_check", A, start_system_update_check},
    {"arm_update_relaunch", A, arm_update_relaunch},
    {"open_update_download_page", S, open_update_download_page},
    {"read_update_engine_kind", S, read_update_engine_kind},
}};

} // namespace

// The view points into the static table, so it stays valid for the whole run of the program.
std::span<const CommandEntry> command_table() {
    return k_table;
}

} // namespace orvane::app
