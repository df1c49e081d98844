/*
 * Runs one realtime session per session id, kept in the shared `ClassroomRealtimeState` slot under
 * `session_lock`. The session task loops through the following steps. It reads the classroom token
 * and waits for events after its cursor. It then checks that the identity generation did not
 * change and reports presence when it is due. After that it backs off on failure, paces a reply
 * that brings nothing new, or hands the event to the interface. Once it has handed an event over,
 * it blocks on an `AckChannel` whose pending entry in the slot `ack_classroom_realtime` moves out
 * and sends on. Every way out clears the slot only for its own id, so a newer session is left
 * alone.
 */
#include "classroom/realtime_session.h"

#include "classroom/classroom_identity.h"
#include "classroom/event_wait.h"
#include "support/uuid.h"

#include "json/writer.h"
#include <algorithm>
#include <charconv>
#include <limits>

namespace orvane::classroom {
namespace {

using namespace std::chrono_literals;
using Reply = records::ClassroomEventWaitResult;

// A single leading '+' is stripped because `from_chars` does not accept it. After that, only
// digits are allowed. For example, "+12" gives 12, while "", "+", " 5" and "-1" give none. A value
// above 18446744073709551615 overflows and also gives none.
std::optional<std::uint64_t> cursor_value(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The first byte of a fresh random UUID: the session's one source of jitter.
std::uint8_t random_byte(std::string* uuid_text = nullptr) {
    const Uuid uuid = Uuid::new_v4();
    if (uuid_text != nullptr) {
        *uuid_text = uuid.to_string();
    }
    return uuid.octets()[0];
}

// Registration succeeds only for the session that is still current. A pending entry left from
// before has its channel closed, so its receiver wakes with nothing.
Result<void> register_pending(ClassroomRealtimeState& state, std::string_view id,
                              std::string cursor, std::shared_ptr<AckChannel> channel) {
    auto guard = state.session_lock.lock();
    if (guard.poisoned()) {
        return fail(k_code_realtime_unavailable);
    }
    if (!state.session || state.session->id != id) {
        return fail(k_code_session_stopped);
    }
    if (state.session->pending) {
        state.session->pending->channel->close();
    }
    state.session->pending = RealtimeSession::Pending{std::move(cursor), std::move(channel)};
    return {};
}

// Only the entry for this cursor is removed. An entry already taken by an acknowledgement, or
// replaced by another, is left as it is. A poisoned lock is ignored silently.
void drop_pending(ClassroomRealtimeState& state, std::string_view id, std::string_view cursor) {
    auto guard = state.session_lock.lock();
    if (guard.poisoned() || !state.session || state.session->id != id || !state.session->pending ||
        state.session->pending->cursor != cursor) {
        return;
    }
    state.session->pending.reset();
}

// A different id, or no session at all, counts as cleared. The stop is requested and the pending
// channel closed, so the task leaves its sleep or acknowledgement wait at its next step.
Result<void> clear_session(ClassroomRealtimeState& state, std::string_view id) {
    auto guard = state.session_lock.lock();
    if (guard.poisoned()) {
        return fail(k_code_realtime_unavailable);
    }
    if (!state.session || state.session->id != id) {
        return {};
    }
    state.session->stop.request_stop();
    if (state.session->pending) {
        state.session->pending->channel->close();
    }
    state.session.reset();
    return {};
}

class SessionTask {
public:
    SessionTask(RealtimeContext context, std::string id, std::string cursor, std::stop_token stop)
        : m_context(std::move(context)), m_id(std::move(id)), m_cursor(std::move(cursor)),
          m_stop(std::move(stop)) {}

    void run() {
        // Presence is backdated by one interval, so the first successful exchange reports presence
        // at once.
        m_last_presence = m_context.clock->monotonic() - k_presence_interval;
        emit("connecting");
        while (!m_stop.stop_requested()) {
            if (!pass()) {
                return;
            }
        }
    }

private:
    void emit(std::string_view status, const Reply* reply = nullptr) {
        // Without an emit callback, status messages are dropped.
        if (!m_context.host.emit_status) {
            return;
        }
        // When there is no reply, "cursor" and "event" are null and "recovery" is false.
        json::Object payload{
            {"cursor", reply ? json::Value(reply->cursor) : json::Value()},
            {"event", reply && reply->event ? *reply->event : json::Value()},
            {"recovery", reply ? reply->recovery : false},
            {"sessionId", m_id},
            {"status", std::string(status)},
        };
        m_context.host.emit_status(json::to_compact(json::Value(std::move(payload))));
    }

    bool sleep(std::chrono::milliseconds duration) {
        return m_context.clock->sleep_for(duration, m_stop);
    }

    void report_presence(const std::string& token) {
        platform::HttpRequest request;
        request.method = "POST";
        // The reply body is read to its end and discarded, and a failed send is ignored. The time
        // is recorded either way, so a failed report is not retried for another 40 seconds.
        request.url = m_context.state->api_base + k_presence_path;
        request.headers.push_back(
            {.name = "Authorization", .value = "Bearer " + token, .sensitive = true});
        request.timeout = k_presence_timeout;
        if (auto reply = m_context.state->client.send(request, m_stop)) {
            (void)reply->read_to_end();
        }
        m_last_presence = m_context.clock->monotonic();
    }

    // One exchange with its identity checks and the presence report between them.
    Result<Reply> exchange() {
        CredentialAccess& access = *m_context.credentials;
        auto read = access.read_token_credential(TokenSlot::Classroom);
        // Both a failed read and an empty slot become an unauthorized wait error. That error only
        // leads to a back-off, never to a token change.
        if (!read || !read->token) {
            return fail(k_code_wait_unauthorized);
        }
        EventWaitRequest request{.cursor = m_cursor};
        // The same random byte gives the request id and the wait length. For example, b = 200
        // gives 45 + 2 = 47 seconds when connected, and 5 + 0 = 5 seconds otherwise.
        const std::uint8_t b = random_byte(&request.request_id);
        // Until a reply shows the service reachable (at the start and again after every
        // break) the wait is short, so "connected" follows within seconds of the service
        // coming back rather than after a whole long poll.
        request.wait = m_connected ? 45 + b % 11 : 5 + b % 4;
        m_wait_started = m_context.clock->monotonic();
        Result<Reply> outcome = send_event_wait(m_context.state->client, m_context.state->api_base,
                                                *read->token, request, m_stop);
        // The check runs after the wait and again after the presence report. If the classroom
        // identity changed meanwhile, the reply is replaced by that error, so an event fetched
        // with an outdated token is never handed on.
        const auto check = [&] {
            if (auto same = check_classroom_identity_unchanged(access, read->generation); !same) {
                outcome = std::unexpected(same.error());
            }
        };
        check();
        const auto since = m_context.clock->monotonic() - m_last_presence;
        // Presence is reported only after a successful exchange, when the interval has passed and
        // no stop is requested.
        if (outcome &&
            std::chrono::duration_cast<std::chrono::seconds>(since) >= k_presence_interval &&
            !m_stop.stop_requested()) {
            report_presence(*read->token);
        }
        // The token is wiped before the second check, so it does not outlive the exchange.
        secure_zero(*read->token);
        check();
        return outcome;
    }

    // False when the task must end.
    bool pass() {
        auto outcome = exchange();
        if (m_stop.stop_requested()) {
            return false;
        }
        if (!outcome) {
            if (m_connected) {
                m_connected = false;
                emit("reconnecting");
            }
            // A rate-limited reply backs off from a fixed 90 s. Any other failure uses the growing
            // back-off.
            const auto base = outcome.error().text == k_code_wait_rate_limited
                                  ? k_rate_limited_backoff
                                  : m_backoff;
            const std::uint8_t b = random_byte();
            // The base is scaled by 70 to 130 percent. For example, base 1500 ms with b = 100
            // gives 100 % 61 = 39, so 1500 × 109 / 100 = 1635 ms. A false sleep means a stop was
            // requested.
            if (!sleep(std::chrono::milliseconds(base.count() * (70 + b % 61) / 100))) {
                return false;
            }
            // The back-off grows by a factor of 1.7 and is capped at 30 s: 1500, 2550, 4335, and
            // so on. This also happens after a rate-limited wait.
            m_backoff =
                std::min(std::chrono::milliseconds(m_backoff.count() * 17 / 10), k_max_backoff);
            return true;
        }
        if (!m_connected) {
            m_connected = true;
            emit("connected");
        }
        m_backoff = k_initial_backoff;
        // An idle reply, or a cursor that is not ahead, starts the next wait no sooner than the
        // spacing after this one began. For example, a reply 200 ms in leads to an 800 ms sleep.
        if (outcome->status == "idle" || !cursor_is_newer(m_cursor, outcome->cursor)) {
            const auto next = m_wait_started + k_quiet_wait_spacing;
            const auto now = m_context.clock->monotonic();
            return next <= now || sleep(std::chrono::ceil<std::chrono::milliseconds>(next - now));
        }
        const json::Value* event = outcome->event ? &*outcome->event : nullptr;
        const json::Value* type = event ? event->find("type") : nullptr;
        // On a "call.created" event the classroom window is shown before the event is emitted.
        if (type && type->if_string() && *type->if_string() == "call.created" &&
            m_context.host.show_classroom_window) {
            m_context.host.show_classroom_window();
        }
        auto channel = std::make_shared<AckChannel>();
        // A failed registration means the session was replaced, stopped or lost its lock, so the
        // task ends.
        if (!register_pending(*m_context.state, m_id, outcome->cursor, channel)) {
            return false;
        }
        emit("event", &*outcome);
        // The wait returns nothing on close, stop or timeout (120 s by default). Afterwards the
        // pending entry is dropped unless an acknowledgement already took it.
        const auto applied = channel->receive(m_context.ack_limit, m_stop);
        drop_pending(*m_context.state, m_id, outcome->cursor);
        if (m_stop.stop_requested()) {
            return false;
        }
        // The applied cursor must be at least the event's. For event "12", an applied cursor of
        // "12" or "15" is accepted and "11" is not. In any other case the cursor stays unchanged,
        // so after a pause of 1050 to 1950 ms the same event is asked for again.
        if (applied && cursor_is_applied(outcome->cursor, *applied)) {
            m_cursor = *applied;
            return true;
        }
        m_connected = false;
        emit("reconnecting");
        const std::uint8_t b = random_byte();
        return sleep(std::chrono::milliseconds(1050 + 15 * (b % 61)));
    }

    RealtimeContext m_context;
    std::string m_id;
    std::string m_cursor;
    std::stop_token m_stop;
    std::chrono::milliseconds m_backoff = k_initial_backoff;
    bool m_connected = false;
    Clock::Monotonic m_last_presence;
    Clock::Monotonic m_wait_started;
};

} // namespace

// Only one value is accepted, and only while the receiver is still listening.
bool AckChannel::send(std::string applied) {
    std::lock_guard lock(m_mutex);
    if (!m_listening || m_closed || m_value) {
        return false;
    }
    m_value = std::move(applied);
    m_changed.notify_all();
    return true;
}

void AckChannel::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

std::optional<std::string> AckChannel::receive(std::chrono::milliseconds limit,
                                               std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    // The wait also ends when a stop is requested. Once `m_listening` is cleared, a late
    // acknowledgement's send fails.
    m_changed.wait_for(lock, stop, limit, [&] { return m_value.has_value() || m_closed; });
    m_listening = false;
    return m_value;
}

bool cursor_is_newer(std::string_view current, std::string_view reply) {
    const auto a = cursor_value(current);
    const auto b = cursor_value(reply);
    // Both texts must parse, and the reply must be strictly greater. For example, "7" to "8" is
    // newer, while "8" to "8" or "x" to "9" is not.
    return a && b && *b > *a;
}

bool cursor_is_applied(std::string_view event, std::string_view applied) {
    const auto a = cursor_value(event);
    // `is_cursor_text` refuses forms that `cursor_value` would still accept, such as "+12".
    const auto b = is_cursor_text(applied) ? cursor_value(applied) : std::nullopt;
    return a && b && *b >= *a;
}

Result<runtime::TaskHandle> start_realtime_session(const RealtimeContext& context,
                                                   std::string_view session_id,
                                                   std::string_view cursor,
                                                   std::stop_token page_stop) {
    // Both arguments are checked before the slot changes, so an invalid request leaves the running
    // session untouched.
    if (!Uuid::parse(session_id)) {
        return fail(k_code_session_invalid);
    }
    if (!is_cursor_text(cursor)) {
        return fail(k_code_wait_cursor_invalid);
    }
    auto session = std::make_shared<RealtimeSession>();
    session->id = std::string(session_id);
    const std::stop_token stop = session->stop.get_token();
    {
        ClassroomRealtimeState& state = *context.state;
        auto guard = state.session_lock.lock();
        if (guard.poisoned()) {
            return fail(k_code_realtime_unavailable);
        }
        // The session being replaced is stopped and its pending channel closed, which wakes a task
        // waiting for an acknowledgement.
        if (state.session) {
            state.session->stop.request_stop();
            if (state.session->pending) {
                state.session->pending->channel->close();
            }
        }
        state.session = session;
    }
    return runtime::spawn([context, id = std::string(session_id), cursor = std::string(cursor),
                           stop, page_stop](std::stop_token task_stop) {
        // Without it the session of a page whose process died would wait for acknowledgements
        // and keep polling until the next page replaces it.
        const std::stop_callback page_gone(
            page_stop, [state = context.state, id] { (void)clear_session(*state, id); });
        // The end of the process ends the session as the end of its page does, so that the
        // process never tears down under a wait still in flight.
        const std::stop_callback process_ending(
            task_stop, [state = context.state, id] { (void)clear_session(*state, id); });
        SessionTask task(context, id, cursor, stop);
        try {
            // An escaping exception still clears this session's slot before it is thrown on.
            task.run();
        } catch (...) {
            (void)clear_session(*context.state, id);
            throw;
        }
        (void)clear_session(*context.state, id);
    });
}

Result<void> stop_classroom_realtime(ClassroomRealtimeState& state, std::string_view session_id) {
    return clear_session(state, session_id);
}

Result<void> ack_classroom_realtime(ClassroomRealtimeState& state, std::string_view session_id,
                                    std::string_view event_cursor,
                                    std::string_view applied_cursor) {
    auto guard = state.session_lock.lock();
    if (guard.poisoned()) {
        return fail(k_code_realtime_unavailable);
    }
    if (!state.session || state.session->id != session_id || !state.session->pending ||
        state.session->pending->cursor != event_cursor) {
        return fail(k_code_event_not_pending);
    }
    // The entry is moved out before sending, so a second acknowledgement of the same cursor finds
    // nothing pending.
    auto pending = std::move(*state.session->pending);
    state.session->pending.reset();
    // The send fails once the receiver has stopped listening, for example after a timeout. That is
    // reported the same way as an event that is not pending.
    if (!pending.channel->send(std::string(applied_cursor))) {
        return fail(k_code_event_not_pending);
    }
    return {};
}

} // namespace orvane::classroom
