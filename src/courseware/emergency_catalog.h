// The emergency catalog: the classroom computer's offline permission to open granted
// courseware. One file, "classroom-emergency.dpapi" in the application-data folder, sealed
// for the current user and trusted only while the emergency authority in the credential store
// names its digest and binding, and only for seven days after the service last confirmed it.
// Fed by the relay's sync replies; withdrawn when the service refuses the classroom token.
//
// Lock order: the courseware index lock, then the emergency lock, then the credential lock;
// the classroom identity is loaded before the emergency lock is taken.
#pragma once

#include "classroom/classroom_identity.h"
#include "classroom/credential_access.h"
#include "platform/shell.h"
#include "platform/user_protect.h"
#include "records/emergency_catalog.h"
#include "storage/protected_root.h"
#include "support/clock.h"
#include "support/poisonable_mutex.h"
#include "support/result.h"

#include "json/value.h"
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::courseware {

inline constexpr char k_code_refresh_required[] = "EMERGENCY_REFRESH_REQUIRED";
inline constexpr char k_code_binding_mismatch[] = "EMERGENCY_BINDING_MISMATCH";
inline constexpr char k_code_authorization_expired[] = "EMERGENCY_AUTHORIZATION_EXPIRED";
inline constexpr char k_code_catalog_invalid[] = "EMERGENCY_CATALOG_INVALID";
inline constexpr char k_code_catalog_missing[] = "EMERGENCY_CATALOG_MISSING";
inline constexpr char k_code_clock_invalid[] = "EMERGENCY_CLOCK_INVALID";
inline constexpr char k_code_storage_unavailable[] = "EMERGENCY_STORAGE_UNAVAILABLE";

inline constexpr char k_emergency_file_name[] = "classroom-emergency.dpapi";
inline constexpr char k_emergency_magic[] = "ORVANEEMERGENCY1";
inline constexpr std::size_t k_emergency_magic_size = 16;
inline constexpr std::size_t k_emergency_file_max = 4'194'304;
inline constexpr std::size_t k_emergency_json_max = 4'128'768;
inline constexpr std::size_t k_max_grants = 10'000;
inline constexpr std::uint64_t k_max_grant_size = 2'147'483'648;
inline constexpr std::size_t k_max_original_name = 1024;
inline constexpr std::uint64_t k_authorization_lifetime = 604'800; // seconds
inline constexpr std::uint64_t k_clock_skew = 300;                 // seconds
inline constexpr std::uint64_t k_confirmation_interval = 3600;     // seconds

// The emergency lock and refresh flag. The process has one (emergency_state()); tests build
// their own.
class EmergencyState {
public:
    EmergencyState() = default;
    EmergencyState(const EmergencyState&) = delete;
    EmergencyState& operator=(const EmergencyState&) = delete;

    PoisonableMutex& lock() { return m_lock; }
    bool refresh_required() const { return m_refresh.load(); }
    void set_refresh_required() { m_refresh.store(true); }
    void clear_refresh_required() { m_refresh.store(false); }

private:
    PoisonableMutex m_lock;
    std::atomic<bool> m_refresh{false};
};

EmergencyState& emergency_state();

// Everything the catalog operations reach: the credential store, the process's emergency
// state, the application-data folder, the user's sealing key and the clock.
struct EmergencyContext {
    classroom::CredentialAccess& credentials;
    EmergencyState& state;
    std::filesystem::path app_data;
    platform::UserProtect protect;
    const Clock& clock;
};

// The process's context for the shell's application-data folder; fails with the code of the
// part that cannot be had (the credential store's text, or the storage code).
[[nodiscard]] Result<EmergencyContext> process_emergency_context(platform::Shell& app);

// A catalog checked for use now, with the identity generation it was checked under.
struct CatalogRead {
    records::Catalog catalog;
    std::uint64_t generation = 0;
};

// The stored file's catalog and the digest of the whole file as read.
struct StoredCatalog {
    records::Catalog catalog;
    std::string digest;
};

// Whole seconds since the Unix epoch, or the clock code before 1970.
[[nodiscard]] Result<std::uint64_t> unix_time_seconds(const Clock& clock);

// The UUID at `pointer` inside `value` (any text form the UUID parser accepts), or the
// catalog code.
[[nodiscard]] Result<Uuid> json_uuid_field(const json::Value& value, std::string_view pointer);

// The value at an RFC 6901 pointer, or nullptr when it leads nowhere.
const json::Value* json_pointer(const json::Value& value, std::string_view pointer);

[[nodiscard]] Result<void>
check_emergency_authorization(const records::Catalog& catalog,
                              const records::ClassroomCredentialBinding& binding,
                              std::uint64_t now);

enum class ReplaceDecision { replace, keep };

[[nodiscard]] Result<ReplaceDecision>
should_replace_emergency_catalog(const records::Catalog& stored, const records::Catalog& next);

// Nothing, or the stored catalog confirmed again under the reply's cursor.
[[nodiscard]] Result<std::optional<records::Catalog>>
merge_incremental_emergency_update(const records::Catalog& stored, const json::Value& body,
                                   const classroom::ClassroomIdentity& identity, std::uint64_t now,
                                   bool rewrite_needed);

// Called with the emergency lock held.
[[nodiscard]] Result<StoredCatalog> read_emergency_store(const storage::ProtectedRoot& root,
                                                         const platform::UserProtect& protect);
[[nodiscard]] Result<void> write_emergency_store(const storage::ProtectedRoot& root,
                                                 const EmergencyContext& context,
                                                 const records::Catalog& catalog,
                                                 const classroom::ClassroomIdentity& identity,
                                                 std::uint64_t generation);

// Applies a 200 reply to GET /classroom/sync, sent under the classroom identity `generation`.
[[nodiscard]] Result<void> apply_emergency_snapshot(EmergencyContext& context,
                                                    const json::Value& body,
                                                    std::uint64_t generation);
[[nodiscard]] Result<void> apply_emergency_snapshot(platform::Shell& app, const json::Value& body,
                                                    std::uint64_t generation);

// Withdraws the catalog until the next applied sync reply. Never fails.
void require_emergency_refresh(EmergencyContext& context);
void require_emergency_refresh();

[[nodiscard]] Result<CatalogRead> read_emergency_catalog(EmergencyContext& context);
[[nodiscard]] Result<CatalogRead> read_emergency_catalog(platform::Shell& app);

} // namespace orvane::courseware
