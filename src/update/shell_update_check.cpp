/*
 * Turns the update endpoint's JSON into an offered release or a failure text meant for the user.
 * make_shell_update_check wraps check_shell_update and builds a fresh HTTP client on each call.
 * check_shell_update sends one GET and hands a 200 body to read_shell_update_document. Transport
 * errors are mapped by kind to the fixed Chinese texts of the header.
 */
#include "update/shell_update_check.h"

#include "update/semantic_version.h"

#include "json/reader.h"

namespace orvane::update {
namespace {

// A member that may be left out (or null) but is a text when given.
Result<std::optional<std::string>> optional_text(const json::Value& document,
                                                 std::string_view key) {
    const json::Value* member = document.find(key);
    // An absent member and a JSON null both count as not given. Any other non-string type makes
    // the whole document malformed.
    if (member == nullptr || member->is_null()) {
        return std::optional<std::string>();
    }
    if (!member->is_string()) {
        return fail(k_text_update_check_malformed);
    }
    return std::optional<std::string>(*member->if_string());
}

// The failed exchange in the user's words, by what went wrong.
const char* transfer_failure_text(const platform::HttpError& error) {
    switch (error.kind) {
    case platform::HttpErrorKind::timeout:
        return k_text_update_check_timeout;
    case platform::HttpErrorKind::connection:
        return k_text_update_check_unreachable;
    case platform::HttpErrorKind::tls:
        return k_text_update_check_tls;
    case platform::HttpErrorKind::too_large:
        return k_text_update_check_too_large;
    case platform::HttpErrorKind::cancelled:
        return k_text_update_check_cancelled;
    case platform::HttpErrorKind::invalid_request:
    case platform::HttpErrorKind::redirect:
        break;
    }
    // invalid_request, redirect and any kind not listed above all end here with the address text.
    return k_text_update_check_address;
}

} // namespace

Result<std::optional<platform::ShellUpdate>>
read_shell_update_document(ByteView document, std::string_view running_version) {
    auto value = json::parse_json_value_from_bytes(document);
    if (!value || !value->is_object()) {
        return fail(k_text_update_check_malformed);
    }
    const json::Value* version = value->find("version");
    // A missing, non-string or unparseable version counts as malformed, not as "no update".
    const auto offered = version != nullptr && version->is_string()
                             ? parse_semantic_version(*version->if_string())
                             : std::nullopt;
    auto notes = optional_text(*value, "notes");
    auto date = optional_text(*value, "pub_date");
    if (!offered || !notes || !date) {
        return fail(k_text_update_check_malformed);
    }
    const auto running = parse_semantic_version(running_version);
    // Never a downgrade, and nothing when the running version itself cannot be compared.
    if (!running || *offered <= *running) {
        return std::optional<platform::ShellUpdate>();
    }
    return std::optional<platform::ShellUpdate>(platform::ShellUpdate{
        .version = to_string(*offered), .body = std::move(*notes), .date = std::move(*date)});
}

Result<std::optional<platform::ShellUpdate>>
check_shell_update(const platform::HttpClient& client, std::string_view endpoint,
                   std::string_view running_version,
                   std::optional<std::chrono::milliseconds> timeout) {
    platform::HttpRequest request{
        .method = "GET",
        .url = std::string(endpoint),
        .headers = {{"Accept", "application/json"}},
        .body = std::nullopt,
        .timeout = timeout,
        .max_body_bytes = k_max_update_document,
    };
    auto reply = client.send(request);
    if (!reply) {
        return fail(transfer_failure_text(reply.error()));
    }
    if (reply->status() != 200) {
        // The status number is appended to the status text: a 404 reply gives that text followed
        // by "404".
        return fail(k_text_update_check_status + std::to_string(reply->status()));
    }
    auto body = reply->read_to_end();
    if (!body) {
        // An error while reading the body is mapped the same way as one from send.
        return fail(transfer_failure_text(body.error()));
    }
    return read_shell_update_document(*body, running_version);
}

platform::ShellUpdateCheck make_shell_update_check(std::string endpoint,
                                                   std::string running_version) {
    // endpoint and running_version are moved into the closure, so the check does not depend on the
    // caller's strings.
    return [endpoint = std::move(endpoint), running_version = std::move(running_version)](
               std::optional<std::chrono::milliseconds> timeout)
               -> Result<std::optional<platform::ShellUpdate>> {
        // No client-wide timeouts are set: only the request's own timeout, when given, limits a
        // check.
        auto client = platform::HttpClient::create(platform::HttpClientSettings{
            .user_agent = "Orvane/" + running_version,
            .connect_timeout = std::nullopt,
            .request_timeout = std::nullopt,
            .redirects = platform::RedirectPolicy::none,
        });
        if (!client) {
            // A client that cannot be created is reported as an unreachable service.
            return fail(k_text_update_check_unreachable);
        }
        return check_shell_update(*client, endpoint, running_version, timeout);
    };
}

} // namespace orvane::update
