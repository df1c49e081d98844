/*
 * Tests single-instance startup: the wire format that carries a second start's arguments and
 * working folder, the choice between becoming the primary and handing over, and the lock queries.
 * `acquire` takes the lock or connects to the holder's socket. A primary then receives each
 * hand-over through `accept_peer` and `read_hand_over`. `held` and `running` only look at the
 * lock, and `rendezvous_folders` derives the lock and socket folders from the XDG environment
 * variables, which the last test changes and restores. The first instance must be acquired before
 * any second start, since a second start needs a listening primary.
 */
#include "platform/single_instance.h"
#include "testing/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// Puts the lock and the socket in the same temporary folder, so every test start with this folder
// shares one rendezvous.
Rendezvous in(const testing::TempDir& folder) {
    return {folder.path(), folder.path()};
}

// Polls up to 200 times, 10 ms apart (about 2 s, matching the 2 s wait given to second starts).
// Yields nullopt when no peer arrives or its message does not decode.
std::optional<SecondStart> received_by(const SingleInstance& first) {
    std::optional<UniqueFd> peer;
    for (int i = 0; i < 200 && !peer; ++i) {
        peer = first.accept_peer();
        if (!peer) {
            std::this_thread::sleep_for(10ms);
        }
    }
    if (!peer) {
        return std::nullopt;
    }
    auto received = SingleInstance::read_hand_over(peer->get());
    return received ? std::optional<SecondStart>(std::move(*received)) : std::nullopt;
}

TEST(SingleInstanceWire, KeepsArgumentsByteForByte) {
    // Covers an empty argument, bytes that are not text (built with an explicit length of 8), and
    // a start with no arguments and an empty folder.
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
    // Every strict prefix, the empty one included, must be refused; the cut length is printed on
    // failure.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        EXPECT_FALSE(SingleInstance::decode(whole.substr(0, cut)).has_value()) << cut;
    }
    // One byte past the end is refused too, so a message must be used up exactly.
    EXPECT_FALSE(SingleInstance::decode(whole + "x").has_value());
    // A count that promises more arguments than the bytes could hold.
    EXPECT_FALSE(SingleInstance::decode(std::string("\xff\xff\xff\x7f", 4)).has_value());
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirst) {
    testing::TempDir folder;
    const SecondStart first_start{{"/opt/Orvane"}, "/"};
    // Only the first start gets no wait; it is expected to take the free lock.
    auto first = SingleInstance::acquire(in(folder), "app.test", first_start);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    ASSERT_EQ(first->role(), SingleInstance::Role::Primary);

    const SecondStart second_start{{"/opt/Orvane", "--classroom-background"}, "/work/dir"};
    // The 2 s bounds how long the second start tries to reach the primary.
    auto second = SingleInstance::acquire(in(folder), "app.test", second_start, 2s);
    ASSERT_TRUE(second.has_value()) << second.error().text;
    EXPECT_EQ(second->role(), SingleInstance::Role::HandedOver);

    // Comparing the optional with a value fails when nothing was received.
    EXPECT_EQ(received_by(*first), second_start);
}

TEST(SingleInstance, TheNextStartAfterTheFirstEndedBecomesThePrimary) {
    testing::TempDir folder;
    {
        auto first = SingleInstance::acquire(in(folder), "app.test", {{"a"}, "/"});
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(first->role(), SingleInstance::Role::Primary);
    }
    // The socket file of the ended instance is still there; the lock is not.
    auto next = SingleInstance::acquire(in(folder), "app.test", {{"b"}, "/"}, 200ms);
    ASSERT_TRUE(next.has_value()) << next.error().text;
    EXPECT_EQ(next->role(), SingleInstance::Role::Primary);
}

// Whether the program runs is read, never taken: asking does not hold the lock even for a
// moment, so a start at the same time still becomes the primary.
TEST(SingleInstance, TellsWhetherAPrimaryHoldsTheLockWithoutTakingIt) {
    testing::TempDir folder;
    testing::TempDir elsewhere;
    // `value_or` picks the wrong answer as fallback, so an error fails the check here and below.
    EXPECT_EQ(SingleInstance::held(folder.path(), "app.test").value_or(true), false); // no file
    {
        auto first = SingleInstance::acquire(in(folder), "app.test", {{"a"}, "/"});
        ASSERT_TRUE(first);
        EXPECT_EQ(SingleInstance::held(folder.path(), "app.test").value_or(false), true);
        EXPECT_EQ(SingleInstance::held(folder.path(), "app.other").value_or(true), false);
        EXPECT_EQ(SingleInstance::held(elsewhere.path(), "app.test").value_or(true), false);
        // A start while the question is asked over and over still hands over, never fails.
        std::atomic<bool> asking = true;
        std::thread asker([&] {
            while (asking) {
                (void)SingleInstance::held(folder.path(), "app.test");
            }
        });
        // Fifty rounds give an acquire many chances to meet a `held` probe mid-flight.
        for (int i = 0; i < 50; ++i) {
            auto second = SingleInstance::acquire(in(folder), "app.test", {{"b"}, "/"}, 2s);
            ASSERT_TRUE(second) << second.error().text;
            EXPECT_EQ(second->role(), SingleInstance::Role::HandedOver);
            // Accepts and drops every pending connection so they do not pile up across rounds.
            while (first->accept_peer()) {
            }
        }
        asking = false;
        asker.join();
    }
    // The lock file stays behind, free.
    EXPECT_EQ(SingleInstance::held(folder.path(), "app.test").value_or(true), false);
    // With no primary left, every round's start must win the lock despite the probes. `next` ends
    // with the round, freeing the lock again.
    for (int i = 0; i < 50; ++i) {
        std::atomic<bool> asking = true;
        std::thread asker([&] {
            while (asking) {
                (void)SingleInstance::held(folder.path(), "app.test");
            }
        });
        auto next = SingleInstance::acquire(in(folder), "app.test", {{"c"}, "/"}, 100ms);
        asking = false;
        asker.join();
        ASSERT_TRUE(next) << next.error().text;
        EXPECT_EQ(next->role(), SingleInstance::Role::Primary);
    }
}

