#include "courseware/teacher_store.h"

#include "classroom/teacher_session.h"
#include "platform/regular_file.h"
#include "support/base64.h"
#include "support/text.h"

#include "json/reader.h"
#include "json/writer.h"
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvane::courseware {
namespace {

using records::teacher_store::TeacherFileRequest;

constexpr std::string_view k_index_name = "index.json";
// Base64 characters decoded at a time (a multiple of 4): 768 KiB of file a slice.
constexpr std::size_t k_upload_slice = 1 << 20;
// How often a call waiting for another process's call tries the store's lock file again.
constexpr std::chrono::milliseconds k_lock_retry{20};

class HeldStoreLock {
public:
    explicit HeldStoreLock(TeacherStoreLock& lock) : m_lock(lock) {}
    ~HeldStoreLock() { m_lock.unlock(); }
    HeldStoreLock(const HeldStoreLock&) = delete;
    HeldStoreLock& operator=(const HeldStoreLock&) = delete;

private:
    TeacherStoreLock& m_lock;
};

// The store's lock file, held for the rest of the call. A call of another process may hold it
// through a whole transfer: tried again until the call's wait for the store runs out.
Result<UniqueFd> lock_store_files(const fs::path& teachers_folder,
                                  std::chrono::steady_clock::time_point deadline) {
    const fs::path path = teachers_folder / k_teacher_store_lock_name;
    auto opened = platform::open_regular_file(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT, 0600);
    if (!opened) {
        return fail(opened.error() == ELOOP ? k_text_teacher_path_link
                                            : k_text_teacher_folder_unavailable);
    }
    for (;;) {
        if (::flock(opened->get(), LOCK_EX | LOCK_NB) == 0) {
            return std::move(*opened);
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return fail(k_text_teacher_folder_unavailable);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return fail(k_text_store_busy);
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, k_lock_retry));
    }
}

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
    auto response = client.send(request, store.stop);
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

// The content streams into a new file beside the copy, counted and hashed on the way: the
// store never holds the body. The service's 300 MiB bound is checked before a piece is kept.
Result<TeacherFileWriter> download_content(const TeacherStore& store,
                                           const platform::HttpClient& client, std::string path,
                                           std::string_view access_token, const fs::path& target) {
    auto request = service_get(store, std::move(path), access_token);
    request.max_body_bytes = store.limits.max_copy_bytes;
    auto response = client.send(request, store.stop);
    if (!response) {
        return fail(k_text_download_unreachable);
    }
    if (response->status() == 410) {
        return fail(k_text_relay_ended);
    }
    if (response->status() < 200 || response->status() > 299) {
        return fail(k_text_download_failed);
    }
    auto writer = TeacherFileWriter::begin(target);
    if (!writer) {
        return fail(k_text_copy_not_saved);
    }
    bool written = true;
    const platform::BodySink into_file = [&](ByteView piece) {
        written = writer->append(piece);
    };
    while (true) {
        auto more = response->next_chunk_into(into_file);
        if (!written) {
            return fail(k_text_copy_not_saved); // dropping the reply stops the transfer
        }
        if (!more) {
            return fail(more.error().kind == platform::HttpErrorKind::too_large
                            ? k_text_download_too_large
                            : k_text_download_cut);
        }
        if (!*more) {
            return std::move(*writer);
        }
    }
}

// The uploaded file's base64 text decoded slice by slice straight into a new file beside the
// copy: the text is only read, and a slice's bytes are all the store holds at once. The
// decoded length is known from the text's length, so a file over the bound is refused before
// anything is decoded or written.
Result<TeacherFileWriter> decode_upload(std::string_view data, const TeacherLimits& limits,
                                        const fs::path& target) {
    if (data.size() > limits.max_data_text) {
        return fail(k_text_data_too_long);
    }
    const auto size = base64_decoded_size(data);
    if (!size) {
        return fail(k_text_data_invalid);
    }
    if (*size > limits.max_copy_bytes) {
        return fail(k_text_data_too_long);
    }
    auto writer = TeacherFileWriter::begin(target);
    if (!writer) {
        return fail(k_text_copy_not_saved);
    }
    Bytes bytes;
    bytes.reserve(std::min(data.size(), k_upload_slice) / 4 * 3);
    for (std::size_t at = 0; at < data.size(); at += k_upload_slice) {
        const std::string_view slice = data.substr(at, k_upload_slice);
        bytes.clear();
        if (!base64_decode_append(slice, at + slice.size() == data.size(), bytes)) {
            return fail(k_text_data_invalid);
        }
        if (!writer->append(bytes)) {
            return fail(k_text_copy_not_saved);
        }
    }
    return std::move(*writer);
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

Result<std::string> save_road(TeacherStore& store, const TeacherFileRequest& request,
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
    auto target = teacher_version_path(paths.course, kept);
    if (!target) {
        return std::unexpected(target.error());
    }
    auto written = request.action == "store"
                       ? decode_upload(request.data, store.limits, *target)
                       : download_content(store, *client,
                                          "/teacher/courseware/" + paths.courseware_id +
                                              "/versions/" + paths.version_id + "/content",
                                          request.access_token, *target);
    if (!written) {
        return std::unexpected(written.error());
    }
    // Until it is placed the new file is only a temporary one, removed on every failure below.
    TeacherFileWriter& copy = *written;
    if (auto checked =
            check_teacher_file_digest(copy.size(), copy.finish_digest(), kept, store.limits);
        !checked) {
        return std::unexpected(checked.error());
    }
    if (auto same = check_teacher_owner(store, owner, request.account_id); !same) {
        return std::unexpected(same.error());
    }
    if (auto refused = refuse_teacher_link(*target); !refused) {
        return std::unexpected(refused.error());
    }
    auto quarantined = verify_teacher_local_copy(paths.course, kept, store.limits);
    if (!quarantined) {
        return std::unexpected(quarantined.error());
    }
    if (!copy.place()) {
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
    return json::to_compact(json::Value(json::Object{
        {"saved", json::Value(true)},
        {"entry", records::teacher_store::build_teacher_file_value(kept)},
        {"quarantined", json::Value(*quarantined)},
    }));
}

// {"data": the copy in base64, "entry": …}, written in place as the copy is read: the text is
// sized once for the entry's size and never re-allocated or copied, and the file is never
// held whole. Pieces past the entry's size are not encoded (the copy then fails its check).
class ReadAnswer {
public:
    explicit ReadAnswer(const Entry& entry)
        : m_suffix(R"(","entry":)" +
                   json::to_compact(records::teacher_store::build_teacher_file_value(entry)) + "}"),
          m_room(entry.size_bytes) {
        m_text.reserve(k_prefix.size() + base64_encoded_size(entry.size_bytes) + m_suffix.size());
        m_text = k_prefix;
    }
    void add(ByteView piece) {
        piece =
            piece.first(static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), m_room)));
        m_room -= piece.size();
        m_encoder.add(piece);
    }
    std::string finish() && {
        m_encoder.finish();
        m_text += m_suffix;
        return std::move(m_text);
    }

