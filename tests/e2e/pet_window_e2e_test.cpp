// The program's own pet window under a private Xvfb display with no compositing manager: the
// embedded pet page draws a published pet from the prefilled image cache and reports its hit
// regions; the window system sees exactly those regions, times the scale, as the window's input
// shape, and (there being no compositing manager to show its transparent pixels) as the shape of
// its drawing too, unless a compositing manager is present; the window is mapped while a pet is
// published and unmapped without one; and its pixels, read back with XGetImage, are transparent
// around the pet and opaque on it.
#include "child_process.h"
#include "pet_images.h"
#include "program_environment.h"
#include "testing/temp_dir.h"
#include "testing/x11_probe.h"
#include "testing/xvfb_display.h"

#include "json/reader.h"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char k_pet_title[] = "Orvane · 桌面荣誉宠物";
constexpr char k_main_title[] = "Orvane";

// Paused, so the pet neither walks (which moves the window) nor changes frames under the reads.
constexpr char k_cat[] =
    R"({"scope":"class-1","pet":{"id":"student-1","species":"cat","name":"小明",)"
    R"("nickname":"麻薯","hatched":true,"xp":200,"peakXp":200},"event":null,)"
    R"("options":{"size":"medium","paused":true,"showNames":false},"showToken":"token-1"})";

// The main page publishes too: on a computer not set up as a classroom it withdraws any pet at
// start, numbering its publish one above the last the native side accepted, as long as that is
// a safe integer for the page, else from its clock. The test numbers its publishes from 2^53 on,
// in even steps that the page reads exactly, so the main page cannot publish over them.
constexpr std::uint64_t k_past_the_page = std::uint64_t{1} << 53;

struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

double number(const json::Value* value) {
    if (value == nullptr || value->if_number() == nullptr) {
        return std::nan("");
    }
    const auto& n = *value->if_number();
    return n.is_float() ? n.as_float()
                        : (n.is_signed() ? static_cast<double>(n.as_signed())
                                         : static_cast<double>(n.as_unsigned()));
}

Box box(const json::Value& value) {
    return {number(value.find("x")), number(value.find("y")), number(value.find("width")),
            number(value.find("height"))};
}

// What one "look" saw: the report the native side holds, the window's scale and the page.
struct Look {
    std::optional<double> report_width;
    std::optional<double> report_height;
    std::vector<Box> report;
    double scale = 0;
    double page_width = 0;
    double page_height = 0;
    std::optional<Box> handle;
    std::vector<Box> hit_boxes;
    bool motion_ready = false;
};

std::optional<Look> parse_look(std::string_view text) {
    auto value = json::parse_json_value_from_text(text);
    if (!value) {
        return std::nullopt;
    }
    Look look;
    look.scale = number(value->find("scale"));
    if (const auto* report = value->find("report"); report != nullptr && report->is_object()) {
        look.report_width = number(report->find("width"));
        look.report_height = number(report->find("height"));
        if (const auto* rects = report->find("rects"); rects != nullptr && rects->if_array()) {
            for (const auto& rect : *rects->if_array()) {
                look.report.push_back(box(rect));
            }
        }
    }
    const auto* page = value->find("page");
    if (page == nullptr || !page->is_object()) {
        return look;
    }
    look.page_width = number(page->find("width"));
    look.page_height = number(page->find("height"));
    if (const auto* handle = page->find("handle"); handle != nullptr && handle->is_object()) {
        look.handle = box(*handle);
    }
    if (const auto* boxes = page->find("hitBoxes"); boxes != nullptr && boxes->if_array()) {
        for (const auto& hit : *boxes->if_array()) {
            look.hit_boxes.push_back(box(hit));
        }
    }
    const auto* ready = page->find("motionReady");
    look.motion_ready = ready != nullptr && ready->if_string() && *ready->if_string() == "true";
    return look;
}

// Which pixels of a width × height window a set of rectangles covers.
using Mask = std::vector<bool>;

Mask mask_of(const std::vector<XRect>& rects, int width, int height) {
    Mask mask(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), false);
    for (const XRect& rect : rects) {
        for (int y = std::max(rect.y, 0); y < std::min(rect.y + rect.height, height); ++y) {
            for (int x = std::max(rect.x, 0); x < std::min(rect.x + rect.width, width); ++x) {
                mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)] = true;
            }
        }
    }
    return mask;
}

