// The realtime session of a classroom computer: one task that long-polls the classroom
// service after the web interface's cursor, reports its state and every accepted change to
// the main window ("classroom-native-realtime"), and waits after each change until the
// interface acknowledges the cursor it applied before it asks again. Presence is reported at
// most every 40 seconds. Failures only choose a jittered back-off; the session never deletes
// or rotates a token and never gives up. The slot of `ClassroomRealtimeState` holds at most
// one session; a stop, a replacement or a lost slot ends its task at the next step,
// abandoning any request or wait in flight.
#pragma once

#include "classroom/credential_access.h"
#include "classroom/realtime_state.h"
#include "support/clock.h"
#include "support/result.h"
#include "support/runtime.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvane::classroom {

inline constexpr char k_realtime_event[] = "classroom-native-realtime";
inline constexpr char k_presence_path[] = "/classroom/presence";
inline constexpr char k_code_session_invalid[] = "REALTIME_SESSION_INVALID";
inline constexpr char k_code_realtime_unavailable[] = "REALTIME_STATE_UNAVAILABLE";
inline constexpr char k_code_event_not_pending[] = "REALTIME_EVENT_NOT_PENDING";
inline constexpr char k_code_session_stopped[] = "REALTIME_SESSION_STOPPED";

inline constexpr std::chrono::milliseconds k_initial_backoff{1500};
inline constexpr std::chrono::milliseconds k_max_backoff{30000};
inline constexpr std::chrono::milliseconds k_rate_limited_backoff{90000};
inline constexpr std::chrono::seconds k_presence_interval{40};
inline constexpr std::chrono::seconds k_presence_timeout{15};
inline constexpr std::chrono::milliseconds k_ack_limit{120000};
// The shortest time from the start of one event wait to the start of the next when the first
// brought nothing new: a service that answers every wait at once must not be asked in a loop.
inline constexpr std::chrono::milliseconds k_quiet_wait_spacing{1000};

// Carries one applied cursor from the acknowledging command to the waiting session task.
class AckChannel {
public:
    // False when a value was sent before, the channel is closed or nobody listens any more.
    bool send(std::string applied);
    // The sender went away: a waiting receiver wakes with nothing.
    void close();
    // Waits up to `limit` for the value; afterwards the channel no longer listens.
    std::optional<std::string> receive(std::chrono::milliseconds limit, std::stop_token stop);

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::optional<std::string> m_value;
    bool m_closed = false;
    bool m_listening = true;
};

struct RealtimeSession {
    struct Pending {
        std::string cursor;
        std::shared_ptr<AckChannel> channel;
    };
    std::string id;
    std::optional<Pending> pending;
    std::stop_source stop;
};

// What the session reaches outside the classroom client.
struct RealtimeHost {
    std::function<void(std::string payload_json)> emit_status; // to the main window
    std::function<void()> show_classroom_window;
};

struct RealtimeContext {
    std::shared_ptr<ClassroomRealtimeState> state;
    CredentialAccess* credentials = nullptr;
    RealtimeHost host;
    Clock* clock = nullptr;
    std::chrono::milliseconds ack_limit = k_ack_limit;
};

// Both read each text as an unsigned 64-bit decimal number; anything else compares false.
bool cursor_is_newer(std::string_view current, std::string_view reply);
// The applied cursor must also be plain decimal digits (1 to 20): it becomes the next wait's
// cursor, and a "+12" or a padded text would make every later wait fail.
bool cursor_is_applied(std::string_view event, std::string_view applied);

// Replaces the current session with a new one and starts its task. The session ends as a stop
// would when `page_stop` fires: the page that acknowledges its events is gone.
[[nodiscard]] Result<runtime::TaskHandle> start_realtime_session(const RealtimeContext& context,
                                                                 std::string_view session_id,
                                                                 std::string_view cursor,
                                                                 std::stop_token page_stop = {});
[[nodiscard]] Result<void> stop_classroom_realtime(ClassroomRealtimeState& state,
                                                   std::string_view session_id);
[[nodiscard]] Result<void> ack_classroom_realtime(ClassroomRealtimeState& state,
                                                  std::string_view session_id,
                                                  std::string_view event_cursor,
                                                  std::string_view applied_cursor);

} // namespace orvane::classroom
