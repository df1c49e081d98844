/*
 * Checks how event-wait replies are read. status and cursor are required strings, recovery
 * defaults to false, and event is optional and may hold any JSON value. Replies come as an object
 * or a positional array, and unknown members are skipped. Nesting inside event counts against a
 * limit that skipped members do not. UTF-8 is validated only in strings that are actually decoded.
 */
#include "records/event_wait.h"

#include <gtest/gtest.h>
#include <string>

namespace orvane::records {
namespace {

json::ReadResult<ClassroomEventWaitResult> parse(std::string_view text) {
    return parse_event_wait_result(as_bytes(text));
}

TEST(EventWaitRecord, ReadsRepliesByItsRules) {
    const ClassroomEventWaitResult idle{"idle", "7", false, std::nullopt};
    EXPECT_EQ(*parse(R"({"status":"idle","cursor":"7"})"), idle);
    // An explicit null event reads the same as an absent one.
    EXPECT_EQ(*parse(R"({"status":"idle","cursor":"7","event":null})"), idle);
    EXPECT_EQ(*parse(R"(["idle","7"])"), idle);
    EXPECT_EQ(*parse("[\"idle\",\"7\"] \r\n"), idle);
    EXPECT_EQ(*parse(R"(["idle","7",true])"),
              (ClassroomEventWaitResult{"idle", "7", true, std::nullopt}));
    const auto changed = parse(R"({"status":"changed","cursor":"8","event":{"type":"t","n":[1,2]},)"
                               R"("recovery":true,"extra":1})");
    ASSERT_TRUE(changed);
    EXPECT_TRUE(changed->recovery);
    ASSERT_TRUE(changed->event);
    // The event is kept as a generic value, and to_compact writes its keys sorted, "n" before
    // "type", whatever the input order.
    EXPECT_EQ(json::to_compact(*changed->event), R"({"n":[1,2],"type":"t"})");
    // A number is a valid event.
    EXPECT_EQ(*parse(R"(["s","c",false,0])")->event, json::Value(0));

    // Refused: a numeric cursor, a missing cursor, a duplicate event, a null recovery, a
    // one-element or five-element array, a trailing value, and empty input.
    for (std::string_view refused :
         {R"({"status":"idle","cursor":7})", R"({"status":"idle"})",
          R"({"status":"idle","cursor":"7","event":null,"event":1})",
          R"({"status":"idle","cursor":"7","recovery":null})", R"(["idle"])",
          R"(["idle","7",false,null,0])", R"({"status":"idle","cursor":"7"} {})", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(parse(refused));
    }
}

TEST(EventWaitRecord, EventNestingCountsAndUtf8IsCheckedWhereDecoded) {
    const auto with_event = [](std::size_t depth) {
        return "{\"status\":\"s\",\"cursor\":\"c\",\"event\":" + std::string(depth, '[') +
               std::string(depth, ']') + "}";
    };
    // 126 nested arrays inside event parse; 127 fail with NestingLimit.
    EXPECT_TRUE(parse(with_event(126)));
    const auto deep = parse(with_event(127));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().fault, json::Fault::NestingLimit);
    // 500 levels under an unknown key pass, because skipped members do not count toward the limit.
    const std::string dropped_deep =
        "{\"status\":\"s\",\"cursor\":\"c\",\"x\":" + std::string(500, '[') +
        std::string(500, ']') + "}";
    EXPECT_TRUE(parse(dropped_deep));
    // A truncated UTF-8 sequence is refused in cursor, which is decoded, but passes in the skipped
    // member x.
    EXPECT_FALSE(parse("{\"status\":\"s\",\"cursor\":\"\xC3\"}"));
    EXPECT_TRUE(parse("{\"status\":\"s\",\"cursor\":\"c\",\"x\":\"\xC3\"}"));
}

} // namespace
} // namespace orvane::records
