/*
 * Exercises teacher_courseware from request to answer. Each call builds a TeacherStore over a
 * temporary app-data folder, an in-memory credential store holding a signed-in teacher session, a
 * fake HTTPS service, a store lock and a table of open operations, then sends one
 * TeacherFileRequest and compares the answer JSON or error text. The fake service lists versions
 * with the current one first and serves each version's content; individual cases replace routes to
 * fail, delay, cut or block them. course_snapshot lets a case show that a failed call left every
 * file under the course folder as it was. The last tests run a store call in a separate spawned
 * process and kill it, to show that cut-off temporary files are removed on the next call while one
 * another process is still writing stays.
 */
#include "classroom/credential_texts.h"
#include "classroom/teacher_session.h"
#include "classroom/token_slots.h"
#include "courseware/teacher_store.h"
#include "fakes/fake_https_server.h"
#include "fakes/memory_credential_backend.h"
#include "support/base64.h"
#include "support/hash.h"
#include "testing/temp_dir.h"

#include "json/reader.h"
#include "json/writer.h"
#include <algorithm>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// The process environment, passed on unchanged to the spawned child.
extern char** environ;

namespace orvane::courseware {
namespace {

using fakes::FakeReply;
using records::teacher_store::TeacherFileRequest;
using namespace std::chrono_literals;

constexpr char k_account[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char k_session[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char k_teacher[] = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
constexpr char k_courseware[] = "16fd2706-8baf-433b-82eb-8c7fada847da";
constexpr char k_token[] = "access-token-1";

// The two digits of 10 + n end a fixed 34-character prefix, giving a 36-character id such as
// "…0011244400" + "16" for n = 6; n must stay between 0 and 89 for this to hold.
std::string version_id(int n) {
    return "a8098c1a-f86e-11da-bd1a-0011244400" + std::to_string(10 + n);
}

// For n = 6 this is "deck-version-6", 14 bytes, the size the download test expects.
std::string content_of(int n) {
    return "deck-version-" + std::to_string(n);
}

// The list entry for version n: its size and sha256 are computed from content, and its name has an
// upper-case extension. The extra uploadedBy field is not carried into the store's entry, as the
// download answer shows.
json::Value service_version(int n, std::string content) {
    return json::Value(
        json::Object{{"id", json::Value(version_id(n))},
                     {"number", json::Value(n)},
                     {"originalName", json::Value("第" + std::to_string(n) + "课.PPTX")},
                     {"sizeBytes", json::Value(content.size())},
                     {"sha256", json::Value(sha256_hex(as_bytes(content)))},
                     {"uploadedBy", json::Value("someone")}});
}

// The cases' lambdas reach into the fixture, so its parts are public.
class TeacherStoreTest : public ::testing::Test {
public:
    TeacherStoreTest() {
        sign_in(k_session);
        settings.extra_ca_file = fakes::TestCa::shared().pem_file();
        // The fake service is a thread of this sanitizer-built process: on a loaded machine its
        // handshakes alone have outrun the store's 5 s connect and 9 s list time-outs (the list
        // one is set in store()), which no case here is about.
        settings.connect_timeout = std::chrono::minutes(2);
        // By default the service holds versions 6 down to 1 with 6 current.
        serve_versions({6, 5, 4, 3, 2, 1}, 6);
    }

    void sign_in(const char* session) {
        // The TeacherRefresh slot's generation is read before the save and passed with it.
        const auto generation =
            access.lock().value().generation(classroom::TokenSlot::TeacherRefresh);
        std::string token(classroom::token_prefix(classroom::TokenSlot::TeacherRefresh));
        // The token's padding character is the session id's first character, so signing in with
        // another session id stores another token.
        token.resize(40, session[0]);
        ASSERT_TRUE(
            classroom::save_teacher_session(access, {token, k_account, session, k_teacher,
                                                     generation, classroom::SessionKind::New}));
    }

    // The service lists these versions (the first is current) and serves their contents.
    void serve_versions(std::vector<int> numbers, int current) {
        json::Array versions;
        // The current version is listed first; the service's first entry is the one the store
        // takes as current.
        versions.push_back(service_version(current, content_of(current)));
        for (int n : numbers) {
            if (n != current) {
                versions.push_back(service_version(n, content_of(n)));
            }
            // Only numbers in the list get a content route, so a current version missing from
            // numbers is listed but not served.
            server.route("GET", content_path(n), FakeReply::text(200, content_of(n)));
        }
        serve_list(json::Value(json::Object{
            {"courseware", json::Value(json::Object{{"versions", json::Value(versions)}})}}));
    }

    void serve_list(const json::Value& reply) {
        server.route("GET", "/v1/teacher/courseware/" + std::string(k_courseware),
                     FakeReply::text(200, json::to_compact(reply)));
    }

    static std::string content_path(int n) {
        return "/v1/teacher/courseware/" + std::string(k_courseware) + "/versions/" +
               version_id(n) + "/content";
    }

    // A fresh store is built for each call from references to the fixture's members, so changes a
    // case makes to lock_wait, base, limits or opener_works between calls take effect on the next
    // one.
    TeacherStore store() {
        return TeacherStore{
            .app_data_dir = [this]() -> Result<fs::path> { return data.path(); },
            .open_with_default_app = [this](std::string_view path) -> Result<void> {
                if (!opener_works) {
                    return fail("no application");
                }
                opened.emplace_back(path);
                return {};
            },
            .credentials = access,
            .operations = operations,
            .lock = lock,
            .service_base = base,
            .http = settings,
            .limits = limits,
            .lock_wait = lock_wait,
            .list_timeout = list_timeout,
        };
    }

    TeacherFileRequest request(std::string action, int version = 0) {
        TeacherFileRequest r;
        r.action = std::move(action);
        r.account_id = k_account;
        r.courseware_id = k_courseware;
        // Version 0 leaves the id empty, as list needs.
        r.version_id = version > 0 ? version_id(version) : "";
        r.access_token = k_token;
        return r;
    }

    // The answer text itself, as the page receives it.
    Result<std::string> answer(const TeacherFileRequest& r) {
        auto s = store();
        return teacher_courseware(s, r);
    }

    // The answer has to be JSON; when it is not, the failure carries the text that was received.
    Result<json::Value> call(const TeacherFileRequest& r) {
        auto text = answer(r);
        if (!text) {
            return std::unexpected(text.error());
        }
        auto value = json::parse_json_value_from_text(*text);
        if (!value) {
            return fail("answer is no JSON: " + *text);
        }
        return std::move(*value);
    }

    std::string error_of(const TeacherFileRequest& r) {
        auto result = call(r);
        // Successes are prefixed "ok: " so they never compare equal to an error text.
        return result ? "ok: " + json::to_compact(*result) : result.error().text;
    }

    fs::path course() const {
        return data.path() / "courseware" / "teachers" / k_account / k_courseware;
    }
    fs::path copy(int n) const { return course() / (version_id(n) + ".pptx"); }

    // Every file under the course folder with its content, for "nothing changed" checks.
    std::string course_snapshot() const {
        std::string all;
        // A marker different from "", which is what an existing but empty course folder gives.
        if (!fs::exists(course())) {
            return "<no course folder>";
        }
        std::vector<std::string> lines;
        // Only regular files are listed, each as path=content relative to the course folder and
        // sorted, so folders and links do not appear and traversal order does not matter.
        for (const auto& item : fs::recursive_directory_iterator(course())) {
            if (item.is_regular_file()) {
                lines.push_back(fs::relative(item.path(), course()).string() + "=" +
                                testing::read_file(item.path()));
            }
        }
        std::ranges::sort(lines);
        for (const auto& line : lines) {
            all += line + "\n";
        }
        return all;
    }

    testing::TempDir data;
    testing::MemoryCredentialBackend backend{classroom::k_credential_service};
    classroom::CredentialAccess access{backend};
    ManualClock clock;
    TeacherOpenOperations operations{clock};
    TeacherStoreLock lock;
    fakes::FakeHttpsServer server;
    std::string base = server.origin() + "/v1";
    platform::HttpClientSettings settings = teacher_store_http_settings();
    // max_copy_bytes = 64 lets the test contents fit; max_json_reply = 4096 is what the 5002-byte
    // reply in the service-reply test exceeds.
    TeacherLimits limits{.max_copy_bytes = 64, .max_data_text = 40, .max_json_reply = 4096};
    std::chrono::milliseconds lock_wait = 10s;
    std::chrono::milliseconds list_timeout = std::chrono::minutes(2);
    bool opener_works = true;
    std::vector<std::string> opened;
};

TEST_F(TeacherStoreTest, ListWithoutIndexMakesTheFoldersAndAnswersEmpty) {
    // With no index, list creates the course folder and answers an empty index.
    EXPECT_EQ(error_of(request("list")), R"(ok: {"currentNumber":0,"versions":[]})");
    EXPECT_TRUE(fs::is_directory(course()));
    // read without a version id and a non-identifier courseware id both fail on the id.
    EXPECT_EQ(error_of(request("read")), k_text_teacher_id_invalid);
    auto bad = request("list");
    bad.courseware_id = "not-a-uuid";
    EXPECT_EQ(error_of(bad), k_text_teacher_id_invalid);
    // None of these calls reached the service.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TeacherStoreTest, DownloadKeepsAVerifiedCopyThatReadListAndOpenUse) {
    auto saved = call(request("download", 6));
    ASSERT_TRUE(saved) << saved.error().text;
    // The entry keeps id, number, originalName, sha256 and sizeBytes, in that key order;
    // uploadedBy from the service is dropped.
    EXPECT_EQ(json::to_compact(*saved), R"({"entry":{"id":")" + version_id(6) +
                                            R"(","number":6,"originalName":"第6课.PPTX",)" +
                                            R"("sha256":")" + sha256_hex(as_bytes(content_of(6))) +
                                            R"(","sizeBytes":14},)" +
                                            R"("quarantined":false,"saved":true})");
    EXPECT_EQ(testing::read_file(copy(6)), content_of(6));
    const auto requests = server.requests();
    // One request for the version list and one for the content, both carrying the bearer token and
    // neither sending a User-Agent.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("Authorization"), "Bearer access-token-1");
        EXPECT_EQ(r.header("User-Agent"), std::nullopt);
    }

    auto read = call(request("read", 6));
    ASSERT_TRUE(read);
    // read answers the copy's bytes in base64 under "data".
    EXPECT_EQ(*read->find("data"), json::Value(base64_encode(as_bytes(content_of(6)))));

    auto list = call(request("list"));
    ASSERT_TRUE(list);
    // The first listed version is the held copy, judged present.
    const auto& version = list->find("versions")->if_array()->front();
    EXPECT_EQ(*version.find("localState"), json::Value("present"));
    EXPECT_EQ(*version.find("localAvailable"), json::Value(true));
    EXPECT_EQ(*list->find("currentNumber"), json::Value(6));

    auto open = request("open", 6);
    // open needs a live operation id from the table.
    open.operation_id = operations.begin().value();
    EXPECT_EQ(error_of(open), R"(ok: {"opened":true})");
    EXPECT_EQ(error_of(open), R"(ok: {"opened":true})");
    // Opening twice hands the copy's path to the opener twice.
    EXPECT_EQ(opened, (std::vector<std::string>{copy(6).string(), copy(6).string()}));
}

