// What a teacher's local copy of a large version costs the program in memory and time.
//
// One version of 300 MiB (the largest copy the store keeps) goes through the store's three
// actions that carry a whole file, each called as the command calls it:
//   download: the service's copy fetched from the fake classroom service on 127.0.0.1, checked
//             and kept;
//   read:     the kept copy answered in base64;
//   store:    an uploaded file's base64 text (already received) checked and kept.
// The peak resident size of this process during each call is measured over its size just
// before the call (the kernel's high-water mark, reset through /proc/self/clear_refs). The
// service runs in a child process, so its own copies of the body are not counted.
//
// Printed ratio lines, each against the store's bound for that action (goal: at most 1):
//   read memory ratio       peak / (file + its base64 text)
//   download memory ratio   peak / 64 MiB
//   store memory ratio      peak / 64 MiB
// and the time of download against `curl --cacert` + `sync` + `openssl dgst -sha256` of the
// same address, and of store against writing the same bytes with `dd conv=fsync` + `openssl
// dgst -sha256` (best of three each; memory: the highest of the three).
// Usage: bench_teacher_store [MiB]
#include "classroom/credential_texts.h"
#include "classroom/teacher_session.h"
#include "classroom/token_slots.h"
#include "courseware/teacher_store.h"
#include "fakes/fake_https_server.h"
#include "fakes/memory_credential_backend.h"
#include "support/base64.h"
#include "support/hash.h"
#include "testing/temp_dir.h"

#include "json/value.h"
#include "json/writer.h"
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr char k_account[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char k_session[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char k_teacher[] = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
constexpr char k_courseware[] = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr char k_version[] = "a8098c1a-f86e-11da-bd1a-001124440010";
constexpr double k_mib = 1024.0 * 1024.0;

[[noreturn]] void stop(const std::string& what) {
    std::fprintf(stderr, "teacher store bench: %s\n", what.c_str());
    std::exit(1);
}

double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
double status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::strtod(line.c_str() + field.size() + 1, nullptr) * 1024.0;
        }
    }
    stop("no " + field + " in /proc/self/status");
}

// The peak resident size of one call over the size just before it, and its time.
struct Cost {
    double peak_over_idle = 0;
    double seconds = 0;
};

template <class Call>
Cost measure(Call&& call) {
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5"; // resets the high-water mark to the current size
    }
    const double idle = status_bytes("VmRSS");
    const auto start = Steady::now();
    call();
    Cost cost;
    cost.seconds = seconds_since(start);
    cost.peak_over_idle = status_bytes("VmHWM") - idle;
    return cost;
}

