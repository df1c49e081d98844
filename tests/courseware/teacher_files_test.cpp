/*
 * Tests the file-level pieces of the teacher courseware store on their own. These are how a
 * version's file name and an account's folder are formed from ids and original names, which
 * versions pruning keeps, how a local copy is judged against its index entry by size and hash, and
 * how links anywhere on a path are refused. The tests also cover how a copy that no longer
 * verifies is quarantined, how writes go through a temporary file, which leftover temporary files
 * a sweep removes, and how strictly and within what size the index is read. Each test builds its
 * files in a TempDir and compares result texts through error_of.
 */
#include "courseware/teacher_files.h"
#include "support/hash.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvane::courseware {
namespace {

constexpr char k_version[] = "6ba7b812-9dad-11d1-80b4-00c04fd430c8";

// An entry whose size and sha256 hex come from content, with version number 1, so a copy holding
// exactly content verifies against it.
Entry entry_for(std::string content, std::string name = "Lesson.pptx") {
    return {k_version, 1, std::move(name), content.size(), sha256_hex(as_bytes(content))};
}

// Success becomes "ok" so successes and failure texts compare in one EXPECT_EQ.
std::string error_of(const auto& result) {
    return result ? "ok" : result.error().text;
}

// The file type comes from the text after the name's last dot, lower-cased; a name with no dot,
// such as "ppt" or "DOCX", serves as the type whole. "slides.pptx.exe" is judged by "exe" and
// "Lesson." by an empty type, so both are refused.
TEST(TeacherFiles, VersionPathTakesTheLowerCasedCoursewareExtension) {
    const struct {
        std::string name;
        std::string file; // empty: refused
    } cases[] = {
        {"Lesson.PPTX", std::string(k_version) + ".pptx"},
        {"a.b.Doc", std::string(k_version) + ".doc"},
        {"ppt", std::string(k_version) + ".ppt"},
        {"DOCX", std::string(k_version) + ".docx"},
        {"notes.txt", ""},
        {"slides.pptx.exe", ""},
        {"Lesson.", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = teacher_version_path("/course", entry_for("x", c.name));
        if (c.file.empty()) {
            EXPECT_EQ(error_of(path), k_text_teacher_type_refused);
        } else {
            EXPECT_EQ(path.value(), fs::path("/course") / c.file);
        }
    }
    // A braced, upper-case id still names the lower-case canonical file.
    Entry braced = entry_for("x");
    braced.id = "{6BA7B812-9DAD-11D1-80B4-00C04FD430C8}";
    EXPECT_EQ(teacher_version_path("/c", braced).value(),
              fs::path("/c") / (std::string(k_version) + ".pptx"));
    // An id that is not a valid identifier never becomes part of a path.
    braced.id = "../../x";
    EXPECT_EQ(error_of(teacher_version_path("/c", braced)), k_text_teacher_id_invalid);
}

TEST(TeacherFiles, StoreRootIsTheCanonicalAccountFolder) {
    const fs::path expected = fs::path("/data/courseware/teachers") / k_version;
    // Hyphenated, bare upper-case and urn forms of one account all reach the same lower-case
    // folder under courseware/teachers.
    for (const char* account :
         {"6ba7b812-9dad-11d1-80b4-00c04fd430c8", "6BA7B8129DAD11D180B400C04FD430C8",
          "urn:uuid:6ba7b812-9dad-11d1-80b4-00c04fd430c8"}) {
        EXPECT_EQ(teacher_store_root(fs::path("/data"), account).value(), expected) << account;
    }
    EXPECT_EQ(error_of(teacher_store_root(fs::path("/data"), "../other")),
              k_text_teacher_id_invalid);
    // A failed app-data folder is passed in as a failed Result and is answered with its own text
    // rather than the id text.
    EXPECT_EQ(error_of(teacher_store_root(Result<fs::path>(fail("no home")), k_version)),
              k_text_teacher_folder_unavailable);
}

// The cases show that four versions stay when the current number is among them and three
// otherwise. The highest numbers are kept, and kept and removed are each listed from the highest
// down whatever the input order, as the shuffled third case shows.
TEST(TeacherFiles, PruningKeepsTheCurrentAndThreeNewestOrThreeNewest) {
    const struct {
        std::vector<std::uint32_t> numbers;
        std::uint32_t current;
        std::vector<std::uint32_t> kept;
        std::vector<std::uint32_t> removed;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6}, 6, {6, 5, 4, 3}, {2, 1}},
        {{1, 2, 3, 4, 5, 6}, 7, {6, 5, 4}, {3, 2, 1}},
        {{3, 1, 6, 2, 5, 4}, 2, {6, 5, 4, 3}, {2, 1}},
        {{1, 2, 3, 4}, 4, {4, 3, 2, 1}, {}},
        {{1, 2, 3}, 9, {3, 2, 1}, {}},
        {{1, 2, 3, 4}, 9, {4, 3, 2}, {1}},
        {{}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        // Each version is given its number as id; the other fields do not matter to pruning.
        Index index{c.current, {}};
        for (auto number : c.numbers) {
            index.versions.push_back({std::to_string(number), number, "a.ppt", 1, ""});
        }
        const auto removed = prune_teacher_versions(index);
        std::vector<std::uint32_t> kept;
        std::vector<std::uint32_t> gone;
        for (const auto& e : index.versions) {
            kept.push_back(e.number);
        }
        for (const auto& e : removed) {
            gone.push_back(e.number);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(gone, c.removed);
    }
    // Equal numbers keep their order.
    Index ties{5, {{"a", 5, "a.ppt", 1, ""}, {"b", 5, "b.ppt", 1, ""}, {"c", 7, "c.ppt", 1, ""}}};
    // Three versions are under the limit of four, so none are removed, but the list is still
    // reordered: c (7) moves first, and a and b, both 5, keep their relative order.
    EXPECT_TRUE(prune_teacher_versions(ties).empty());
    EXPECT_EQ(ties.versions[1].id, "a");
    EXPECT_EQ(ties.versions[2].id, "b");
}

TEST(TeacherFiles, LocalStateAndReadJudgeTheCopy) {
    testing::TempDir dir;
    // Eight bytes, one more than the seven of "deck-v1", so the size bound is tested separately at
    // the end.
    const TeacherLimits limits{.max_copy_bytes = 8};
    const Entry entry = entry_for("deck-v1");
    const fs::path copy = dir / (std::string(k_version) + ".pptx");
    const struct {
        std::string name;
        std::optional<std::string> content; // none: no file
        std::string state;                  // or the failure text
        std::string read;                   // the bytes, or the failure text
    } cases[] = {
        {"absent", std::nullopt, "missing", k_text_teacher_copy_missing},
        {"intact", "deck-v1", "present", "deck-v1"},
        {"changed, same size", "deck-v2", "present", k_text_teacher_copy_changed},
        {"one byte short", "deck-v", "invalid", k_text_teacher_copy_resized},
        {"one byte long", "deck-v1!", "invalid", k_text_teacher_copy_resized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(copy);
        if (c.content) {
            testing::write_file(copy, *c.content);
        }
        // The local state compares only the size: a same-size change reads "present" and only the
        // read, which hashes, reports it. Any other size is "invalid" and the read calls it
        // resized.
        auto state = teacher_local_state(dir.path(), entry, limits);
        EXPECT_EQ(state ? std::string(local_state_text(*state)) : state.error().text, c.state);
        std::string bytes;
        auto read = read_teacher_local_copy(dir.path(), entry, limits,
                                            [&](ByteView piece) { bytes += as_text(piece); });
        // On success the read hands the copy over in pieces, which the callback joins back into
        // one string.
        EXPECT_EQ(read ? bytes : read.error().text, c.read);
    }
    // A copy larger than the store keeps is invalid whatever its entry says.
    testing::write_file(copy, "123456789");
    // The copy and its entry agree at nine bytes, yet nine exceeds max_copy_bytes of 8, so the
    // state is invalid on the bound alone.
    Entry big = entry_for("123456789");
    EXPECT_EQ(local_state_text(teacher_local_state(dir.path(), big, limits).value()), "invalid");
}

TEST(TeacherFiles, LinksAreRefusedWhereverTheyStand) {
    testing::TempDir dir;
    const TeacherLimits limits;
    const Entry entry = entry_for("deck-v1");
    const fs::path copy = dir / (std::string(k_version) + ".pptx");
    testing::write_file(dir / "elsewhere.pptx", "deck-v1");
    fs::create_symlink(dir / "elsewhere.pptx", copy);
    // A link at the copy's place is not followed by the state check or the read, although its
    // target holds the right bytes.
    EXPECT_EQ(error_of(teacher_local_state(dir.path(), entry, limits)), k_text_teacher_not_regular);
    EXPECT_EQ(error_of(read_teacher_local_copy(dir.path(), entry, limits, [](ByteView) {})),
              k_text_teacher_not_regular);
    EXPECT_EQ(error_of(refuse_teacher_link(copy)), k_text_teacher_path_link);
    // Writing through the link is refused, and the check after shows the target keeps its bytes.
    EXPECT_EQ(error_of(write_teacher_file(copy, as_bytes(std::string("x")))),
              k_text_teacher_path_link);
    EXPECT_EQ(testing::read_file(dir / "elsewhere.pptx"), "deck-v1");
    // A path that does not exist is no link, so the check succeeds.
    EXPECT_TRUE(refuse_teacher_link(dir / "nothing-here"));

    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    // A directory link earlier in the path is refused before any folder is made, so nothing
    // appears under its target.
    EXPECT_EQ(error_of(ensure_teacher_folder(dir / "linked" / "a" / "b")),
              k_text_teacher_folder_link);
    EXPECT_FALSE(fs::exists(dir / "real" / "a"));
    EXPECT_TRUE(ensure_teacher_folder(dir / "real" / "a" / "b"));
    EXPECT_TRUE(fs::is_directory(dir / "real" / "a" / "b"));

    // A link to the index is not followed by the reader either.
    testing::write_file(dir / "other.json", R"({"currentNumber":1,"versions":[]})");
    fs::create_symlink(dir / "other.json", dir / "index.json");
    EXPECT_EQ(error_of(read_teacher_index(dir / "index.json")), k_text_teacher_index_unreadable);
}

// verify_teacher_local_copy answers whether it moved the copy aside. A missing or verifying copy
// stays put, while a changed or short copy goes into the course's quarantine folder and leaves its
// own place empty.
TEST(TeacherFiles, EarlierCopyIsQuarantinedOnlyWhenItDoesNotVerify) {
    const Entry entry = entry_for("deck-v1");
    const struct {
        std::optional<std::string> content;
        bool quarantined;
    } cases[] = {{std::nullopt, false}, {"deck-v1", false}, {"deck-v2", true}, {"deck", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.value_or("<none>"));
        testing::TempDir dir;
        const fs::path copy = dir / (std::string(k_version) + ".pptx");
        if (c.content) {
            testing::write_file(copy, *c.content);
        }
        EXPECT_EQ(verify_teacher_local_copy(dir.path(), entry, {}).value(), c.quarantined);
        std::vector<std::string> kept;
        if (fs::exists(dir / "quarantine")) {
            for (const auto& item : fs::directory_iterator(dir / "quarantine")) {
                kept.push_back(testing::read_file(item.path()));
                const std::string name = item.path().filename().string();
                EXPECT_TRUE(name.starts_with(std::string(k_version) + "-")) << name;
                EXPECT_TRUE(name.ends_with(".pptx")) << name;
                // The quarantined name is the version id, a hyphen, 36 more characters and
                // ".pptx": 36 + 1 + 36 + 5 = 78.
                EXPECT_EQ(name.size(), 36 + 1 + 36 + 5) << name;
            }
        }
        EXPECT_EQ(kept, c.quarantined ? std::vector<std::string>{*c.content}
                                      : std::vector<std::string>{});
        EXPECT_EQ(fs::exists(copy), c.content.has_value() && !c.quarantined);
    }
}

TEST(TeacherFiles, WriteReplacesThroughATemporaryFileAndCleansUpAfterFailure) {
    testing::TempDir dir;
    const fs::path index = dir / "index.json";
    ASSERT_TRUE(write_teacher_file(index, as_bytes(std::string("one"))));
    // A second write replaces the first file's content.
    ASSERT_TRUE(write_teacher_file(index, as_bytes(std::string("two"))));
    EXPECT_EQ(testing::read_file(index), "two");

    // A folder in the way: the rename fails and the temporary file goes.
    fs::create_directories(dir / "taken.json" / "inside");
    // A directory at the target makes the final rename fail, and afterwards only index.json and
    // taken.json are in the folder, so the temporary file did not stay.
    EXPECT_EQ(error_of(write_teacher_file(dir / "taken.json", as_bytes(std::string("x")))),
              k_text_teacher_rename_failed);
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir.path())) {
        names.push_back(item.path().filename().string());
    }
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"index.json", "taken.json"}));
    // With no parent folder the write fails before any rename.
    EXPECT_EQ(
        error_of(write_teacher_file(dir / "no-folder" / "a.json", as_bytes(std::string("x")))),
        k_text_teacher_write_failed);
}