TEST_F(TeacherStoreTest, ServicePathsCarryTheCanonicalIds) {
    auto r = request("download", 6);
    // The braced, upper-case courseware id is canonicalised before it goes into the service paths.
    r.courseware_id = "{16FD2706-8BAF-433B-82EB-8C7FADA847DA}";
    auto saved = call(r);
    ASSERT_TRUE(saved) << saved.error().text;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/teacher/courseware/" + std::string(k_courseware));
    EXPECT_EQ(requests[1].target, content_path(6));
    EXPECT_EQ(testing::read_file(copy(6)), content_of(6));
}

TEST_F(TeacherStoreTest, ServiceRepliesThatCannotBeKeptLeaveTheStoreAsItWas) {
    // Version 5 is held first, so each failure below also has to leave that earlier copy and the
    // index untouched.
    ASSERT_TRUE(call(request("download", 5)));
    const std::string before = course_snapshot();
    const auto list = [](std::string body, int status = 200) {
        return [=](TeacherStoreTest& t) {
            t.server.route("GET", "/v1/teacher/courseware/" + std::string(k_courseware),
                           FakeReply::text(status, body));
        };
    };
    const auto content = [](FakeReply reply) {
        return [=](TeacherStoreTest& t) {
            t.server.route("GET", content_path(5), reply);
        };
    };
    // The body is cut off after 4 of its 14 bytes.
    FakeReply cut = FakeReply::text(200, content_of(5));
    cut.cut_after = 4;
    const auto versions_of = [](std::string inner) {
        return R"({"courseware":{"versions":)" + inner + "}}";
    };
    const struct {
        std::string name;
        std::function<void(TeacherStoreTest&)> change;
        std::string text;
    } cases[] = {
        {"relay ended", content(FakeReply::text(410, "gone")), k_text_relay_ended},
        {"content refused", content(FakeReply::text(403, "no")), k_text_download_failed},
        {"content redirected", content(FakeReply::redirect(302, "/elsewhere")),
         k_text_download_failed},
        {"content cut", content(cut), k_text_download_cut},
        {"content changed", content(FakeReply::text(200, "deck-version-9")),
         k_text_teacher_bytes_mismatch},
        {"list 401", list("{}", 401), k_text_sign_in_expired},
        {"list 403", list("{}", 403), k_text_no_permission},
        {"list 500", list("{}", 500), k_text_no_permission},
        {"list redirected",
         [](TeacherStoreTest& t) {
             t.server.route("GET", "/v1/teacher/courseware/" + std::string(k_courseware),
                            FakeReply::redirect(302, "/v1/other"));
         },
         k_text_no_permission},
        {"list not JSON", list("<html>"), k_text_reply_invalid},
        {"list too large", list(std::string(5000, ' ') + "{}"), k_text_reply_too_large},
        {"no courseware", list("{}"), k_text_versions_invalid},
        {"versions not an array", list(versions_of("{}")), k_text_versions_invalid},
        {"versions empty", list(versions_of("[]")), k_text_current_version_missing},
        {"current number negative", list(versions_of(R"([{"number":-1}])")),
         k_text_current_version_missing},
        {"current number fractional", list(versions_of(R"([{"number":6.5}])")),
         k_text_current_version_missing},
        {"version no longer kept", list(versions_of(R"([{"number":6,"id":"x"}])")),
         k_text_history_version_gone},
        {"version entry malformed",
         list(versions_of(R"([{"number":6},{"id":")" + version_id(5) + R"(","number":5}])")),
         k_text_versions_invalid},
        {"service unreachable", [](TeacherStoreTest& t) { t.base = "https://127.0.0.1:1/v1"; },
         k_code_network_unavailable},
        {"token with a line break", [](TeacherStoreTest&) {}, k_code_network_unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the default routes and base, so one case's change does not carry
        // into the next.
        serve_versions({6, 5, 4, 3, 2, 1}, 6);
        base = server.origin() + "/v1";
        c.change(*this);
        auto r = request("download", 5);
        if (c.name == "token with a line break") {
            // A line break in the token does not lead to a request with an extra header; the call
            // answers as network unavailable.
            r.access_token = "abc\r\nX-Other: 1";
        }
        EXPECT_EQ(error_of(r), c.text);
        EXPECT_EQ(course_snapshot(), before);
    }
}

TEST_F(TeacherStoreTest, DownloadIsBoundedWhileItStreams) {
    // Version 2 is exactly the 64-byte bound and version 1 one byte over it.
    const std::string largest(64, 'x');
    const std::string over(65, 'y');
    json::Array versions{service_version(2, largest), service_version(1, over)};
    serve_list(json::Value(json::Object{
        {"courseware", json::Value(json::Object{{"versions", json::Value(versions)}})}}));
    server.route("GET", content_path(2), FakeReply::text(200, largest));
    FakeReply chunked = FakeReply::text(200, over);
    // Chunked framing in 10-byte pieces sends no length up front, so the bound is applied while
    // the body arrives.
    chunked.framing = fakes::Framing::chunked;
    chunked.piece_size = 10;
    server.route("GET", content_path(1), chunked);
    EXPECT_EQ(error_of(request("download", 1)), k_text_download_too_large);
    // The refused download leaves no copy.
    EXPECT_FALSE(fs::exists(copy(1)));
    const auto saved = call(request("download", 2));
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(testing::read_file(copy(2)), largest);
}

TEST_F(TeacherStoreTest, StoreDecodesStrictBase64WithinItsBound) {
    // The bounds in the store's own proportions: a 14-byte file, its text 20 characters + 8.
    limits.max_copy_bytes = content_of(6).size();
    limits.max_data_text = base64_encoded_size(limits.max_copy_bytes) + 8;
    auto r = request("store", 6);
    r.data = base64_encode(as_bytes(content_of(6)));
    ASSERT_EQ(r.data.size(), 20u);
    EXPECT_TRUE(call(r));
    EXPECT_EQ(testing::read_file(copy(6)), content_of(6));
    // Only the version list is asked for: the bytes come from the call.
    EXPECT_EQ(server.requests().size(), 1u);

    const std::string before = course_snapshot();
    const auto encoded = [](std::string bytes) {
        return base64_encode(as_bytes(bytes));
    };
    const struct {
        std::string name;
        std::string data;
        std::string text;
    } cases[] = {
        {"text over its bound", std::string(29, 'A'), k_text_data_too_long},
        {"file one byte over the bound", encoded(content_of(6) + "!"), k_text_data_too_long},
        {"file three bytes over, within the text bound", encoded(content_of(6) + "!!!"),
         k_text_data_too_long},
        {"padding missing", "ZGVjay12ZXJzaW9uLTY", k_text_data_invalid},
        {"a blank after it", "ZGVjay12ZXJzaW9uLTY= ", k_text_data_invalid},
        {"trailing bits set", "ZGVjay12ZXJzaW9uLTZ=", k_text_data_invalid},
        {"padding inside", "ZGVj=y12ZXJzaW9uLTY=", k_text_data_invalid},
        {"URL-safe alphabet", "ZGVjay12ZXJzaW9uLT_=", k_text_data_invalid},
        {"empty", "", k_text_teacher_bytes_mismatch},
        {"same size, other bytes", encoded(content_of(5)), k_text_teacher_bytes_mismatch},
        {"one byte short", encoded("deck-version-"), k_text_teacher_bytes_mismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.data = c.data;
        EXPECT_EQ(error_of(r), c.text);
        // Nothing kept: no copy, no temporary file, the index as it was.
        EXPECT_EQ(course_snapshot(), before);
    }
}

TEST_F(TeacherStoreTest, ReadAnswersTheCopyInBase64AtEveryTailLength) {
    limits.max_copy_bytes = 1024;
    limits.max_data_text = 2048;
    // Bytes that encode to "+" and "/", and lengths that leave 0, 1 and 2 bytes over.
    const std::string contents[] = {std::string("\xfb\xff\xfe-deck-"), "\xfb\xff\xfe-deck-1",
                                    "\xfb\xff\xfe-deck-12", std::string(700, '\xff')};
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        // Each pass lists only version 7 with this content, so the size and hash the store checks
        // against match it.
        json::Array versions{service_version(7, content)};
        serve_list(json::Value(json::Object{
            {"courseware", json::Value(json::Object{{"versions", json::Value(versions)}})}}));
        auto r = request("store", 7);
        r.data = base64_encode(as_bytes(content));
        ASSERT_TRUE(call(r));
        const auto read = answer(request("read", 7));
        ASSERT_TRUE(read) << read.error().text;
        // The expected answer is built with the store's own record functions and compared as full
        // text, so it fixes the key order, with data before entry.
        const auto entry = records::teacher_store::read_teacher_version_entry_value(versions[0]);
        EXPECT_EQ(*read, json::to_compact(json::Value(json::Object{
                             {"data", json::Value(base64_encode(as_bytes(content)))},
                             {"entry", records::teacher_store::build_teacher_file_value(*entry)},
                         })));
    }
}

TEST_F(TeacherStoreTest, ASecondCallWhileAStoreRunsIsTurnedAwayAndTheNextOneWorks) {
    // The second call waits only 100 ms for the lock before answering busy.
    lock_wait = 100ms;
    std::promise<void> reached;
    std::promise<void> go_on;
    std::shared_future<void> released = go_on.get_future().share();
    // The content reply blocks until the test releases it, so the first call holds the store lock
    // while the second one arrives.
    server.route("GET", content_path(6), [&](const fakes::RecordedRequest&) {
        reached.set_value();
        released.wait();
        return FakeReply::text(200, content_of(6));
    });
    std::string first;
    std::thread running([&] { first = error_of(request("download", 6)); });
    // From here the download is inside the service call, with the lock held.
    reached.get_future().wait();
    auto second = request("store", 5);
    second.data = base64_encode(as_bytes(content_of(5)));
    // The store call is turned away although it would need no content request of its own.
    EXPECT_EQ(error_of(second), k_text_store_busy);
    go_on.set_value();
    running.join();
    EXPECT_TRUE(first.starts_with("ok: ")) << first;
    // Once the first call is done, the turned-away call succeeds on retry.
    EXPECT_TRUE(call(second));
    EXPECT_EQ(testing::read_file(copy(5)), content_of(5));
    EXPECT_EQ(testing::read_file(copy(6)), content_of(6));
}

TEST_F(TeacherStoreTest, SavingAgainQuarantinesOnlyACopyThatNoLongerVerifies) {
    ASSERT_TRUE(call(request("download", 6)));
    const struct {
        std::string on_disk;
        bool quarantined;
    } cases[] = {
        {content_of(6), false},
        {"deck-version-X", true}, // same size, changed
        {"deck-version-", true},  // one byte short
    };
    std::size_t kept_aside = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on_disk);
        testing::write_file(copy(6), c.on_disk);
        auto saved = call(request("download", 6));
        ASSERT_TRUE(saved) << saved.error().text;
        EXPECT_EQ(*saved->find("quarantined"), json::Value(c.quarantined));
        EXPECT_EQ(testing::read_file(copy(6)), content_of(6));
        kept_aside += c.quarantined ? 1 : 0;
        std::size_t in_quarantine = 0;
        if (fs::exists(course() / "quarantine")) {
            for (const auto& item : fs::directory_iterator(course() / "quarantine")) {
                (void)item;
                ++in_quarantine;
            }
        }
        EXPECT_EQ(in_quarantine, kept_aside);
    }
    // However many times version 6 is saved, the index holds it once.
    auto index = read_teacher_index(course() / "index.json").value();
    ASSERT_EQ(index.versions.size(), 1u);
    EXPECT_EQ(index.versions[0].id, version_id(6));
}

