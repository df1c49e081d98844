/*
 * Tests the shell's update check against a fake HTTPS server. Each case routes one reply at a
 * fixed path, runs the check made by make_shell_update_check for program version 1.11.8, and
 * compares the outcome after shown flattens it into one string. Before each test the fixture
 * points SSL_CERT_FILE at the test authority's PEM file, so the check's client accepts the fake
 * server's certificate. The cases cover which versions count as newer, which documents are
 * malformed, which HTTP statuses fail, and the time-out and size bounds.
 */
#include "fakes/fake_https_server.h"
#include "update/shell_update_check.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace orvane::update {
namespace {

using namespace std::chrono_literals;

constexpr char k_path[] = "/windows/latest.json";

// The answer as the shell hands it on: "none", the release's fields, or the failure text.
std::string shown(const Result<std::optional<platform::ShellUpdate>>& found) {
    // A failed Result yields its error text, so failure cases compare directly against the
    // k_text_* constants.
    if (!found) {
        return found.error().text;
    }
    // A successful Result holding an empty optional means no newer release, shown as "none".
    if (!*found) {
        return "none";
    }
    const platform::ShellUpdate& update = **found;
    // Missing fields print as placeholders, so a document holding only "1.11.9" shows as "1.11.9 |
    // <no notes> | <no date>"; JSON null for notes or pub_date is expected to print the same way.
    return update.version + " | " + update.body.value_or("<no notes>") + " | " +
           update.date.value_or("<no date>");
}

class ShellUpdateCheck : public ::testing::Test {
protected:
    // The overwrite flag 1 replaces any value left by an earlier test, and SetUp runs before each
    // test body, so the variable is in place before check builds its client.
    void SetUp() override {
        // The program's own client trusts the test's authority the way OpenSSL lets a
        // deployment name its trust store.
        ::setenv("SSL_CERT_FILE", fakes::TestCa::shared().pem_file().c_str(), 1);
    }

    // Each call makes a new check from the server's current URL, so no state carries from one case
    // to the next; the default time-out is 15 s.
    std::string check(std::optional<std::chrono::milliseconds> timeout = 15'000ms) {
        return shown(make_shell_update_check(server.url(k_path), "1.11.8")(timeout));
    }

    fakes::FakeHttpsServer server;
};

// Against 1.11.8, both 1.11.9 and 1.12.0-beta.2 are offered. The versions 1.11.8, 1.11.7,
// 1.11.8-rc.1 and 0.9.0 all give "none", because a prerelease orders below its own release.
TEST_F(ShellUpdateCheck, OnlyAStrictlyNewerReleaseIsOffered) {
    const struct {
        std::string document;
        std::string expected;
    } cases[] = {
        {R"({"version":"1.12.0","notes":"## Orvane 1.12.0\n- 新功能","pub_date":"2026-12-01T08:00:00.000Z",)"
         R"("platforms":{"windows-x86_64":{"signature":"s","url":"https://x/y.exe"}}})",
         "1.12.0 | ## Orvane 1.12.0\n- 新功能 | 2026-12-01T08:00:00.000Z"},
        {R"({"version":"1.11.9"})", "1.11.9 | <no notes> | <no date>"},
        {R"({"version":"1.12.0-beta.2","notes":null,"pub_date":null})",
         "1.12.0-beta.2 | <no notes> | <no date>"},
        {R"({"version":"1.11.8","notes":"same"})", "none"},
        {R"({"version":"1.11.7"})", "none"},
        {R"({"version":"1.11.8-rc.1"})", "none"},
        {R"({"version":"0.9.0","notes":"older"})", "none"},
        // Malformed documents: nothing is offered and nothing kept.
        {R"({"version":"v1.12.0"})", k_text_update_check_malformed},
        {R"({"version":"1.12"})", k_text_update_check_malformed},
        {R"({"version":112})", k_text_update_check_malformed},
        {R"({"notes":"no version"})", k_text_update_check_malformed},
        {R"({"version":"1.12.0","notes":5})", k_text_update_check_malformed},
        {R"({"version":"1.12.0","pub_date":{}})", k_text_update_check_malformed},
        {R"(["1.12.0"])", k_text_update_check_malformed},
        {R"({"version":"1.12.0"} x)", k_text_update_check_malformed},
        {"", k_text_update_check_malformed},
    };
    for (const auto& c : cases) {
        // route replaces the reply at k_path on each pass, while the server's request log keeps
        // growing across all cases.
        server.route("GET", k_path, fakes::FakeReply{.body = c.document});
        EXPECT_EQ(check(), c.expected) << c.document;
    }
    const auto requests = server.requests();
    // The total must equal the number of cases, and the first request must be a plain GET of the
    // exact path.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, k_path);
}

// A redirect, 204, 404 and 503 each fail with the status text followed by the code, even when the
// 503 body is a valid newer document.
TEST_F(ShellUpdateCheck, ARedirectOrAnErrorStatusIsAFailedCheck) {
    // The redirect target serves a valid newer document, so following the redirect would produce a
    // release instead of the expected status failure.
    server.route("GET", "/windows/moved.json", fakes::FakeReply{.body = R"({"version":"9.0.0"})"});
    const struct {
        fakes::FakeReply reply;
        std::string expected;
    } cases[] = {
        {fakes::FakeReply::redirect(302, server.url("/windows/moved.json")),
         std::string(k_text_update_check_status) + "302"},
        {fakes::FakeReply::text(404, "not here"), std::string(k_text_update_check_status) + "404"},
        {fakes::FakeReply::text(204, ""), std::string(k_text_update_check_status) + "204"},
        {fakes::FakeReply::text(503, R"({"version":"9.0.0"})"),
         std::string(k_text_update_check_status) + "503"},
    };
    for (const auto& c : cases) {
        server.route("GET", k_path, c.reply);
        EXPECT_EQ(check(), c.expected);
    }
    // The moved document was never asked for.
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.target, k_path);
    }
}

TEST_F(ShellUpdateCheck, TheCallsTimeOutBoundsTheExchange) {
    // The reply's head is held back for 3 s while the check is allowed only 300 ms, so only the
    // time-out can end the exchange.
    server.route("GET", k_path,
                 fakes::FakeReply{.body = R"({"version":"1.12.0"})", .head_delay = 3s});
    const std::string answer = check(300ms);
    EXPECT_EQ(answer, k_text_update_check_timeout);
    // A reply larger than any update document is refused, not read whole.
    server.route("GET", k_path,
                 fakes::FakeReply{.body = R"({"version":"1.12.0","notes":")" +
                                          std::string(k_max_update_document, 'n') + "\"}"});
    // The notes alone are k_max_update_document bytes, so the whole body exceeds the limit by its
    // JSON wrapper. Only the first 200 characters of the answer are compared with the constant.
    const std::string large = check();
    EXPECT_EQ(large.substr(0, 200), k_text_update_check_too_large);
}

} // namespace
} // namespace orvane::update
