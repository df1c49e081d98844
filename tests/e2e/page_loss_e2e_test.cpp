// The windows outlive the processes that run their pages: the real program and the harness
// under a private Xvfb display, whose web processes the test kills as the system's
// out-of-memory killer or a crash would.
#include "check_lines.h"
#include "child_process.h"
#include "classroom/credential_access.h"
#include "classroom/teacher_session.h"
#include "classroom/token_slots.h"
#include "fakes/fake_https_server.h"
#include "platform/credential_store.h"
#include "program_environment.h"
#include "screen_lines.h"
#include "support/hash.h"
#include "testing/temp_dir.h"
#include "testing/x11_probe.h"
#include "testing/xvfb_display.h"

#include "json/reader.h"
#include "json/writer.h"
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The processes below `root` that run web pages for it.
std::vector<pid_t> web_processes_below(pid_t root) {
    std::map<pid_t, pid_t> parent_of;
    std::map<pid_t, std::string> name_of;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, ::isdigit)) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // "pid (comm) state ppid …": the name may hold blanks and parentheses.
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = std::stoi(name);
        parent_of[pid] = parent;
        name_of[pid] = line.substr(open + 1, close - open - 1);
    }
    const auto below = [&](pid_t pid) {
        for (pid_t up = parent_of[pid]; up > 1; up = parent_of[up]) {
            if (up == root) {
                return true;
            }
        }
        return false;
    };
    std::vector<pid_t> found;
    for (const auto& [pid, name] : name_of) {
        if (name.starts_with("WebKitWebProces") && below(pid)) {
            found.push_back(pid);
        }
    }
    return found;
}

// Kills every web process of the program as the kernel's out-of-memory killer would; answers
// how many there were.
std::size_t kill_web_processes(pid_t program) {
    const auto pids = web_processes_below(program);
    for (pid_t pid : pids) {
        ::kill(pid, SIGKILL);
    }
    return pids.size();
}

// What the probe of the real program printed last about the main page.
struct Screen {
    std::string loaded; // the page load's time origin as sent: a new load shows anew
    std::optional<std::string> ready;
    std::string text;

    bool shows(std::string_view wanted) const { return text.find(wanted) != std::string::npos; }
    bool ready_marked() const { return ready == std::optional<std::string>("true"); }
};

std::optional<Screen> last_screen(const std::string& output) {
    const auto value = last_screen_value(output);
    if (!value) {
        return std::nullopt;
    }
    Screen seen;
    if (const auto* loaded = value->find("loaded"); loaded != nullptr) {
        seen.loaded = json::to_compact(*loaded);
    }
    seen.ready = string_member(*value, "ready");
    seen.text = string_member(*value, "text").value_or("");
    return seen;
}

bool screen_until(Child& program, const std::function<bool(const Screen&)>& done,
                  std::chrono::seconds limit) {
    return eventually(
        [&] {
            const auto screen = last_screen(program.output());
            return screen && done(*screen);
        },
        limit);
}

class PageLossE2e : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_folder.path() / "run");
        fs::permissions(m_folder.path() / "run", fs::perms::owner_all);
    }

    std::map<std::string, std::string> environment() const {
        return program_environment(m_folder.path());
    }

    TempDir m_folder;
    XvfbDisplay m_display;
};

// The main page's process lost once: the window runs the normal start-up again and shows the
// first screen. Lost again within the minute: the start-up failure screen names it, and its
// reload starts the page normally.
TEST_F(PageLossE2e, TheMainWindowStartsItsPageAgainAndStopsAtTheFailureScreenTheSecondTime) {
    Child program(ORVANE_FIRST_SCREEN_PROBE, {}, environment());
    const auto first_screen = [](const Screen& screen) {
        return screen.ready_marked() && screen.shows("选择使用身份");
    };
    ASSERT_TRUE(screen_until(program, first_screen, 120s)) << program.output();
    const std::string first_load = last_screen(program.output())->loaded;

    ASSERT_GT(kill_web_processes(program.pid()), 0u) << program.output();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(screen_until(
        program,
        [&](const Screen& screen) { return screen.loaded != first_load && first_screen(screen); },
        60s))
        << program.output();
    std::printf("the first screen was back %lld ms after its process was killed\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - killed)
                                           .count()));
    const std::string second_load = last_screen(program.output())->loaded;

    ASSERT_GT(kill_web_processes(program.pid()), 0u) << program.output();
    ASSERT_TRUE(screen_until(
        program,
        [&](const Screen& screen) {
            return screen.loaded != second_load &&
                   screen.shows("错误编号：UI_PROCESS_TERMINATED") &&
                   screen.shows("页面进程在一分钟内两次意外结束");
        },
        60s))
        << program.output();
    EXPECT_FALSE(last_screen(program.output())->ready_marked());

    program.write_line("click 重新加载");
    ASSERT_TRUE(program.wait_for("CLICKED 重新加载 true", 30s)) << program.output();
    EXPECT_TRUE(screen_until(program, first_screen, 60s)) << program.output();
}