TEST_F(TeacherStoreTest, ReadingAChangedCopyAsksForADownload) {
    ASSERT_TRUE(call(request("download", 6)));
    testing::write_file(copy(6), "deck-version-X");
    // A changed copy is reported and left on disk as it is.
    EXPECT_EQ(error_of(request("read", 6)), k_text_teacher_copy_changed);
    EXPECT_EQ(testing::read_file(copy(6)), "deck-version-X");
    testing::write_file(copy(6), "short");
    EXPECT_EQ(error_of(request("read", 6)), k_text_teacher_copy_resized);
    fs::remove(copy(6));
    EXPECT_EQ(error_of(request("read", 6)), k_text_teacher_copy_missing);
    // Version 5 was never downloaded, so it is not held.
    EXPECT_EQ(error_of(request("read", 5)), k_text_version_not_held);
    // An unknown action is told only once the copy is found and verified.
    EXPECT_EQ(error_of(request("remove", 6)), k_text_teacher_copy_missing);
    EXPECT_EQ(error_of(request("Download", 5)), k_text_version_not_held);
    ASSERT_TRUE(call(request("download", 6)));
    // With a verified copy in place, the unknown action is finally named.
    EXPECT_EQ(error_of(request("remove", 6)), k_text_action_invalid);
}

TEST_F(TeacherStoreTest, SavesKeepTheCurrentAndThreeNewestAndDeleteTheRest) {
    for (int n = 1; n <= 6; ++n) {
        ASSERT_TRUE(call(request("download", n))) << n;
    }
    auto index = read_teacher_index(course() / "index.json").value();
    std::vector<std::uint32_t> numbers;
    for (const auto& e : index.versions) {
        numbers.push_back(e.number);
    }
    // With the current version 6 held, four stay: 6, 5, 4 and 3; the copies of 1 and 2 are
    // deleted.
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{6, 5, 4, 3}));
    EXPECT_EQ(index.current_number, 6u);
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(fs::exists(copy(n)), n >= 3) << n;
    }
    // The current version moves on and is not held: three stay.
    serve_versions({7, 6, 5, 4, 3}, 7);
    server.route("GET", content_path(3), FakeReply::text(200, content_of(3)));
    ASSERT_TRUE(call(request("download", 3)));
    index = read_teacher_index(course() / "index.json").value();
    EXPECT_EQ(index.versions.size(), 3u);
    EXPECT_EQ(index.current_number, 7u);
    EXPECT_FALSE(fs::exists(copy(3)));
}

