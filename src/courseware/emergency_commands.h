// The emergency courseware commands: the granted versions whose files are present and intact,
// and the opening of one of them after a short online check, a full re-hash and a second
// catalog read that must still grant exactly that version. Neither command changes the
// catalog, the index or any file (the online check may, through the relay).
#pragma once

#include "courseware/emergency_catalog.h"
#include "platform/shell.h"
#include "records/emergency_catalog.h"
#include "support/result.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::courseware {

inline constexpr char k_code_files_unavailable[] = "EMERGENCY_FILES_UNAVAILABLE";
inline constexpr char k_code_open_failed[] = "EMERGENCY_OPEN_FAILED";
// How long the open waits for the online check before it goes on offline.
inline constexpr std::chrono::milliseconds k_online_check_limit{8000};

// The online check, waited for at most `limit`: its outcome, or nothing when the limit passed
// first (the check itself runs on to its end).
using OnlineCheck = std::function<std::optional<Result<void>>(std::chrono::milliseconds limit)>;

struct EmergencyCommandContext {
    EmergencyContext& emergency;
    std::string folder; // the courseware folder
    platform::Shell& shell;
    OnlineCheck online_check;
    std::chrono::milliseconds limit = k_online_check_limit;
};

struct EmergencyFile {
    Uuid publication_id;
    Uuid version_id;
    std::string name;
    std::uint64_t size_bytes = 0;
};

struct EmergencyCatalogView {
    std::uint64_t checked_at = 0;
    std::uint64_t expires_at = 0;
    std::vector<EmergencyFile> files;
};

std::string serialize_emergency_catalog_view(const EmergencyCatalogView& view);

// The grant's file path once it opens and verifies, else a failure text.
[[nodiscard]] Result<std::string>
verify_emergency_file(const std::string& folder, const records::Grant& grant, bool force_rehash);

[[nodiscard]] Result<EmergencyCatalogView>
read_emergency_courseware(EmergencyCommandContext& context);

[[nodiscard]] Result<void> open_emergency_courseware(EmergencyCommandContext& context,
                                                     const Uuid& publication, const Uuid& version);

} // namespace orvane::courseware
