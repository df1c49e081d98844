// The updater copy and the installation receipt. The background update runs from a byte-equal
// copy of the main executable in "updater/OrvaneUpdater-<version>", so that an update can
// replace "Orvane" while the copy runs; "prepare" places it, "register" and "commit" check it,
// and "commit" writes "updater/installation.json", naming the executable the installation
// consists of.
//
// A failed step leaves what was there: the copy and the receipt are only ever published.
#pragma once

#include "installer/publication.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/result.h"
#include "support/unique_fd.h"

#include <string>
#include <string_view>

namespace orvane::installer {

inline constexpr char k_helper_hash_mismatch[] = "INSTALL_HELPER_HASH_MISMATCH";
inline constexpr char k_helper_open[] = "INSTALL_HELPER_OPEN：";
inline constexpr char k_helper_payload_mismatch[] = "INSTALL_HELPER_PAYLOAD_MISMATCH";
inline constexpr char k_receipt_commit[] = "INSTALL_RECEIPT_COMMIT：";

inline constexpr char k_stage_create_updater_directory[] = "create-updater-directory";
inline constexpr char k_stage_inspect_existing_helper[] = "inspect-existing-helper";
inline constexpr char k_stage_publish_helper[] = "publish-helper";
inline constexpr char k_stage_prepare_helper[] = "prepare-helper";

// The running program as the installer established it: its content, digest and version, and
// the running and installed executables held open as payload files for the step's length.
struct MainPayload {
    Bytes content;
    std::string digest;
    std::string version;
    UniqueFd running;
    UniqueFd installed;
};

std::string updater_helper_path(std::string_view install_folder, std::string_view version);

// "prepare": the updater copy equals the payload afterwards; an identical copy is left as it is.
[[nodiscard]] Result<void> publish_updater_helper(std::string_view install_folder,
                                                  const MainPayload& payload,
                                                  Clock& clock = system_clock());

// "register"/"commit": the updater copy, open as a payload file, when it equals the payload.
[[nodiscard]] Result<UniqueFd> verify_helper_payload(std::string_view install_folder,
                                                     const MainPayload& payload,
                                                     Clock& clock = system_clock());

// {"schema":1,"version":"<version>","sha256":"<digest>"}, no line end.
std::string installation_receipt_text(const MainPayload& payload);

[[nodiscard]] Result<void> write_installation_receipt(std::string_view install_folder,
                                                      const MainPayload& payload,
                                                      Clock& clock = system_clock());

} // namespace orvane::installer
