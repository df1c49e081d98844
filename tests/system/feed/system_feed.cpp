// Signs an update feed for the whole-system tests with the update key the system build trusts
// (its seed kept beside the build, made at test time), the way the update service publishes:
//   orvane_system_feed <key-file> <host> <version> <package> <release-sequence> <feed-sequence>
//                      <issued-at> <published-at> <expires-at>
// prints the "latest.json" text that offers `package` (a setup program) as `version` on the
// update service `host` ("127.0.0.1:port"). Times are Unix seconds. The key file holds the
// Ed25519 seed and the key id in hexadecimal, separated by a blank.
#include "support/bytes.h"
#include "support/hash.h"
#include "update/feed_builder.h"
#include "update/feed_documents.h"
#include "update/feed_verification.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using namespace orvane;

template <std::size_t N>
bool from_hex(const std::string& text, std::array<std::uint8_t, N>& out) {
    if (text.size() != 2 * N) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 10) {
        std::fprintf(stderr,
                     "usage: %s <key-file> <host> <version> <package> <release-sequence> "
                     "<feed-sequence> <issued-at> <published-at> <expires-at>\n",
                     argv[0]);
        return 2;
    }
    std::istringstream key_text(read_all(argv[1]));
    std::string seed_hex;
    std::string key_id_hex;
    key_text >> seed_hex >> key_id_hex;
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 8> key_id{};
    if (!from_hex(seed_hex, seed) || !from_hex(key_id_hex, key_id)) {
        std::fprintf(stderr, "%s: not a key file\n", argv[1]);
        return 2;
    }
    const std::string host = argv[2];
    const std::string version = argv[3];
    const std::string package = read_all(argv[4]);
    if (package.empty()) {
        std::fprintf(stderr, "%s: no package\n", argv[4]);
        return 2;
    }

    update::testing::FeedBuilder builder;
    builder.root = testing::MinisignSigner(seed, key_id);
    update::testing::FeedRecipe recipe = builder.recipe(version);
    recipe.package = package;
    recipe.authorization.installer = {update::expected_installer_url(host, version),
                                      sha256_hex(as_bytes(package)), package.size(), ""};
    recipe.authorization.release_sequence = std::stoull(argv[5]);
    recipe.feed.sequence = std::stoull(argv[6]);
    recipe.authorization.issued_at = std::stoull(argv[7]);
    recipe.feed.published_at = std::stoull(argv[8]);
    recipe.feed.expires_at = std::stoull(argv[9]);
    const std::string latest = update::canonical_envelope(builder.envelope(recipe));
    std::fwrite(latest.data(), 1, latest.size(), stdout);
    return 0;
}