// Serves the version list and the content in a child process until it is ended; answers its
// origin.
std::string serve_in_child(const std::string& body, const std::string& list, pid_t& child) {
    int ports[2];
    if (::pipe(ports) != 0) {
        stop("no pipe");
    }
    child = ::fork();
    if (child < 0) {
        stop("no fork");
    }
    if (child == 0) {
        fakes::FakeHttpsServer service;
        const std::string base = "/v1/teacher/courseware/" + std::string(k_courseware);
        service.route("GET", base, fakes::FakeReply::text(200, list));
        service.route("GET", base + "/versions/" + k_version + "/content",
                      fakes::FakeReply::text(200, body));
        const std::string origin = service.origin();
        if (::write(ports[1], origin.data(), origin.size()) !=
            static_cast<ssize_t>(origin.size())) {
            ::_exit(1);
        }
        ::close(ports[1]);
        for (;;) {
            ::pause();
        }
    }
    ::close(ports[1]);
    char origin[256] = {};
    const ssize_t got = ::read(ports[0], origin, sizeof origin - 1);
    ::close(ports[0]);
    if (got <= 0) {
        stop("the service did not start");
    }
    return std::string(origin, static_cast<std::size_t>(got));
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
    const auto& ca = fakes::TestCa::shared(); // made before the fork, trusted by both sides
    std::string body(mebibytes * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 2654435761U) >> 13);
    }
    const std::string digest = sha256_hex(as_bytes(body));
    const json::Value version(json::Object{{"id", json::Value(k_version)},
                                           {"number", json::Value(1)},
                                           {"originalName", json::Value("大课件.pptx")},
                                           {"sizeBytes", json::Value(body.size())},
                                           {"sha256", json::Value(digest)}});
    const std::string list = json::to_compact(json::Value(json::Object{
        {"courseware",
         json::Value(json::Object{{"versions", json::Value(json::Array{version})}})}}));
    pid_t child = -1;
    const std::string origin = serve_in_child(body, list, child);
    const std::size_t file_size = body.size();
    std::string upload = base64_encode(as_bytes(body));

    testing::TempDir work;
    const fs::path floor_file = work.path() / "floor.bin";
    {
        std::ofstream out(work.path() / "source.bin", std::ios::binary);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
    }
    std::string().swap(body);

    testing::MemoryCredentialBackend backend{classroom::k_credential_service};
    classroom::CredentialAccess access{backend};
    {
        const auto generation =
            access.lock().value().generation(classroom::TokenSlot::TeacherRefresh);
        std::string token(classroom::token_prefix(classroom::TokenSlot::TeacherRefresh));
        token.resize(40, 'r');
        if (!classroom::save_teacher_session(access, {token, k_account, k_session, k_teacher,
                                                      generation, classroom::SessionKind::New})) {
            stop("cannot sign the teacher in");
        }
    }
    ManualClock clock;
    courseware::TeacherOpenOperations operations{clock};
    courseware::TeacherStoreLock lock;
    platform::HttpClientSettings settings = courseware::teacher_store_http_settings();
    settings.extra_ca_file = ca.pem_file();
    courseware::TeacherStore store{
        .app_data_dir = [&]() -> Result<fs::path> { return work.path() / "data"; },
        .open_with_default_app = [](std::string_view) -> Result<void> { return {}; },
        .credentials = access,
        .operations = operations,
        .lock = lock,
        .service_base = origin + "/v1",
        .http = settings,
    };
    records::teacher_store::TeacherFileRequest request;
    request.account_id = k_account;
    request.courseware_id = k_courseware;
    request.version_id = k_version;
    request.access_token = "bench-token";
    const auto run = [&](const char* action) {
        request.action = action;
        auto answer = courseware::teacher_courseware(store, request);
        if (!answer) {
            stop(std::string(action) + ": " + answer.error().text);
        }
    };

    Cost download{0, 1e18};
    Cost read{0, 1e18};
    Cost stored{0, 1e18};
    double download_floor = 1e18;
    double store_floor = 1e18;
    const std::string download_command =
        "curl --silent --fail --cacert " + quoted(ca.pem_file().string()) + " -o " +
        quoted(floor_file.string()) + " " +
        quoted(origin + "/v1/teacher/courseware/" + k_courseware + "/versions/" + k_version +
               "/content") +
        " && sync " + quoted(floor_file.string()) + " && openssl dgst -sha256 " +
        quoted(floor_file.string()) + " > /dev/null";
    const std::string store_command = "dd if=" + quoted((work.path() / "source.bin").string()) +
                                      " of=" + quoted(floor_file.string()) +
                                      " bs=1M conv=fsync status=none && openssl dgst -sha256 " +
                                      quoted(floor_file.string()) + " > /dev/null";
    for (int round = 0; round < 3; ++round) {
        // The highest peak of the rounds, the best time.
        const auto keep_least = [](Cost& best, Cost now) {
            best.peak_over_idle = std::max(best.peak_over_idle, now.peak_over_idle);
            best.seconds = std::min(best.seconds, now.seconds);
        };
        keep_least(download, measure([&] { run("download"); }));
        keep_least(read, measure([&] { run("read"); }));
        request.data = std::move(upload);
        keep_least(stored, measure([&] { run("store"); }));
        upload = std::move(request.data);
        request.data.clear();

        auto start = Steady::now();
        if (std::system(download_command.c_str()) != 0) {
            stop("curl floor failed");
        }
        download_floor = std::min(download_floor, seconds_since(start));
        start = Steady::now();
        if (std::system(store_command.c_str()) != 0) {
            stop("dd floor failed");
        }
        store_floor = std::min(store_floor, seconds_since(start));
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);

    const double file = static_cast<double>(file_size);
    const double text = static_cast<double>((file_size + 2) / 3 * 4); // its base64 text
    const double bound = 64 * k_mib;
    std::printf("%zu MiB version: download peak +%.1f MiB in %.3f s (curl + sync + openssl dgst "
                "%.3f s), read peak +%.1f MiB in %.3f s, store peak +%.1f MiB in %.3f s (dd "
                "conv=fsync + openssl dgst %.3f s)\n",
                mebibytes, download.peak_over_idle / k_mib, download.seconds, download_floor,
                read.peak_over_idle / k_mib, read.seconds, stored.peak_over_idle / k_mib,
                stored.seconds, store_floor);
    std::printf("read memory ratio %.3f\n", read.peak_over_idle / (file + text));
    std::printf("download memory ratio %.3f\n", download.peak_over_idle / bound);
    std::printf("store memory ratio %.3f\n", stored.peak_over_idle / bound);
    std::printf("download time ratio %.3f\n", download.seconds / download_floor);
    std::printf("store time ratio %.3f\n", stored.seconds / store_floor);
    return 0;
}