// The page's rectangles in the window's physical pixels: outward to whole pixels, within the
// window.
std::vector<XRect> scaled(const std::vector<Box>& report, double scale, int width, int height) {
    std::vector<XRect> rects;
    for (const Box& b : report) {
        const int left = static_cast<int>(std::floor(b.x * scale));
        const int top = static_cast<int>(std::floor(b.y * scale));
        const int right = std::min(static_cast<int>(std::ceil((b.x + b.width) * scale)), width);
        const int bottom = std::min(static_cast<int>(std::ceil((b.y + b.height) * scale)), height);
        rects.push_back({left, top, right - left, bottom - top});
    }
    return rects;
}

// Whether the report is the page's own layout: the page's size, then the drag handle grown by
// 16 px and clipped to the page, then each hit box grown by 2 px (none of them is clipped here).
bool report_matches_page(const Look& look) {
    if (!look.handle || look.report_width != look.page_width ||
        look.report_height != look.page_height || look.report.size() != 1 + look.hit_boxes.size()) {
        return false;
    }
    const Box& handle = *look.handle;
    const Box& first = look.report[0];
    const bool handle_grown =
        first.x == std::max(0.0, handle.x - 16) && first.y == std::max(0.0, handle.y - 16) &&
        first.x + first.width == std::min(look.page_width, handle.x + handle.width + 16) &&
        first.y + first.height == std::min(look.page_height, handle.y + handle.height + 16);
    if (!handle_grown) {
        return false;
    }
    for (std::size_t i = 0; i < look.hit_boxes.size(); ++i) {
        const Box& hit = look.hit_boxes[i];
        const Box& sent = look.report[i + 1];
        if (sent.x != hit.x - 2 || sent.y != hit.y - 2 || sent.width != hit.width + 4 ||
            sent.height != hit.height + 4) {
            return false;
        }
    }
    return true;
}

std::string artifacts_folder() {
    const char* set = std::getenv("ORVANE_TEST_ARTIFACTS");
    return set != nullptr && *set != '\0' ? set : ORVANE_TEST_ARTIFACTS_DIR;
}

struct ScaleCase {
    std::string name;
    std::string gdk_scale;
    double scale;
};

void PrintTo(const ScaleCase& row, std::ostream* out) {
    *out << row.name;
}

std::string scale_name(const ::testing::TestParamInfo<ScaleCase>& info) {
    std::string name = info.param.name;
    std::erase(name, '-');
    return name;
}

class PetWindowE2e : public ::testing::TestWithParam<ScaleCase> {
protected:
    void SetUp() override {
        fs::create_directories(m_folder.path() / "run");
        fs::permissions(m_folder.path() / "run", fs::perms::owner_all);
        fill_pet_image_cache(m_folder.path());
    }

    std::map<std::string, std::string> environment() const {
        auto env = program_environment(m_folder.path());
        env["GDK_SCALE"] = GetParam().gdk_scale;
        return env;
    }

    // Asks the probe to look and returns what it printed.
    std::optional<Look> look(Child& program) {
        const std::size_t before = program.output().size();
        program.write_line("look");
        constexpr std::string_view k_marker = "LOOK ";
        std::optional<Look> seen;
        eventually(
            [&] {
                const std::string output = program.output();
                const auto at = output.find(k_marker, before);
                const auto end = at == std::string::npos ? at : output.find('\n', at);
                if (end == std::string::npos) {
                    return false;
                }
                seen = parse_look(std::string_view(output).substr(at + k_marker.size(),
                                                                  end - at - k_marker.size()));
                return true;
            },
            30s);
        return seen;
    }

    bool publish(Child& program, int sequence, const std::string& snapshot) {
        const std::size_t before = program.output().size();
        program.write_line(
            "publish {\"sequence\":" + std::to_string(k_past_the_page + 2 * sequence) +
            ",\"snapshot\":" + snapshot + "}");
        return eventually([&] {
            return program.output().find("PUBLISHED {\"resolved\":true", before) !=
                   std::string::npos;
        });
    }

    // Waits for a started program, publishes `snapshot` and answers the pet window once the X
    // server has it mapped; none, with the step that failed reported, otherwise.
    std::optional<XWindowId> show_pet(Child& program, X11Probe& x, const std::string& snapshot) {
        if (!program.wait_for("PROBE-READY", 120s) || !publish(program, 1, snapshot)) {
            ADD_FAILURE() << "the program took no pet\n" << program.output();
            return std::nullopt;
        }
        std::optional<XWindowId> pet;
        if (!eventually([&] { return (pet = x.find_by_title(k_pet_title)).has_value(); }) ||
            !eventually([&] { return x.mapped(*pet); })) {
            ADD_FAILURE() << "no pet window mapped\n" << program.output();
            return std::nullopt;
        }
        return pet;
    }

