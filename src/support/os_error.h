// How operating-system failures are written into the program's messages: the system's own
// error text with its code, or an NT-style status, appended to a Chinese sentence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// "<system text> (os error N)", the form every message that carries an OS failure uses.
std::string os_error_text(int error_number);

// "<message>：<system text> (os error N)".
std::string with_os_error(std::string_view message, int error_number);

// "0x" followed by eight lower-case hexadecimal digits.
std::string nt_status_text(std::uint32_t status);

} // namespace orvane
