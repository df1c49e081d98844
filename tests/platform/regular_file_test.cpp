#include "platform/autostart.h"
#include "platform/credential_store.h"
#include "platform/linux/file_credential_backend.h"
#include "platform/regular_file.h"
#include "platform/user_protect.h"
#include "testing/returns_promptly.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

using testing::returns_promptly;
using testing::TempDir;
namespace fs = std::filesystem;

// A FIFO planted in place of a file the program owns is refused at once: the key read holds
// the store lock and the autostart read runs on the main thread, so a blocked open would
// freeze them for good.
TEST(RegularFiles, AFifoInPlaceOfAnOwnedFileIsRefusedWithoutBlocking) {
    const TempDir dir;
    const fs::path credentials = dir / "credentials";
    const fs::path autostart = dir / "autostart";
    fs::create_directories(dir / "keys");
    fs::create_directories(autostart);
    FileCredentialBackend backend(credentials, UserProtect(dir / "keys"));
    ASSERT_TRUE(backend.write("target", "user", Bytes{1, 2}));

    struct Case {
        const char* name;
        fs::path planted;
        std::function<bool()> refused; // true when the call failed as it should
    };
    const Case cases[] = {
        {"user key", dir / "keys" / "user-protect.key",
         [&] {
             return !UserProtect(dir / "keys").dpapi_transform(Bytes{1}, ProtectDirection::encrypt);
         }},
        {"credential file", backend.file_of("target"),
         [&] {
             return !backend.read("target");
         }},
        {"autostart entry", autostart / "Orvane.desktop",
         [&] {
             return !read_autostart_command(autostart, "Orvane").has_value();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(c.planted);
        ASSERT_EQ(::mkfifo(c.planted.c_str(), 0600), 0);
        EXPECT_TRUE(returns_promptly(c.refused));
        fs::remove(c.planted);
    }
}

TEST(RegularFiles, OpensOnlyARegularFileAndLeavesItBlocking) {
    const TempDir dir;
    testing::write_file(dir / "file", "x");
    fs::create_symlink("file", dir / "link");
    fs::create_directory(dir / "folder");
    auto opened = open_regular_file(AT_FDCWD, (dir / "file").c_str(), O_RDONLY);
    ASSERT_TRUE(opened);
    EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(open_regular_file(AT_FDCWD, (dir / "link").c_str(), O_RDONLY).error(), ELOOP);
    EXPECT_EQ(open_regular_file(AT_FDCWD, (dir / "folder").c_str(), O_RDONLY).error(), EINVAL);
    EXPECT_EQ(open_regular_file(AT_FDCWD, (dir / "none").c_str(), O_RDONLY).error(), ENOENT);
}

} // namespace
} // namespace orvane::platform
