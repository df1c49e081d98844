// The last step of the update run: a downloaded setup package, proved once more against the
// feed proof stored with it, run silently once the desktop program has exited, and the
// installation verified afterwards. Also the stored package's proof that the run uses to reuse
// a package instead of downloading it again.
//
// The package is run from the descriptor that was proved, never by its name, and that
// descriptor stays open (with a read lease where one can be had) until the setup has exited.
// Only a verified installation removes "pending.json" and the packages; a deferral or any
// failure keeps both for the next run.
#pragma once

#include "platform/registry.h"
#include "records/updater_state.h"
#include "support/result.h"
#include "support/unique_fd.h"
#include "update/feed_freshness.h"
#include "update/semantic_version.h"
#include "update/update_settings.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::update {

inline constexpr char k_text_proof_missing[] = "更新清单缺少有效期签名；请联网重新检查。";
inline constexpr char k_pending_authorization_mismatch[] = "UPDATE_PENDING_AUTHORIZATION_MISMATCH";
inline constexpr char k_text_installer_start_failed[] = "无法启动安装程序：";
inline constexpr char k_text_install_exit_code[] = "静默安装未完成，退出码：";
inline constexpr char k_text_install_exit_code_end[] =
    "。已保留安装包；下一次检查将先查询新版。请保留安装目录中的 installer.log。";
inline constexpr char k_text_install_unverified[] =
    "安装程序已退出，但主程序、更新程序、安装回执或版本登记未通过完整校验；已保留安装包供修复。"
    "请保留安装目录中的 installer.log。";

inline constexpr char k_phase_deferred[] = "deferred";
inline constexpr char k_phase_installing[] = "installing";
inline constexpr char k_phase_installed[] = "installed";
inline constexpr char k_text_deferred[] = "安装包已验证；等待软件完全退出后安装。";
inline constexpr char k_text_installing[] = "正在后台安装。";
inline constexpr char k_text_installed[] = "更新已安装。";

inline constexpr std::chrono::milliseconds k_deferral_limit{30'000};
inline constexpr std::chrono::milliseconds k_deferral_poll{500};

// What the steps of one run share: its settings and the registry of its installation.
struct UpdateContext {
    const UpdateSettings& settings;
    platform::FileRegistry registry;

    std::string_view host() const { return settings.update_host; }
    // Whole Unix seconds on the run's clock.
    std::uint64_t now_seconds() const;
};

struct VerifiedPackage {
    std::string path;
    SemanticVersion version;
    UniqueFd file; // open, read sharing only, until the caller is done with the package
};

enum class InstallOutcome { installed, deferred };

// The pending record's stored proof passes the feed rules again and names the same version,
// package address and signature.
[[nodiscard]] Result<AcceptedFeed> recheck_pending_authorization(std::string_view folder,
                                                                 const records::Pending& pending,
                                                                 const UpdateContext& context);

// The pending record's package, present in the folder and proved against the pin again.
[[nodiscard]] Result<VerifiedPackage> open_verified_package(std::string_view folder,
                                                            const records::Pending& pending,
                                                            const UpdateContext& context);

// "pending.json" when its package is present and proves itself again.
std::optional<records::Pending> find_pending_package(std::string_view folder,
                                                     const UpdateContext& context);

std::string install_exit_code_message(std::int32_t exit_code);
std::string installer_start_error(int error_number);

[[nodiscard]] Result<InstallOutcome> install_pending_update(std::string_view folder,
                                                            const records::Pending& pending,
                                                            const UpdateContext& context);

} // namespace orvane::update
