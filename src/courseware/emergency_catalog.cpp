/*
 * Keeps the emergency catalog: sync replies become a list of grants that is validated, sealed and
 * committed to one file, and reads unseal that file and trust it only while the credential-store
 * authority names the file's digest. apply_emergency_snapshot parses and checks the reply before
 * taking the emergency lock. Under the lock it reads the stored file, then merges, replaces or
 * keeps, and writes with identity-generation checks on both sides of the write. Writing withdraws
 * the authority, commits the file, then records the new digest. The shared EmergencyState carries
 * the lock and a refresh flag: require_emergency_refresh sets it and a fully successful apply
 * clears it.
 */
#include "courseware/emergency_catalog.h"

#include "courseware/cache_layout.h"
#include "platform/paths.h"
#include "storage/atomic_commit.h"
#include "storage/protected_path.h"
#include "support/hash.h"
#include "support/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::courseware {
namespace {

using classroom::ClassroomIdentity;
using records::Catalog;
using records::ClassroomCredentialBinding;
using records::Grant;

// A catalog with any other schema fails check_emergency_authorization, and
// merge_incremental_emergency_update passes over it.
constexpr std::uint8_t k_schema = 1;

// Takes exactly 64 hex characters of either case; grant_from lowercases the digest before it is
// stored.
bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Only A–Z are changed; every other byte, including non-ASCII, passes through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// The cursor is a JSON text of decimal digits, an optional "+" first; a number is refused.
std::optional<std::uint64_t> parse_cursor(const json::Value& body) {
    const json::Value* member = body.find("cursor");
    if (member == nullptr || !member->is_string()) {
        return std::nullopt;
    }
    std::string_view text = *member->if_string();
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // A lone "+" ends up here as empty text and is refused.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Guards the multiply-add. value*10+digit fits only while value <= (max-digit)/10; with
        // max 18446744073709551615 and digit 5 the bound is 1844674407370955161, which is allowed
        // and gives exactly max, while digit 6 gives bound 1844674407370955160 and the same value
        // is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Unsigned JSON numbers pass as they are; a float passes only when it is whole and in [0, 2^64),
// so 1e3 gives 1000 and 3.5 gives nullopt. Any other kind of number gives nullopt.
std::optional<std::uint64_t> non_negative_integer(const json::Value* value) {
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    const json::Number& number = *value->if_number();
    if (number.is_unsigned()) {
        return number.as_unsigned();
    }
    if (number.is_float()) {
        const double f = number.as_float();
        // The upper bound is exclusive because converting a double to uint64 is defined only for
        // values below 2^64.
        if (f >= 0 && f < 18446744073709551616.0 && std::floor(f) == f) {
            return static_cast<std::uint64_t>(f);
        }
    }
    return std::nullopt;
}

// Orders by comparing the raw octets, the same key the duplicate check uses.
bool uuid_less(const Uuid& a, const Uuid& b) {
    return a.octets() < b.octets();
}

ClassroomCredentialBinding binding_of(const ClassroomIdentity& identity) {
    return {identity.class_id, identity.binding_id};
}

// Checks only the shape of one courseware element. A classId other than the identity's class fails
// with the binding code, and a missing or mistyped field fails with the catalog code. Digest form,
// size range and file name are judged later by check_emergency_authorization.
Result<Grant> grant_from(const json::Value& element, const ClassroomIdentity& identity) {
    const json::Value* class_id = element.find("classId");
    if (class_id == nullptr || !class_id->is_string() ||
        *class_id->if_string() != identity.class_id) {
        return fail(k_code_binding_mismatch);
    }
    Grant grant;
    auto publication = json_uuid_field(element, "/id");
    if (!publication) {
        return std::unexpected(publication.error());
    }
    grant.publication_id = *publication;
    auto version = json_uuid_field(element, "/version/id");
    if (!version) {
        return std::unexpected(version.error());
    }
    grant.version_id = *version;
    const json::Value* sha = json_pointer(element, "/version/sha256");
    if (sha == nullptr || !sha->is_string()) {
        return fail(k_code_catalog_invalid);
    }
    grant.sha256 = ascii_lower(*sha->if_string());
    const auto size = non_negative_integer(json_pointer(element, "/version/sizeBytes"));
    if (!size) {
        return fail(k_code_catalog_invalid);
    }
    grant.size_bytes = *size;
    const json::Value* name = json_pointer(element, "/version/originalName");
    if (name == nullptr || !name->is_string()) {
        return fail(k_code_catalog_invalid);
    }
    grant.original_name = *name->if_string();
    return grant;
}

// Every open failure becomes the storage code; open_existing means the folder is not created here.
Result<storage::ProtectedRoot> open_app_data_root(const EmergencyContext& context) {
    auto root =
        storage::open_protected_root(context.app_data.string(), storage::Creation::open_existing);
    if (!root) {
        return fail(k_code_storage_unavailable);
    }
    return root;
}

// Reads until end of file or until `limit` bytes. Callers pass the file cap plus one, so a file
// that is too large shows up as longer than the cap. Example: a 100-byte file gets a 101-byte
// buffer; the first read fills 100 bytes and the second returns 0 without any growth. If fstat
// fails or the file is not smaller than the limit, the buffer starts at the limit.
Result<Bytes> read_bounded(int fd, std::size_t limit) {
    // The buffer starts at the file's size (plus one byte to meet its end), not at the bound:
    // every list and prune of the cache reads the catalog first.
    struct stat info {};
    std::size_t room = limit;
    if (::fstat(fd, &info) == 0 && info.st_size >= 0 &&
        static_cast<std::uint64_t>(info.st_size) < limit) {
        room = static_cast<std::size_t>(info.st_size) + 1;
    }
    Bytes bytes(room);
    std::size_t filled = 0;
    while (filled < limit) {
        if (filled == bytes.size()) {
            // Doubles the buffer, never past `limit`, so the total read stays bounded.
            bytes.resize(std::min(limit, 2 * bytes.size()));
        }
        const ssize_t count =
            retry_eintr([&] { return ::read(fd, bytes.data() + filled, bytes.size() - filled); });
        if (count < 0) {
            // A read error is reported as an invalid catalog, not as a storage failure.
            return fail(k_code_catalog_invalid);
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace

// A function-local static, so the process has one state, built on first use.
EmergencyState& emergency_state() {
    static EmergencyState state;
    return state;
}

// A credential failure keeps its own error; a missing data folder or user key becomes the storage
// code.
Result<EmergencyContext> process_emergency_context(platform::Shell& app) {
    auto credentials = classroom::process_credentials();
    if (!credentials) {
        return std::unexpected(credentials.error());
    }
    auto data = app.app_data_dir();
    if (!data) {
        return fail(k_code_storage_unavailable);
    }
    auto protect = platform::UserProtect::current_user();
    if (!protect) {
        return fail(k_code_storage_unavailable);
    }
    return EmergencyContext{**credentials, emergency_state(), std::move(*data), std::move(*protect),
                            system_clock()};
}

Result<std::uint64_t> unix_time_seconds(const Clock& clock) {
    const std::int64_t now = clock.unix_seconds();
    if (now < 0) {
        return fail(k_code_clock_invalid);
    }
    return static_cast<std::uint64_t>(now);
}

// Walks the pointer one token at a time, turning "~0" into "~" and "~1" into "/". An empty pointer
// answers the value itself. Array steps need a canonical decimal index: "/0" is accepted, while
// "01", "-" or ten digits give nullptr.
const json::Value* json_pointer(const json::Value& value, std::string_view pointer) {
    const json::Value* at = &value;
    while (!pointer.empty()) {
        if (pointer.front() != '/') {
            return nullptr;
        }
        pointer.remove_prefix(1);
        // find gives npos when no slash is left, and the clamp lets the last token take the rest.
        const std::size_t end = std::min(pointer.find('/'), pointer.size());
        std::string token;
        for (std::size_t i = 0; i < end; ++i) {
            // A "~" that is not followed by 0 or 1 is kept as a literal character.
            if (pointer[i] == '~' && i + 1 < end &&
                (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
                token += pointer[i + 1] == '0' ? '~' : '/';
                ++i;
            } else {
                token += pointer[i];
            }
        }
        pointer.remove_prefix(end);
        if (const auto* array = at->if_array()) {
            if (token.empty() || (token.size() > 1 && token.front() == '0') ||
                !std::ranges::all_of(token, [](char c) { return c >= '0' && c <= '9'; }) ||
                token.size() > 9) {
                return nullptr;
            }
            const std::size_t index = std::stoul(token);
            if (index >= array->size()) {
                return nullptr;
            }
            at = &(*array)[index];
            continue;
        }
        at = at->find(token);
        if (at == nullptr) {
            return nullptr;
        }
    }
    return at;
}

Result<Uuid> json_uuid_field(const json::Value& value, std::string_view pointer) {
    const json::Value* at = json_pointer(value, pointer);
    if (at == nullptr || !at->is_string()) {
        return fail(k_code_catalog_invalid);
    }
    auto parsed = Uuid::parse(*at->if_string());
    if (!parsed) {
        return fail(k_code_catalog_invalid);
    }
    return *parsed;
}

// Schema and binding must match. checked_at may be at most 300 s ahead of now and no more than
// 604,800 s old. With now=1,000,000, checked_at 1,000,250 passes (age 0), 1,000,400 is expired,
// and 395,199 is expired because its age is 604,801.
Result<void> check_emergency_authorization(const Catalog& catalog,
                                           const ClassroomCredentialBinding& binding,
                                           std::uint64_t now) {
    if (catalog.schema != k_schema || catalog.binding.class_id != binding.class_id ||
        catalog.binding.binding_id != binding.binding_id) {
        return fail(k_code_binding_mismatch);
    }
    // A saturating add, so a `now` near the uint64 maximum cannot wrap `latest` to a small value.
    const std::uint64_t latest = now > std::numeric_limits<std::uint64_t>::max() - k_clock_skew
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : now + k_clock_skew;
    const std::uint64_t age = now > catalog.checked_at ? now - catalog.checked_at : 0;
    if (catalog.checked_at > latest || age > k_authorization_lifetime) {
        return fail(k_code_authorization_expired);
    }
    if (catalog.grants.size() > k_max_grants) {
        return fail(k_code_catalog_invalid);
    }
    // Each grant needs a 64-hex digest, a size from 1 to k_max_grant_size, a name of at most 1024
    // bytes, and a name that classify_courseware_file accepts.
    for (const Grant& grant : catalog.grants) {
        if (!is_hex_digest(grant.sha256) || grant.size_bytes < 1 ||
            grant.size_bytes > k_max_grant_size ||
            grant.original_name.size() > k_max_original_name ||
            !classify_courseware_file(grant.original_name)) {
            return fail(k_code_catalog_invalid);
        }
    }
    // A publication id may appear only once; repeated version ids are not checked.
    std::set<Uuid::Octets> seen;
    for (const Grant& grant : catalog.grants) {
        if (!seen.insert(grant.publication_id.octets()).second) {
            return fail(k_code_catalog_invalid);
        }
    }
    return {};
}

// A different binding always replaces, whatever the cursor. With the same binding: a lower cursor
// keeps the stored catalog (stored 7, next 5 → keep), and a higher one replaces it. An equal
// cursor replaces only when the grants are identical, which refreshes checked_at; different grants
// under the same cursor fail with the refresh code.
Result<ReplaceDecision> should_replace_emergency_catalog(const Catalog& stored,
                                                         const Catalog& next) {
    if (stored.binding.class_id != next.binding.class_id ||
        stored.binding.binding_id != next.binding.binding_id) {
        return ReplaceDecision::replace;
    }
    if (next.cursor < stored.cursor) {
        return ReplaceDecision::keep;
    }
    if (next.cursor == stored.cursor) {
        if (stored.grants == next.grants) {
            return ReplaceDecision::replace;
        }
        return fail(k_code_refresh_required);
    }
    return ReplaceDecision::replace;
}

// The reply must be incremental and carry a cursor. The result is empty (nothing to write) on a
// foreign schema, an older cursor or another binding. It is also empty when the cursor is
// unchanged, the last confirmation is younger than 3600 s and no rewrite is forced. Example:
// stored cursor 10, confirmed 1,000 s ago, reply cursor 10 → nothing; at 4,000 s it is rewritten
// with checked_at = now.
Result<std::optional<Catalog>> merge_incremental_emergency_update(const Catalog& stored,
                                                                  const json::Value& body,
                                                                  const ClassroomIdentity& identity,
                                                                  std::uint64_t now,
                                                                  bool rewrite_needed) {
    const json::Value* mode = body.find("mode");
    const auto cursor = parse_cursor(body);
    if (mode == nullptr || !mode->is_string() || *mode->if_string() != "incremental" || !cursor) {
        return fail(k_code_catalog_invalid);
    }
    if (stored.schema != k_schema) {
        return std::optional<Catalog>();
    }
    if (*cursor < stored.cursor || stored.binding.class_id != identity.class_id ||
        stored.binding.binding_id != identity.binding_id) {
        return std::optional<Catalog>();
    }
    const std::uint64_t age = now > stored.checked_at ? now - stored.checked_at : 0;
    if (!rewrite_needed && *cursor == stored.cursor && age < k_confirmation_interval) {
        return std::optional<Catalog>();
    }
    // The grants are copied unchanged; an incremental reply without a courseware list only moves
    // the cursor and the confirmation time forward.
    Catalog merged = stored;
    merged.cursor = *cursor;
    merged.checked_at = now;
    merged.schema = k_schema;
    if (auto checked = check_emergency_authorization(merged, binding_of(identity), now); !checked) {
        return std::unexpected(checked.error());
    }
    return std::optional<Catalog>(std::move(merged));
}

// The file is the 16-byte magic followed by the sealed JSON. A file that will not open is reported
// as missing; anything else wrong with it is reported as invalid.
Result<StoredCatalog> read_emergency_store(const storage::ProtectedRoot& root,
                                           const platform::UserProtect& protect) {
    const std::string path = storage::join_path(root.path(), k_emergency_file_name);
    auto file = storage::open_protected_file(root, path, {});
    if (!file) {
        return fail(k_code_catalog_missing);
    }
    auto bytes = read_bounded(file->get(), k_emergency_file_max + 1);
    // The file is closed before the unsealing work begins.
    file->reset();
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (bytes->size() < k_emergency_magic_size || bytes->size() > k_emergency_file_max ||
        std::memcmp(bytes->data(), k_emergency_magic, k_emergency_magic_size) != 0) {
        return fail(k_code_catalog_invalid);
    }
    auto plain = protect.dpapi_transform(ByteView(*bytes).subspan(k_emergency_magic_size),
                                         platform::ProtectDirection::decrypt);
    if (!plain) {
        return fail(k_code_catalog_invalid);
    }
    auto catalog = records::parse_emergency_catalog(*plain);
    // The plaintext is zeroed whether or not parsing succeeded.
    secure_zero(*plain);
    if (!catalog) {
        return fail(k_code_catalog_invalid);
    }
    // The digest covers the whole file as read, magic included: the same bytes
    // write_emergency_store hashes for the authority.
    return StoredCatalog{std::move(*catalog), sha256_hex(*bytes)};
}

Result<void> write_emergency_store(const storage::ProtectedRoot& root,
                                   const EmergencyContext& context, const Catalog& catalog,
                                   const ClassroomIdentity& identity, std::uint64_t generation) {
    const std::string text = records::write_emergency_catalog(catalog);
    // This JSON cap sits 65,536 bytes under the file cap that read_emergency_store enforces.
    if (text.size() > k_emergency_json_max) {
        return fail(k_code_catalog_invalid);
    }
    auto sealed =
        context.protect.dpapi_transform(as_bytes(text), platform::ProtectDirection::encrypt);
    if (!sealed) {
        return std::unexpected(sealed.error());
    }
    Bytes content(k_emergency_magic, k_emergency_magic + k_emergency_magic_size);
    content.insert(content.end(), sealed->begin(), sealed->end());
    const ClassroomCredentialBinding binding = binding_of(identity);
    // Withdrawn first: a crash before the new digest is stored leaves a catalog that asks
    // for a refresh, never a file the authority does not name.
    if (auto withdrawn =
            classroom::write_emergency_authority(context.credentials, binding, generation, {});
        !withdrawn) {
        return withdrawn;
    }
    if (!storage::commit_cache_file(root, k_emergency_file_name, content)) {
        return fail(k_code_storage_unavailable);
    }
    // Names the digest of exactly the bytes committed, so the next read_emergency_store computes
    // the same value.
    return classroom::write_emergency_authority(context.credentials, binding, generation,
                                                sha256_hex(content));
}

// The identity must still have the caller's generation. The reply is parsed and checked before the
// emergency lock is taken, which keeps the header's lock order.
Result<void> apply_emergency_snapshot(EmergencyContext& context, const json::Value& body,
                                      std::uint64_t generation) {
    auto identity = classroom::load_classroom_identity(context.credentials);
    if (!identity) {
        return std::unexpected(identity.error());
    }
    if (identity->generation != generation) {
        return fail(classroom::k_code_identity_changed);
    }
    auto now = unix_time_seconds(context.clock);
    if (!now) {
        return std::unexpected(now.error());
    }

    const json::Value* list = nullptr;
    // A snapshot must name the identity's class. If the snapshot carries no courseware list, the
    // list is taken from /changes/courseware below.
    if (const json::Value* snapshot = body.find("snapshot")) {
        const json::Value* class_id = json_pointer(*snapshot, "/class/id");
        if (class_id == nullptr || !class_id->is_string() ||
            *class_id->if_string() != identity->class_id) {
            return fail(k_code_binding_mismatch);
        }
        list = snapshot->find("courseware");
    } else {
        const json::Value* mode = body.find("mode");
        if (mode == nullptr || !mode->is_string() || *mode->if_string() != "incremental") {
            return fail(k_code_catalog_invalid);
        }
    }
    if (list == nullptr) {
        list = json_pointer(body, "/changes/courseware");
    }

    std::optional<Catalog> next;
    // A list present means a full replacement: the new catalog holds exactly the listed grants,
    // and anything not listed is dropped.
    if (list != nullptr) {
        const json::Array* elements = list->if_array();
        if (elements == nullptr || elements->size() > k_max_grants) {
            return fail(k_code_catalog_invalid);
        }
        const auto cursor = parse_cursor(body);
        if (!cursor) {
            return fail(k_code_catalog_invalid);
        }
        Catalog catalog;
        catalog.schema = k_schema;
        catalog.binding = binding_of(*identity);
        catalog.cursor = *cursor;
        catalog.checked_at = *now;
        catalog.grants.reserve(elements->size());
        for (const json::Value& element : *elements) {
            auto grant = grant_from(element, *identity);
            if (!grant) {
                return std::unexpected(grant.error());
            }
            catalog.grants.push_back(std::move(*grant));
        }
        // Sorted by publication id so equal grant sets compare equal in
        // should_replace_emergency_catalog; duplicates survive the stable sort and are then
        // refused by the check.
        std::ranges::stable_sort(catalog.grants, uuid_less, &Grant::publication_id);
        if (auto checked = check_emergency_authorization(catalog, catalog.binding, *now);
            !checked) {
            return checked;
        }
        next = std::move(catalog);
    }

    // A poisoned lock is reported as unavailable storage rather than being used.
    auto guard = context.state.lock().lock();
    if (guard.poisoned()) {
        return fail(k_code_storage_unavailable);
    }
    auto root = open_app_data_root(context);
    if (!root) {
        return std::unexpected(root.error());
    }
    // A failed read, missing or invalid, is not returned; it simply means there is no stored
    // catalog.
    auto stored = read_emergency_store(*root, context.protect);

    std::optional<Catalog> to_write;
    // With no list and no readable file there is nothing to confirm, so the call succeeds without
    // writing.
    if (!next) {
        if (!stored) {
            return {};
        }
        auto authority =
            classroom::read_emergency_authority(context.credentials, binding_of(*identity));
        // A rewrite is forced while the refresh flag is set, the authority cannot be read, or it
        // names another digest; this re-arms the authority even when the cursor is unchanged and
        // recent.
        const bool rewrite_needed =
            context.state.refresh_required() || !authority || *authority != stored->digest;
        auto merged = merge_incremental_emergency_update(stored->catalog, body, *identity, *now,
                                                         rewrite_needed);
        if (!merged) {
            return std::unexpected(merged.error());
        }
        if (!*merged) {
            return {};
        }
        to_write = std::move(**merged);
    } else if (!stored) {
        to_write = std::move(next);
    } else {
        auto decision = should_replace_emergency_catalog(stored->catalog, *next);
        if (!decision) {
            return std::unexpected(decision.error());
        }
        if (*decision == ReplaceDecision::keep) {
            return {};
        }
        to_write = std::move(next);
    }

    // Checked before the write so that a changed identity writes nothing. The check after the
    // write leaves the refresh flag set if the identity changed meanwhile, and
    // read_emergency_catalog tests that flag first.
    if (auto same = classroom::check_classroom_identity_unchanged(context.credentials, generation);
        !same) {
        return same;
    }
    if (auto written = write_emergency_store(*root, context, *to_write, *identity, generation);
        !written) {
        return written;
    }
    if (auto same = classroom::check_classroom_identity_unchanged(context.credentials, generation);
        !same) {
        return same;
    }
    // Cleared only once the file and the authority both hold the new catalog.
    context.state.clear_refresh_required();
    return {};
}

// Builds a context on every call; it always uses the process's single EmergencyState.
Result<void> apply_emergency_snapshot(platform::Shell& app, const json::Value& body,
                                      std::uint64_t generation) {
    auto context = process_emergency_context(app);
    if (!context) {
        return std::unexpected(context.error());
    }
    return apply_emergency_snapshot(*context, body, generation);
}

// Sets the in-memory flag first, then withdraws the stored authority. The flag ends with the
// process, but the withdrawn authority still fails the digest comparison in later reads. A failed
// identity load or authority write is ignored.
void require_emergency_refresh(EmergencyContext& context) {
    context.state.set_refresh_required();
    auto identity = classroom::load_classroom_identity(context.credentials);
    if (!identity) {
        return;
    }
    (void)classroom::write_emergency_authority(context.credentials, binding_of(*identity),
                                               identity->generation, {});
}

// The same as the overload above, but reached through the process credentials. If those
// credentials cannot be had, only the flag is set.
void require_emergency_refresh() {
    emergency_state().set_refresh_required();
    auto credentials = classroom::process_credentials();
    if (!credentials) {
        return;
    }
    auto identity = classroom::load_classroom_identity(**credentials);
    if (!identity) {
        return;
    }
    (void)classroom::write_emergency_authority(**credentials, binding_of(*identity),
                                               identity->generation, {});
}

// Steps in order: the refresh flag, then the identity (before the lock), the stored file, the
// authority digest, the age and grant checks, and finally confirmation that the identity
// generation has not moved. Any failure is returned and no catalog is produced.
Result<CatalogRead> read_emergency_catalog(EmergencyContext& context) {
    if (context.state.refresh_required()) {
        return fail(k_code_refresh_required);
    }
    auto identity = classroom::load_classroom_identity(context.credentials);
    if (!identity) {
        return std::unexpected(identity.error());
    }
    auto guard = context.state.lock().lock();
    if (guard.poisoned()) {
        return fail(k_code_storage_unavailable);
    }
    std::optional<StoredCatalog> stored;
    {
        auto root = open_app_data_root(context);
        if (!root) {
            return std::unexpected(root.error());
        }
        auto read = read_emergency_store(*root, context.protect);
        if (!read) {
            return std::unexpected(read.error());
        }
        stored = std::move(*read);
    }
    const ClassroomCredentialBinding binding = binding_of(*identity);
    auto authority = classroom::read_emergency_authority(context.credentials, binding);
    if (!authority) {
        return std::unexpected(authority.error());
    }
    // For example, after a crash between the commit and the final authority write, the authority
    // names no digest of this file, so the catalog is refused until a refresh.
    if (*authority != stored->digest) {
        return fail(k_code_refresh_required);
    }
    auto now = unix_time_seconds(context.clock);
    if (!now) {
        return std::unexpected(now.error());
    }
    if (auto checked = check_emergency_authorization(stored->catalog, binding, *now); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto same = classroom::check_classroom_identity_unchanged(context.credentials,
                                                                  identity->generation);
        !same) {
        return std::unexpected(same.error());
    }
    return CatalogRead{std::move(stored->catalog), identity->generation};
}

// Builds a fresh context, then reads through the process's shared state.
Result<CatalogRead> read_emergency_catalog(platform::Shell& app) {
    auto context = process_emergency_context(app);
    if (!context) {
        return std::unexpected(context.error());
    }
    return read_emergency_catalog(*context);
}

} // namespace orvane::courseware