constexpr char k_account[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char k_session[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char k_teacher[] = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
constexpr char k_courseware[] = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr char k_kept_version[] = "a8098c1a-f86e-11da-bd1a-001124440011";
constexpr char k_pending_version[] = "a8098c1a-f86e-11da-bd1a-001124440012";
constexpr char k_kept_content[] = "deck-version-1";

json::Value service_version(const char* id, int number, std::string_view content) {
    return json::Value(json::Object{{"id", json::Value(id)},
                                    {"number", json::Value(number)},
                                    {"originalName", json::Value("第一课.PPTX")},
                                    {"sizeBytes", json::Value(content.size())},
                                    {"sha256", json::Value(sha256_hex(as_bytes(content)))},
                                    {"uploadedBy", json::Value("someone")}});
}

// A teacher's download waits at the service when the page's process dies: the page loaded
// next finds the store free at once (not "另一个本机课件操作仍在进行") and the copy stored
// before the loss as it was.
TEST_F(PageLossE2e, APendingStoreOperationOfALostPageLeavesTheStoreFreeForTheNextPage) {
    fakes::FakeHttpsServer service;
    const std::string pending_content = "deck-version-2";
    const std::string content_path = "/v1/teacher/courseware/" + std::string(k_courseware) +
                                     "/versions/" + k_pending_version + "/content";
    service.route(
        "GET", "/v1/teacher/courseware/" + std::string(k_courseware),
        fakes::FakeReply::text(
            200,
            json::to_compact(json::Value(json::Object{
                {"courseware",
                 json::Value(json::Object{
                     {"versions", json::Value(json::Array{
                                      service_version(k_pending_version, 2, pending_content),
                                      service_version(k_kept_version, 1, k_kept_content)})}})}}))));
    // Longer than the page's next call waits for the store.
    service.route("GET", content_path,
                  fakes::FakeReply{.body = pending_content, .head_delay = 120s});
    {
        auto env = environment();
        setenv("XDG_DATA_HOME", env["XDG_DATA_HOME"].c_str(), 1);
        setenv("XDG_CONFIG_HOME", env["XDG_CONFIG_HOME"].c_str(), 1);
        auto backend = platform::open_user_credential_backend();
        ASSERT_TRUE(backend.has_value()) << backend.error().detail;
        classroom::CredentialAccess access(**backend);
        const auto generation =
            access.lock().value().generation(classroom::TokenSlot::TeacherRefresh);
        std::string token(classroom::token_prefix(classroom::TokenSlot::TeacherRefresh));
        token.resize(40, 'r');
        ASSERT_TRUE(
            classroom::save_teacher_session(access, {token, k_account, k_session, k_teacher,
                                                     generation, classroom::SessionKind::New}));
    }
    const std::string ids = json::to_compact(json::Value(json::Object{
        {"account", json::Value(k_account)},
        {"courseware", json::Value(k_courseware)},
        {"kept", json::Value(k_kept_version)},
        {"pending", json::Value(k_pending_version)},
        {"token", json::Value("access-token-1")},
        {"data", json::Value(std::string("ZGVjay12ZXJzaW9uLTE="))}, // base64 of k_kept_content
    }));
    auto env = environment();
    env["ORVANE_HARNESS_CLASSROOM_BASE"] = service.origin() + "/v1";
    env["SSL_CERT_FILE"] = fakes::TestCa::shared().pem_file().string();
    Child harness(ORVANE_SHELL_HARNESS, {"page-loss", ids}, env);
    ASSERT_TRUE(harness.wait_for("OPERATION-STARTED", 120s)) << harness.output();
    ASSERT_TRUE(eventually([&] {
        const auto requests = service.requests();
        return std::ranges::any_of(requests, [&](const fakes::RecordedRequest& request) {
            return request.path() == content_path;
        });
    })) << harness.output();

    ASSERT_GT(kill_web_processes(harness.pid()), 0u) << harness.output();
    const auto code = harness.wait_exit(90s);
    const std::string output = harness.output();
    ASSERT_TRUE(code.has_value()) << "the page never came back\n" << output;
    EXPECT_EQ(*code, 0) << output;
    expect_checks_ok(output, {"stored-before-loss", "store-free-after-loss", "copies-as-before"});
}

constexpr char k_pet_title[] = "Orvane · 桌面荣誉宠物";

// The pet page's process lost: the window does not stay on the desktop blank; its page comes
// back, reports its shape again and the pet shows with it.
TEST_F(PageLossE2e, ThePetWindowLoadsItsPageAgainAndShowsThePetWithItsShape) {
    Child harness(ORVANE_SHELL_HARNESS, {"pet"}, environment());
    ASSERT_TRUE(harness.wait_for("PET-READY", 120s)) << harness.output();
    X11Probe probe(m_display.display());
    std::optional<XWindowId> pet;
    ASSERT_TRUE(eventually([&] { return (pet = probe.find_by_title(k_pet_title)).has_value(); }))
        << harness.output();
    ASSERT_TRUE(eventually([&] { return probe.mapped(*pet); })) << harness.output();
    const std::string before = harness.output();

    ASSERT_GT(kill_web_processes(harness.pid()), 0u) << harness.output();
    // Hidden while it has no page to show (a blank window above every other one otherwise).
    EXPECT_TRUE(eventually([&] { return !probe.mapped(*pet); }, 10s)) << harness.output();
    ASSERT_TRUE(eventually(
        [&] { return harness.output().find("PET-READY", before.size()) != std::string::npos; },
        60s))
        << harness.output();
    EXPECT_TRUE(eventually([&] { return probe.mapped(*pet); })) << harness.output();
    EXPECT_EQ(probe.input_shape(*pet), (std::vector<XRect>{{20, 30, 100, 80}}));
    for (const auto& line : check_lines(harness.output())) {
        EXPECT_NE(line.find(" ok"), std::string::npos) << line;
    }
}

} // namespace
} // namespace orvane::testing
