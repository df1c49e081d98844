#include "platform/bridge_texts.h"
#include "support/text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

BridgeTextLimits small_limits() {
    BridgeTextLimits limits;
    limits.max_text_units = 64;
    limits.max_slice_units = 8;
    limits.max_open = 2;
    limits.max_held_units = 100;
    limits.idle = 10s;
    limits.answer_slice_bytes = 4;
    return limits;
}

TEST(BridgeTexts, UnitsAreCountedAsThePageCountsThem) {
    struct Case {
        std::string text;
        std::uint64_t units;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"QUJD", 4},
        {"é", 1},                // two bytes, one unit
        {"课件", 2},             // three bytes each
        {"\xF0\x9F\x98\x80", 2}, // a surrogate pair
        {"a\xF0\x9F\x98\x80"
         "b",
         4},
        // Long ASCII runs are counted a word at a time: characters that start inside, across
        // or after such a word, and the ASCII that follows them, still count.
        {std::string(17, 'Q'), 17},
        {"abcdefg课" + std::string(9, 'C'), 17},
        {std::string(8, 'A') + "课件" + std::string(9, 'B'), 19},
        {std::string(16, 'A') + "\xF0\x9F\x98\x80", 18},
        {"abcdefg\xF0\x9F\x98\x80xyz", 12},
        {std::string(13, 'A') + "é" + std::string(24, 'z') + "é", 39},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf16_units_of_utf8(c.text), c.units) << c.text;
    }
}

// A text of several MiB, as a courseware file's base64 arrives, is assembled in memory
// reserved (and advised) for it at once.
TEST(BridgeTexts, ALargeTextIsAssembledWhole) {
    BridgeTexts texts;
    const auto now = BridgeTexts::Clock::now();
    constexpr std::size_t k_slice = 1U << 20U;
    constexpr std::size_t k_slices = 5;
    auto id = texts.begin(k_slice * k_slices + 2, now); // "课=" is two units
    ASSERT_TRUE(id);
    std::string expected;
    for (std::size_t i = 0; i < k_slices; ++i) {
        const std::string slice(k_slice, static_cast<char>('A' + i));
        ASSERT_TRUE(texts.append(*id, i, slice, now));
        expected += slice;
    }
    ASSERT_TRUE(texts.append(*id, k_slices, "课=", now));
    expected += "课=";
    auto whole = texts.take(*id);
    ASSERT_TRUE(whole) << whole.error().text;
    EXPECT_EQ(whole->size(), expected.size());
    EXPECT_TRUE(*whole == expected);
}

TEST(BridgeTexts, SlicesInOrderMakeTheWholeText) {
    BridgeTexts texts(small_limits());
    const auto now = BridgeTexts::Clock::now();
    auto id = texts.begin(12, now);
    ASSERT_TRUE(id);
    ASSERT_TRUE(texts.append(*id, 0, "QUJD", now));
    ASSERT_TRUE(texts.append(*id, 1, "课件é", now));
    ASSERT_TRUE(texts.append(*id, 2, "xyz\xF0\x9F\x98\x80", now));
    ASSERT_TRUE(texts.append(*id, 3, "", now));
    auto whole = texts.take(*id);
    ASSERT_TRUE(whole) << whole.error().text;
    EXPECT_EQ(*whole, "QUJD课件éxyz\xF0\x9F\x98\x80");
    EXPECT_EQ(texts.open_count(), 0u);
    // Taken once: the id names nothing now.
    EXPECT_EQ(texts.take(*id).error().text, k_text_unknown);
}

