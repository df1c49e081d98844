/*
 * Runs the student cache commands for the current user: each one decodes the argument it needs,
 * passes it to the matching storage operation, and answers with either the storage error or a JSON
 * text.
 */
#include "app/student_cache_commands.h"

#include "records/command_arguments.h"
#include "storage/student_cache_commands.h"

#include "json/writer.h"

namespace orvane::app {
Result<std::string> run_read_student_cache(Call&) {
    const auto document = storage::read_student_cache(storage::StudentCacheContext::current_user());
    if (!document) {
        return std::unexpected(document.error());
    }
    // The read succeeded but no cache is stored, so the answer is the JSON literal null rather
    // than a quoted empty string.
    if (!*document) {
        return std::string("null");
    }
    std::string answer;
    // The stored cache goes out as a single JSON string, so any JSON inside it stays escaped text.
    json::append_quoted(answer, **document);
    return answer;
}

Result<std::string> run_write_student_cache(Call& call) {
    const auto data =
        records::decode_argument<std::string>(call.arguments(), call.command(), "data");
    if (!data) {
        return std::unexpected(data.error());
    }
    return answer_null(
        storage::write_student_cache(storage::StudentCacheContext::current_user(), *data));
}

Result<std::string> run_rebuild_student_cache(Call& call) {
    const auto confirmed =
        records::decode_argument<bool>(call.arguments(), call.command(), "confirmed");
    if (!confirmed) {
        return std::unexpected(confirmed.error());
    }
    return answer_null(
        storage::rebuild_student_cache(storage::StudentCacheContext::current_user(), *confirmed));
}

} // namespace orvane::app
