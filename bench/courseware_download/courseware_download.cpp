// What the courseware download task costs over the plainest way of fetching and checking the
// same file on this machine.
//
// download: one version of 256 MiB from the fake classroom service on 127.0.0.1 through the
//   task (stream to the partial file, fsync, read back and hash, rename, index insert), against
//   `curl --cacert <CA> -o FILE` + `sync FILE` + `openssl dgst -sha256 FILE` of the same URL.
//   Goal: ratio <= 1.15. (Debian's sha256sum is several times slower than OpenSSL's hashing,
//   so it would make no honest floor.)
//
// Both sides run in the same process and run, alternating, best of three each.
// Usage: bench_courseware_download [MiB]
#include "classroom/classroom_identity.h"
#include "classroom/token_slots.h"
#include "courseware/download.h"
#include "fakes/fake_https_server.h"
#include "fakes/memory_credential_backend.h"
#include "support/hash.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::string body(mebibytes * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 2654435761U) >> 13);
    }
    const Uuid publication = Uuid::new_v4();
    const Uuid version = Uuid::new_v4();
    records::DownloadRequest request;
    request.publication_id = publication;
    request.version_id = version;
    request.original_name = "bench.pptx";
    request.sha256 = sha256_hex(as_bytes(body));
    request.size_bytes = body.size();

    fakes::FakeHttpsServer service;
    const std::string path = "/v1/classroom/publications/" + publication.to_string() + "/download";
    service.route("GET", path, fakes::FakeReply::text(200, body));

    testing::MemoryCredentialBackend backend{classroom::k_credential_service};
    classroom::CredentialAccess access{backend};
    std::string token(classroom::token_prefix(classroom::TokenSlot::Classroom));
    token.resize(48, 'b');
    if (!classroom::save_classroom_identity(access, token, 0, std::nullopt)) {
        std::fprintf(stderr, "cannot store the classroom token\n");
        return 1;
    }

    testing::TempDir work;
    testing::TestShell shell({}, work.path());
    courseware::ActiveDownloads downloads;
    courseware::IndexLock lock;
    const fs::path root = work.path() / "courseware";
    courseware::DownloadContext context{
        shell,
        downloads,
        lock,
        access,
        root.string(),
        service.origin(),
        [] {
            auto settings = courseware::courseware_downloader_settings();
            settings.extra_ca_file = fakes::TestCa::shared().pem_file();
            return platform::HttpClient::create(settings);
        },
        system_clock(),
    };
    const fs::path floor_file = work.path() / "floor.bin";
    const std::string floor_command =
        "curl --silent --fail --cacert " + quoted(fakes::TestCa::shared().pem_file().string()) +
        " -o " + quoted(floor_file.string()) + " " + quoted(service.url(path)) + " && sync " +
        quoted(floor_file.string()) + " && openssl dgst -sha256 " + quoted(floor_file.string()) +
        " > /dev/null";

    double best_task = 1e9;
    double best_floor = 1e9;
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(root);
        fs::create_directories(root);
        shell.clear_emitted();
        auto start = Steady::now();
        auto result = courseware::run_courseware_download(context, request);
        const double task = seconds_since(start);
        if (!result || !result->entry) {
            std::fprintf(stderr, "download failed: %s\n",
                         result ? "no entry" : result.error().text.c_str());
            return 1;
        }
        best_task = std::min(best_task, task);

        fs::remove(floor_file);
        start = Steady::now();
        if (std::system(floor_command.c_str()) != 0) {
            std::fprintf(stderr, "curl floor failed\n");
            return 1;
        }
        best_floor = std::min(best_floor, seconds_since(start));
    }
    std::printf("download %zu MiB %.3f s, curl + sync + openssl dgst %.3f s\n", mebibytes,
                best_task, best_floor);
    std::printf("download ratio %.3f\n", best_task / best_floor);
    return 0;
}
