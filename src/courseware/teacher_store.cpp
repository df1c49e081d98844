#include "courseware/teacher_store.h"

#include "classroom/teacher_session.h"
#include "support/base64.h"
#include "support/text.h"

#include "json/reader.h"
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::courseware {
namespace {

using records::teacher_store::TeacherFileRequest;

constexpr std::string_view k_index_name = "index.json";

class HeldStoreLock {
public:
    explicit HeldStoreLock(TeacherStoreLock& lock) : m_lock(lock) {}
    ~HeldStoreLock() { m_lock.unlock(); }
    HeldStoreLock(const HeldStoreLock&) = delete;
    HeldStoreLock& operator=(const HeldStoreLock&) = delete;

private:
    TeacherStoreLock& m_lock;
};

Result<void> check_teacher_owner(TeacherStore& store, const classroom::OwnerProof& owner,
                                 std::string_view account_id) {
    auto now = classroom::teacher_cache_owner_proof(store.credentials, account_id);
    if (!now) {
        return std::unexpected(now.error());
    }
    if (owner.digest == now->digest || (now->legacy_hash && owner.digest == *now->legacy_hash)) {
        return {};
    }
    return fail(k_text_owner_changed);
}

platform::HttpRequest service_get(const TeacherStore& store, std::string path,
                                  std::string_view access_token) {
    platform::HttpRequest request;
    request.url = store.service_base + path;
    request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
    return request;
}

// The store's JSON request: the reply is capped while it streams, so an oversized body is
// never held whole.
Result<json::Value> fetch_service_json(const TeacherStore& store,
                                       const platform::HttpClient& client, std::string path,
                                       std::string_view access_token) {
    auto request = service_get(store, std::move(path), access_token);
    request.timeout = store.list_timeout;
    request.max_body_bytes = store.limits.max_json_reply;
    auto response = client.send(request);
    if (!response) {
        return fail(k_code_network_unavailable);
    }
    const int status = response->status();
    if (status == 401) {
        return fail(k_text_sign_in_expired);
    }
    if (status < 200 || status > 299) {
        return fail(k_text_no_permission);
    }
    auto body = response->read_to_end();
    if (!body) {
        return fail(body.error().kind == platform::HttpErrorKind::too_large
                        ? k_text_reply_too_large
                        : k_code_network_unavailable);
    }
    auto value = json::parse_json_value_from_bytes(*body);
    if (!value) {
        return fail(k_text_reply_invalid);
    }
    return std::move(*value);
}

Result<Bytes> download_content(const TeacherStore& store, const platform::HttpClient& client,
                               std::string path, std::string_view access_token) {
    auto request = service_get(store, std::move(path), access_token);
    request.max_body_bytes = store.limits.max_copy_bytes;
    auto response = client.send(request);
    if (!response) {
        return fail(k_text_download_unreachable);
    }
    if (response->status() == 410) {
        return fail(k_text_relay_ended);
    }
    if (response->status() < 200 || response->status() > 299) {
        return fail(k_text_download_failed);
    }
    Bytes bytes;
    while (true) {
        auto chunk = response->next_chunk();
        if (!chunk) {
            return fail(chunk.error().kind == platform::HttpErrorKind::too_large
                            ? k_text_download_too_large
                            : k_text_download_cut);
        }
        if (!*chunk) {
            return bytes;
        }
        bytes.insert(bytes.end(), (*chunk)->begin(), (*chunk)->end());
    }
}

struct ServiceVersion {
    std::uint32_t current_number = 0;
    Entry entry;
};

Result<ServiceVersion> pick_service_version(const json::Value& reply, std::string_view version_id) {
    const json::Value* courseware = reply.find("courseware");
    const json::Value* versions_value = courseware ? courseware->find("versions") : nullptr;
    const json::Array* versions = versions_value ? versions_value->if_array() : nullptr;
    if (versions == nullptr) {
        return fail(k_text_versions_invalid);
    }
    const json::Value* first_number =
        versions->empty() ? nullptr : versions->front().find("number");
    const json::Number* number = first_number ? first_number->if_number() : nullptr;
    if (number == nullptr || !number->is_unsigned()) {
        return fail(k_text_current_version_missing);
    }
    ServiceVersion picked;
    picked.current_number = static_cast<std::uint32_t>(number->as_unsigned());
    for (const json::Value& version : *versions) {
        const json::Value* id = version.find("id");
        if (id == nullptr || !id->if_string() || *id->if_string() != version_id) {
            continue;
        }
        auto entry = records::teacher_store::read_teacher_version_entry_value(version);
        if (!entry) {
            return fail(k_text_versions_invalid);
        }
        picked.entry = std::move(*entry);
        return picked;
    }
    return fail(k_text_history_version_gone);
}

struct CallPaths {
    std::string courseware_id; // canonical
    std::string version_id;    // canonical, when the action needs one
    fs::path course;
    fs::path index;
};

Result<json::Value> save_road(TeacherStore& store, const TeacherFileRequest& request,
                              const classroom::OwnerProof& owner, const CallPaths& paths,
                              Index index) {
    platform::HttpClientSettings settings = store.http;
    auto client = platform::HttpClient::create(std::move(settings));
    if (!client) {
        return fail(k_text_network_init_failed);
    }
    // The ids in the service paths are the canonical ones: a braced or URN form would put
    // "{", "}" or ":" into the URL.
    auto reply = fetch_service_json(store, *client, "/teacher/courseware/" + paths.courseware_id,
                                    request.access_token);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    auto picked = pick_service_version(*reply, request.version_id);
    if (!picked) {
        return std::unexpected(picked.error());
    }
    const Entry& kept = picked->entry;
    Bytes bytes;
    if (request.action == "store") {
        if (request.data.size() > store.limits.max_data_text) {
            return fail(k_text_data_too_long);
        }
        auto decoded = base64_decode(request.data);
        if (!decoded) {
            return fail(k_text_data_invalid);
        }
        bytes = std::move(*decoded);
    } else {
        auto downloaded = download_content(store, *client,
                                           "/teacher/courseware/" + paths.courseware_id +
                                               "/versions/" + paths.version_id + "/content",
                                           request.access_token);
        if (!downloaded) {
            return std::unexpected(downloaded.error());
        }
        bytes = std::move(*downloaded);
    }
    if (auto checked = check_teacher_file_bytes(bytes, kept, store.limits); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto same = check_teacher_owner(store, owner, request.account_id); !same) {
        return std::unexpected(same.error());
    }
    auto target = teacher_version_path(paths.course, kept);
    if (!target) {
        return std::unexpected(target.error());
    }
    if (auto refused = refuse_teacher_link(*target); !refused) {
        return std::unexpected(refused.error());
    }
    auto quarantined = verify_teacher_local_copy(paths.course, kept, store.limits);
    if (!quarantined) {
        return std::unexpected(quarantined.error());
    }
    if (!write_teacher_file(*target, bytes)) {
        return fail(k_text_copy_not_saved);
    }
    index.current_number = picked->current_number;
    std::erase_if(index.versions, [&](const Entry& entry) { return entry.id == kept.id; });
    index.versions.push_back(kept);
    const std::vector<Entry> removed = prune_teacher_versions(index);
    if (auto saved = save_teacher_index(paths.index, index); !saved) {
        return std::unexpected(saved.error());
    }
    for (const Entry& entry : removed) {
        auto path = teacher_version_path(paths.course, entry);
        if (!path) {
            return std::unexpected(path.error());
        }
        struct stat info {};
        if (::lstat(path->c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            return fail(k_text_pruned_link);
        }
        (void)::unlink(path->c_str()); // a copy already gone is no failure
    }
    return json::Value(json::Object{
        {"saved", json::Value(true)},
        {"entry", records::teacher_store::build_teacher_file_value(kept)},
        {"quarantined", json::Value(*quarantined)},
    });
}

Result<json::Value> local_road(TeacherStore& store, const TeacherFileRequest& request,
                               const classroom::OwnerProof& owner, const CallPaths& paths,
                               const Index& index, const TeacherOpenOperation* operation) {
    const auto found = std::ranges::find(index.versions, request.version_id, &Entry::id);
    if (found == index.versions.end()) {
        return fail(k_text_version_not_held);
    }
    auto bytes = read_teacher_local_copy(paths.course, *found, store.limits);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (auto same = check_teacher_owner(store, owner, request.account_id); !same) {
        return std::unexpected(same.error());
    }
    if (request.action == "read") {
        return json::Value(json::Object{
            {"data", json::Value(base64_encode(*bytes))},
            {"entry", records::teacher_store::build_teacher_file_value(*found)},
        });
    }
    if (request.action == "open" && operation != nullptr) {
        const auto path = teacher_version_path(paths.course, *found);
        if (auto opened =
                open_teacher_file(store.operations, *operation, store.open_with_default_app,
                                  utf8_lossy(path->string()));
            !opened) {
            return std::unexpected(opened.error());
        }
        return json::Value(json::Object{{"opened", json::Value(true)}});
    }
    return fail(k_text_action_invalid);
}

} // namespace

bool TeacherStoreLock::try_lock_for(std::chrono::milliseconds wait) {
    ++m_waiting;
    const bool got = m_mutex.try_lock_for(wait);
    --m_waiting;
    return got;
}

TeacherStoreLock& teacher_store_lock() {
    static TeacherStoreLock lock;
    return lock;
}

platform::HttpClientSettings teacher_store_http_settings() {
    platform::HttpClientSettings settings;
    settings.user_agent = std::nullopt;
    settings.connect_timeout = std::chrono::seconds(5);
    settings.request_timeout = std::chrono::seconds(180);
    settings.redirects = platform::RedirectPolicy::none;
    return settings;
}

Result<json::Value> teacher_courseware(TeacherStore& store, const TeacherFileRequest& request) {
    std::shared_ptr<TeacherOpenOperation> operation;
    if (request.action == "open") {
        auto found = store.operations.find(request.operation_id);
        if (!found) {
            return std::unexpected(found.error());
        }
        operation = std::move(*found);
    }
    if (!store.lock.try_lock_for(store.lock_wait)) {
        return fail(k_text_store_busy);
    }
    const HeldStoreLock held(store.lock);
    if (operation) {
        if (auto live = store.operations.check_live(*operation); !live) {
            return std::unexpected(live.error());
        }
    }
    auto owner = classroom::teacher_cache_owner_proof(store.credentials, request.account_id);
    if (!owner) {
        return std::unexpected(owner.error());
    }
    CallPaths paths;
    if (auto account = canonical_teacher_id(request.account_id); !account) {
        return std::unexpected(account.error());
    }
    auto courseware_id = canonical_teacher_id(request.courseware_id);
    if (!courseware_id) {
        return std::unexpected(courseware_id.error());
    }
    paths.courseware_id = *courseware_id;
    auto account_folder = teacher_store_root(store.app_data_dir(), request.account_id);
    if (!account_folder) {
        return std::unexpected(account_folder.error());
    }
    if (auto ensured = ensure_teacher_folder(*account_folder); !ensured) {
        return std::unexpected(ensured.error());
    }
    paths.course = *account_folder / paths.courseware_id;
    if (auto ensured = ensure_teacher_folder(paths.course); !ensured) {
        return std::unexpected(ensured.error());
    }
    paths.index = paths.course / k_index_name;
    if (auto refused = refuse_teacher_link(paths.index); !refused) {
        return std::unexpected(refused.error());
    }
    auto index = read_teacher_index(paths.index);
    if (!index) {
        return std::unexpected(index.error());
    }
    if (request.action == "list") {
        return list_teacher_courseware(paths.course, *index, store.limits);
    }
    auto version_id = canonical_teacher_id(request.version_id);
    if (!version_id) {
        return std::unexpected(version_id.error());
    }
    paths.version_id = *version_id;
    if (request.action == "download" || request.action == "store") {
        return save_road(store, request, *owner, paths, std::move(*index));
    }
    return local_road(store, request, *owner, paths, *index, operation.get());
}

} // namespace orvane::courseware