TEST_F(TeacherStoreTest, APrunedCopyThatIsALinkStopsTheCall) {
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(call(request("download", n)));
    }
    // Held now: 4, 3 and 2 (the current version, 6, is not held). Saving 5 prunes 2.
    testing::write_file(data / "precious.pptx", "keep me");
    fs::remove(copy(2));
    fs::create_symlink(data / "precious.pptx", copy(2));
    // Pruning 2 meets the link and stops the call with its own text; the link's target keeps its
    // bytes and the link is not removed.
    EXPECT_EQ(error_of(request("download", 5)), k_text_pruned_link);
    EXPECT_EQ(testing::read_file(data / "precious.pptx"), "keep me");
    EXPECT_TRUE(fs::is_symlink(copy(2)));
    // The new index was written before the pruned files were visited.
    auto index = read_teacher_index(course() / "index.json").value();
    ASSERT_EQ(index.versions.size(), 3u);
    EXPECT_EQ(index.versions[0].id, version_id(5));
}

TEST_F(TeacherStoreTest, LinksInTheStoreAreRefused) {
    ASSERT_TRUE(call(request("download", 6)));
    testing::write_file(data / "outside.pptx", content_of(6));
    fs::remove(copy(6));
    fs::create_symlink(data / "outside.pptx", copy(6));
    // list and read find a copy that is no regular file; download is refused on the link at the
    // copy's place.
    EXPECT_EQ(error_of(request("list")), k_text_teacher_not_regular);
    EXPECT_EQ(error_of(request("read", 6)), k_text_teacher_not_regular);
    EXPECT_EQ(error_of(request("download", 6)), k_text_teacher_path_link);
    EXPECT_EQ(testing::read_file(data / "outside.pptx"), content_of(6));

    fs::rename(course() / "index.json", data / "index.json");
    fs::create_symlink(data / "index.json", course() / "index.json");
    // An index.json that is a link is refused before it is read.
    EXPECT_EQ(error_of(request("list")), k_text_teacher_path_link);

    const fs::path teachers = data.path() / "courseware" / "teachers";
    fs::rename(teachers, data / "real-teachers");
    fs::create_directory_symlink(data / "real-teachers", teachers);
    // A link at the courseware/teachers folder is refused as a folder link.
    EXPECT_EQ(error_of(request("list")), k_text_teacher_folder_link);
}