private:
    static constexpr std::string_view k_prefix = R"({"data":")";
    std::string m_suffix;
    std::uint64_t m_room;
    std::string m_text;
    Base64Encoder m_encoder{m_text};
};

Result<std::string> local_road(TeacherStore& store, const TeacherFileRequest& request,
                               const classroom::OwnerProof& owner, const CallPaths& paths,
                               const Index& index, const TeacherOpenOperation* operation) {
    const auto found = std::ranges::find(index.versions, request.version_id, &Entry::id);
    if (found == index.versions.end()) {
        return fail(k_text_version_not_held);
    }
    std::optional<ReadAnswer> answer;
    if (request.action == "read") {
        answer.emplace(*found);
    }
    auto verified =
        read_teacher_local_copy(paths.course, *found, store.limits, [&](ByteView piece) {
            if (answer) {
                answer->add(piece);
            }
        });
    if (!verified) {
        return std::unexpected(verified.error());
    }
    if (auto same = check_teacher_owner(store, owner, request.account_id); !same) {
        return std::unexpected(same.error());
    }
    if (answer) {
        return std::move(*answer).finish();
    }
    if (request.action == "open" && operation != nullptr) {
        const auto path = teacher_version_path(paths.course, *found);
        if (auto opened =
                open_teacher_file(store.operations, *operation, store.open_with_default_app,
                                  utf8_lossy(path->string()));
            !opened) {
            return std::unexpected(opened.error());
        }
        return std::string(R"({"opened":true})");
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

Result<std::string> teacher_courseware(TeacherStore& store, const TeacherFileRequest& request) {
    std::shared_ptr<TeacherOpenOperation> operation;
    if (request.action == "open") {
        auto found = store.operations.find(request.operation_id);
        if (!found) {
            return std::unexpected(found.error());
        }
        operation = std::move(*found);
    }
    const auto deadline = std::chrono::steady_clock::now() + store.lock_wait;
    if (!store.lock.try_lock_for(store.lock_wait)) {
        return fail(k_text_store_busy);
    }
    const HeldStoreLock held(store.lock);
    // A call that waited for the lock while its page went away does nothing for nobody: it
    // would hold the store, transfers included, against the calls of the page loaded next.
    if (store.stop.stop_requested()) {
        return fail(k_text_caller_gone);
    }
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
    auto held_files = lock_store_files(account_folder->parent_path(), deadline);
    if (!held_files) {
        return std::unexpected(held_files.error());
    }
    // No call of any process is under way now: a temporary file in the store is one that a
    // killed or crashed call left, up to a whole copy's size.
    remove_teacher_leftovers(*account_folder);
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
        auto listed = list_teacher_courseware(paths.course, *index, store.limits);
        if (!listed) {
            return std::unexpected(listed.error());
        }
        return json::to_compact(*listed);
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
