// The least a system tray host is, for tests on a private X display: a client that owns the
// selection "_NET_SYSTEM_TRAY_S0" while the object lives. It embeds nothing; programs that look
// for a tray host find one.
#pragma once

#include <string>

typedef struct _XDisplay Display;

namespace orvane::testing {

class X11TrayHost {
public:
    explicit X11TrayHost(const std::string& display); // throws std::runtime_error
    ~X11TrayHost();
    X11TrayHost(const X11TrayHost&) = delete;
    X11TrayHost& operator=(const X11TrayHost&) = delete;

private:
    Display* m_display = nullptr;
};

} // namespace orvane::testing
