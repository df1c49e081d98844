/*
 * Checks the teacher courseware store records. These are the index, which holds currentNumber and
 * the version entries; the reader that builds an entry from a generic json::Value; the writers;
 * and the decoding of a TeacherFileRequest from a command argument. Refusals are checked by
 * searching the error text for a phrase, which fixes the wording callers see: "invalid type",
 * "invalid length", "missing field", "duplicate". The index file is also size-bounded before it is
 * read.
 */
#include "records/command_arguments.h"
#include "records/teacher_store.h"

#include <gtest/gtest.h>
#include <string>

namespace orvane::records::teacher_store {
namespace {

json::ReadResult<Index> parse(std::string_view text) {
    return parse_teacher_courseware_index(as_bytes(text));
}

// Dereferences without checking, so only valid JSON text may be passed.
json::Value value(std::string_view text) {
    return *json::parse_json_value_from_text(text);
}

// In order: id, number, originalName, sizeBytes, sha256.
const Entry k_entry{"e", 1, "n", 10, "h"};

TEST(TeacherStoreRecords, ReadsTheIndexByItsRules) {
    // The index may be an object with keys in any order and unknown members such as note skipped,
    // or a two-element array.
    for (std::string_view empty : {R"({"currentNumber":2,"versions":[]})", "[2,[]]",
                                   R"({"versions":[],"currentNumber":2,"note":null})"}) {
        SCOPED_TRACE(empty);
        EXPECT_EQ(*parse(empty), (Index{2, {}}));
    }
    // current_number takes the full unsigned 32-bit range.
    EXPECT_EQ(parse(R"({"currentNumber":4294967295,"versions":[]})")->current_number, 4294967295u);
    // Entries follow the same two forms. An object entry with a sixth key is accepted, so unknown
    // keys are skipped in entries too.
    const auto both =
        parse(R"({"currentNumber":1,"versions":[)"
              R"({"id":"e","number":1,"originalName":"n","sizeBytes":10,"sha256":"h",)"
              R"("sixth":true},["e",1,"n",10,"h"]]})");
    ASSERT_TRUE(both) << both.error().text();
    EXPECT_EQ(both->versions, (std::vector<Entry>{k_entry, k_entry}));

    // Each refusal is paired with a phrase its message must contain. Missing fields are named. -1
    // and 2.0 count as outside the unsigned 32-bit range, so whole-valued decimals are refused
    // too. An array entry with four elements is an invalid length, while six elements, or an index
    // array with three, leave text after the value.
    const struct {
        std::string_view text;
        std::string_view mention;
    } refused[] = {
        {R"({"versions":[]})", "currentNumber"},
        {"{}", "currentNumber"},
        {R"({"currentNumber":2})", "versions"},
        {R"({"currentNumber":2,"currentNumber":2,"versions":[]})", "duplicate"},
        {R"({"currentNumber":4294967296,"versions":[]})", "32-bit"},
        {R"({"currentNumber":-1,"versions":[]})", "32-bit"},
        {R"({"currentNumber":2.0,"versions":[]})", "32-bit"},
        {R"({"currentNumber":2,"versions":{}})", "expected a sequence"},
        {R"({"currentNumber":2,"versions":[["e",1,"n",10]]})", "invalid length"},
        {R"({"currentNumber":2,"versions":[["e",1,"n",10,"h",0]]})", "text after the value"},
        {R"([2,[],0])", "text after the value"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        const auto read = parse(c.text);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().text().find(c.mention), std::string::npos) << read.error().text();
    }
}

// The same bound rule as the position file: exactly k_index_limit bytes parse, and one more fails
// with InputTooLarge.
TEST(TeacherStoreRecords, IndexFileIsBoundedBeforeItIsRead) {
    std::string padded = R"({"currentNumber":2,"versions":[]})";
    padded.resize(k_index_limit, ' ');
    EXPECT_TRUE(parse(padded));
    padded.push_back(' ');
    const auto refused = parse(padded);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, json::Fault::InputTooLarge);
}

TEST(TeacherStoreRecords, VersionEntryFromAGenericValue) {
    // Reading from an already parsed value follows the same rules: extras are skipped and the
    // array form is accepted.
    EXPECT_EQ(
        *read_teacher_version_entry_value(value(
            R"({"id":"e","number":1,"originalName":"n","sizeBytes":10,"sha256":"h","x":[]})")),
        k_entry);
    EXPECT_EQ(*read_teacher_version_entry_value(value(R"(["e",1,"n",10,"h"])")), k_entry);
    const auto text = read_teacher_version_entry_value(value(R"("e")"));
    ASSERT_FALSE(text);
    // A string where a record belongs fails with a message naming the found type, the value and
    // the expected record.
    EXPECT_EQ(text.error().text(), "invalid type: string \"e\", expected record Entry");
    const auto six = read_teacher_version_entry_value(value(R"(["e",1,"n",10,"h",0])"));
    ASSERT_FALSE(six);
    EXPECT_NE(six.error().text().find("fewer elements in array"), std::string::npos);
    // Four elements fail as an invalid length, while six fail with "fewer elements in array".
    const auto four = read_teacher_version_entry_value(value(R"(["e",1,"n",10])"));
    ASSERT_FALSE(four);
    EXPECT_EQ(four.error().text(), "invalid length: 4, expected 5 elements");
    // number is checked against the unsigned 32-bit range here as well.
    EXPECT_FALSE(read_teacher_version_entry_value(
        value(R"({"id":"e","number":4294967296,"originalName":"n","sizeBytes":10,"sha256":"h"})")));
}

TEST(TeacherStoreRecords, WrittenForms) {
    // The generic value from build_teacher_file_value compacts with its keys sorted, so sha256
    // comes before sizeBytes. serialize_courseware_version keeps declared order.
    EXPECT_EQ(json::to_compact(build_teacher_file_value(k_entry)),
              R"({"id":"e","number":1,"originalName":"n","sha256":"h","sizeBytes":10})");
    std::string out;
    serialize_courseware_version(out, k_entry);
    EXPECT_EQ(out, R"({"id":"e","number":1,"originalName":"n","sizeBytes":10,"sha256":"h"})");
    const Index index{1, {k_entry}};
    const std::string written = write_teacher_courseware_index(index);
    EXPECT_EQ(written, R"({"currentNumber":1,"versions":[{"id":"e","number":1,)"
                       R"("originalName":"n","sizeBytes":10,"sha256":"h"}]})");
    EXPECT_EQ(*parse(written), index);
}

TEST(TeacherStoreRecords, TeacherFileRequestArgument) {
    // Only action, accountId and coursewareId are required. The three following strings default to
    // empty, and the operation id is absent.
    const TeacherFileRequest minimal{"open", "a", "c", "", "", "", std::nullopt};
    // decode_argument reads the member named request from the call value.
    const auto decode = [](std::string_view call) {
        return decode_argument<TeacherFileRequest>(value(call), "teacher_courseware", "request");
    };
    EXPECT_EQ(*decode(R"({"request":{"action":"open","accountId":"a","coursewareId":"c"}})"),
              minimal);
    // A null operationId reads as absent.
    EXPECT_EQ(*decode(R"({"request":{"action":"open","accountId":"a","coursewareId":"c",)"
                      R"("operationId":null}})"),
              minimal);
    // The array form may stop after the three required elements, or it may give all seven.
    EXPECT_EQ(*decode(R"({"request":["open","a","c"]})"), minimal);
    EXPECT_EQ(*decode(R"({"request":["open","a","c","v","t","d","op"]})"),
              (TeacherFileRequest{"open", "a", "c", "v", "t", "d", "op"}));
    // Refusals, matched by message suffix: a null versionId is refused even though a null
    // operationId is accepted, so the defaulted strings still reject null. Arrays of two or eight
    // elements fail as invalid lengths, and a missing accountId is named.
    const struct {
        std::string_view call;
        std::string_view tail;
    } refused[] = {
        {R"({"request":{"action":"open","accountId":"a","coursewareId":"c","versionId":null}})",
         "invalid type: null, expected a string"},
        {R"({"request":["open","a"]})", "invalid length: 2, expected 7 elements"},
        {R"({"request":["open","a","c","v","t","d","op","x"]})",
         "invalid length: 8, expected fewer elements in array"},
        {R"({"request":{"action":"open"}})", "missing field: `accountId`"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.call);
        const auto decoded = decode(c.call);
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().text.ends_with(c.tail)) << decoded.error().text;
    }
}

} // namespace
} // namespace orvane::records::teacher_store
