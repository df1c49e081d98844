/*
 * A scripted desktop for tests: the test sets the monitor list, the primary index, the foreground
 * window, the button state and failure texts, and the overridden queries report them back while
 * counting calls. Every member except the two atomics is read and written under one mutex, so
 * setters may run on the test thread while code under test queries from others.
 */
#include "fakes/fake_desktop.h"

namespace orvane::testing {

using platform::Monitor;

// A set monitor failure takes precedence over the stored list until it is cleared with
// std::nullopt.
Result<std::vector<Monitor>> FakeDesktop::monitors() {
    std::lock_guard lock(m_mutex);
    if (m_monitor_failure) {
        return fail(*m_monitor_failure);
    }
    return m_monitors;
}

Result<std::optional<Monitor>> FakeDesktop::primary_monitor() {
    std::lock_guard lock(m_mutex);
    if (m_monitor_failure) {
        return fail(*m_monitor_failure);
    }
    // An unset or out-of-range primary index is not an error: with two monitors and index 5 the
    // result is an empty optional.
    if (!m_primary || *m_primary >= m_monitors.size()) {
        return std::optional<Monitor>();
    }
    return std::optional<Monitor>(m_monitors[*m_primary]);
}

std::optional<platform::ForegroundWindow> FakeDesktop::foreground_window() {
    std::lock_guard lock(m_mutex);
    ++m_foreground_queries;
    return m_foreground;
}

// The handle is ignored; the call is counted even when it then fails.
Result<void> FakeDesktop::apply_touch_settings(std::uint64_t) {
    std::lock_guard lock(m_mutex);
    ++m_touch_calls;
    if (m_touch_failure) {
        return fail(*m_touch_failure);
    }
    return {};
}

namespace {

// Each query counts and reads the desktop's atomics directly, so a test can flip the button
// without the mutex while a watcher polls.
class FakeButton final : public platform::PrimaryButton {
public:
    FakeButton(const std::atomic<bool>& down, std::atomic<int>& queries)
        : m_down(down), m_queries(queries) {}
    bool down() override {
        ++m_queries;
        return m_down;
    }

private:
    const std::atomic<bool>& m_down;
    std::atomic<int>& m_queries;
};

} // namespace

// The returned button holds references into this desktop, so it must not outlive it.
std::unique_ptr<platform::PrimaryButton> FakeDesktop::watch_primary_button() {
    return std::make_unique<FakeButton>(m_button_down, m_button_queries);
}

// The subtraction is unsigned, so `panel` must not exceed `height`; monitor(0, 0, 1920, 1080, 40)
// yields a work area of 1920x1040 at the same origin and a full area of 1920x1080.
Monitor FakeDesktop::monitor(std::int32_t left, std::int32_t top, std::uint32_t width,
                             std::uint32_t height, std::uint32_t panel) {
    return Monitor{{left, top, width, height - panel}, {left, top, width, height}};
}

void FakeDesktop::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(m_mutex);
    m_monitors = std::move(monitors);
}

void FakeDesktop::set_primary(std::optional<std::size_t> index) {
    std::lock_guard lock(m_mutex);
    m_primary = index;
}

void FakeDesktop::fail_monitors(std::optional<std::string> text) {
    std::lock_guard lock(m_mutex);
    m_monitor_failure = std::move(text);
}

void FakeDesktop::set_foreground(std::optional<platform::ForegroundWindow> window) {
    std::lock_guard lock(m_mutex);
    m_foreground = window;
}

void FakeDesktop::fail_touch_settings(std::optional<std::string> text) {
    std::lock_guard lock(m_mutex);
    m_touch_failure = std::move(text);
}

void FakeDesktop::set_button_down(bool down) {
    m_button_down = down;
}

int FakeDesktop::foreground_queries() const {
    std::lock_guard lock(m_mutex);
    return m_foreground_queries;
}

int FakeDesktop::touch_settings_calls() const {
    std::lock_guard lock(m_mutex);
    return m_touch_calls;
}

int FakeDesktop::button_queries() const {
    return m_button_queries;
}

} // namespace orvane::testing
