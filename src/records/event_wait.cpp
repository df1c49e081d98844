/*
 * Reads a reply through its record description, with no length check here.
 */
#include "records/event_wait.h"

namespace orvane::records {

json::ReadResult<ClassroomEventWaitResult> parse_event_wait_result(ByteView body) {
    return json::read_document<ClassroomEventWaitResult>(body);
}

} // namespace orvane::records
