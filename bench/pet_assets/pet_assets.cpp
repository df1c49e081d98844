// What the pet image cache costs over the plainest way of doing the same work on this machine.
//
// prefetch: 128 synthetic images of 0.5-2 MiB, prefetched in the background from a fake update
//   host on 127.0.0.1 (verified, fragment, flush, rename), against `curl --parallel
//   --parallel-max 4` of the same files + `sha256sum` + `sync`. Goal: ratio <= 1.3.
// warm GET: every image asked once through the petasset handler with the cache full, against
//   reading and hashing the same files. Goal: ratio <= 1.2.
//
// Both sides run in the same process and run, alternating, best of three each.
// Usage: bench_pet_assets [image count]
#include "fakes/fake_https_server.h"
#include "pet/pet_asset_fetch.h"
#include "pet/petasset_scheme.h"
#include "support/hash.h"
#include "support/runtime.h"
#include "testing/pet_image_set.h"
#include "testing/temp_dir.h"
#include "testing/test_shell.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Elapsed wall time, so network, disk and waits on other threads all count, unlike a processor
// clock.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Wraps text in single quotes so each temporary path and URL reaches the shell as one word.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Spawns one task per image before waiting on any, and reads the clock only after every task is
// done, so the time covers the whole background fetch; failures is atomic because tasks finish
// concurrently, and the captured references stay valid because no task outlives the function.
double prefetch_all(pet::PetAssetState& state, const std::vector<testing::PetImage>& images) {
    const auto start = Clock::now();
    std::vector<runtime::TaskHandle> tasks;
    std::atomic<int> failures = 0;
    for (const auto& image : images) {
        tasks.push_back(runtime::spawn([&state, &image, &failures](std::stop_token) {
            if (!pet::run_pet_asset_prefetch(state, "main", image.sha256)) {
                ++failures;
            }
        }));
    }
    for (const auto& task : tasks) {
        task.wait();
    }
    // Any failed prefetch ends the process, so a partly filled cache is never reported as a
    // result.
    if (failures != 0) {
        std::fprintf(stderr, "%d prefetches failed\n", failures.load());
        std::exit(1);
    }
    return seconds_since(start);
}

double curl_all(const fakes::FakeHttpsServer& host, const std::vector<testing::PetImage>& images,
                const fs::path& folder) {
    fs::create_directories(folder);
    // One curl process fetches every file with four transfers at a time, then the shell hashes the
    // .webp files and syncs; the clock starts only after the command text is built.
    std::string command =
        "curl --silent --no-progress-meter --fail --parallel --parallel-max 4 --cacert " +
        quoted(fakes::TestCa::shared().pem_file().string());
    for (const auto& image : images) {
        command += " -o " + quoted((folder / image.file).string()) + " " +
                   quoted(host.url("/pets/v1/" + image.file));
    }
    // The -- keeps a file name beginning with a dash from being read as an option by sha256sum.
    command += " && cd " + quoted(folder.string()) + " && sha256sum -- *.webp > /dev/null && sync";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "curl floor failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

// Asks for the images one by one: the promise turns the responder callback into a blocking wait,
// so each request ends before the next starts, and any status but 200 ends the process.
double warm_gets(testing::TestShell& shell, const std::vector<testing::PetImage>& images) {
    const auto start = Clock::now();
    for (const auto& image : images) {
        std::promise<int> answered;
        auto status = answered.get_future();
        pet::handle_petasset_request(
            shell,
            {.webview_label = "pet", .method = "GET", .uri = "petasset://localhost/" + image.file},
            platform::SchemeResponder([&answered](platform::SchemeResponse response) {
                answered.set_value(response.status);
            }));
        if (status.get() != 200) {
            std::fprintf(stderr, "a warm GET failed\n");
            std::exit(1);
        }
    }
    return seconds_since(start);
}

double read_and_hash(const fs::path& folder, const std::vector<testing::PetImage>& images) {
    const auto start = Clock::now();
    for (const auto& image : images) {
        std::ifstream in(folder / image.file, std::ios::binary);
        // Reads exactly the expected byte count; a shorter file leaves zero bytes in the buffer,
        // the hash then differs and the process exits.
        std::string text(image.bytes.size(), '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (sha256_hex(as_bytes(text)) != image.sha256) {
            std::fprintf(stderr, "floor read a wrong file\n");
            std::exit(1);
        }
    }
    return seconds_since(start);
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, leaving no images at all.
    const int count = argc > 1 ? std::atoi(argv[1]) : 128;
    std::vector<testing::PetImage> images;
    // Sizes grow linearly from 512 KiB at i = 0 to 2 MiB at i = count - 1; with 128 images, i = 64
    // gets 524,288 + 64 × 1,572,864 / 127 = 1,316,912 bytes, and max(1, count - 1) stops a
    // division by zero when count is 1.
    for (int i = 0; i < count; ++i) {
        // 0.5 to 2 MiB, spread evenly.
        const std::uint64_t size =
            512 * 1024 + (static_cast<std::uint64_t>(i) * 1536 * 1024) /
                             static_cast<std::uint64_t>(std::max(1, count - 1));
        images.push_back(testing::make_pet_image(size, static_cast<std::uint32_t>(i)));
    }
    fakes::FakeHttpsServer host;
    for (const auto& image : images) {
        host.route("GET", "/pets/v1/" + image.file,
                   fakes::FakeReply{.body = std::string(as_text(image.bytes))});
    }
    const std::string manifest = testing::pet_manifest_text(images);
    ::setenv("SSL_CERT_FILE", fakes::TestCa::shared().pem_file().c_str(), 1);

    double best_prefetch = 1e9;
    double best_curl = 1e9;
    std::shared_ptr<pet::PetAssetState> warm_state;
    testing::TempDir warm_folder;
    // Each round gets a fresh TempDir, so the prefetch starts from an empty cache and curl writes
    // into a separate folder.
    for (int round = 0; round < 3; ++round) {
        testing::TempDir work;
        auto state =
            pet::load_pet_asset_manifest_text(manifest, work / "pet-assets", host.origin());
        if (!state) {
            std::fprintf(stderr, "%s\n", state.error().text.c_str());
            return 1;
        }
        best_prefetch = std::min(best_prefetch, prefetch_all(**state, images));
        best_curl = std::min(best_curl, curl_all(host, images, work / "curl"));
    }

    auto state =
        pet::load_pet_asset_manifest_text(manifest, warm_folder / "pet-assets", host.origin());
    if (!state) {
        return 1;
    }
    // This untimed prefetch fills the cache the warm GETs read, and the state is then handed to
    // the shell that the handler receives.
    prefetch_all(**state, images);
    testing::TestShell shell;
    shell.manage(*state);
    double best_gets = 1e9;
    double best_reads = 1e9;
    for (int round = 0; round < 3; ++round) {
        best_gets = std::min(best_gets, warm_gets(shell, images));
        // The floor reads the same files from the cache folder, alternating with the GETs in each
        // round.
        best_reads = std::min(best_reads, read_and_hash(warm_folder / "pet-assets", images));
    }

    std::printf("prefetch %.3f s, curl + sha256sum + sync %.3f s\n", best_prefetch, best_curl);
    std::printf("prefetch ratio %.3f\n", best_prefetch / best_curl);
    std::printf("warm GET %.3f s, read + hash %.3f s\n", best_gets, best_reads);
    std::printf("warm GET ratio %.3f\n", best_gets / best_reads);
    return 0;
}
