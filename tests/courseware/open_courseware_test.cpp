/*
 * Tests open_courseware, which passes a cached courseware file to the shell's opener only after
 * the path checks out against the cache index and the file's bytes. The fixture caches one version
 * and writes an index naming it. Each case then calls open_courseware and checks either the error
 * text or the list of paths the TestShell recorded as opened. The cases cover refused path forms,
 * an unindexed file that exists, altered bytes, an opener that fails and an index lock poisoned by
 * a throw.
 */
#include "cache_fixture.h"
#include "courseware/blocking_step.h"
#include "courseware/open_courseware.h"
#include "testing/test_shell.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace orvane::courseware {
namespace {

using testing::CacheFixture;
using testing::uuid;
using testing::write_file;

const Uuid k_pub = uuid("0b7f6a52-3c1d-4e8f-9a0b-1c2d3e4f5a6b");
const Uuid k_ver = uuid("5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
constexpr std::string_view k_content = "slides";

class OpenCourseware : public ::testing::Test {
protected:
    OpenCourseware() : shell({}, cache.temp().path()) {
        // The cached entry and the index written from it are what every case opens against.
        entry = cache.cache_version(cache.request(k_pub, k_ver, k_content), k_content);
        cache.write_index(testing::index_of({entry}));
    }

    CacheFixture cache;
    orvane::testing::TestShell shell;
    IndexLock lock;
    records::CacheEntry entry;
};

TEST_F(OpenCourseware, RefusesPathsThatAreNoAbsoluteCoursewarePath) {
    // Relative, backslashed, drive-relative, empty, wrong-extension and extra-suffix paths all get
    // the same refusal text, and none of them reaches the shell.
    for (const char* path : {"lesson.pptx", "C:\\cache\\lesson.pptx", "C:file.pptx", "",
                             "/cache/lesson.pdf", "/cache/lesson.pptx.bak"}) {
        auto opened = open_courseware(shell, lock, path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error().text, k_text_open_path_refused) << path;
    }
    EXPECT_TRUE(shell.opened().empty());
}

TEST_F(OpenCourseware, OpensOnlyAVerifiedFileTheIndexKnows) {
    // This path lies in the same publication folder and has a version id that differs from k_ver
    // in one digit, so only its absence from the index stops it.
    const std::string other = cache.root() + "/" + k_pub.to_string() + "/" +
                              uuid("6e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b").to_string() + ".pptx";
    write_file(other, k_content);
    const struct {
        const char* name;
        std::string path;
        std::optional<std::string> rewrite;
        const char* text; // nullptr: opened
    } cases[] = {
        {"unknown file that exists", other, std::nullopt, k_text_open_not_indexed},
        {"indexed", entry.local_path, std::nullopt, nullptr},
        {"indexed, other spelling",
         cache.root() + "//" + k_pub.to_string() + "/./" + k_ver.to_string() + ".pptx",
         std::nullopt, nullptr},
        {"changed", entry.local_path, std::string("slideS"), k_text_content_mismatch},
        {"truncated", entry.local_path, std::string("slid"), k_text_size_mismatch},
    };
    // The cases share one file and run in order: both opening cases come before the rewrites, and
    // "changed" keeps the six-byte size, so it reaches the content check while "truncated" fails
    // on size first.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.rewrite) {
            write_file(entry.local_path, *test.rewrite);
        }
        const auto before = shell.opened().size();
        auto opened = open_courseware(shell, lock, test.path);
        if (test.text == nullptr) {
            ASSERT_TRUE(opened) << opened.error().text;
            ASSERT_EQ(shell.opened().size(), before + 1);
            // Even the "//" and "/./" spelling opens the indexed local_path, so the shell receives
            // the normalised path rather than the one asked for.
            EXPECT_EQ(shell.opened().back(), entry.local_path) << "the located path";
        } else {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().text, test.text);
            EXPECT_EQ(shell.opened().size(), before) << "nothing opened";
        }
    }
}

TEST_F(OpenCourseware, AFailedHandOverAsksForAnOfficeProgram) {
    shell.fail_opener("no application");
    auto opened = open_courseware(shell, lock, entry.local_path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, k_text_no_office_program);
}

TEST_F(OpenCourseware, APoisonedIndexLockAnswersItsText) {
    (void)run_blocking_step("x", [&]() -> Result<void> {
        auto guard = lock.mutex().lock();
        throw std::runtime_error("boom");
    });
    auto opened = open_courseware(shell, lock, entry.local_path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, k_text_index_lock_poisoned);
    EXPECT_TRUE(shell.opened().empty());
}

} // namespace
} // namespace orvane::courseware