    // Whether the X server stacks the pet above the mapped main window. No window manager runs
    // here, so nothing but the program itself keeps the pet on top; `seen` tells what was found.
    static bool pet_above_main(X11Probe& x, XWindowId pet, std::string& seen) {
        const auto main = x.find_by_title(k_main_title);
        const auto order = x.stacking_order();
        const auto pet_at = std::ranges::find(order, pet);
        const auto main_at = main ? std::ranges::find(order, *main) : order.end();
        const bool main_mapped = main && x.mapped(*main);
        seen = "main " + std::string(main ? (main_mapped ? "mapped" : "unmapped") : "missing") +
               ", pet at " + std::to_string(pet_at - order.begin()) + ", main at " +
               std::to_string(main_at - order.begin()) + " of " + std::to_string(order.size());
        return main_mapped && pet_at != order.end() && main_at != order.end() && pet_at > main_at;
    }

    // Clicks the pet's menu button (the last hit box of the controls) until the menu opens, which
    // adds its own box to the page.
    bool open_menu(Child& program, X11Probe& x, XWindowId pet) {
        const std::optional<Look> shown = look(program);
        if (!shown || shown->hit_boxes.size() < 2) {
            return false;
        }
        const Box& button = shown->hit_boxes[1];
        const auto menu_open = [&] {
            const auto now = look(program);
            return now && now->hit_boxes.size() > shown->hit_boxes.size();
        };
        const double scale = GetParam().scale;
        // A loaded machine can be slow to hand the first click to the page; the click is
        // repeated only when the menu has not opened after a generous wait, so it never closes
        // it again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Read where the window is now: the pet walks, and each step moves the window.
            const XRect window = x.geometry(pet);
            // As a hand does it: the pointer arrives, rests, then presses and lets go; a press in
            // the same instant as the arrival can reach the page before it knows the pointer is
            // in.
            x.move_pointer(window.x + static_cast<int>((button.x + button.width / 2) * scale),
                           window.y + static_cast<int>((button.y + button.height / 2) * scale));
            std::this_thread::sleep_for(300ms);
            x.press(1);
            std::this_thread::sleep_for(80ms);
            x.release(1);
            if (eventually(menu_open, 20s)) {
                return true;
            }
        }
        return false;
    }

    TempDir m_folder;
    XvfbDisplay m_display;
};

TEST_P(PetWindowE2e, ShapeFollowsThePagesReportAndThePixelsAreTransparentAroundThePet) {
    const ScaleCase& row = GetParam();
    Child program(ORVANE_PET_WINDOW_PROBE, {}, environment());
    X11Probe x(m_display.display());
    const auto pet = show_pet(program, x, k_cat);
    ASSERT_TRUE(pet);
    EXPECT_EQ(x.depth(*pet), 32);

    // The page has drawn its sprite sheet and reported its current layout, and the shape the
    // window system holds covers exactly the reported rectangles times the scale. The page
    // reports again within its 500 ms check whenever its layout moves (a late font, the badge's
    // text), so layout, report and shape are read until all three agree.
    std::optional<Look> last;
    XRect window;
    const bool matched = eventually(
        [&] {
            last = look(program);
            window = x.geometry(*pet);
            if (!last || !last->motion_ready || !report_matches_page(*last)) {
                return false;
            }
            return mask_of(x.input_shape(*pet), window.width, window.height) ==
                   mask_of(scaled(last->report, last->scale, window.width, window.height),
                           window.width, window.height);
        },
        120s);
    ASSERT_TRUE(matched) << program.output();
    // No compositing manager runs: the drawing is cut to the same region as the input.
    EXPECT_TRUE(eventually([&] {
        return mask_of(x.bounding_shape(*pet), window.width, window.height) ==
               mask_of(x.input_shape(*pet), window.width, window.height);
    })) << program.output();
    const Look& seen = *last;
    EXPECT_EQ(seen.scale, row.scale);
    EXPECT_EQ(window.width, static_cast<int>(std::lround(seen.page_width * row.scale)));
    EXPECT_EQ(window.height, static_cast<int>(std::lround(seen.page_height * row.scale)));
    const Box& handle = *seen.handle;

    // The window's own pixels: clear in its corners, solid in the middle of the pet.
    const int pet_x = static_cast<int>((handle.x + handle.width / 2) * row.scale);
    const int pet_y = static_cast<int>((handle.y + handle.height / 2) * row.scale);
    XPixels pixels;
    const bool drawn = eventually(
        [&] {
            pixels = x.image(*pet);
            return pixels.width == window.width && XPixels::alpha(pixels.at(pet_x, pet_y)) == 0xff;
        },
        120s);
    fs::create_directories(artifacts_folder());
    EXPECT_TRUE(write_png(pixels, artifacts_folder() + "/pet-window-x11-" + row.name + ".png"));
    ASSERT_TRUE(drawn) << "pet pixel " << std::hex
                       << (pixels.width == window.width ? pixels.at(pet_x, pet_y) : 0u);
    for (const auto& [cx, cy] : {std::pair{2, 2},
                                 {window.width - 3, 2},
                                 {2, window.height - 3},
                                 {window.width - 3, window.height - 3}}) {
        EXPECT_EQ(pixels.at(cx, cy), 0u) << cx << "," << cy;
    }

    // Without a pet the window goes; the next pet brings it back.
    ASSERT_TRUE(publish(program, 2, "null")) << program.output();
    EXPECT_TRUE(eventually([&] { return !x.mapped(*pet); })) << program.output();
    ASSERT_TRUE(publish(program, 3, k_cat)) << program.output();
    EXPECT_TRUE(eventually([&] { return x.mapped(*pet); })) << program.output();
}

