#include "installer/install_log.h"

#include "platform/regular_file.h"
#include "storage/protected_path.h"
#include "support/os_error.h"
#include "support/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::installer {
namespace {

void write_all(int fd, std::string_view text) {
    // One write per line: lines appended by other processes never land inside ours.
    [[maybe_unused]] const ssize_t written =
        retry_eintr([&] { return ::write(fd, text.data(), text.size()); });
}

} // namespace

std::string install_step_line(std::int64_t unix_millis, std::string_view stage,
                              std::string_view text) {
    return fmt::format("time={} stage={} {}\r\n", unix_millis < 0 ? 0 : unix_millis, stage, text);
}

void append_install_log(std::string_view folder, std::string_view stage, std::string_view text,
                        const Clock& clock) {
    const std::string line = install_step_line(clock.unix_millis(), stage, text);
    write_all(STDOUT_FILENO, line);
    const std::string path = storage::join_path(folder, k_install_log_name);
    // A link in the log's place fails (ELOOP) instead of redirecting the append, and a FIFO
    // or device fails at once instead of holding up the failing step that writes this line.
    auto opened =
        platform::open_regular_file(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (!opened) {
        write_all(STDERR_FILENO,
                  fmt::format("{}{}\n", k_log_append_failed, os_error_text(opened.error())));
        return;
    }
    const UniqueFd log = std::move(*opened);
    // Readable by every user whatever the umask the setup ran under: the failure texts ask
    // users to keep this log.
    (void)::fchmod(log.get(), 0644);
    const ssize_t written =
        retry_eintr([&] { return ::write(log.get(), line.data(), line.size()); });
    if (written < 0 || static_cast<std::size_t>(written) != line.size()) {
        const int error = written < 0 ? errno : EIO;
        write_all(STDERR_FILENO, fmt::format("{}{}\n", k_log_append_failed, os_error_text(error)));
    }
}

std::string format_install_failure(std::string_view stage, int error_number,
                                   std::string_view message) {
    if (error_number == 0) {
        return fmt::format("ORVANE_INSTALL_FAILURE stage={} win32=n/a hresult=0 message={}", stage,
                           message);
    }
    const auto hresult = static_cast<std::int32_t>(
        0x80070000u | (static_cast<std::uint32_t>(error_number) & 0xFFFFu));
    return fmt::format("ORVANE_INSTALL_FAILURE stage={} win32={} hresult={} message={}", stage,
                       error_number, hresult, message);
}

} // namespace orvane::installer
