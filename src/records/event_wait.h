// The reply of the realtime session's long-poll event wait. Read only, never written: the
// session hands `cursor`, `event` and `recovery` on to the web interface.
#pragma once

#include "support/bytes.h"

#include "json/record.h"
#include "json/value.h"
#include <cstddef>
#include <optional>
#include <string>

namespace orvane::records {

// Drops keys that are not its own. Array form: 2 to 4 elements.
struct ClassroomEventWaitResult {
    std::string status;
    std::string cursor;
    bool recovery = false;            // absent: false; null is refused
    std::optional<json::Value> event; // null or absent: none; any other value held whole

    friend bool operator==(const ClassroomEventWaitResult&,
                           const ClassroomEventWaitResult&) = default;
};

constexpr auto describe_record(json::Tag<ClassroomEventWaitResult>) {
    using R = ClassroomEventWaitResult;
    return json::record<R>("ClassroomEventWaitResult", json::Extra::Drop,
                           json::field("status", &R::status), json::field("cursor", &R::cursor),
                           json::field("recovery", &R::recovery, json::k_defaulted),
                           json::field("event", &R::event, json::k_defaulted));
}

// The session reads no reply body longer than this as JSON.
inline constexpr std::size_t k_event_wait_reply_limit = 65'536;

// Reads a whole reply body. Sets no bound of its own: the caller refuses longer bodies first.
[[nodiscard]] json::ReadResult<ClassroomEventWaitResult> parse_event_wait_result(ByteView body);

} // namespace orvane::records
