#include "courseware/cache_layout.h"
#include "courseware/cache_scan.h"
#include "courseware/download.h"
#include "emergency_fixture.h"
#include "fakes/fake_https_server.h"
#include "support/hash.h"
#include "testing/test_shell.h"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace orvane::courseware {
namespace {

using fakes::FakeHttpsServer;
using fakes::FakeReply;
using orvane::testing::read_file;
using orvane::testing::write_file;

const Uuid k_pub = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid k_ver = *Uuid::parse("33333333-3333-4333-8333-333333333333");
const Uuid k_ver_2 = *Uuid::parse("44444444-4444-4444-8444-444444444444");

std::string content_of(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

const std::string k_body = content_of(100'000);
const std::string k_path = "/v1/classroom/publications/" + k_pub.to_string() + "/download";

class CoursewareDownload : public ::testing::Test, public testing::EmergencyFixture {
protected:
    CoursewareDownload()
        : shell({}, data()), download{shell,
                                      downloads,
                                      lock,
                                      access,
                                      (data() / "courseware").string(),
                                      server.origin(),
                                      [] { return test_client(); },
                                      clock} {
        std::filesystem::create_directories(data() / "courseware");
    }

    static Result<platform::HttpClient> test_client() {
        auto settings = courseware_downloader_settings();
        settings.extra_ca_file = fakes::TestCa::shared().pem_file();
        return platform::HttpClient::create(settings);
    }

    records::DownloadRequest request(const Uuid& version = k_ver,
                                     const std::string& content = k_body) {
        records::DownloadRequest r;
        r.publication_id = k_pub;
        r.version_id = version;
        r.original_name = "第一课.PPTX";
        r.sha256 = sha256_hex(as_bytes(content));
        r.size_bytes = content.size();
        return r;
    }

    std::filesystem::path final_path(const Uuid& version = k_ver) const {
        return data() / "courseware" / k_pub.to_string() / (version.to_string() + ".pptx");
    }
    std::filesystem::path part_path(const Uuid& version = k_ver) const {
        return final_path(version).string() + ".part";
    }

    std::vector<std::string> statuses() const {
        std::vector<std::string> seen;
        for (const auto& event : shell.emitted()) {
            const auto at = event.payload.find("\"status\":\"");
            seen.push_back(
                event.payload.substr(at + 10, event.payload.find('"', at + 10) - at - 10));
        }
        return seen;
    }

    Result<DownloadResult> run(const records::DownloadRequest& r) {
        return run_courseware_download(download, r);
    }

    FakeReply body_reply(std::string body, int status = 200) {
        FakeReply reply = FakeReply::text(status, std::move(body));
        reply.headers = {{"x-courseware-version", k_ver.to_string()},
                         {"x-courseware-sha256", request().sha256}};
        return reply;
    }

    FakeHttpsServer server;
    orvane::testing::TestShell shell;
    ActiveDownloads downloads;
    IndexLock lock;
    DownloadContext download;
};

TEST_F(CoursewareDownload, DownloadsVerifiesPublishesAndIndexes) {
    server.route("GET", k_path, body_reply(k_body));
    auto result = run(request());
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_TRUE(result->entry);
    EXPECT_FALSE(result->resumed);
    EXPECT_EQ(result->entry->local_path, final_path().string());
    EXPECT_EQ(read_file(final_path()), k_body);
    EXPECT_FALSE(std::filesystem::exists(part_path()));
    EXPECT_EQ(serialize_download_result(*result),
              "{\"entry\":" + json::write_compact(*result->entry) +
                  ",\"resumed\":false,\"paused\":false}");
    const auto sent = server.requests().at(0);
    std::string token(classroom::token_prefix(classroom::TokenSlot::Classroom));
    token.resize(32, 'k');
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + token);
    EXPECT_EQ(sent.header("Accept"), k_courseware_accept);
    EXPECT_FALSE(sent.header("Range"));
    EXPECT_FALSE(sent.header("User-Agent"));
    const auto seen = statuses();
    ASSERT_GE(seen.size(), 3U);
    EXPECT_EQ(seen.front(), "downloading");
    EXPECT_EQ(seen[seen.size() - 2], "verifying");
    EXPECT_EQ(seen.back(), "downloaded");
    auto index = load_courseware_index(download.root, VerifyFiles::yes);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->entries.at(k_ver.to_string()), *result->entry);
}

TEST_F(CoursewareDownload, RepliesAnswerTheirTextAndLeaveThePartialAsSaid) {
    enum class Part { kept, gone };
    const std::string prefix = k_body.substr(0, 10);
    struct Case {
        const char* name;
        FakeReply reply;
        std::string text;
        Part part;
    };
    auto headed = [&](fakes::HeaderList headers, std::string body) {
        FakeReply reply = FakeReply::text(200, std::move(body));
        reply.headers = std::move(headers);
        return reply;
    };
    FakeReply cut = body_reply(k_body);
    cut.cut_after = 50'000;
    const Case cases[] = {
        {"401", FakeReply::text(401, ""), k_text_identity_expired, Part::kept},
        {"404", FakeReply::text(404, ""), k_text_withdrawn, Part::kept},
        {"416", FakeReply::text(416, ""), k_text_range_invalid, Part::kept},
        {"503", FakeReply::text(503, ""), "课件服务器返回错误（HTTP 503）。", Part::kept},
        {"upper-case version",
         headed({{"x-courseware-version", "33333333-3333-4333-8333-33333333333A"}}, k_body),
         k_text_other_version, Part::kept},
        {"other version", headed({{"x-courseware-version", k_ver_2.to_string()}}, k_body),
         k_text_other_version, Part::kept},
        {"changed digest", headed({{"x-courseware-sha256", std::string(64, '0')}}, k_body),
         k_text_digest_changed, Part::kept},
        {"digest in upper case",
         headed({{"x-courseware-sha256",
                  [&] {
                      std::string upper = request().sha256;
                      for (char& c : upper) {
                          c = static_cast<char>(std::toupper(c));
                      }
                      return upper;
                  }()}},
                k_body),
         "", Part::gone},
        {"too long", body_reply(k_body + "x"), k_text_body_too_long, Part::gone},
        {"short", body_reply(k_body.substr(1)), k_text_incomplete, Part::kept},
        {"cut", cut, k_text_body_interrupted, Part::kept},
        {"other content", body_reply(content_of(100'001).substr(1)), k_text_verify_deleted,
         Part::gone},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove(final_path());
        std::filesystem::create_directories(part_path().parent_path());
        write_file(part_path(), "");
        shell.clear_emitted();
        server.route("GET", k_path, test.reply);
        auto result = run(request());
        if (test.text.empty()) {
            ASSERT_TRUE(result) << result.error().text;
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text, test.text);
            EXPECT_TRUE(statuses().empty() || statuses().back() != "downloaded");
        }
        EXPECT_EQ(std::filesystem::exists(part_path()), test.part == Part::kept);
        EXPECT_EQ(std::filesystem::exists(final_path()), test.text.empty());
    }
}

// A publication far larger than what the client accepts of a reply read whole: the body is
// streamed to the file and bounded by the publication's size alone.
TEST_F(CoursewareDownload, APublicationLargerThanTheClientsWholeReplyCapDownloads) {
    download.downloader = [] {
        auto settings = courseware_downloader_settings();
        settings.extra_ca_file = fakes::TestCa::shared().pem_file();
        settings.max_body_bytes = 1'000;
        return platform::HttpClient::create(settings);
    };
    server.route("GET", k_path, body_reply(k_body));
    auto result = run(request());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(read_file(final_path()), k_body);
}

TEST_F(CoursewareDownload, ResumesFromThePartialFileAndRestartsOnA200) {
    const std::size_t held = 40'000;
    std::filesystem::create_directories(part_path().parent_path());
    auto upper = request();
    for (char& c : upper.sha256) {
        c = static_cast<char>(std::toupper(c));
    }
    for (const int status : {206, 200}) {
        SCOPED_TRACE(status);
        std::filesystem::remove(final_path());
        write_file(part_path(), k_body.substr(0, held));
        server.route("GET", k_path,
                     body_reply(status == 206 ? k_body.substr(held) : k_body, status));
        const auto before = server.requests().size();
        auto result = run(upper);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(result->resumed, status == 206);
        EXPECT_EQ(read_file(final_path()), k_body);
        EXPECT_EQ(result->entry->sha256, request().sha256) << "stored in lower case";
        const auto sent = server.requests().at(before);
        EXPECT_EQ(sent.header("Range"), "bytes=40000-");
        EXPECT_EQ(sent.header("If-Range"), "\"" + upper.sha256 + "\"");
    }
}

TEST_F(CoursewareDownload, NeedsNoRequestForACachedVersionOrACompletePartial) {
    std::filesystem::create_directories(part_path().parent_path());
    write_file(final_path(), k_body);
    auto result = run(request());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_FALSE(result->resumed);
    EXPECT_EQ(statuses(), std::vector<std::string>{"downloaded"});

    std::filesystem::remove(final_path());
    write_file(part_path(), k_body);
    shell.clear_emitted();
    result = run(request());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(result->resumed);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"verifying", "downloaded"}));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CoursewareDownload, ADamagedCopyIsQuarantinedAndReported) {
    std::filesystem::create_directories(part_path().parent_path());
    write_file(final_path(), "damaged");
    server.route("GET", k_path, body_reply(k_body));
    auto result = run(request());
    ASSERT_TRUE(result) << result.error().text;
    ASSERT_TRUE(result->preserved_path);
    EXPECT_EQ(read_file(*result->preserved_path), "damaged");
    EXPECT_NE(serialize_download_result(*result).find("\"preservedPath\":"), std::string::npos);
}