// A pet made smaller really gets a smaller window: the X window, the page and the input shape
// agree again, so a click on the drawn menu button reaches the page instead of the desktop.
TEST_P(PetWindowE2e, ASmallerSizeShrinksTheWindowAndItsMenuButtonTakesClicks) {
    const ScaleCase& row = GetParam();
    Child program(ORVANE_PET_WINDOW_PROBE, {}, environment());
    std::string large = k_cat;
    large.replace(large.find("\"medium\""), 8, "\"large\"");
    X11Probe x(m_display.display());
    const auto pet = show_pet(program, x, large);
    ASSERT_TRUE(pet);
    const auto settled = [&](std::optional<Look>& last, XRect& window) {
        return eventually(
            [&] {
                last = look(program);
                window = x.geometry(*pet);
                if (!last || !report_matches_page(*last) || !last->handle) {
                    return false;
                }
                return window.width ==
                           static_cast<int>(std::lround(last->page_width * row.scale)) &&
                       mask_of(x.input_shape(*pet), window.width, window.height) ==
                           mask_of(scaled(last->report, last->scale, window.width, window.height),
                                   window.width, window.height);
            },
            120s);
    };
    std::optional<Look> before;
    XRect large_window;
    ASSERT_TRUE(settled(before, large_window)) << program.output();

    for (const auto& [sequence, size] : {std::pair{2, "medium"}, std::pair{3, "small"}}) {
        std::string smaller = k_cat;
        smaller.replace(smaller.find("\"medium\""), 8, std::string("\"") + size + "\"");
        ASSERT_TRUE(publish(program, sequence, smaller)) << program.output();
        std::optional<Look> after;
        XRect window;
        ASSERT_TRUE(settled(after, window)) << size << "\n" << program.output();
        EXPECT_LT(window.width, large_window.width) << size;
        EXPECT_LT(after->page_width, before->page_width) << size;
    }

    // The main window, shown by its page's start-up, may map after the pet: the pet must still
    // be on top, or the click lands on the main window.
    std::string stacking;
    ASSERT_TRUE(eventually([&] { return pet_above_main(x, *pet, stacking); }, 60s))
        << stacking << "\n"
        << program.output();
    EXPECT_TRUE(open_menu(program, x, *pet)) << program.output();
}

// A second start brings the main window forward; the pet shown on the desktop stays above it
// and keeps taking its clicks.
TEST_P(PetWindowE2e, ASecondStartBringsTheMainWindowForwardBelowThePet) {
    Child program(ORVANE_PET_WINDOW_PROBE, {}, environment());
    X11Probe x(m_display.display());
    const auto pet = show_pet(program, x, k_cat);
    ASSERT_TRUE(pet);
    std::string stacking;
    ASSERT_TRUE(eventually([&] { return pet_above_main(x, *pet, stacking); })) << stacking << "\n"
                                                                               << program.output();

    Child second(ORVANE_PET_WINDOW_PROBE, {}, environment());
    EXPECT_EQ(second.wait_exit(120s), 0) << second.output();
    ASSERT_TRUE(program.wait_for("SECOND-START", 120s)) << program.output();
    // A look goes through the program's loop after the hand-over, so what the hand-over sent the
    // X server has reached it.
    ASSERT_TRUE(look(program).has_value()) << program.output();
    EXPECT_TRUE(pet_above_main(x, *pet, stacking)) << stacking;
    EXPECT_TRUE(open_menu(program, x, *pet)) << program.output();
}

