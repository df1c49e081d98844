// What the background update run costs over the plainest way of fetching and checking the
// same setup package on this machine.
//
// package: the run from a verified 1.11.8 installation against a signed feed for 1.12.0 and a
//   100 MiB package on the fake update service on 127.0.0.1 (feed check, watermark, download
//   held in memory, pin check, publication, "pending.json", the install step's second proof of
//   the stored package and the start of the package, which exits at once), against
//   `curl --cacert <CA> -o FILE` + `sha256sum FILE` + `minisign -Vm FILE` of the same address.
//   Goal: ratio <= 1.5.
// package-rss: the run's peak resident memory above its own baseline, over the package size.
//   Goal: ratio <= 1.2. The service runs in a child process, so its copy of the package is not
//   counted.
//
// Both sides run alternately, best of three each.
// Usage: bench_update_package_download [MiB]
#include "fakes/fake_https_server.h"
#include "platform/registry.h"
#include "support/hash.h"
#include "testing/elf_notes.h"
#include "testing/temp_dir.h"
#include "update/feed_builder.h"
#include "update/feed_documents.h"
#include "update/installation.h"
#include "update/update_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The update service in a child process: serves the feed and the package until the pipe to
// the parent closes; hands back its port.
int serve(const update::testing::FeedBuilder& builder, std::size_t size, const fs::path& floor,
          pid_t& child) {
    int to_parent[2];
    int from_parent[2];
    if (::pipe(to_parent) != 0 || ::pipe(from_parent) != 0) {
        return -1;
    }
    child = ::fork();
    if (child != 0) {
        ::close(to_parent[1]);
        ::close(from_parent[0]);
        int port = -1;
        if (::read(to_parent[0], &port, sizeof port) != sizeof port) {
            port = -1;
        }
        return port;
    }
    ::close(to_parent[0]);
    ::close(from_parent[1]);
    std::string package;
    {
        std::ifstream in("/bin/true", std::ios::binary);
        package.assign(std::istreambuf_iterator<char>(in), {});
    }
    package.resize(size, '\0');
    fakes::FakeHttpsServer server;
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    update::testing::FeedRecipe r = builder.recipe("1.12.0");
    r.package = package;
    r.authorization.installer = {update::expected_installer_url(host, "1.12.0"),
                                 sha256_hex(as_bytes(package)), package.size(), ""};
    r.authorization.issued_at = now - 120;
    r.feed.published_at = now - 60;
    r.feed.expires_at = now + 3600;
    server.route("GET", "/windows/v2/latest.json",
                 fakes::FakeReply::text(200, update::canonical_envelope(builder.envelope(r))));
    auto reply = fakes::FakeReply::text(200, package);
    reply.piece_size = 1 << 20;
    server.route("GET", "/windows/Orvane-Setup-1.12.0-x64.exe", reply);
    write(floor / "package.minisig", builder.root.sign(as_bytes(package)));
    write(floor / "root.pub", builder.root.public_key_text());
    package = std::string();
    const int port = server.port();
    [[maybe_unused]] const ssize_t sent = ::write(to_parent[1], &port, sizeof port);
    char done = 0;
    [[maybe_unused]] const ssize_t got = ::read(from_parent[0], &done, 1);
    ::_exit(0);
}

void install_verified(const fs::path& install, const fs::path& registry) {
    fs::remove_all(install);
    fs::create_directories(install / "updater");
    fs::permissions(install, fs::perms(0755));
    fs::permissions(install / "updater", fs::perms(0755));
    const std::string main = testing::elf_with_version("1.11.8");
    write(install / "Orvane", main);
    write(install / "updater" / "OrvaneUpdater-1.11.8", main);
    write(install / "updater" / "installation.json",
          "{\"schema\":1,\"version\":\"1.11.8\",\"sha256\":\"" + sha256_hex(as_bytes(main)) +
              "\"}");
    [[maybe_unused]] auto written =
        platform::FileRegistry(registry.string())
            .write_value(update::k_uninstall_key, update::k_display_version,
                         {platform::RegistryType::string, "1.11.8"});
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const std::size_t size = mebibytes * 1024 * 1024;
    const fakes::TestCa& ca = fakes::TestCa::shared();
    update::testing::FeedBuilder builder;
    testing::TempDir work;
    pid_t child = -1;
    const int port = serve(builder, size, work.path(), child);
    if (port <= 0) {
        std::fprintf(stderr, "the update service did not start\n");
        return 1;
    }
    const fs::path install = work.path() / "Orvane";
    update::UpdateSettings settings;
    settings.update_host = "127.0.0.1:" + std::to_string(port);
    settings.root_key_text = builder.root_key_text();
    settings.extra_ca_file = ca.pem_file();
    settings.program_version = "1.11.8";
    settings.registry_root = (work.path() / "registry").string();
    settings.app_name = "orvane-bench-" + std::to_string(::getpid());

    const fs::path floor_file = work.path() / "floor.bin";
    const std::string floor_command =
        "curl --silent --fail --cacert " + quoted(ca.pem_file().string()) + " -o " +
        quoted(floor_file.string()) + " " +
        quoted("https://" + settings.update_host + "/windows/Orvane-Setup-1.12.0-x64.exe") +
        " && sha256sum " + quoted(floor_file.string()) + " > /dev/null && minisign -q -Vm " +
        quoted(floor_file.string()) + " -x " + quoted((work.path() / "package.minisig").string()) +
        " -p " + quoted((work.path() / "root.pub").string()) + " > /dev/null";

    double best_run = 1e9;
    double best_floor = 1e9;
    long rss_above = 0;
    for (int round = 0; round < 3; ++round) {
        install_verified(install, work.path() / "registry");
        const long baseline = peak_rss_kib();
        auto start = Steady::now();
        // The package exits at once without installing anything, so the run ends with the
        // install step's verification text; everything before it has run.
        const int code = update::run_system_update_from(
            (install / "updater" / "OrvaneUpdater-1.11.8").string(), settings);
        const double run = seconds_since(start);
        if (code != 1 || !fs::exists(install / "updater" / "Orvane-Setup-1.12.0-x64.exe")) {
            std::fprintf(stderr, "the run did not store the package\n");
            return 1;
        }
        best_run = std::min(best_run, run);
        rss_above = std::max(rss_above, peak_rss_kib() - baseline);

        fs::remove(floor_file);
        start = Steady::now();
        if (std::system(floor_command.c_str()) != 0) {
            std::fprintf(stderr, "curl floor failed\n");
            return 1;
        }
        best_floor = std::min(best_floor, seconds_since(start));
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    std::printf("package %zu MiB %.3f s, curl + sha256sum + minisign -Vm %.3f s\n", mebibytes,
                best_run, best_floor);
    std::printf("package ratio %.3f\n", best_run / best_floor);
    std::printf("package-rss %.1f MiB above baseline\n", static_cast<double>(rss_above) / 1024);
    std::printf("package-rss ratio %.3f\n",
                static_cast<double>(rss_above) * 1024 / static_cast<double>(size));
    return 0;
}