TEST_F(CoursewareDownload, APauseDuringASlowBodyKeepsTheBytesAndALaterCallResumes) {
    FakeReply slow = body_reply(k_body);
    slow.piece_size = 10'000;
    slow.piece_delay = std::chrono::milliseconds(300);
    server.route("GET", k_path, slow);
    auto running = std::async(std::launch::async, [&] { return run(request()); });
    // Wait for the first written piece, then pause the publication.
    for (int i = 0; i < 600; ++i) {
        const auto seen = shell.emitted();
        if (seen.size() >= 2) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(downloads.pause(k_pub));
    auto result = running.get();
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(result->paused);
    EXPECT_FALSE(result->entry);
    const auto held = std::filesystem::file_size(part_path());
    EXPECT_GT(held, 0U);
    EXPECT_LT(held, k_body.size());
    const auto last = shell.emitted().back().payload;
    EXPECT_NE(last.find("\"downloadedBytes\":" + std::to_string(held) + ","), std::string::npos)
        << last;
    EXPECT_NE(last.find("\"status\":\"paused\""), std::string::npos);
    EXPECT_FALSE(*downloads.resume(k_pub)) << "the pause was consumed";

    server.route("GET", k_path, body_reply(k_body.substr(held), 206));
    result = run(request());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(result->resumed);
    EXPECT_EQ(read_file(final_path()), k_body);
}

TEST_F(CoursewareDownload, APauseBeforeRegistrationStopsTheFirstRaceOnce) {
    server.route("GET", k_path, body_reply(k_body));
    ASSERT_TRUE(downloads.pause(k_pub));
    auto result = run(request());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(result->paused);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(statuses(), std::vector<std::string>{"paused"});
    result = run(request());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_FALSE(result->paused);
}

TEST_F(CoursewareDownload, PausingAPublicationStopsBothOfItsVersions) {
    auto first = downloads.register_download(k_pub, k_ver);
    auto second = downloads.register_download(k_pub, k_ver_2);
    ASSERT_TRUE(first && second);
    auto again = downloads.register_download(k_pub, k_ver);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, k_text_already_downloading);
    ASSERT_TRUE(downloads.pause(k_pub));
    EXPECT_TRUE(first->signal().paused());
    EXPECT_TRUE(second->signal().paused());

    // A running transfer of the version refuses a second call.
    auto refused = run(request());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, k_text_already_downloading);
}