TEST_F(TeacherStoreTest, DamagedIndexIsKeptAndReported) {
    ASSERT_TRUE(call(request("list")));
    testing::write_file(course() / "index.json", R"({"versions":[]})");
    EXPECT_EQ(error_of(request("list")), k_text_teacher_index_damaged);
    // A damaged index is neither rewritten by list nor replaced by a download.
    EXPECT_EQ(error_of(request("download", 6)), k_text_teacher_index_damaged);
    EXPECT_EQ(testing::read_file(course() / "index.json"), R"({"versions":[]})");
}

TEST_F(TeacherStoreTest, HeldLockAnswersBusyAfterTheWaitAndChangesNothing) {
    lock_wait = 50ms;
    // The test itself holds the store lock, so the call waits lock_wait and gives up.
    lock.lock();
    EXPECT_EQ(error_of(request("download", 6)), k_text_store_busy);
    lock.unlock();
    // The lock is taken before anything else: no course folder is made and no request is sent.
    EXPECT_EQ(course_snapshot(), "<no course folder>");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(call(request("list")));
}

// The page that asked is gone while its download waits at the service: the transfer ends,
// and the next page's call has the store at once instead of "busy".
TEST_F(TeacherStoreTest, ACallWhosePageIsGoneEndsItsTransferAndFreesTheStore) {
    // The content reply's head is held back 20 s, so the download is still waiting when the page
    // goes.
    server.route("GET", content_path(6), FakeReply{.body = content_of(6), .head_delay = 20s});
    std::stop_source page;
    std::string outcome;
    std::thread caller([&] {
        auto s = store();
        s.stop = page.get_token();
        auto result = teacher_courseware(s, request("download", 6));
        outcome = result ? "saved" : result.error().text;
    });
    // Two requests through this sanitizer-built process: seconds on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + 2min;
    // Two requests, the list and the content, mean the download is under way.
    while (server.requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(server.requests().size(), 2u);
    page.request_stop();
    lock_wait = 5s;
    // The list gets the store within 5 s, well before the 20 s delay ends, so the stopped call
    // gave up the lock without waiting for the reply.
    EXPECT_EQ(error_of(request("list")), R"(ok: {"currentNumber":0,"versions":[]})");
    caller.join();
    // The ended transfer answers as unreachable, and no copy is placed.
    EXPECT_EQ(outcome, k_text_download_unreachable);
    EXPECT_FALSE(fs::exists(copy(6)));
}

TEST_F(TeacherStoreTest, ACallThatGetsTheStoreAfterItsPageIsGoneDoesNothing) {
    std::stop_source page;
    // The stop is requested before the call starts.
    page.request_stop();
    auto s = store();
    s.stop = page.get_token();
    auto result = teacher_courseware(s, request("download", 6));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, k_text_caller_gone);
    // The stopped call sends no request and creates no course folder.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(course_snapshot(), "<no course folder>");
}