TEST(SingleInstance, AHolderThatNeverListensIsReportedNotWaitedForForever) {
    testing::TempDir folder;
    auto first = SingleInstance::acquire(in(folder), "app.test", {{"a"}, "/"});
    ASSERT_TRUE(first.has_value());
    // The lock stays held but nobody can connect. The second start must give up within 100 ms with
    // an error, not become primary.
    std::filesystem::remove(folder / "app.test.sock");
    auto second = SingleInstance::acquire(in(folder), "app.test", {{"b"}, "/"}, 100ms);
    EXPECT_FALSE(second.has_value());
}

// The lock lives with the data folder whatever the environment: a start with a runtime
// folder and one without it are one instance, and the second hands over to the first.
TEST(SingleInstance, StartsWithAndWithoutARuntimeFolderShareOneLock) {
    testing::TempDir home;
    testing::TempDir runtime_folder;
    // Kept so the caller's runtime folder can be put back at the end.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> saved =
        runtime ? std::optional<std::string>(runtime) : std::nullopt;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    // `canonical` resolves any link in the temporary path so it compares equal to what
    // `rendezvous_folders` returns.
    const auto lock_folder =
        std::filesystem::canonical(home.path()) / "app.orvane.quorvel" / "instance";

    const struct {
        const char* name;
        bool first_has_runtime;
    } cases[] = {{"first with a runtime folder", true}, {"first without one", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set_runtime = [&](bool present) {
            if (present) {
                ::setenv("XDG_RUNTIME_DIR", runtime_folder.path().c_str(), 1);
            } else {
                ::unsetenv("XDG_RUNTIME_DIR");
            }
        };
        set_runtime(c.first_has_runtime);
        auto places = SingleInstance::rendezvous_folders();
        ASSERT_TRUE(places.has_value()) << places.error().text;
        EXPECT_EQ(places->lock_folder, lock_folder);
        // The socket goes to the runtime folder when one is set, otherwise beside the lock.
        EXPECT_EQ(places->socket_folder, c.first_has_runtime ? runtime_folder.path() : lock_folder);
        struct stat info {};
        ASSERT_EQ(::stat(lock_folder.c_str(), &info), 0);
        // Checks that `rendezvous_folders` left the lock folder private (0700).
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        auto first = SingleInstance::acquire(*places, "app.test", {{"a"}, "/"});
        ASSERT_TRUE(first.has_value()) << first.error().text;
        ASSERT_EQ(first->role(), SingleInstance::Role::Primary);

        // Flipping the variable lets the second start find its folders the other way; it must
        // still reach the same lock.
        set_runtime(!c.first_has_runtime);
        auto other_places = SingleInstance::rendezvous_folders();
        ASSERT_TRUE(other_places.has_value());
        const SecondStart second_start{{"b", "--x"}, "/w"};
        auto second = SingleInstance::acquire(*other_places, "app.test", second_start, 2s);
        ASSERT_TRUE(second.has_value()) << second.error().text;
        EXPECT_EQ(second->role(), SingleInstance::Role::HandedOver);
        EXPECT_EQ(received_by(*first), second_start);
        // Whoever asks whether the program runs finds this lock, with or without a runtime
        // folder of its own.
        EXPECT_EQ(SingleInstance::running("app.test").value_or(false), true);
        set_runtime(c.first_has_runtime);
        EXPECT_EQ(SingleInstance::running("app.test").value_or(false), true);
        EXPECT_EQ(SingleInstance::running("app.other").value_or(true), false);
        // Assigning an error drops the primary, releasing the lock for the next check and the next
        // case.
        first = fail("ended");
        EXPECT_EQ(SingleInstance::running("app.test").value_or(true), false);
    }

    // A folder others may enter is not trusted with the lock.
    ::chmod(lock_folder.c_str(), 0755);
    // A lock folder opened to others (0755) makes `rendezvous_folders` fail; it is made private
    // again right after.
    EXPECT_FALSE(SingleInstance::rendezvous_folders().has_value());
    ::chmod(lock_folder.c_str(), 0700);

    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    // Only restores the runtime folder if one was set before the test.
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    }
}

} // namespace
} // namespace orvane::platform
