#include "support/os_error.h"

#include <cstring>
#include <fmt/format.h>

namespace orvane {

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

std::string with_os_error(std::string_view message, int error_number) {
    return fmt::format("{}：{}", message, os_error_text(error_number));
}

std::string nt_status_text(std::uint32_t status) {
    return fmt::format("0x{:08x}", status);
}

} // namespace orvane
