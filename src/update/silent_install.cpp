/*
 * Installs a downloaded update package, proving it afresh first. open_verified_package checks the
 * pending record and reads the package within k_package_limit. It re-verifies the signed feed
 * against the freshness watermark, pins the installer bytes to it and keeps the file descriptor
 * open. install_pending_update waits for the desktop program to exit and answers deferred if it
 * stays. Otherwise it repeats the security, authorization and expiry checks, runs the installer
 * from the held descriptor and confirms the installed version. It writes the deferred, installing
 * and installed phases to the status along the way.
 */
#include "update/silent_install.h"

#include "platform/program_run.h"
#include "storage/protected_path.h"
#include "support/os_error.h"
#include "update/installation.h"
#include "update/updater_files.h"

#include <unistd.h>

namespace orvane::update {

std::uint64_t UpdateContext::now_seconds() const {
    // Integer division truncates: 12,999 ms gives 12 s.
    return now_unix_ms(*settings.clock) / 1000;
}

Result<AcceptedFeed> recheck_pending_authorization(std::string_view folder,
                                                   const records::Pending& pending,
                                                   const UpdateContext& context) {
    const auto& root_key = context.settings.root_key_text;
    // A root key that failed to load is reported with its own error before any file is read.
    if (!root_key) {
        return std::unexpected(root_key.error());
    }
    const std::uint64_t now = context.now_seconds();
    if (!pending.proof) {
        return fail(k_text_proof_missing);
    }
    auto watermark = read_freshness_watermark(folder);
    if (!watermark) {
        return std::unexpected(watermark.error());
    }
    auto accepted = verify_update_feed_state(*pending.proof, FeedTrust{*root_key, context.host()},
                                             now, *watermark, context.settings.program_version);
    if (!accepted) {
        return std::unexpected(accepted.error());
    }
    const Authorization& authorization = accepted->verified_feed.authorization;
    // A feed that verifies is not enough: it must authorize exactly the pending version, installer
    // URL and signature.
    if (authorization.version != pending.version ||
        authorization.installer.url != pending.platform.url ||
        authorization.installer.signature != pending.platform.signature) {
        return fail(k_pending_authorization_mismatch);
    }
    return accepted;
}

Result<VerifiedPackage> open_verified_package(std::string_view folder,
                                              const records::Pending& pending,
                                              const UpdateContext& context) {
    auto version = check_pending_record(pending.version, pending.platform, context.host());
    if (!version) {
        return std::unexpected(version.error());
    }
    std::string path = update_package_file_name(folder, *version);
    // The descriptor opened here travels in the result and is later passed to run_open_executable,
    // so the path is not reopened.
    auto file = read_bounded_update_file(path, k_package_limit);
    if (!file) {
        return std::unexpected(file.error());
    }
    auto accepted = recheck_pending_authorization(folder, pending, context);
    if (!accepted) {
        return std::unexpected(accepted.error());
    }
    const auto& root_key = context.settings.root_key_text;
    if (!root_key) {
        return std::unexpected(root_key.error());
    }
    // The pin ties the bytes just read to the installer that the verified authorization names.
    if (auto pinned = verify_installer_pin(*accepted, file->bytes, *root_key); !pinned) {
        return std::unexpected(pinned.error());
    }
    return VerifiedPackage{std::move(path), std::move(*version), std::move(file->fd)};
}

std::optional<records::Pending> find_pending_package(std::string_view folder,
                                                     const UpdateContext& context) {
    auto pending = read_pending_update(folder, context.host());
    // A read failure and a missing record both give none, as does a package that no longer
    // verifies below.
    if (!pending || !*pending) {
        return std::nullopt;
    }
    if (!open_verified_package(folder, **pending, context)) {
        return std::nullopt;
    }
    return std::move(**pending);
}

std::string install_exit_code_message(std::int32_t exit_code) {
    // For exit code 2, the digit "2" is placed between the two fixed text pieces.
    return k_text_install_exit_code + std::to_string(exit_code) + k_text_install_exit_code_end;
}

std::string installer_start_error(int error_number) {
    return k_text_installer_start_failed + os_error_text(error_number);
}

namespace {

// Waits up to the deferral limit for the desktop program to exit; true when it still runs.
Result<bool> wait_for_app_exit(std::string_view folder, const records::Pending& pending,
                               const UpdateContext& context, const ProcessScans& scans) {
    auto running = scans.find_running_app_processes();
    if (!running) {
        return std::unexpected(running.error());
    }
    // If the program is already gone on the first scan, no deferred status is written.
    if (!*running) {
        return false;
    }
    Clock& clock = *context.settings.clock;
    write_update_status(folder, k_phase_deferred, pending.version, k_text_deferred, clock);
    const Clock::Monotonic began = clock.monotonic();
    for (;;) {
        running = scans.find_running_app_processes();
        if (!running) {
            return std::unexpected(running.error());
        }
        // The loop scans every k_deferral_poll until the program is gone or k_deferral_limit has
        // passed on the monotonic clock.
        if (!*running || clock.monotonic() - began >= k_deferral_limit) {
            break;
        }
        clock.sleep_for(k_deferral_poll, {});
    }
    // The last word is a scan of its own: the program may have started again meanwhile.
    return scans.find_running_app_processes();
}

} // namespace

Result<InstallOutcome> install_pending_update(std::string_view folder,
                                              const records::Pending& pending,
                                              const UpdateContext& context) {
    // The folder is checked alone before the package is opened, and again with the package path
    // after the wait.
    if (auto secure = check_updater_directory_security(folder, std::nullopt); !secure) {
        return std::unexpected(secure.error());
    }
    auto package = open_verified_package(folder, pending, context);
    if (!package) {
        return std::unexpected(package.error());
    }
    const ProcessScans scans(context.settings.app_name, true);
    auto still_running = wait_for_app_exit(folder, pending, context, scans);
    if (!still_running) {
        return std::unexpected(still_running.error());
    }
    if (*still_running) {
        // The deferred status written during the wait stays, and nothing is installed.
        return InstallOutcome::deferred;
    }
    if (auto secure = check_updater_directory_security(folder, package->path); !secure) {
        return std::unexpected(secure.error());
    }
    // Authorization and expiry are checked again because the wait may have lasted up to the
    // deferral limit since the first check.
    auto accepted = recheck_pending_authorization(folder, pending, context);
    if (!accepted) {
        return std::unexpected(accepted.error());
    }
    if (auto fresh = check_feed_expiry(*accepted, context.now_seconds()); !fresh) {
        return std::unexpected(fresh.error());
    }
    Clock& clock = *context.settings.clock;
    write_update_status(folder, k_phase_installing, pending.version, k_text_installing, clock);
    const auto exit_code =
        platform::run_open_executable(package->file.get(), {package->path, "/S", "/UPDATE"});
    package->file.reset();
    if (!exit_code) {
        // A start failure carries the system's text for the error number.
        return fail(installer_start_error(exit_code.error()));
    }
    if (*exit_code != 0) {
        return fail(install_exit_code_message(static_cast<std::int32_t>(*exit_code)));
    }
    auto installed = read_installed_version(folder, false, true,
                                            InstallationSources{context.registry, context.host()});
    if (!installed) {
        return std::unexpected(installed.error());
    }
    // A zero exit is not enough: the installation's version must verify and equal the package's.
    if (!installed->verified || installed->version != package->version) {
        return fail(k_text_install_unverified);
    }
    ::unlink(storage::join_path(folder, k_pending_file).c_str());
    clean_update_folder(folder, std::nullopt);
    write_update_status(folder, k_phase_installed, pending.version, k_text_installed, clock);
    return InstallOutcome::installed;
}

} // namespace orvane::update