TEST_F(TeacherStoreTest, OwnerIsCheckedAgainBeforeAnythingIsWritten) {
    // The list makes an empty course folder, which course_snapshot shows as "".
    ASSERT_TRUE(call(request("list")));
    const struct {
        std::string name;
        std::function<void(TeacherStoreTest&)> during;
        std::string text;
    } cases[] = {
        {"signed out", [](TeacherStoreTest& t) { ASSERT_TRUE(t.access.remove_teacher_tokens()); },
         classroom::k_text_teacher_sign_in},
        {"signed in again",
         [](TeacherStoreTest& t) { t.sign_in("11111111-2222-4333-8444-555555555555"); },
         k_text_owner_changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts signed in with k_session again, since the previous case changed the
        // credentials.
        sign_in(k_session);
        server.route("GET", content_path(6), [&](const fakes::RecordedRequest&) {
            c.during(*this);
            return FakeReply::text(200, content_of(6));
        });
        EXPECT_EQ(error_of(request("download", 6)), c.text);
        // Still "": neither an index nor a copy was written.
        EXPECT_EQ(course_snapshot(), "");
    }
}

TEST_F(TeacherStoreTest, OpenRunsOnlyUnderALiveOperation) {
    ASSERT_TRUE(call(request("download", 6)));
    auto open = request("open", 6);
    // Without an operation the call ends before the store lock: a held lock is never waited for.
    lock.lock();
    EXPECT_EQ(error_of(open), k_text_open_operation_unknown);
    open.operation_id = operations.begin().value();
    ASSERT_TRUE(operations.cancel(*open.operation_id));
    // A cancelled operation's id is already gone from the table, so it is unknown rather than
    // cancelled.
    EXPECT_EQ(error_of(open), k_text_open_operation_unknown);
    lock.unlock();

    open.operation_id = operations.begin().value();
    // 300 s is the age at which an operation expires.
    clock.advance(300s);
    EXPECT_EQ(error_of(open), k_text_open_cancelled);

    open.operation_id = operations.begin().value();
    opener_works = false;
    // With a fresh operation, only the failing opener stops the open.
    EXPECT_EQ(error_of(open), k_text_open_no_office);
    testing::write_file(copy(6), "deck-version-X");
    // A changed copy is refused before the opener is reached.
    EXPECT_EQ(error_of(open), k_text_teacher_copy_changed);
    EXPECT_TRUE(opened.empty());
}

TEST_F(TeacherStoreTest, OperationCancelledWhileWaitingForTheLockOpensNothing) {
    ASSERT_TRUE(call(request("download", 6)));
    auto open = request("open", 6);
    open.operation_id = operations.begin().value();
    lock.lock();
    std::string outcome;
    std::thread caller([&] { outcome = error_of(open); });
    // Spins until the caller is queued on the held lock, so the cancel below lands while it waits.
    while (lock.waiting() == 0) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(operations.cancel(*open.operation_id));
    lock.unlock();
    caller.join();
    // After the wait the operation is checked again, and the open stops.
    EXPECT_EQ(outcome, k_text_open_cancelled);
    EXPECT_TRUE(opened.empty());
}

// One store call in a process of its own (tests/programs/teacher_store_child.cpp), killed
// with SIGKILL when the test ends before it does.
class StoreChild {
public:
    StoreChild(const fs::path& data, const std::string& base, const std::string& action,
               const std::string& version, const std::string& data_file, const char* mode,
               const fs::path& error_file) {
        const std::string ca = fakes::TestCa::shared().pem_file().string();
        // The child's arguments: its program, the data folder, the service base, the CA file, the
        // action, account, courseware and version ids, the data file ("-" when there is none) and
        // a mode.
        std::vector<std::string> words = {ORVANE_TEST_TEACHER_STORE_CHILD,
                                          data.string(),
                                          base,
                                          ca,
                                          action,
                                          k_account,
                                          k_courseware,
                                          version,
                                          data_file,
                                          mode};
        std::vector<char*> argv;
        // argv points into words, which outlives the posix_spawn call below.
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output is discarded and its standard error goes to error_file,
        // created with mode 0600, so a failing case can show it.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A failed spawn is recorded as a test failure; m_pid then stays -1, so kill does nothing.
        EXPECT_EQ(::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~StoreChild() { kill(); }
    StoreChild(const StoreChild&) = delete;
    StoreChild& operator=(const StoreChild&) = delete;

    // Kills and reaps the child at most once; m_pid = -1 marks it reaped, so the destructor's call
    // does nothing after wait or kill.
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // The exit code once the process has ended by itself, or -1 when it has not within two
    // minutes (it is then killed).
    int wait() {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 2min;
        // WNOHANG lets the loop poll every 20 ms instead of blocking, so the two-minute limit can
        // be enforced.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill();
                return -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        m_pid = -1;
        // A child ended by a signal also gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
};

// A copy large enough to come in many pieces, and the service's version 6 for it.
class InterruptedCopyTest : public TeacherStoreTest {
public:
    InterruptedCopyTest() {
        // Default limits replace the fixture's 64-byte bounds so the large copy can be kept.
        limits = TeacherLimits{};
        // 320 × 1024 = 327680 bytes of lower-case letters.
        big.resize(320 * 1024);
        for (std::size_t i = 0; i < big.size(); ++i) {
            big[i] = static_cast<char>('a' + (i * 7919) % 26);
        }
        json::Array versions{service_version(6, big)};
        serve_list(json::Value(json::Object{
            {"courseware", json::Value(json::Object{{"versions", json::Value(versions)}})}}));
        // Twenty pieces half a second apart: ten seconds in which the download is under way.
        server.route("GET", content_path(6),
                     FakeReply{.body = big, .piece_delay = 500ms, .piece_size = big.size() / 20});
        // The base64 text the child reads for a store call.
        testing::write_file(data_file, base64_encode(as_bytes(big)));
    }

    std::unique_ptr<StoreChild> start(const std::string& action, const char* mode) {
        return std::make_unique<StoreChild>(data.path(), base, action, version_id(6),
                                            action == "store" ? data_file.string() : "-", mode,
                                            child_errors);
    }

    std::vector<fs::path> temporaries() const {
        std::vector<fs::path> found;
        // With an error code a missing course folder yields an empty list instead of a throw.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(course(), error)) {
            if (entry.path().extension() == ".tmp") {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    // The course folder's temporary file once it holds at least `bytes`; empty when none did
    // within a minute.
    fs::path wait_for_temporary(std::uint64_t bytes) const {
        const auto deadline = std::chrono::steady_clock::now() + 1min;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const fs::path& found : temporaries()) {
                std::error_code error;
                // file_size is checked together with its error code, so a temporary file removed
                // between listing and sizing is skipped rather than counted.
                if (fs::file_size(found, error) >= bytes && !error) {
                    return found;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return {};
    }

    std::string child_error_text() const {
        return fs::exists(child_errors) ? testing::read_file(child_errors) : "";
    }

    std::string big;
    fs::path data_file = data.path() / "upload.b64";
    fs::path child_errors = data.path() / "child-errors.txt";
};

// The program ends (SIGKILL) while a download streams into the new copy's temporary file,
// or while an uploaded copy's temporary file waits to be placed: the next call, with no call
// of any process under way, removes what was left.
TEST_F(InterruptedCopyTest, ACopyCutOffByTheProgramsEndIsRemovedWhenTheStoreIsNextUsed) {
    const struct {
        std::string action;
        const char* mode;
        std::uint64_t written; // what the temporary holds when the process is ended
    } cases[] = {
        {"download", "run", 1},
        {"store", "hold-written", 320 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        auto child = start(c.action, c.mode);
        const fs::path left = wait_for_temporary(c.written);
        ASSERT_FALSE(left.empty()) << child_error_text();
        child->kill();
        ASSERT_TRUE(fs::exists(left));

        // The next call, with no other call under way, removes the left temporary file and answers
        // an empty index, since the killed call never placed a copy or index.
        EXPECT_EQ(error_of(request("list")), R"(ok: {"currentNumber":0,"versions":[]})");
        EXPECT_FALSE(fs::exists(left));
        EXPECT_TRUE(temporaries().empty());
        EXPECT_FALSE(fs::exists(copy(6)));
    }
    // The store works on as before.
    server.route("GET", content_path(6), FakeReply::text(200, big));
    const auto saved = call(request("download", 6));
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(testing::read_file(copy(6)), big);
}

// While another process's call streams its download, this process's calls find the store
// busy and its temporary file stays: the other call places its copy when it is done.
TEST_F(InterruptedCopyTest, ACopyAnotherProcessIsWritingIsLeftToIt) {
    auto child = start("download", "run");
    const fs::path writing = wait_for_temporary(1);
    ASSERT_FALSE(writing.empty()) << child_error_text();
    lock_wait = 200ms;
    // The other process holds the store, so this process's call waits 200 ms and answers busy.
    EXPECT_EQ(error_of(request("list")), k_text_store_busy);
    // The busy call did not sweep the other process's temporary file.
    EXPECT_TRUE(fs::exists(writing));

    // The child finishes by itself with exit code 0, places the complete copy and leaves no
    // temporary file.
    EXPECT_EQ(child->wait(), 0) << child_error_text();
    EXPECT_EQ(testing::read_file(copy(6)), big);
    EXPECT_TRUE(temporaries().empty());
    lock_wait = 10s;
    const auto read = call(request("read", 6));
    EXPECT_TRUE(read) << read.error().text;
}

} // namespace
} // namespace orvane::courseware
