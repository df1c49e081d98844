// The pet's commands as the program runs them, over an in-memory shell: the real guard and
// dispatcher, DesktopState, a FakeDesktop with one 1920 × 1080 monitor (40-pixel panel), a
// ManualClock, no background thread (tests wake the window themselves) and a real temporary
// application-data folder.
#pragma once

#include "app/classroom_window.h"
#include "app/command_guard.h"
#include "fakes/fake_desktop.h"
#include "pet/desktop_state.h"
#include "pet/pet_context.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"

#include "json/reader.h"
#include "json/value.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace orvane::pet::test {

using Kind = platform::Answer::Kind;

// Parse failures are recorded as a non-fatal test failure showing the offending text, and a
// default-constructed value is returned so the calling test keeps running.
inline json::Value parse(std::string_view text) {
    auto value = json::parse_json_value_from_text(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::Value();
}

// Members are initialised in declaration order, so data must stay above shell: the shell is given
// data.path() and needs the folder to exist first.
struct PetFixture {
    testing::TempDir data;
    testing::TestShell shell{hooks(), data.path()};
    std::shared_ptr<testing::FakeDesktop> desktop = std::make_shared<testing::FakeDesktop>();
    ManualClock clock;
    std::shared_ptr<DesktopState> state = std::make_shared<DesktopState>();
    std::shared_ptr<PetEnvironment> environment = std::make_shared<PetEnvironment>();

    // Wires one monitor, the manual clock and the real classroom-window opener into the
    // environment, registers state and environment with the shell, and adds the main window before
    // any command is called.
    PetFixture() {
        desktop->set_monitors({testing::FakeDesktop::monitor(0, 0, 1920, 1080, 40)});
        desktop->set_primary(0);
        environment->desktop = desktop;
        // The environment keeps the clock's address rather than a copy, so clock.advance in a test
        // moves time for every command run through this fixture.
        environment->clock = &clock;
        environment->show_classroom_window = app::show_classroom_window_impl;
        environment->tick_thread = TickThread::Manual;
        shell.manage(state);
        shell.manage(environment);
        shell.add_window("main", true);
    }

    // Static because shell's initialiser calls it before the fixture is otherwise built; it
    // installs the real guard as the shell's command handler.
    static platform::ShellHooks hooks() {
        platform::ShellHooks h;
        h.command_handler = app::guard_window_commands;
        return h;
    }

    PetContext context() { return PetContext{&shell, state, environment}; }

    // Arguments are written as JSON text and parsed first, so a malformed literal in a test is
    // reported by parse before the command runs.
    platform::Answer call(std::string window, std::string command,
                          std::string_view arguments = "{}") {
        return shell.invoke_and_wait(std::move(window), std::move(command), parse(arguments));
    }

    // The snapshot is spliced in unescaped and must itself be JSON: publish(1, {"scope":"a"})
    // sends {"sequence":1,"snapshot":{"scope":"a"}}.
    platform::Answer publish(std::uint64_t sequence, std::string_view snapshot) {
        return call("main", "pet_publish",
                    "{\"sequence\":" + std::to_string(sequence) +
                        ",\"snapshot\":" + std::string(snapshot) + "}");
    }

    // Publishes the pet `scope` and has its page report one 100 × 100 rectangle.
    void publish_with_region(std::string_view scope, std::uint64_t sequence = 1) {
        // An ASSERT failure here returns only from this helper, so callers keep running after a
        // failed publish; draining the main queue runs the publish's queued work before the
        // regions are set.
        const std::string snapshot = "{\"scope\":\"" + std::string(scope) + "\"}";
        ASSERT_EQ(publish(sequence, snapshot).kind, Kind::Resolved);
        shell.drain_main();
        ASSERT_EQ(
            set_regions(
                scope,
                R"({"width":270,"height":430,"rects":[{"x":10,"y":20,"width":100,"height":100}]})")
                .kind,
            Kind::Resolved);
    }

    // Goes to the pet window by default; the scope is pasted into the JSON without escaping, so it
    // must not contain quotes.
    platform::Answer set_regions(std::string_view scope, std::string_view regions,
                                 std::string window = "pet") {
        return call(std::move(window), "pet_set_regions",
                    "{\"scope\":\"" + std::string(scope) +
                        "\",\"regions\":" + std::string(regions) + "}");
    }

    // Copies the input state under its lock, giving the test one consistent snapshot rather than a
    // live reference.
    PetInputState input() {
        auto guard = state->input_lock.lock();
        return state->input;
    }
};

inline platform::Answer resolved(std::string payload = "null") {
    return {Kind::Resolved, std::move(payload)};
}

inline platform::Answer rejected(std::string text) {
    return {Kind::Rejected, std::move(text)};
}

} // namespace orvane::pet::test
