// The installer's step lines and failure details: what a setup program learns of each native
// step. A step line goes to standard output and is appended to the installation folder's
// "installer.log"; a log that cannot be written costs only its line there, never the step.
#pragma once

#include "support/clock.h"

#include <string>
#include <string_view>

namespace orvane::installer {

inline constexpr char k_install_log_name[] = "installer.log";
inline constexpr char k_log_append_failed[] = "INSTALL_LOG_APPEND_FAILED：";

// "time=<ms> stage=<stage> <text>\r\n".
std::string install_step_line(std::int64_t unix_millis, std::string_view stage,
                              std::string_view text);

// Writes the step line to standard output and appends it to "<folder>/installer.log". The log
// is opened without following a link (a link in its place is reported on standard error).
void append_install_log(std::string_view folder, std::string_view stage, std::string_view text,
                        const Clock& clock = system_clock());

// "ORVANE_INSTALL_FAILURE stage=<stage> win32=<errno> hresult=<(int32)(0x80070000|errno)>
// message=<text>" for a system error; for the program's own codes (`error_number` 0) win32
// is "n/a", hresult "0" and the message the code itself.
std::string format_install_failure(std::string_view stage, int error_number,
                                   std::string_view message);

} // namespace orvane::installer
