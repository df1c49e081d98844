// A desktop whose monitors, foreground window, window ownership and mouse button the test
// sets. Every answer can be changed between calls; calls are counted.
#pragma once

#include "platform/desktop.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

class FakeDesktop final : public platform::Desktop {
public:
    Result<std::vector<platform::Monitor>> monitors() override;
    Result<std::optional<platform::Monitor>> primary_monitor() override;
    std::optional<platform::ForegroundWindow> foreground_window() override;
    Result<void> apply_touch_settings(std::uint64_t native_handle) override;
    std::unique_ptr<platform::PrimaryButton> watch_primary_button() override;

    // A monitor whose work area is its full area less `panel` pixels at the bottom.
    static platform::Monitor monitor(std::int32_t left, std::int32_t top, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t panel = 0);

    void set_monitors(std::vector<platform::Monitor> monitors);
    void set_primary(std::optional<std::size_t> index);
    void fail_monitors(std::optional<std::string> text);
    void set_foreground(std::optional<platform::ForegroundWindow> window);
    // The next touch-settings calls fail with this text (std::nullopt: they succeed).
    void fail_touch_settings(std::optional<std::string> text);
    void set_button_down(bool down);

    int foreground_queries() const;
    int touch_settings_calls() const;
    int button_queries() const;

private:
    mutable std::mutex m_mutex;
    std::vector<platform::Monitor> m_monitors;
    std::optional<std::size_t> m_primary;
    std::optional<std::string> m_monitor_failure;
    std::optional<std::string> m_touch_failure;
    std::optional<platform::ForegroundWindow> m_foreground;
    int m_foreground_queries = 0;
    int m_touch_calls = 0;
    std::atomic<bool> m_button_down{false};
    std::atomic<int> m_button_queries{0};
};

} // namespace orvane::testing
