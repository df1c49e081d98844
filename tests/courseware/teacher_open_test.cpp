/*
 * Tests TeacherOpenOperations, a table of open operations that expire with the clock, and
 * open_teacher_file, which hands a path to an opener under one of them. begin makes a canonical
 * 36-character id and purges expired entries. find looks an id up, check_live judges a held
 * operation by its age and its cancelled flag, and cancel sets that flag and drops the id. The
 * table refuses a new begin while 32 operations are live, and a ManualClock drives every age.
 */
#include "courseware/teacher_open.h"
#include "support/uuid.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvane::courseware {
namespace {

using namespace std::chrono_literals;

std::string error_of(const auto& result) {
    return result ? "ok" : result.error().text;
}

TEST(TeacherOpenOperations, LiveForUnderThreeHundredWholeSeconds) {
    ManualClock clock;
    TeacherOpenOperations operations(clock);
    const std::string id = operations.begin().value();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(Uuid::parse(id)->to_string(), id);
    auto operation = operations.find(id).value();
    // 299.999 s after begin the operation is still live.
    clock.advance(299'999ms);
    EXPECT_TRUE(operations.check_live(*operation));
    EXPECT_TRUE(operations.find(id));
    // At exactly 300 s it counts as expired.
    clock.advance(1ms);
    EXPECT_EQ(error_of(operations.check_live(*operation)), k_text_open_cancelled);
    // Still in the table until a begin purges it.
    EXPECT_EQ(error_of(operations.find(id)), k_text_open_cancelled);
    // begin purges expired entries before adding its own, so afterwards the old id is unknown.
    ASSERT_TRUE(operations.begin());
    EXPECT_EQ(error_of(operations.find(id)), k_text_open_operation_unknown);
}

TEST(TeacherOpenOperations, CancelReachesHoldersAndForgetsTheId) {
    ManualClock clock;
    TeacherOpenOperations operations(clock);
    const std::string id = operations.begin().value();
    auto held = operations.find(id).value();
    // Cancel sets the flag that holders share, so a holder sees the cancel without looking the id
    // up again.
    EXPECT_TRUE(operations.cancel(id));
    EXPECT_TRUE(held->cancelled.load());
    EXPECT_EQ(error_of(operations.check_live(*held)), k_text_open_cancelled);
    EXPECT_EQ(error_of(operations.find(id)), k_text_open_operation_unknown);
    // Cancelling an id already gone, or one never made, still succeeds.
    EXPECT_TRUE(operations.cancel(id));
    EXPECT_TRUE(operations.cancel("never-made"));
    // A missing id or one with a trailing blank is unknown; ids are not trimmed.
    EXPECT_EQ(error_of(operations.find(std::nullopt)), k_text_open_operation_unknown);
    EXPECT_EQ(error_of(operations.find(id + " ")), k_text_open_operation_unknown);
}

TEST(TeacherOpenOperations, ThirtyTwoLiveOperationsRefuseAnotherUntilOneEnds) {
    ManualClock clock;
    TeacherOpenOperations operations(clock);
    std::vector<std::string> ids;
    // The 32 operations are made one second apart, at 0 s to 31 s, so they expire one by one.
    for (int i = 0; i < 32; ++i) {
        ids.push_back(operations.begin().value());
        clock.advance(1s);
    }
    EXPECT_EQ(error_of(operations.begin()), k_text_open_too_many);
    // A cancel frees a slot at once, without waiting for a purge.
    ASSERT_TRUE(operations.cancel(ids[5]));
    const std::string replacement = operations.begin().value();
    EXPECT_EQ(error_of(operations.begin()), k_text_open_too_many);
    // The first one, made at 0 s, is 300 s old at 300 s (now 32 s): the next begin purges it.
    clock.advance(267s);
    // At 299 s the oldest is not yet expired, so the table is still full.
    EXPECT_EQ(error_of(operations.begin()), k_text_open_too_many);
    clock.advance(1s);
    EXPECT_TRUE(operations.begin());
    EXPECT_EQ(error_of(operations.find(ids[0])), k_text_open_operation_unknown);
    EXPECT_TRUE(operations.find(ids[1]));
    EXPECT_TRUE(operations.find(replacement));
}

TEST(TeacherOpenOperations, OpenChecksLivenessLastAndNamesNoProgram) {
    ManualClock clock;
    TeacherOpenOperations operations(clock);
    auto operation = operations.find(operations.begin().value()).value();
    std::vector<std::string> opened;
    bool opener_works = true;
    const auto opener = [&](std::string_view path) -> Result<void> {
        if (!opener_works) {
            return fail("no application");
        }
        opened.emplace_back(path);
        return {};
    };
    // The same path opens twice, and the opener is called each time.
    EXPECT_TRUE(open_teacher_file(operations, *operation, opener, "/a/b.pptx"));
    EXPECT_TRUE(open_teacher_file(operations, *operation, opener, "/a/b.pptx"));
    opener_works = false;
    // The opener's own message is replaced by the store's text for having no office program.
    EXPECT_EQ(error_of(open_teacher_file(operations, *operation, opener, "/a/c.pptx")),
              k_text_open_no_office);
    opener_works = true;
    operation->cancelled.store(true);
    // A cancelled operation is refused before the opener is called, so the recorded paths stay at
    // the two good opens.
    EXPECT_EQ(error_of(open_teacher_file(operations, *operation, opener, "/a/d.pptx")),
              k_text_open_cancelled);
    EXPECT_EQ(opened, (std::vector<std::string>{"/a/b.pptx", "/a/b.pptx"}));
}

} // namespace
} // namespace orvane::courseware