// Only what a writer of the store left is removed: its own name form, as a regular file, in a
// course folder. Everything else there, or elsewhere, stays.
TEST(TeacherFiles, LeftoversAreOnlyTheWritersOwnTemporaryFiles) {
    // The account folder holds one course folder named by a course id; the sweep is run on the
    // account.
    testing::TempDir temp;
    const fs::path account = temp / "account";
    const std::string course_id = "16fd2706-8baf-433b-82eb-8c7fada847da";
    const fs::path course = account / course_id;
    fs::create_directories(course / "quarantine");
    // The well-formed lower-case identifier that the removable names carry between the prefix and
    // ".tmp".
    const std::string uuid = "f47ac10b-58cc-4372-a567-0e02b2c3d479";
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {std::string(k_version) + "." + uuid + ".tmp", true},
        {"index." + uuid + ".tmp", true},
        {std::string(k_version) + ".pptx", false},
        {"index.json", false},
        {"notes." + uuid + ".tmp", false},
        {std::string(k_version) + ".F47AC10B-58CC-4372-A567-0E02B2C3D479.tmp", false},
        {std::string(k_version) + ".f47ac10b-58cc-1372-a567-0e02b2c3d479.tmp", false},
        {std::string(k_version) + "." + uuid + ".TMP", false},
        {"index." + uuid + ".tmp.pptx", false},
        {"quarantine/index." + uuid + ".tmp", false},
    };
    for (const auto& f : files) {
        testing::write_file(course / f.name, "left");
    }
    // A folder and a link under a temporary file's name, and the same names where no course is.
    const std::string other_temporary = "index.9b2c1e4a-3d5f-4e6a-8b7c-0d1e2f3a4b5c.tmp";
    fs::create_directory(course / other_temporary);
    testing::write_file(temp / "target", "kept");
    // Replacing the identifier's last character with 0 gives another well-formed temporary name,
    // here on a link whose target must survive the sweep.
    fs::create_symlink(temp / "target", course / ("index." + uuid.substr(0, 35) + "0.tmp"));
    testing::write_file(account / ("index." + uuid + ".tmp"), "left");
    fs::create_directories(account / "not-a-course");
    testing::write_file(account / "not-a-course" / ("index." + uuid + ".tmp"), "left");

    remove_teacher_leftovers(account);
    for (const auto& f : files) {
        EXPECT_EQ(fs::exists(course / f.name), !f.removed) << f.name;
    }
    EXPECT_TRUE(fs::is_directory(course / other_temporary));
    EXPECT_TRUE(fs::is_symlink(course / ("index." + uuid.substr(0, 35) + "0.tmp")));
    EXPECT_EQ(testing::read_file(temp / "target"), "kept");
    EXPECT_TRUE(fs::exists(account / ("index." + uuid + ".tmp")));
    EXPECT_TRUE(fs::exists(account / "not-a-course" / ("index." + uuid + ".tmp")));
    // A missing account folder is handled without error or throw.
    remove_teacher_leftovers(temp / "no-such-account"); // nothing to do, nothing fails
}

