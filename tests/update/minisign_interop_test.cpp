// Checks the verifier against the reference minisign tool: keys and signatures it makes are
// accepted, and signatures of our test signer are accepted by it. Skipped where the tool is
// not installed (scripts/bootstrap installs it).
#include "testing/minisign_signer.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"
#include "update/minisign.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace orvane::update::minisign {
namespace {

// Walks PATH one colon-separated entry at a time and returns the first "minisign" that access()
// reports as executable. It returns an empty string when no entry has one. When PATH is unset, it
// searches "/usr/bin:/bin" instead.
std::string find_minisign() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto end = rest.find(':');
        const std::filesystem::path candidate =
            std::filesystem::path(rest.substr(0, end)) / "minisign";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        // On the last entry, find gives npos, and npos + 1 wraps to 0. remove_prefix(0) would then
        // loop forever, so the loop has to break here.
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return {};
}

class MinisignInterop : public ::testing::Test {
protected:
    // Skipping from SetUp stops the test body from running, so every test in this fixture can
    // assume m_tool is set.
    void SetUp() override {
        m_tool = find_minisign();
        if (m_tool.empty()) {
            GTEST_SKIP() << "minisign is not installed";
        }
    }

    testing::ProcessResult tool(const std::vector<std::string>& args) {
        // The tool looks for a default key folder under HOME; keep it inside the test folder.
        return testing::run_process(m_tool, args, {{"HOME", m_dir.path().string()}});
    }

    std::string m_tool;
    // This folder holds the keys, signatures and data files for one test. Paths inside it are
    // built with operator/.
    testing::TempDir m_dir;
};

// Generates a key pair with the tool. For each of its two signature kinds, it checks that
// parse_signature reads the tool's output, that verify accepts it with the key parsed from the
// tool's public key file, and that verify refuses it after a one-bit change.
TEST_F(MinisignInterop, AcceptsTheToolsPrehashedAndLegacySignatures) {
    const auto pub = m_dir / "key.pub";
    const auto sec = m_dir / "key.sec";
    const auto generated = tool({"-G", "-W", "-p", pub.string(), "-s", sec.string()});
    ASSERT_EQ(generated.exit_code, 0) << generated.err;

    // The content ends in non-text bytes, so the round trip covers binary data as well as text.
    const std::string content = "setup package bytes\n\x01\x02\xff";
    const auto file = m_dir / "package.bin";
    testing::write_file(file, content);

    const auto key = parse_public_key(testing::read_file(pub));
    ASSERT_TRUE(key) << key.error().text;

    // The tool signs in its default mode unless the case adds "-l". The parsed algorithm must then
    // be prehashed or legacy to match.
    const struct {
        const char* name;
        std::vector<std::string> extra;
        Algorithm algorithm;
    } cases[] = {{"prehashed", {}, Algorithm::prehashed}, {"legacy", {"-l"}, Algorithm::legacy}};
    for (const auto& c : cases) {
        const auto sig = m_dir / (std::string(c.name) + ".minisig");
        // The trusted comment holds a tab, so it must pass through the tool and parse_signature
        // unchanged.
        std::vector<std::string> args = {"-S",         "-s",          sec.string(),
                                         "-m",         file.string(), "-x",
                                         sig.string(), "-t",          "trusted\tcomment"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto signed_run = tool(args);
        ASSERT_EQ(signed_run.exit_code, 0) << c.name << ": " << signed_run.err;

        const auto signature = parse_signature(testing::read_file(sig));
        ASSERT_TRUE(signature) << c.name << ": " << signature.error().text;
        EXPECT_EQ(signature->algorithm, c.algorithm) << c.name;
        EXPECT_EQ(signature->trusted_comment, "trusted\tcomment") << c.name;
        // LegacySignatures::admitted is needed here, or the legacy case would be refused whatever
        // its bytes.
        EXPECT_TRUE(verify(*key, *signature, as_bytes(content), LegacySignatures::admitted))
            << c.name;

        // This flips the lowest bit of the final byte, 0xff to 0xfe, so the length stays the same
        // and only the content differs.
        std::string changed = content;
        changed[changed.size() - 1] ^= 0x01;
        EXPECT_FALSE(verify(*key, *signature, as_bytes(changed), LegacySignatures::admitted))
            << c.name;
    }
}

// This runs the other direction: signatures from the test signer, in both kinds, must pass the
// tool's -V check, and must fail it on a file that differs in one byte.
TEST_F(MinisignInterop, ToolAcceptsOurSignerAndRefusesAChangedFile) {
    const testing::MinisignSigner signer;
    const auto pub = m_dir / "ours.pub";
    testing::write_file(pub, signer.public_key_text());
    const std::string content = "document\n";
    const auto file = m_dir / "document.json";
    testing::write_file(file, content);

    for (const bool prehashed : {true, false}) {
        testing::SignatureOptions options;
        options.prehashed = prehashed;
        // Both loop passes write to the same signature path, so the second pass overwrites the
        // first pass's file.
        const auto sig = m_dir / "document.json.minisig";
        testing::write_file(sig, signer.sign(as_bytes(content), options));
        const auto accepted =
            tool({"-V", "-p", pub.string(), "-m", file.string(), "-x", sig.string()});
        EXPECT_EQ(accepted.exit_code, 0) << prehashed << ": " << accepted.err;

        const auto changed = m_dir / "changed.json";
        // "documenT\n" has the same length as the signed content and differs only in the case of
        // one letter. The tool must exit non-zero.
        testing::write_file(changed, "documenT\n");
        const auto refused =
            tool({"-V", "-p", pub.string(), "-m", changed.string(), "-x", sig.string()});
        EXPECT_NE(refused.exit_code, 0) << prehashed;
    }
}

} // namespace
} // namespace orvane::update::minisign
