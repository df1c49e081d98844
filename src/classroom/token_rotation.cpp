/*
 * Produces the classroom token the relay sends, first exchanging it at the service when a check is
 * due. Under `auth.rotation_lock` it reads the classroom slot, asks `is_due` against
 * `auth.last_rotation`, and otherwise posts an empty object to the rotate path and acts on the
 * status. Every branch that returns a token compares the slot's generation or token with what was
 * read first, so a write by another path during the exchange ends in `k_code_identity_changed`.
 * Only successful outcomes and 404 update `last_rotation`; every failure leaves it, so the next
 * call retries.
 */
#include "classroom/token_rotation.h"

#include "classroom/classroom_identity.h"
#include "classroom/relay_allow_list.h"

#include <mutex>

namespace orvane::classroom {
namespace {

constexpr auto k_slot = TokenSlot::Classroom;

// Due when nothing was recorded or the slot was rewritten since. Otherwise compares elapsed time
// with the stored interval: a check at t with 86400 s is not due at t+3600, while one recorded
// after a 404 (3600 s) is.
bool is_due(const std::optional<LastRotation>& last, std::uint64_t generation,
            Clock::Monotonic now) {
    if (!last || last->generation != generation) {
        return true;
    }
    // A clock reading before the record's (it cannot go back, but never trust it) counts as
    // no time passed.
    const auto elapsed =
        now > last->last_check ? now - last->last_check : Clock::Monotonic::duration{};
    return elapsed >= last->interval;
}

// The binding a rotation reply carries: "classId" and "bindingId" as texts or both absent.
Result<std::optional<records::ClassroomCredentialBinding>> reply_binding(const json::Value& body) {
    return make_optional_classroom_binding(body_text(body, "classId"),
                                           body_text(body, "bindingId"));
}

} // namespace

Result<TokenRead> rotate_classroom_token(const RelayContext& context) {
    NativeAuthState& auth = *context.auth;
    CredentialAccess& access = *context.credentials;
    // Held across the network exchange. A caller waiting here then finds the `last_rotation` just
    // recorded with the slot's current generation, so `is_due` is false and it gets the stored
    // token without a second request.
    std::unique_lock rotation(auth.rotation_lock);

    auto first = access.read_token_credential(k_slot);
    if (!first) {
        return std::unexpected(first.error());
    }
    if (!first->token) {
        return fail(k_code_identity_missing);
    }
    // Copies kept for the whole exchange; each later read is compared with them.
    const std::string token = *first->token;
    const std::uint64_t generation = first->generation;
    if (!is_due(auth.last_rotation, generation, context.clock->monotonic())) {
        return std::move(*first);
    }

    // Passed by pointer, so it must outlive the request call.
    const json::Value empty_body = json::Object{};
    auto reply = send_classroom_request(context.service(), ClassroomRequest{
                                                               .method = "POST",
                                                               .path = k_rotate_path,
                                                               .token = token,
                                                               .key = {},
                                                               .body = &empty_body,
                                                           });
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // Stamps the clock when recording, not when the exchange began; `kept` is the generation the
    // next `is_due` compares against.
    const auto record = [&](std::uint64_t kept, std::chrono::seconds interval) {
        auth.last_rotation = LastRotation{context.clock->monotonic(), kept, interval};
    };

    // 404 keeps the current token and schedules the next check an hour later, but only if the slot
    // is unchanged since the first read.
    if (reply->status == 404) {
        auto again = access.read_token_credential(k_slot);
        if (!again) {
            return std::unexpected(again.error());
        }
        if (again->generation != generation) {
            return fail(k_code_identity_changed);
        }
        record(generation, k_rotation_not_found_interval);
        return TokenRead{token, generation};
    }
    // Token and `last_rotation` stay as they are.
    if (reply->status == 403) {
        context.emergency.require_refresh();
        return fail(k_code_emergency_access_denied);
    }
    if (reply->status == 401) {
        context.emergency.require_refresh();
        // Discards only while the generation is still the one read, so a token stored meanwhile by
        // another path survives.
        if (auto discarded = access.discard_token_if_unchanged(k_slot, generation); !discarded) {
            return std::unexpected(discarded.error());
        }
        return fail(k_code_identity_missing);
    }
    // Any other status, such as 302 or 500, records nothing.
    if (reply->status < 200 || reply->status > 299) {
        return fail(k_code_network_error);
    }

    const json::Value* rotated = body_member(reply->body, "rotated");
    if (rotated == nullptr || !rotated->is_bool()) {
        return fail(k_code_response_invalid);
    }
    // Parsed before choosing a branch, so a malformed binding fails the call even when nothing
    // rotated.
    auto binding = reply_binding(reply->body);
    if (!binding) {
        return std::unexpected(binding.error());
    }

    if (*rotated->if_bool()) {
        const auto issued = body_text(reply->body, "token");
        if (!issued || issued->empty()) {
            return fail(k_code_response_invalid);
        }
        // Saved against the generation read first; the re-read then proves the slot holds exactly
        // the issued token.
        if (auto saved = save_classroom_identity(access, *issued, generation, *binding); !saved) {
            return std::unexpected(saved.error());
        }
        auto stored = access.read_token_credential(k_slot);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        if (!stored->token || *stored->token != *issued) {
            return fail(k_code_identity_changed);
        }
        // Records the generation after the save, which is what the slot now carries.
        record(stored->generation, k_rotation_interval);
        return std::move(*stored);
    }

    auto unchanged = access.read_token_credential(k_slot);
    if (!unchanged) {
        return std::unexpected(unchanged.error());
    }
    if (unchanged->generation != generation) {
        return fail(k_code_identity_changed);
    }
    // A reply without a binding leaves the stored one untouched.
    if (*binding) {
        if (auto resaved = resave_classroom_binding(access, **binding, generation); !resaved) {
            return std::unexpected(resaved.error());
        }
    }
    auto stored = access.read_token_credential(k_slot);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    if (!stored->token || *stored->token != token) {
        return fail(k_code_identity_changed);
    }
    // Uses the generation read after the resave rather than the first one, so a generation change
    // made by the resave does not make the next call due.
    record(stored->generation, k_rotation_interval);
    return std::move(*stored);
}

} // namespace orvane::classroom