TEST(TeacherFiles, IndexReaderIsBoundedAndStrict) {
    testing::TempDir dir;
    const fs::path index = dir / "index.json";
    // A missing index reads as an empty Index rather than as damaged.
    EXPECT_EQ(read_teacher_index(index).value(), Index{});
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {R"({"currentNumber":3,"versions":[]})", true},
        {R"({"versions":[],"currentNumber":3,"extra":1})", true},
        {R"([3,[]])", true},
        {R"({"versions":[]})", false},
        {R"({"currentNumber":-1,"versions":[]})", false},
        {R"({"currentNumber":3,"versions":[{"id":"a"}]})", false},
        {R"({"currentNumber":3,"versions":[]} x)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::write_file(index, c.text);
        EXPECT_EQ(error_of(read_teacher_index(index)),
                  c.valid ? "ok" : k_text_teacher_index_damaged);
    }
    std::string padded = R"({"currentNumber":3,"versions":[]})";
    // A text of exactly k_index_limit bytes, padded with blanks, is still read.
    padded.resize(records::teacher_store::k_index_limit, ' ');
    testing::write_file(index, padded);
    EXPECT_TRUE(read_teacher_index(index));
    // One byte over the limit is refused as damaged, even though it is only a blank.
    testing::write_file(index, padded + " ");
    EXPECT_EQ(error_of(read_teacher_index(index)), k_text_teacher_index_damaged);
}

} // namespace
} // namespace orvane::courseware
