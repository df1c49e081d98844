/*
 * Relays classroom API requests from the interface to the classroom service using the stored
 * classroom token. After the method and route are checked, the release path runs the two-phase
 * release under the auth state's identity and rotation locks. Every other path rotates the token,
 * sends the request, and checks the identity is unchanged before acting on the reply. Successful
 * replies on the me and sync routes feed the class binding and the emergency catalog.
 * refresh_emergency_access drives those two GETs in turn, and its _within form runs it on a
 * spawned task and waits for at most the given time.
 */
#include "classroom/classroom_relay.h"

#include "classroom/classroom_identity.h"
#include "classroom/idempotency_key.h"
#include "classroom/relay_allow_list.h"
#include "classroom/token_rotation.h"

#include <condition_variable>
#include <mutex>

namespace orvane::classroom {
namespace {

constexpr auto k_slot = TokenSlot::Classroom;

// The callback is optional; when it is unset, a needed refresh is simply not reported.
void require_refresh(const RelayContext& context) {
    if (context.emergency.require_refresh) {
        context.emergency.require_refresh();
    }
}

// Drops any query part. For example, "/a?b=1" gives "/a", and a path without '?' is kept whole
// because find returns npos.
std::string_view before_query(std::string_view path) {
    return path.substr(0, path.find('?'));
}

// Returns nullopt when the outer key is missing. Otherwise it is body_text's reading of the inner
// key inside that object.
std::optional<std::string> text_at(const json::Value& body, std::string_view outer,
                                   std::string_view inner) {
    const json::Value* object = body.find(outer);
    return object ? body_text(*object, inner) : std::nullopt;
}

Result<ClassroomApiResponse> ordinary_road(const RelayContext& context, ApiMethod method,
                                           const records::ClassroomApiRequest& request) {
    auto token = rotate_classroom_token(context);
    if (!token) {
        return std::unexpected(token.error());
    }
    // The generation of the token that was sent is kept, so the reply is acted on only while that
    // identity is still stored.
    const std::uint64_t generation = token->generation;
    auto reply = send_classroom_request(context.service(),
                                        ClassroomRequest{
                                            .method = method_name(method),
                                            .path = request.path,
                                            .token = *token->token,
                                            .key = request.idempotency_key,
                                            .body = request.body ? &*request.body : nullptr,
                                        });
    // The token copy is wiped right after sending, whether or not the send succeeded.
    secure_zero(*token->token);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    CredentialAccess& access = *context.credentials;
    // If the identity was replaced during the request, the reply is dropped with an error rather
    // than applied to the new identity.
    if (auto same = check_classroom_identity_unchanged(access, generation); !same) {
        return std::unexpected(same.error());
    }

    const std::string_view route = before_query(request.path);
    const bool me_or_sync = route == k_me_path || route == k_sync_path;
    // An auth failure on GET me or sync calls for an emergency refresh. Only 401 also discards the
    // token, and only if the slot is still at the sent generation; 403 keeps it.
    if ((reply->status == 401 || reply->status == 403) && method == ApiMethod::Get && me_or_sync) {
        require_refresh(context);
        if (reply->status == 401) {
            if (auto discarded = access.discard_token_if_unchanged(k_slot, generation);
                !discarded) {
                return std::unexpected(discarded.error());
            }
        }
    }

    // The me match compares the whole path, so a request with a query never rebuilds the binding.
    // When a device id is present, both ids must yield a binding, or the reply is refused as
    // invalid.
    if (reply->status == 200 && request.path == k_me_path) {
        const json::Value* device = reply->body.find("device");
        if (device != nullptr && device->find("id") != nullptr) {
            auto binding = make_optional_classroom_binding(text_at(reply->body, "class", "id"),
                                                           text_at(reply->body, "device", "id"));
            if (!binding || !*binding) {
                return fail(k_code_response_invalid);
            }
            if (auto resaved = resave_classroom_binding(access, **binding, generation); !resaved) {
                return std::unexpected(resaved.error());
            }
        }
    }

    // The sync body is applied with the sent generation. If there is no callback or the apply
    // fails, a refresh is requested instead.
    if (reply->status == 200 && method == ApiMethod::Get && route == k_sync_path) {
        // The reply still reaches the interface; only the offline catalog waits for the next
        // good sync.
        const bool applied = context.emergency.apply_snapshot &&
                             context.emergency.apply_snapshot(reply->body, generation).has_value();
        if (!applied) {
            require_refresh(context);
        }
    }
    return reply;
}

Result<ClassroomApiResponse> release_road(const RelayContext& context,
                                          const records::ClassroomApiRequest& request) {
    // The body and key are validated before any lock is taken or any state is read.
    if (auto body = validate_api_body(request); !body) {
        return std::unexpected(body.error());
    }
    // A UUID in braces or URN form passes the body rule but never the sender's key rule: it is
    // refused here, before a pending release could be stored with it.
    if (auto key = validate_idempotency_key(request.idempotency_key); !key) {
        return std::unexpected(key.error());
    }
    NativeAuthState& auth = *context.auth;
    CredentialAccess& access = *context.credentials;
    // The identity lock is held for the whole release, including the network send, so no other
    // identity change interleaves with it.
    std::unique_lock identity(auth.identity_lock);

    auto pending = access.is_classroom_release_pending();
    if (!pending) {
        return std::unexpected(pending.error());
    }
    // With no release pending, the token is rotated first and the returned copy is wiped. With one
    // pending, the stored token is what gets resent, so no rotation is attempted.
    if (!*pending) {
        auto rotated = rotate_classroom_token(context);
        if (!rotated) {
            return std::unexpected(rotated.error());
        }
        secure_zero(*rotated->token);
    }

    // The rotation lock is held from preparation through the send and any finish.
    std::unique_lock rotation(auth.rotation_lock);
    auto ticket = prepare_classroom_release(access, request.idempotency_key);
    if (!ticket) {
        return std::unexpected(ticket.error());
    }
    auth.last_rotation.reset();

    auto reply = send_classroom_request(context.service(),
                                        ClassroomRequest{
                                            .method = "POST",
                                            .path = k_release_path,
                                            .token = ticket->token,
                                            .key = ticket->key,
                                            .body = request.body ? &*request.body : nullptr,
                                        });
    if (!reply) {
        return std::unexpected(reply.error());
    }
    if (is_release_confirmed(*reply)) {
        if (auto finished = finish_classroom_release(access, *ticket, ReleaseEnd::Released);
            !finished) {
            return std::unexpected(finished.error());
        }
        return reply;
    }
    // Any other 2xx is not a confirmation. The reply is refused and the pending record stays, so a
    // resend with the same key reuses it.
    if (reply->status >= 200 && reply->status <= 299) {
        return fail(k_code_response_invalid);
    }
    // A refusal only clears the pending record. Any other reply leaves it in place for a retry.
    if (is_release_refused(*reply, ticket->reused)) {
        if (auto finished = finish_classroom_release(access, *ticket, ReleaseEnd::NotReleased);
            !finished) {
            return std::unexpected(finished.error());
        }
    }
    return reply;
}

} // namespace

Result<ClassroomApiResponse>
classroom_api_request_impl(const RelayContext& context,
                           const records::ClassroomApiRequest& request) {
    auto method = check_api_method(request.method);
    if (!method) {
        return std::unexpected(method.error());
    }
    if (auto route = check_classroom_api_route(*method, request.path); !route) {
        return std::unexpected(route.error());
    }
    // The release route is matched on the whole path. Every other checked route takes the ordinary
    // road.
    if (request.path == k_release_path) {
        return release_road(context, request);
    }
    return ordinary_road(context, *method, request);
}

Result<void> refresh_emergency_access(const RelayContext& context) {
    // me is requested first, then sync, and the first non-200 ends the loop. 401 or 403 means
    // access denied, 429 or any 5xx means a network error, and anything else means refresh
    // required; for example, me 200 then sync 503 gives a network error.
    for (const char* path : {k_me_path, k_sync_path}) {
        records::ClassroomApiRequest request;
        request.method = "GET";
        request.path = path;
        auto reply = classroom_api_request_impl(context, request);
        if (!reply) {
            return std::unexpected(reply.error());
        }
        const int status = reply->status;
        if (status == 200) {
            continue;
        }
        if (status == 401 || status == 403) {
            return fail(k_code_emergency_access_denied);
        }
        if (status == 429 || (status >= 500 && status <= 599)) {
            return fail(k_code_network_error);
        }
        return fail(k_code_emergency_refresh_required);
    }
    return {};
}

EmergencyAccessCheck refresh_emergency_access_within(const RelayContext& context,
                                                     std::chrono::milliseconds limit) {
    // The state is shared through shared_ptr by the waiter and the task, so it lives as long as
    // whichever finishes last.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<void>> outcome;
    };
    auto shared = std::make_shared<Shared>();
    // The task owns copies of everything it uses: it may outlive the caller's wait.
    auto task = runtime::spawn([shared, context](std::stop_token) {
        auto outcome = refresh_emergency_access(context);
        std::lock_guard lock(shared->mutex);
        shared->outcome = std::move(outcome);
        shared->done.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    // The predicate guards against spurious wakeups. If the limit passes first, the outcome is
    // empty, and the task is handed back with it.
    shared->done.wait_for(lock, limit, [&] { return shared->outcome.has_value(); });
    return EmergencyAccessCheck{shared->outcome, std::move(task)};
}

} // namespace orvane::classroom
