// A private X server for tests that need a display: Xvfb on a display number it picks itself,
// with DISPLAY pointing at it for this process while the object lives.
#pragma once

#include <string>
#include <sys/types.h>

namespace orvane::testing {

class XvfbDisplay {
public:
    XvfbDisplay(); // throws std::runtime_error when the server does not come up
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace orvane::testing
