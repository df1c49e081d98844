// Watches a display's top-level windows from before a program starts, so a test can tell
// whether the program showed any window, however briefly. Xlib stays out of this header: its
// macros clash with the test framework's names.
#pragma once

#include <memory>
#include <string>

namespace orvane::testing {

class MapWatcher {
public:
    explicit MapWatcher(const std::string& display); // throws when the display cannot be opened
    ~MapWatcher();
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    // How many application windows were mapped (made visible) on the display since
    // construction; the toolkit's override-redirect helpers are not counted.
    int mapped_windows();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
    int m_mapped = 0;
};

} // namespace orvane::testing