TEST_F(CoursewareDownload, ProgressIsThrottledOnTheInjectedClock) {
    FakeReply reply = body_reply(k_body);
    reply.piece_size = 10'000;
    reply.piece_delay = std::chrono::milliseconds(20); // ten pieces, ten reads
    server.route("GET", k_path, reply);
    auto result = run(request());
    ASSERT_TRUE(result) << result.error().text;
    // The clock stands still: the start, the first piece (a second "ago") and completion.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"downloading", "downloading", "downloading",
                                                    "verifying", "downloaded"}));
    const auto payloads = shell.emitted();
    EXPECT_NE(payloads[2].payload.find("\"downloadedBytes\":100000,\"totalBytes\":100000,"
                                       "\"progress\":100,\"status\":\"downloading\"}"),
              std::string::npos)
        << payloads[2].payload;
}

TEST_F(CoursewareDownload, RedirectsCarryTheBearerOnlyOnTheServicesOrigin) {
    FakeHttpsServer storage;
    storage.route("GET", "/blob", body_reply(k_body));
    server.route("GET", "/v1/same", body_reply(k_body));
    const struct {
        const char* name;
        std::string location;
        bool ok;
    } cases[] = {
        {"same origin", server.url("/v1/same"), true},
        {"storage host", storage.url("/blob"), true},
        {"user info", "https://user:pass@127.0.0.1:" + std::to_string(storage.port()) + "/blob",
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::filesystem::remove_all(data() / "courseware" / k_pub.to_string());
        server.route("GET", k_path, FakeReply::redirect(302, test.location));
        const auto before_storage = storage.requests().size();
        auto result = run(request());
        EXPECT_EQ(result.has_value(), test.ok);
        if (!test.ok) {
            EXPECT_EQ(result.error().text, k_text_cannot_connect);
            EXPECT_EQ(storage.requests().size(), before_storage);
        }
    }
    const auto on_service = server.requests();
    EXPECT_TRUE(std::ranges::all_of(on_service, [](const fakes::RecordedRequest& r) {
        return r.header("Authorization").has_value();
    }));
    ASSERT_EQ(storage.requests().size(), 1U);
    EXPECT_FALSE(storage.requests().front().header("Authorization"));
    EXPECT_EQ(storage.requests().front().header("Accept"), k_courseware_accept);
}

TEST_F(CoursewareDownload, RequestChecksComeFirst) {
    auto r = request();
    const struct {
        std::uint64_t size;
        std::string sha;
        std::string name;
        std::string text;
    } cases[] = {
        {0, r.sha256, r.original_name, "课件文件大小不正确。"},
        {2'147'483'649, r.sha256, r.original_name, "课件文件大小不正确。"},
        {10, "xyz", r.original_name, "课件校验值格式不正确。"},
        {10, r.sha256, "a.pdf", k_text_unsupported_type},
    };
    for (const auto& test : cases) {
        auto bad = r;
        bad.size_bytes = test.size;
        bad.sha256 = test.sha;
        bad.original_name = test.name;
        auto result = run(bad);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, test.text);
    }
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace orvane::courseware