// Every way a page can lie about a text ends with the text refused and its memory freed: the
// id names nothing afterwards and another text of the full size can begin.
TEST(BridgeTexts, ALyingSequenceIsRefusedAndFreed) {
    struct Step {
        std::uint64_t sequence;
        std::string slice;
    };
    struct Case {
        const char* name;
        std::uint64_t declared;
        std::vector<Step> steps;
        const char* refusal; // of the last step, or of the take when every step passed
    };
    const std::vector<Case> cases = {
        {"more than declared", 6, {{0, "ABCD"}, {1, "EFG"}}, k_text_over_declared},
        {"more than declared in one slice", 3, {{0, "ABCD"}}, k_text_over_declared},
        {"a slice skipped", 8, {{0, "ABCD"}, {2, "EFGH"}}, k_text_out_of_order},
        {"a slice repeated", 8, {{0, "ABCD"}, {0, "ABCD"}}, k_text_out_of_order},
        {"starting past the first", 8, {{1, "ABCD"}}, k_text_out_of_order},
        {"a slice too long", 20, {{0, "ABCDEFGHI"}}, k_text_slice_too_long},
        {"never finished", 8, {{0, "ABCD"}}, k_text_unfinished},
        {"nothing sent", 8, {}, k_text_unfinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeTexts texts(small_limits());
        const auto now = BridgeTexts::Clock::now();
        auto id = texts.begin(c.declared, now);
        ASSERT_TRUE(id);
        std::optional<Error> refused;
        for (const Step& step : c.steps) {
            auto appended = texts.append(*id, step.sequence, step.slice, now);
            if (!appended) {
                refused = appended.error();
                break;
            }
        }
        if (!refused) {
            auto taken = texts.take(*id);
            ASSERT_FALSE(taken);
            refused = taken.error();
        }
        EXPECT_EQ(refused->text, c.refusal);
        EXPECT_EQ(texts.open_count(), 0u);
        EXPECT_EQ(texts.held_units(), 0u);
        EXPECT_EQ(texts.append(*id, c.steps.size(), "A", now).error().text, k_text_unknown);
        EXPECT_TRUE(texts.begin(64, now));
    }
}

TEST(BridgeTexts, OpenTransfersAndWhatTheyHoldAreBounded) {
    BridgeTexts texts(small_limits());
    const auto now = BridgeTexts::Clock::now();
    EXPECT_EQ(texts.begin(65, now).error().text, k_text_too_long);
    auto first = texts.begin(60, now);
    ASSERT_TRUE(first);
    // 60 + 41 would pass the 100 units all may hold.
    EXPECT_EQ(texts.begin(41, now).error().text, k_text_too_many);
    auto second = texts.begin(40, now);
    ASSERT_TRUE(second);
    EXPECT_EQ(texts.begin(0, now).error().text, k_text_too_many);
    EXPECT_EQ(texts.hold_answer("x", now).error().text, k_text_too_many);
    texts.drop(*first);
    EXPECT_TRUE(texts.begin(1, now));
}

TEST(BridgeTexts, IdleTransfersAndThoseOfAPageThatWentAreDropped) {
    BridgeTexts texts(small_limits());
    const auto start = BridgeTexts::Clock::now();
    auto idle = texts.begin(8, start);
    ASSERT_TRUE(idle);
    ASSERT_TRUE(texts.append(*idle, 0, "ABCD", start));
    auto busy = texts.begin(8, start);
    ASSERT_TRUE(busy);
    ASSERT_TRUE(texts.append(*busy, 0, "ABCD", start + 9s));
    texts.expire(start + 10s);
    EXPECT_EQ(texts.take(*idle).error().text, k_text_unknown);
    ASSERT_TRUE(texts.append(*busy, 1, "EFGH", start + 10s));
    auto held = texts.hold_answer("{\"data\":\"QUJD\"}", start + 10s);
    ASSERT_TRUE(held);
    texts.clear();
    EXPECT_EQ(texts.open_count(), 0u);
    EXPECT_EQ(texts.take(*busy).error().text, k_text_unknown);
    EXPECT_EQ(texts.read_answer(*held, 0, start + 10s).error().text, k_text_unknown);
}

TEST(BridgeTexts, AHeldAnswerIsReadBackWholeInSlicesThatKeepCharactersWhole) {
    BridgeTexts texts(small_limits()); // slices of at most 4 bytes
    const auto now = BridgeTexts::Clock::now();
    const std::string answer = "ab课件\xF0\x9F\x98\x80z";
    auto id = texts.hold_answer(answer, now);
    ASSERT_TRUE(id);
    std::string joined;
    std::uint64_t offset = 0;
    int reads = 0;
    while (offset < answer.size()) {
        auto slice = texts.read_answer(*id, offset, now);
        ASSERT_TRUE(slice) << slice.error().text;
        ASSERT_FALSE(slice->empty());
        ASSERT_LE(slice->size(), 4u);
        EXPECT_TRUE(is_valid_utf8(*slice)) << offset;
        joined += *slice;
        offset += slice->size();
        ++reads;
    }
    EXPECT_EQ(joined, answer);
    EXPECT_GT(reads, 3);
    // Read to its end, the answer is gone.
    EXPECT_EQ(texts.open_count(), 0u);
    // An offset past the end is a lie too, and frees the answer.
    auto other = texts.hold_answer("abcdefgh", now);
    ASSERT_TRUE(other);
    EXPECT_EQ(texts.read_answer(*other, 9, now).error().text, k_text_out_of_order);
    EXPECT_EQ(texts.open_count(), 0u);
}

} // namespace
} // namespace orvane::platform
