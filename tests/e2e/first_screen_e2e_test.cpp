// The real program's first screens under a private Xvfb display, driven through the probe
// program: what the main page shows, buttons clicked by their text, and the files each step
// leaves behind. Each row lays out the user's folders, then walks its steps.
#include "child_process.h"
#include "platform/credential_store.h"
#include "platform/linux/file_credential_backend.h"
#include "platform/user_protect.h"
#include "program_environment.h"
#include "records/credential_records.h"
#include "screen_lines.h"
#include "storage/student_cache_files.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"
#include "testing/xvfb_display.h"

#include "json/reader.h"
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

// The user's folders of one run: the program's data folder and the download folder that
// "user-dirs.dirs" names.
struct Folders {
    fs::path home;
    fs::path data;      // XDG_DATA_HOME/app.orvane.quorvel
    fs::path downloads; // $HOME/下载
};

struct Voice {
    std::string lang;
    bool local = false;
};

// What the main page showed last: the boot marker of #root, its visible text and buttons, and
// the voices of the web view's speech engine.
struct Screen {
    std::optional<std::string> ready;
    std::string text;
    std::vector<std::string> buttons;
    std::vector<Voice> voices;

    bool shows(const std::string& wanted) const { return text.find(wanted) != std::string::npos; }
};

std::optional<Screen> last_screen(const std::string& output) {
    const auto value = last_screen_value(output);
    if (!value) {
        return std::nullopt;
    }
    Screen seen;
    seen.ready = string_member(*value, "ready");
    seen.text = string_member(*value, "text").value_or("");
    if (const auto* buttons = value->find("buttons"); buttons != nullptr) {
        if (const auto* list = buttons->if_array()) {
            for (const auto& button : *list) {
                if (button.is_string()) {
                    seen.buttons.push_back(*button.if_string());
                }
            }
        }
    }
    if (const auto* voices = value->find("voices"); voices != nullptr) {
        if (const auto* list = voices->if_array()) {
            for (const auto& voice : *list) {
                const auto* local = voice.find("local");
                seen.voices.push_back(
                    {.lang = string_member(voice, "lang").value_or(""),
                     .local = local != nullptr && local->is_bool() && *local->if_bool()});
            }
        }
    }
    return seen;
}

// The announcer speaks only with a local voice whose lang is "zh" alone or followed by "-" or
// "_", in any case.
bool local_chinese(const Voice& voice) {
    static const std::regex chinese("^zh([-_].*)?$", std::regex::icase);
    return voice.local && std::regex_match(voice.lang, chinese);
}

std::string read_file_or_empty(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) ? read_file(path) : std::string();
}

