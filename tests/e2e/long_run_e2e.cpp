// The program as long as a lesson: the real program (the pet window probe) under a private Xvfb
// display, both windows up for two minutes with traffic both ways the whole time, and beside it
// the shipped executable on its first screen. The main
// window publishes pets through the program's dispatcher, the pet page draws them and reports
// its hit regions back, the pet window is mapped and unmapped, and the main page is reloaded
// now and then, which runs its whole start-up again through the bridge. In the sanitizer build
// any report of AddressSanitizer or UndefinedBehaviorSanitizer ends the process, so staying up
// is the check.
#include "child_process.h"
#include "pet_images.h"
#include "program_environment.h"
#include "testing/temp_dir.h"
#include "testing/x11_probe.h"
#include "testing/xvfb_display.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char k_pet_title[] = "Orvane · 桌面荣誉宠物";
constexpr auto k_lesson = 120s;
constexpr auto k_reload_every = 25s;

// Numbered above any publish of the main page itself (see pet_window_e2e_test.cpp).
constexpr std::uint64_t k_past_the_page = std::uint64_t{1} << 53;

std::string pet(int round) {
    const char* species = round % 4 == 1 ? "cat" : "rabbit";
    return std::string(R"({"scope":"class-1","pet":{"id":"student-1","species":")") + species +
           R"(","name":"小明","nickname":"麻薯","hatched":true,"xp":200,"peakXp":200},)"
           R"("event":null,"options":{"size":"medium","paused":false,"showNames":true},)"
           R"("showToken":"token-)" +
           std::to_string(round) + "\"}";
}

class LongRunE2e : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_folder.path() / "run");
        fs::permissions(m_folder.path() / "run", fs::perms::owner_all);
        fill_pet_image_cache(m_folder.path());
    }

    // Sends `line` and waits for the first line after it that starts with `marker`.
    static std::optional<std::string> ask(Child& program, const std::string& line,
                                          const std::string& marker,
                                          std::chrono::milliseconds limit = 20s) {
        const std::size_t before = program.output().size();
        program.write_line(line);
        std::optional<std::string> answer;
        eventually(
            [&] {
                const std::string output = program.output();
                const auto at = output.find(marker, before);
                const auto end = at == std::string::npos ? at : output.find('\n', at);
                if (end == std::string::npos) {
                    return false;
                }
                answer = output.substr(at + marker.size(), end - at - marker.size());
                return true;
            },
            limit);
        return answer;
    }

    static bool main_page_ready(Child& program) {
        return eventually(
            [&] {
                const auto ready = ask(program,
                                       "main document.getElementById('root')?.getAttribute("
                                       "'data-orvane-boot-ready') ?? 'none'",
                                       "MAIN ", 5s);
                return ready == "\"true\"";
            },
            90s);
    }

    TempDir m_folder;
    XvfbDisplay m_display;
};

TEST_F(LongRunE2e, BothWindowsStayUpThroughALessonOfTraffic) {
    // Beside the probe, the shipped executable itself, on its first screen, for the same time.
    const TempDir shipped_home;
    fs::create_directories(shipped_home.path() / "run");
    fs::permissions(shipped_home.path() / "run", fs::perms::owner_all);
    Child shipped(ORVANE_EXECUTABLE, {}, program_environment(shipped_home.path()));
    Child program(ORVANE_PET_WINDOW_PROBE, {}, program_environment(m_folder.path()));
    ASSERT_TRUE(program.wait_for("PROBE-READY", 120s)) << program.output();
    ASSERT_TRUE(main_page_ready(program)) << program.output();

    X11Probe x(m_display.display());
    const auto start = std::chrono::steady_clock::now();
    auto next_reload = start + k_reload_every;
    int round = 0;
    int reloads = 0;
    std::optional<XWindowId> pet_window;
    while (std::chrono::steady_clock::now() - start < k_lesson) {
        ++round;
        // Every other round withdraws the pet, so the window goes and comes back.
        const bool shown = round % 2 == 1;
        const std::string published =
            ask(program,
                "publish {\"sequence\":" + std::to_string(k_past_the_page + 2 * round) +
                    ",\"snapshot\":" + (shown ? pet(round) : std::string("null")) + "}",
                "PUBLISHED ")
                .value_or("<no answer>");
        ASSERT_TRUE(published.starts_with("{\"resolved\":true")) << round << ": " << published;
        if (shown) {
            ASSERT_TRUE(eventually([&] {
                return (pet_window = x.find_by_title(k_pet_title)) && x.mapped(*pet_window);
            })) << round
                << "\n"
                << program.output();
            // The pet page has drawn and told the native side where it can be hit.
            ASSERT_TRUE(eventually([&] {
                const auto look = ask(program, "look", "LOOK ", 5s);
                return look && look->find("\"report\":{") != std::string::npos &&
                       look->find("\"motionReady\":\"true\"") != std::string::npos;
            })) << round
                << "\n"
                << program.output();
        } else {
            ASSERT_TRUE(eventually([&] { return !x.mapped(*pet_window); })) << round << "\n"
                                                                            << program.output();
        }
        if (std::chrono::steady_clock::now() >= next_reload) {
            ASSERT_EQ(ask(program, "main (location.reload(), 'reloading')", "MAIN "),
                      "\"reloading\"");
            ASSERT_TRUE(main_page_ready(program)) << "reload " << reloads << "\n"
                                                  << program.output();
            ++reloads;
            next_reload = std::chrono::steady_clock::now() + k_reload_every;
        }
        ASSERT_FALSE(program.wait_exit(0s).has_value()) << program.output();
        ASSERT_FALSE(shipped.wait_exit(0s).has_value()) << shipped.output();
    }
    EXPECT_GE(reloads, 2);
    EXPECT_FALSE(program.wait_exit(0s).has_value()) << program.output();
    EXPECT_FALSE(shipped.wait_exit(0s).has_value()) << shipped.output();
    for (const std::string& output : {program.output(), shipped.output()}) {
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
        EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    }
}

} // namespace
} // namespace orvane::testing
