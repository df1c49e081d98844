#include "platform/single_instance.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstanceWire, KeepsArgumentsByteForByte) {
    const SecondStart starts[] = {
        {{"/usr/bin/Orvane"}, "/home/user"},
        {{"/usr/bin/Orvane", "--classroom-background", "", std::string("\xff\xfe bytes", 8)},
         "/tmp/x y"},
        {{}, ""},
    };
    for (const auto& start : starts) {
        const auto decoded = SingleInstance::decode(SingleInstance::encode(start));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, start);
    }
}

TEST(SingleInstanceWire, RefusesTruncatedOrPaddedMessages) {
    const std::string whole = SingleInstance::encode({{"/usr/bin/Orvane", "--x"}, "/home"});
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        EXPECT_FALSE(SingleInstance::decode(whole.substr(0, cut)).has_value()) << cut;
    }
    EXPECT_FALSE(SingleInstance::decode(whole + "x").has_value());
    // A count that promises more arguments than the bytes could hold.
    EXPECT_FALSE(SingleInstance::decode(std::string("\xff\xff\xff\x7f", 4)).has_value());
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirst) {
    testing::TempDir folder;
    const SecondStart first_start{{"/opt/Orvane"}, "/"};
    auto first = SingleInstance::acquire(folder.path(), "app.test", first_start);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    ASSERT_EQ(first->role(), SingleInstance::Role::Primary);

    const SecondStart second_start{{"/opt/Orvane", "--classroom-background"}, "/work/dir"};
    auto second = SingleInstance::acquire(folder.path(), "app.test", second_start, 2s);
    ASSERT_TRUE(second.has_value()) << second.error().text;
    EXPECT_EQ(second->role(), SingleInstance::Role::HandedOver);

    std::optional<UniqueFd> peer;
    for (int i = 0; i < 200 && !peer; ++i) {
        peer = first->accept_peer();
        if (!peer) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(peer.has_value());
    const auto received = SingleInstance::read_hand_over(peer->get());
    ASSERT_TRUE(received.has_value()) << received.error().text;
    EXPECT_EQ(*received, second_start);
}

TEST(SingleInstance, TheNextStartAfterTheFirstEndedBecomesThePrimary) {
    testing::TempDir folder;
    {
        auto first = SingleInstance::acquire(folder.path(), "app.test", {{"a"}, "/"});
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(first->role(), SingleInstance::Role::Primary);
    }
    // The socket file of the ended instance is still there; the lock is not.
    auto next = SingleInstance::acquire(folder.path(), "app.test", {{"b"}, "/"}, 200ms);
    ASSERT_TRUE(next.has_value()) << next.error().text;
    EXPECT_EQ(next->role(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, AHolderThatNeverListensIsReportedNotWaitedForForever) {
    testing::TempDir folder;
    auto first = SingleInstance::acquire(folder.path(), "app.test", {{"a"}, "/"});
    ASSERT_TRUE(first.has_value());
    std::filesystem::remove(folder / "app.test.sock");
    auto second = SingleInstance::acquire(folder.path(), "app.test", {{"b"}, "/"}, 100ms);
    EXPECT_FALSE(second.has_value());
}

// Without a runtime folder the guard lives in a private folder under the application data,
// never nowhere: a missing guard would let two full copies write the same stores.
TEST(SingleInstance, WithoutARuntimeFolderTheGuardLivesInAPrivateDataFolder) {
    testing::TempDir home;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> saved =
        runtime ? std::optional<std::string>(runtime) : std::nullopt;
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    const auto expected =
        std::filesystem::canonical(home.path()) / "app.orvane.quorvel" / "instance";

    auto folder = SingleInstance::rendezvous_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error().text;
    EXPECT_EQ(*folder, expected);
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto first = SingleInstance::acquire(*folder, "app.test", {{"a"}, "/"});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->role(), SingleInstance::Role::Primary);

    // A folder others may enter is not trusted with the socket.
    ::chmod(folder->c_str(), 0755);
    EXPECT_FALSE(SingleInstance::rendezvous_folder().has_value());

    ::unsetenv("XDG_DATA_HOME");
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    }
}

} // namespace
} // namespace orvane::platform