// A saved position far beyond what X can hold comes back at the near edge of the desktop, at
// every scale: X keeps 16-bit coordinates, and one wrapped would put the pet on the far side.
TEST_P(PetWindowE2e, ASavedPositionFarOffTheDesktopComesBackAtItsNearEdge) {
    const struct {
        const char* saved;
        bool left;
    } cases[] = {{R"({"x":-50000,"y":300})", true}, {R"({"x":50000,"y":300})", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        write_file(m_folder.path() / "data" / "app.orvane.quorvel" / "pet-position.json", c.saved);
        Child program(ORVANE_PET_WINDOW_PROBE, {}, environment());
        X11Probe x(m_display.display());
        const auto pet = show_pet(program, x, k_cat);
        ASSERT_TRUE(pet);
        const XRect screen = x.geometry(x.root());
        XRect window;
        const bool at_edge = eventually([&] {
            window = x.geometry(*pet);
            return c.left ? window.x == 0 : window.x + window.width == screen.width;
        });
        EXPECT_TRUE(at_edge) << "window at " << window.x << " width " << window.width
                             << " on a screen " << screen.width << " wide";
    }
}

// With a compositing manager the transparent pixels show the desktop, so the drawing stays whole
// while the input is cut to the pet; once the manager goes, the next region cuts the drawing too.
TEST_P(PetWindowE2e, ACompositingManagerKeepsTheDrawingWholeUntilItGoes) {
    const ScaleCase& row = GetParam();
    X11Probe x(m_display.display());
    const XWindowId compositor = x.make_window({0, 0, 1, 1});
    x.own_selection(compositor, "_NET_WM_CM_S0");
    Child program(ORVANE_PET_WINDOW_PROBE, {}, environment());
    const auto pet = show_pet(program, x, k_cat);
    ASSERT_TRUE(pet);
    const auto settled = [&](XRect& window) {
        return eventually(
            [&] {
                const auto last = look(program);
                window = x.geometry(*pet);
                return last && last->motion_ready && report_matches_page(*last) &&
                       window.width ==
                           static_cast<int>(std::lround(last->page_width * row.scale)) &&
                       mask_of(x.input_shape(*pet), window.width, window.height) ==
                           mask_of(scaled(last->report, last->scale, window.width, window.height),
                                   window.width, window.height);
            },
            120s);
    };
    XRect window;
    ASSERT_TRUE(settled(window)) << program.output();
    EXPECT_EQ(x.bounding_shape(*pet), (std::vector<XRect>{{0, 0, window.width, window.height}}));

    x.destroy_window(compositor);
    std::string small = k_cat;
    small.replace(small.find("\"medium\""), 8, "\"small\"");
    ASSERT_TRUE(publish(program, 2, small)) << program.output();
    ASSERT_TRUE(settled(window)) << program.output();
    EXPECT_TRUE(eventually([&] {
        return mask_of(x.bounding_shape(*pet), window.width, window.height) ==
               mask_of(x.input_shape(*pet), window.width, window.height);
    })) << program.output();
}

// Openbox with its decorations off, as a classroom computer may run it: a window it manages gets
// no frame, so the program's main window, fitted to a 1280 × 800 screen, covers the screen
// without a caption just as a full-screen presentation does.
class FramelessWindowManager {
public:
    FramelessWindowManager(const fs::path& folder, X11Probe& x) {
        fs::create_directories(folder);
        write_file(folder / "rc.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><keepBorder>no</keepBorder></theme>
  <applications><application class="*"><decor>no</decor></application></applications>
</openbox_config>
)");
        m_openbox.emplace(
            "/usr/bin/openbox",
            std::vector<std::string>{"--sm-disable", "--config-file", (folder / "rc.xml").string()},
            std::map<std::string, std::string>{{"HOME", folder.string()}});
        m_running = eventually(
            [&] { return !x.property(x.root(), "_NET_SUPPORTING_WM_CHECK").empty(); }, 60s);
    }

    bool running() const { return m_running; }
    std::string output() { return m_openbox ? m_openbox->output() : std::string(); }

private:
    std::optional<Child> m_openbox;
    bool m_running = false;
};

// The program's own windows are never a full-screen program: with the main window active and
// covering the screen without a frame the pet shows; another program's window shown full-screen
// in front hides it, and bringing the main window back shows it again. Under a window manager
// that draws no frames, and with none at all, where _NET_ACTIVE_WINDOW is set by hand.
class PetBesideItsOwnWindowsE2e : public PetWindowE2e {
protected:
    void check(bool with_manager) {
        X11Probe x(m_display.display());
        std::optional<FramelessWindowManager> manager;
        if (with_manager) {
            manager.emplace(m_folder.path() / "openbox", x);
            ASSERT_TRUE(manager->running()) << manager->output();
        }
        const auto active = [&] {
            const auto named = x.property(x.root(), "_NET_ACTIVE_WINDOW");
            return named.empty() ? XWindowId{0} : named.front();
        };
        const auto activate = [&](XWindowId window) {
            if (with_manager) {
                x.request_activation(window);
            } else {
                x.set_active_window(window);
            }
            return eventually([&] { return active() == window; });
        };
        Child program(ORVANE_PET_WINDOW_PROBE, {}, environment());
        ASSERT_TRUE(program.wait_for("PROBE-READY", 120s)) << program.output();
        ASSERT_TRUE(publish(program, 1, k_cat)) << program.output();
        std::optional<XWindowId> pet;
        ASSERT_TRUE(eventually([&] { return (pet = x.find_by_title(k_pet_title)).has_value(); }))
            << program.output();

        // The situation of the fault, as the window system sees it: the main window is the
        // active one, has no frame and covers the whole screen.
        std::optional<XWindowId> main;
        ASSERT_TRUE(eventually([&] {
            return (main = x.find_by_title(k_main_title)).has_value() && x.mapped(*main);
        })) << program.output();
        ASSERT_TRUE(activate(*main)) << "active " << active();
        const XRect screen = x.geometry(x.root());
        XRect fitted;
        ASSERT_TRUE(eventually([&] { return (fitted = x.geometry(*main)) == screen; }))
            << "main window at " << fitted.x << "," << fitted.y << " " << fitted.width << "x"
            << fitted.height;
        const auto extents = x.property(*main, "_NET_FRAME_EXTENTS");
        EXPECT_TRUE(std::ranges::all_of(extents, [](unsigned long side) { return side == 0; }));

        // Shown, and still shown after many ticks have asked about the active window: each look
        // goes through the program's loop, which runs the ticks too.
        ASSERT_TRUE(eventually([&] { return x.mapped(*pet); }, 60s)) << program.output();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(look(program).has_value()) << program.output();
            std::this_thread::sleep_for(300ms);
        }
        EXPECT_TRUE(x.mapped(*pet));
        EXPECT_EQ(active(), *main);

        // Another program's presentation goes full-screen in front: the pet hides. A window
        // manager makes the window cover the screen when asked; without one it is made so.
        const XWindowId show = with_manager ? x.make_window({100, 100, 400, 300}, false)
                                            : x.make_window(screen, false);
        if (with_manager) {
            x.request_fullscreen(show);
        }
        ASSERT_TRUE(activate(show)) << "active " << active();
        ASSERT_TRUE(eventually([&] { return x.geometry(show) == screen; }));
        EXPECT_TRUE(eventually([&] { return !x.mapped(*pet); })) << program.output();

        // The teacher goes back to the main window: the pet comes back.
        ASSERT_TRUE(activate(*main)) << "active " << active();
        EXPECT_TRUE(eventually([&] { return x.mapped(*pet); }, 60s)) << program.output();
        x.destroy_window(show);
    }
};

TEST_P(PetBesideItsOwnWindowsE2e, UnderAWindowManagerThatDrawsNoFrames) {
    check(true);
}

TEST_P(PetBesideItsOwnWindowsE2e, WithNoWindowManager) {
    check(false);
}

INSTANTIATE_TEST_SUITE_P(Scales, PetWindowE2e,
                         ::testing::Values(ScaleCase{"scale-1", "1", 1.0},
                                           ScaleCase{"scale-2", "2", 2.0}),
                         scale_name);
INSTANTIATE_TEST_SUITE_P(Scales, PetBesideItsOwnWindowsE2e,
                         ::testing::Values(ScaleCase{"scale-1", "1", 1.0},
                                           ScaleCase{"scale-2", "2", 2.0}),
                         scale_name);

} // namespace
} // namespace orvane::testing
