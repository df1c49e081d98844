// One teacher_courseware call in a process of its own, for the tests that end such a process
// while it writes (SIGKILL, as at a crash or a shutdown that does not wait) or run it beside
// the test's own calls. It signs a teacher in to an in-memory credential store and makes the
// call against the data folder and service it is given:
//   teacher_store_child <data folder> <service base> <CA file> <action> <account id>
//                       <courseware id> <version id> <file with the "data" text, or -> <mode>
// <mode> "run" makes the call; "hold-written" makes it too, but the call's second owner check,
// the one between writing the new copy's temporary file and placing it, never returns, so
// the process stays in the middle of its store until it is killed.
// Exit code 0 with the answer on standard output, 1 with the failure text on standard error.
#include "classroom/credential_access.h"
#include "classroom/credential_texts.h"
#include "classroom/teacher_session.h"
#include "classroom/token_slots.h"
#include "courseware/teacher_store.h"
#include "fakes/memory_credential_backend.h"
#include "support/clock.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// The signed-in teacher's credentials; in "hold-written" mode a read made once the course
// folder holds a temporary file that was not there before the call (the new copy, written in
// full) waits for good.
class HoldingBackend final : public platform::CredentialBackend {
public:
    HoldingBackend(fs::path course, bool hold)
        : m_course(std::move(course)), m_hold(hold), m_before(temporaries()) {}

    platform::CredentialResult<Bytes> read(const std::string& target_name) override {
        if (m_hold && temporary_written()) {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        }
        return m_store.read(target_name);
    }
    platform::CredentialResult<void> write(const std::string& target_name,
                                           const std::string& user_name, ByteView secret) override {
        return m_store.write(target_name, user_name, secret);
    }
    platform::CredentialResult<void> remove(const std::string& target_name) override {
        return m_store.remove(target_name);
    }

private:
    std::set<fs::path> temporaries() const {
        std::set<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(m_course, error)) {
            if (entry.path().extension() == ".tmp") {
                found.insert(entry.path());
            }
        }
        return found;
    }
    bool temporary_written() const {
        return std::ranges::any_of(temporaries(),
                                   [&](const fs::path& path) { return !m_before.contains(path); });
    }

    fs::path m_course;
    bool m_hold;
    std::set<fs::path> m_before;
    testing::MemoryCredentialBackend m_store{classroom::k_credential_service};
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 10) {
        std::fputs("usage: see the head of teacher_store_child.cpp\n", stderr);
        return 2;
    }
    const fs::path data = argv[1];
    records::teacher_store::TeacherFileRequest request;
    request.action = argv[4];
    request.account_id = argv[5];
    request.courseware_id = argv[6];
    request.version_id = argv[7];
    request.access_token = "access-token-1";
    if (std::string(argv[8]) != "-") {
        request.data = testing::read_file(argv[8]);
    }
    const std::string mode = argv[9];
    HoldingBackend backend(data / "courseware" / "teachers" / request.account_id /
                               request.courseware_id,
                           mode == "hold-written");
    classroom::CredentialAccess access(backend);
    {
        const auto generation =
            access.lock().value().generation(classroom::TokenSlot::TeacherRefresh);
        std::string token(classroom::token_prefix(classroom::TokenSlot::TeacherRefresh));
        token.resize(40, '7');
        const auto saved = classroom::save_teacher_session(
            access,
            {token, request.account_id, "7c9e6679-7425-40de-944b-e07fc1f90ae7",
             "886313e1-3b8a-5372-9b90-0c9aee199e5d", generation, classroom::SessionKind::New});
        if (!saved) {
            std::fputs("the teacher could not be signed in\n", stderr);
            return 2;
        }
    }
    ManualClock clock;
    courseware::TeacherOpenOperations operations{clock};
    courseware::TeacherStoreLock lock;
    platform::HttpClientSettings http = courseware::teacher_store_http_settings();
    http.extra_ca_file = argv[3];
    courseware::TeacherStore store{
        .app_data_dir = [&data]() -> Result<fs::path> { return data; },
        .open_with_default_app = [](std::string_view) -> Result<void> { return {}; },
        .credentials = access,
        .operations = operations,
        .lock = lock,
        .service_base = argv[2],
        .http = http,
    };
    const auto answer = courseware::teacher_courseware(store, request);
    if (!answer) {
        std::fprintf(stderr, "%s\n", answer.error().text.c_str());
        return 1;
    }
    std::printf("%s\n", answer->c_str());
    return 0;
}
