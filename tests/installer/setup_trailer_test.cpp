/*
 * Checks how read_setup_payload finds a program packed after stub bytes by reading a fixed-size
 * trailer from the file's end, and which error code each damaged layout gives. read_result folds
 * the payload or the error into one string per case. The last checks show setup_trailer refusing
 * the listed version shapes and an empty program.
 */
#include "installer/setup/setup_trailer.h"
#include "support/unique_fd.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace orvane::installer::setup {
namespace {

using testing::TempDir;
using testing::write_file;

std::string read_result(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto payload = read_setup_payload(fd.get());
    if (!payload) {
        return payload.error().text;
    }
    return payload->version + " " + std::string(payload->content.begin(), payload->content.end());
}

TEST(SetupTrailer, FindsThePayloadFromTheEndAndChecksItsDigest) {
    const std::string stub = "stub bytes";
    const std::string program = "the program";
    const std::string trailer = *setup_trailer("1.12.0", as_bytes(program));
    ASSERT_EQ(trailer.size(), k_trailer_bytes);
    std::string flipped = stub + program + trailer;
    // XOR with 1 changes the third program byte but leaves the trailer intact, so only the digest
    // check can catch it.
    flipped[stub.size() + 2] ^= 1;
    std::string wrong_size = stub + program + trailer;
    // Puts 120 at the trailer byte k_trailer_version_bytes plus 16 past the trailer's start; the
    // case named for a size beyond the file expects an invalid trailer, not a digest mismatch.
    wrong_size[stub.size() + program.size() + 16 + k_trailer_version_bytes] = 120;
    const struct {
        const char* name;
        std::string file;
        std::string expected;
    } cases[] = {
        {"packed", stub + program + trailer, "1.12.0 the program"},
        {"payload byte changed", flipped, "SETUP_PAYLOAD_DIGEST_MISMATCH"},
        {"cut trailer", stub + program + trailer.substr(0, trailer.size() - 1),
         "SETUP_TRAILER_INVALID"},
        {"no trailer", stub, "SETUP_TRAILER_INVALID"},
        {"size beyond the file", wrong_size, "SETUP_TRAILER_INVALID"},
        {"other magic", stub + program + "X" + trailer.substr(1), "SETUP_TRAILER_INVALID"},
    };
    TempDir temp;
    for (const auto& c : cases) {
        write_file(temp / "setup", c.file);
        EXPECT_EQ(read_result(temp / "setup"), c.expected) << c.name;
    }
    for (const char* version : {"1.12.0-beta.1", "1.12", "v1.12.0", ""}) {
        EXPECT_FALSE(setup_trailer(version, as_bytes(program))) << version;
    }
    EXPECT_FALSE(setup_trailer("1.12.0", {}));
}

} // namespace
} // namespace orvane::installer::setup
