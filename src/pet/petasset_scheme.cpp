/*
 * Serves pet images over the petasset scheme. decide_petasset_request runs a fixed chain of checks
 * on the request and the manifest, and yields either a finished status or a hash to fetch.
 * handle_petasset_request answers the finished cases at once and hands a fetch to a spawned task,
 * which answers when the bytes arrive. build_petasset_response shapes every answer, so statuses
 * and headers stay in one place. The shared PetAssetState comes from the shell and stays alive in
 * the task through its shared pointer.
 */
#include "pet/petasset_scheme.h"

#include "pet/pet_asset_fetch.h"
#include "pet/pet_asset_manifest.h"
#include "support/runtime.h"

#include <memory>

namespace orvane::pet {
namespace {

// Statuses the scheme answers with. 503 covers both a state not yet registered and a fetch that
// fails.
constexpr int k_ok = 200;
constexpr int k_bad_request = 400;
constexpr int k_forbidden = 403;
constexpr int k_not_found = 404;
constexpr int k_method_not_allowed = 405;
constexpr int k_unavailable = 503;

constexpr std::string_view k_retry_prefix = "retry=";
// Ten digits allow values up to 9999999999. The check counts digits and never parses the number.
constexpr std::size_t k_max_retry_digits = 10;
constexpr std::string_view k_image_suffix = ".webp";

// Views into the request's uri, so they are valid only while that string is.
struct Address {
    std::string_view scheme;
    std::string_view authority;
    std::string_view path;
    std::optional<std::string_view> query;
};

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Splits "scheme://authority/path?query" without changing a byte. None when there is no
// scheme. An address without "//" has an empty authority, which no origin matches.
std::optional<Address> split_address(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(uri[0])) {
        return std::nullopt;
    }
    for (char c : uri.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    Address address;
    address.scheme = uri.substr(0, colon);
    std::string_view rest = uri.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // The authority ends at the first '/', '?' or '#'; with none of them the rest is empty. A
        // '#' is not split off here, so a fragment stays in the path or query, where the later
        // length, '/' and digit checks refuse it.
        const std::size_t end = rest.find_first_of("/?#");
        address.authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // Only the first '?' splits. Any later '?' stays in the query, where the digit check refuses
    // it.
    const std::size_t question = rest.find('?');
    address.path = rest.substr(0, question);
    if (question != std::string_view::npos) {
        address.query = rest.substr(question + 1);
    }
    return address;
}

bool is_petasset_origin(const Address& address) {
    if (address.scheme == "http" || address.scheme == "https") {
        // The http(s) form accepts only this exact host, so a port or another case in the
        // authority gives 400.
        return address.authority == "petasset.localhost";
    }
    return address.scheme == k_petasset_scheme && address.authority == "localhost";
}

// None, or exactly "retry=" and 1 to 10 digits without a leading zero.
bool is_valid_query(const std::optional<std::string_view>& query) {
    if (!query) {
        return true;
    }
    if (!query->starts_with(k_retry_prefix)) {
        return false;
    }
    const std::string_view digits = query->substr(k_retry_prefix.size());
    // A leading zero is refused, so each retry number has only one spelling, and "retry=0" is
    // refused too.
    if (digits.empty() || digits.size() > k_max_retry_digits || digits.front() == '0') {
        return false;
    }
    for (char c : digits) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// The hash of "/" + 64 lower-case hex digits + ".webp"; an empty path counts as "/".
std::optional<std::string_view> image_hash(std::string_view path) {
    // The only accepted length is 70: '/', then 64 hash characters, then the 5 bytes of ".webp".
    if (path.size() != 1 + 64 + k_image_suffix.size() || path.front() != '/' ||
        !path.ends_with(k_image_suffix)) {
        return std::nullopt;
    }
    const std::string_view hash = path.substr(1, 64);
    if (!is_lower_hex_sha256(hash)) {
        return std::nullopt;
    }
    return hash;
}

PetassetDecision answer(int status) {
    return {.status = status};
}

} // namespace

platform::SchemeResponse build_petasset_response(int status, std::string body,
                                                 std::uint64_t content_length) {
    // Only a 200 is an image. Every other status gets text headers and no-store, so a failure is
    // not cached.
    const bool ok = status == k_ok;
    platform::SchemeResponse response;
    response.status = status;
    response.headers = {
        {"Access-Control-Allow-Origin", "*"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Length", std::to_string(content_length)},
        {"Content-Type", ok ? "image/webp" : "text/plain"},
        {"Cache-Control", ok ? "public, max-age=31536000, immutable" : "no-store"},
    };
    response.body = std::move(body);
    return response;
}

PetassetDecision decide_petasset_request(const platform::SchemeRequest& request,
                                         const PetAssetState* state) {
    // Each check returns at once, so the first one that fails fixes the status. For example, a
    // POST from the pet window with a malformed uri gets 405, not 400.
    if (request.webview_label != platform::k_pet_window &&
        request.webview_label != platform::k_main_window) {
        return answer(k_forbidden);
    }
    const bool head = request.method == "HEAD";
    if (request.method != "GET" && !head) {
        return answer(k_method_not_allowed);
    }
    const auto address = split_address(request.uri);
    if (!request.body.empty() || !address) {
        return answer(k_bad_request);
    }
    if (!is_petasset_origin(*address) || !is_valid_query(address->query)) {
        return answer(k_bad_request);
    }
    const auto hash = image_hash(address->path);
    if (!hash) {
        return answer(k_bad_request);
    }
    // State is checked only after the address, so a malformed request gets 400 even before the
    // setup hook has run.
    if (state == nullptr) {
        return answer(k_unavailable);
    }
    const auto found = state->assets.find(*hash);
    if (found == state->assets.end()) {
        return answer(k_not_found);
    }
    if (head) {
        // A HEAD never touches the cache or the network: the length comes from the manifest entry.
        return {.status = k_ok, .content_length = found->second.asset.bytes};
    }
    // The hash is copied into an owned string because it views the request's uri.
    return {.fetch = std::string(*hash)};
}

void handle_petasset_request(platform::Shell& shell, platform::SchemeRequest request,
                             platform::SchemeResponder responder) {
    // This may be null before registration; the decision then yields 503 without dereferencing it.
    std::shared_ptr<PetAssetState> state = shell.state<PetAssetState>();
    PetassetDecision decision = decide_petasset_request(request, state.get());
    if (!decision.fetch) {
        // Only a HEAD's 200 names a length without sending the bytes.
        responder.respond(build_petasset_response(decision.status, {}, decision.content_length));
        return;
    }
    // The task owns the state pointer, the hash and the responder, so it can answer after this
    // handler has returned. Its stop token is passed on to the fetch.
    runtime::spawn([state = std::move(state), hash = std::move(*decision.fetch),
                    responder = std::move(responder)](std::stop_token stop) mutable {
        auto bytes = prefetch_pet_asset(*state, hash, FetchMode::foreground, stop);
        if (!bytes) {
            // Any fetch failure becomes a bare 503 with an empty body.
            responder.respond(build_petasset_response(k_unavailable, {}, 0));
            return;
        }
        const std::uint64_t length = bytes->size();
        responder.respond(build_petasset_response(k_ok, std::string(as_text(*bytes)), length));
    });
}

} // namespace orvane::pet