std::vector<fs::path> files_matching(const fs::path& folder, const std::regex& name) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (std::regex_match(entry.path().filename().string(), name)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// A button to click, then what must come to hold (polled until it does or the limit passes).
struct Step {
    std::string click;
    std::string expect; // says what `holds` waits for, in failure messages
    std::function<bool(const Folders&, const Screen&)> holds;
};

struct FirstScreenCase {
    std::string name;
    // Lays out the folders before the program starts.
    std::function<void(const Folders&)> arrange;
    // The first screen: texts it shows and whether #root carries the boot-ready marker.
    std::vector<std::string> shows;
    bool boot_ready = false;
    std::vector<Step> steps;
};

// Rows print as their name in test output.
void PrintTo(const FirstScreenCase& row, std::ostream* out) {
    *out << row.name;
}

std::string describe(const Screen& screen) {
    std::string text = "ready=" + screen.ready.value_or("(none)") + " text=" + screen.text + " |";
    for (const auto& button : screen.buttons) {
        text += " [" + button + "]";
    }
    return text;
}

// A protected store sealed with the key kept in `key_folder`, as a program run leaves it.
void seal_store(const Folders& folders, const fs::path& key_folder) {
    const platform::UserProtect protect(key_folder);
    auto blob = protect.dpapi_transform(as_bytes(std::string_view(R"({"schema":1,"entries":{}})")),
                                        platform::ProtectDirection::encrypt);
    ASSERT_TRUE(blob) << blob.error().text;
    write_file(folders.data / "student-cache.dpapi",
               std::string(storage::k_sealed_header) + std::string(as_text(*blob)));
}

fs::path earlier_key_folder(const Folders& folders) {
    return folders.home / "config" / "app.orvane.quorvel";
}

bool private_key(const Folders& folders) {
    struct stat info {};
    return ::lstat((folders.data / "user-protect.key").c_str(), &info) == 0 &&
           S_ISREG(info.st_mode) && (info.st_mode & 0777) == 0600;
}

bool one_recovery_copy(const Folders& folders) {
    return files_matching(folders.data, std::regex("student-cache-recovery-[0-9a-f]{32}\\.dpapi"))
               .size() == 1;
}

// The way out of a store whose key is lost or refused: the confirmed rebuild sets the old files
// aside, a private key is in place, and after a reload the computer starts as a new one.
// The first step out of a store that cannot be read: the rebuild asks to be confirmed.
Step ask_to_rebuild() {
    return {.click = "尝试保留原件并重建缓存",
            .expect = "the confirmation",
            .holds = [](const Folders&, const Screen& screen) {
                return std::ranges::find(screen.buttons, "确认保留原件并重建") !=
                       screen.buttons.end();
            }};
}

std::vector<Step> rebuild_and_start_again() {
    return {
        ask_to_rebuild(),
        {.click = "确认保留原件并重建",
         .expect = "the old store set aside and a private key",
         .holds =
             [](const Folders& folders, const Screen& screen) {
                 return screen.shows("已换用新的本机加密密钥") && one_recovery_copy(folders) &&
                        private_key(folders);
             }},
        {.click = "重新加载",
         .expect = "the first screen of a new computer",
         .holds =
             [](const Folders&, const Screen& screen) {
                 return screen.shows("选择使用身份");
             }},
    };
}

// A class release left pending with its classroom token, sealed with the key in the data
// folder, as a change of class the service never confirmed leaves them.
void seal_pending_release(const Folders& folders) {
    platform::FileCredentialBackend credentials(folders.data / "credentials",
                                                platform::UserProtect(folders.data));
    const std::string token = "cdt_" + std::string(40, 'c');
    for (const auto& [user, text] : std::map<std::string, std::string>{
             {"classroom-device-token", token},
             {"classroom-release-pending", records::serialize_pending_classroom_release(
                                               {token, "e0f1f6a4-3c0b-4f7e-9d36-4a1b2c3d4e5f"})}}) {
        auto entry = platform::CredentialEntry::open(credentials, "app.orvane.quorvel", user);
        ASSERT_TRUE(entry && entry->write_text(text));
    }
}

bool no_credentials_left(const Folders& folders) {
    return files_matching(folders.data / "credentials", std::regex(".*\\.cred")).empty();
}

bool offers_class_recovery(const Screen& screen) {
    return std::ranges::find(screen.buttons, "更换或重装了教室电脑？恢复已有班级") !=
           screen.buttons.end();
}

// The way out of a release record that can never be read: deleted with the token it froze,
// after which the computer recovers its class.
Step delete_release_and_recover() {
    return {.click = "删除无法读取的记录并恢复班级",
            .expect = "the release record and its token deleted and the class recovery offered",
            .holds = [](const Folders& folders, const Screen& screen) {
                return offers_class_recovery(screen) && no_credentials_left(folders);
            }};
}

const std::vector<FirstScreenCase>& cases() {
    static const std::vector<FirstScreenCase> table = {
        {
            .name = "FreshStart",
            .arrange = [](const Folders&) {},
            .shows = {"选择使用身份", "我是教室电脑", "我是教师"},
            .boot_ready = true,
            .steps =
                {
                    {.click = "我是教师加入任教班级，一次上传，多班级同步",
                     .expect = "the teacher's choice kept on the mode screen",
                     .holds =
                         [](const Folders&, const Screen& screen) {
                             return screen.shows("选择使用身份");
                         }},
                    {.click = "继续",
                     .expect = "the teacher's sign-in",
                     .holds =
                         [](const Folders&, const Screen& screen) {
                             return screen.shows("登录教师账号");
                         }},
                },
        },
        {
            .name = "DamagedStudentCache",
            .arrange =
                [](const Folders& folders) {
                    write_file(folders.data / "student-cache.dpapi",
                               "not a protected store at all");
                },
            .shows = {"本机缓存暂时不可用", "错误编号：PRIVATE_CACHE_INIT_FAILED"},
            .boot_ready = false,
            .steps =
                {
                    ask_to_rebuild(),
                    {.click = "确认保留原件并重建",
                     .expect = "an encrypted copy of the damaged file",
                     .holds =
                         [](const Folders& folders, const Screen&) {
                             return one_recovery_copy(folders);
                         }},
                    {.click = "保存诊断文件",
                     .expect = "the diagnostics file in the download folder",
                     .holds =
                         [](const Folders& folders, const Screen&) {
                             const std::string saved = read_file_or_empty(
                                 folders.downloads / "Orvane-UI-Diagnostics.json");
                             return saved.starts_with("\xEF\xBB\xBF{") &&
                                    saved.find("PRIVATE_CACHE_INIT_FAILED") != std::string::npos;
                         }},
                },
        },
        // The states that used to lock a computer out for good, each with its way out.
        {
            .name = "KeyOnlyAtTheEarlierPlace",
            .arrange =
                [](const Folders& folders) {
                    // An earlier version's key in the configuration folder is taken over.
                    seal_store(folders, earlier_key_folder(folders));
                },
            .shows = {"选择使用身份"},
            .boot_ready = true,
            .steps = {},
        },
        {
            .name = "KeyFolderDeleted",
            .arrange =
                [](const Folders& folders) {
                    seal_store(folders, earlier_key_folder(folders));
                    fs::remove_all(earlier_key_folder(folders));
                },
            .shows = {"本机缓存暂时不可用", "错误编号：PRIVATE_CACHE_INIT_FAILED",
                      "尝试保留原件并重建缓存"},
            .boot_ready = false,
            .steps = rebuild_and_start_again(),
        },
        {
            .name = "KeyReadableByOthers",
            .arrange =
                [](const Folders& folders) {
                    seal_store(folders, folders.data);
                    ::chmod((folders.data / "user-protect.key").c_str(), 0644);
                },
            .shows = {"本机缓存暂时不可用", "尝试保留原件并重建缓存"},
            .boot_ready = false,
            .steps = rebuild_and_start_again(),
        },
        {
            .name = "KeyIsALink",
            .arrange =
                [](const Folders& folders) {
                    seal_store(folders, folders.data);
                    fs::rename(folders.data / "user-protect.key", folders.home / "key");
                    fs::create_symlink(folders.home / "key", folders.data / "user-protect.key");
                },
            .shows = {"本机缓存暂时不可用", "尝试保留原件并重建缓存"},
            .boot_ready = false,
            .steps = rebuild_and_start_again(),
        },
        {
            .name = "KeyIsAFifo",
            .arrange =
                [](const Folders& folders) {
                    seal_store(folders, folders.data);
                    fs::remove(folders.data / "user-protect.key");
                    ::mkfifo((folders.data / "user-protect.key").c_str(), 0600);
                },
            .shows = {"本机缓存暂时不可用", "尝试保留原件并重建缓存"},
            .boot_ready = false,
            .steps = rebuild_and_start_again(),
        },
        {
            // A FIFO under the loss mark's name must not hold the key's making for good.
            .name = "KeyLostWithAFifoAtTheMark",
            .arrange =
                [](const Folders& folders) {
                    seal_store(folders, folders.data);
                    fs::remove(folders.data / "user-protect.key");
                    ::mkfifo((folders.data / "user-protect.key-lost").c_str(), 0600);
                },
            .shows = {"本机缓存暂时不可用", "尝试保留原件并重建缓存"},
            .boot_ready = false,
            .steps = rebuild_and_start_again(),
        },
        {
            // The loss noticed where the folder was, then the folder copied (a restore from a
            // backup, a new disk) before the user chose the way out: still a lost key, with
            // its way out, never another user's store.
            .name = "KeyLostThenTheFolderCopied",
            .arrange =
                [](const Folders& folders) {
                    const fs::path before = folders.home / "before" / "app.orvane.quorvel";
                    fs::create_directories(before);
                    seal_store({.home = folders.home, .data = before, .downloads = {}}, before);
                    fs::remove(before / "user-protect.key");
                    // The first start after the loss, as the program meets it.
                    ASSERT_EQ(platform::UserProtect(before).key_state(), platform::KeyState::lost);
                    fs::remove_all(folders.data);
                    const auto copied =
                        run_process("/bin/cp", {"-a", before.string(), folders.data.string()});
                    ASSERT_EQ(copied.exit_code, 0) << copied.err;
                    fs::remove_all(before);
                },
            .shows = {"本机缓存暂时不可用", "错误编号：PRIVATE_CACHE_INIT_FAILED",
                      "尝试保留原件并重建缓存"},
            .boot_ready = false,
            .steps = rebuild_and_start_again(),
        },
        {
            .name = "ClassroomCredentialWithAFlippedByte",
            .arrange =
                [](const Folders& folders) {
                    platform::FileCredentialBackend credentials(
                        folders.data / "credentials", platform::UserProtect(folders.data));
                    auto entry = platform::CredentialEntry::open(credentials, "app.orvane.quorvel",
                                                                 "classroom-device-token");
                    ASSERT_TRUE(entry && entry->write_text("cdt_" + std::string(40, 'c')));
                    const auto file = credentials.file_of(entry->target_name());
                    std::string bytes = read_file(file);
                    bytes[bytes.size() / 2] ^= 0x01;
                    write_file(file, bytes);
                },
            .shows = {"本机安全身份初始化失败", "删除无法读取的凭据并恢复班级"},
            .boot_ready = false,
            .steps =
                {
                    {.click = "删除无法读取的凭据并恢复班级",
                     .expect = "the damaged credential alone deleted and the class recovery "
                               "offered",
                     .holds =
                         [](const Folders& folders, const Screen& screen) {
                             return std::ranges::find(screen.buttons,
                                                      "更换或重装了教室电脑？恢复已有班级") !=
                                        screen.buttons.end() &&
                                    files_matching(folders.data / "credentials",
                                                   std::regex(".*\\.cred"))
                                        .empty();
                         }},
                },
        },
        {
            .name = "ReleaseRecordWithALostKey",
            .arrange =
                [](const Folders& folders) {
                    seal_pending_release(folders);
                    fs::remove(folders.data / "user-protect.key");
                },
            .shows = {"本机安全身份初始化失败", "删除无法读取的记录并恢复班级"},
            .boot_ready = false,
            .steps = {delete_release_and_recover()},
        },
        {
            // No store yet: the rebuild starts one under a new key and says what it did and
            // what follows; the refused key is kept closed to others; the release it sealed
            // then offers its own way out.
            .name = "ReleaseRecordWithARefusedKeyAndNoStore",
            .arrange =
                [](const Folders& folders) {
                    seal_pending_release(folders);
                    ::chmod((folders.data / "user-protect.key").c_str(), 0644);
                },
            .shows = {"本机缓存暂时不可用", "尝试保留原件并重建缓存"},
            .boot_ready = false,
            .steps =
                {
                    {.click = "尝试保留原件并重建缓存",
                     .expect = "a confirmation that says the sign-ins go with the key",
                     .holds =
                         [](const Folders&, const Screen& screen) {
                             return screen.shows("教师需要重新登录") &&
                                    screen.shows("“恢复已有班级”") &&
                                    !screen.shows("账号、班级绑定和课件文件不会改变");
                         }},
                    {.click = "确认保留原件并重建",
                     .expect = "a new private key, the refused one kept closed, and the report",
                     .holds =
                         [](const Folders& folders, const Screen& screen) {
                             const auto aside = files_matching(
                                 folders.data, std::regex("user-protect\\.key\\.refused-.*"));
                             struct stat info {};
                             return screen.shows("已换用新的本机加密密钥") &&
                                    private_key(folders) && aside.size() == 1 &&
                                    ::lstat(aside[0].c_str(), &info) == 0 &&
                                    (info.st_mode & 0777) == 0600;
                         }},
                    {.click = "重新加载",
                     .expect = "the release record's own way out",
                     .holds =
                         [](const Folders&, const Screen& screen) {
                             return screen.shows("本机安全身份初始化失败") &&
                                    std::ranges::find(screen.buttons,
                                                      "删除无法读取的记录并恢复班级") !=
                                        screen.buttons.end();
                         }},
                    delete_release_and_recover(),
                },
        },
    };
    return table;
}

class FirstScreenE2e : public ::testing::TestWithParam<FirstScreenCase> {
protected:
    void SetUp() override {
        fs::create_directories(m_folder.path() / "run");
        fs::permissions(m_folder.path() / "run", fs::perms::owner_all);
        m_folders = {.home = m_folder.path(),
                     .data = m_folder.path() / "data" / "app.orvane.quorvel",
                     .downloads = m_folder.path() / "下载"};
        fs::create_directories(m_folders.data);
        fs::create_directories(m_folders.downloads);
        fs::create_directories(m_folder.path() / "config");
        write_file(m_folder.path() / "config" / "user-dirs.dirs",
                   "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
    }

    std::map<std::string, std::string> environment() const {
        return program_environment(m_folder.path());
    }

    TempDir m_folder;
    XvfbDisplay m_display;
    Folders m_folders;
};

// Polls until `done` holds for the last screen the probe printed, or the limit passes.
bool screen_until(Child& program, const std::function<bool(const Screen&)>& done,
                  std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto screen = last_screen(program.output());
        if (screen && done(*screen)) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST_P(FirstScreenE2e, ShowsTheFirstScreenAndWalksItsSteps) {
    const FirstScreenCase& row = GetParam();
    row.arrange(m_folders);
    Child program(ORVANE_FIRST_SCREEN_PROBE, {}, environment());
    const bool shown = screen_until(program, [&](const Screen& screen) {
        return std::ranges::all_of(row.shows, [&](const auto& text) { return screen.shows(text); });
    });
    ASSERT_TRUE(shown) << program.output();
    // Rendered and settled: the marker is there or not by now.
    std::this_thread::sleep_for(300ms);
    const Screen first = *last_screen(program.output());
    EXPECT_EQ(first.ready == std::optional<std::string>("true"), row.boot_ready) << describe(first);

    for (const Step& step : row.steps) {
        program.write_line("click " + step.click);
        ASSERT_TRUE(program.wait_for("CLICKED " + step.click + " true", 30s)) << step.click << "\n"
                                                                              << program.output();
        const bool held = screen_until(
            program, [&](const Screen& screen) { return step.holds(m_folders, screen); });
        ASSERT_TRUE(held) << "after " << step.click << ": " << step.expect << "\n"
                          << describe(last_screen(program.output()).value_or(Screen{}));
    }
}

// WebKitGTK on Debian speaks through Flite with English voices that are not flagged local, so
// a stock classroom computer has no voice the announcer may use: calls fall back to text after
// the announcer's wait. Any voices the engine lists arrive within a few seconds of start.
TEST_F(FirstScreenE2e, SpeechEngineOffersNoLocalChineseVoice) {
    Child program(ORVANE_FIRST_SCREEN_PROBE, {}, environment());
    ASSERT_TRUE(screen_until(program, [](const Screen& screen) { return !screen.text.empty(); }))
        << program.output();
    screen_until(
        program, [](const Screen& screen) { return !screen.voices.empty(); }, 5s);
    const Screen last = *last_screen(program.output());
    std::string listed;
    for (const auto& voice : last.voices) {
        listed += " " + voice.lang + (voice.local ? "(local)" : "");
    }
    EXPECT_TRUE(std::ranges::none_of(last.voices, local_chinese)) << "voices:" << listed;
    std::printf("speech engine voices:%s\n", listed.c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, FirstScreenE2e, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FirstScreenCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace orvane::testing
