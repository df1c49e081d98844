/*
 * Implements the teacher store's files with POSIX calls. Paths are built from canonical UUIDs and
 * refuse symbolic links by lstat and O_NOFOLLOW. Copies and the index are read in 64 KiB pieces,
 * one byte past their limit, hashed as they stream. Writes go through TeacherFileWriter: a new
 * temporary file beside the target, then fsync, rename and a folder fsync. Before a version is
 * rewritten, verify_teacher_local_copy moves a copy that no longer verifies into "quarantine".
 * remove_teacher_leftovers clears the temporary files of writers that never placed.
 */
#include "courseware/teacher_files.h"

#include "support/hash.h"
#include "support/text.h"
#include "support/unique_fd.h"
#include "support/uuid.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::courseware {
namespace {

// read_pieces keeps one buffer of this size on the stack per call.
constexpr std::size_t k_piece_size = 65'536;
constexpr std::array<std::string_view, 4> k_courseware_types = {"ppt", "pptx", "doc", "docx"};

// Unreadable is any lstat failure other than ENOENT, such as a permission error.
enum class Found { Yes, No, Unreadable };

// lstat: the entry itself, never what a link points at.
Found look(const fs::path& path, struct stat& info) {
    if (::lstat(path.c_str(), &info) == 0) {
        return Found::Yes;
    }
    // errno is read straight after lstat, before any other call can change it.
    return errno == ENOENT ? Found::No : Found::Unreadable;
}

// A path that cannot be examined is not reported as a link.
bool is_link_at(const fs::path& path) {
    struct stat info {};
    return look(path, info) == Found::Yes && S_ISLNK(info.st_mode);
}

// O_NOFOLLOW: a link put in place after the caller's check is refused here rather than
// followed; O_NONBLOCK: a pipe swapped in cannot hang the store.
UniqueFd open_for_reading(const fs::path& path) {
    return UniqueFd(retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
}

// Reads up to `limit` bytes, in pieces handed to `piece`; false on a read failure.
template <class Piece>
bool read_pieces(int fd, std::uint64_t limit, Piece&& piece) {
    // Only one piece is held at a time, so a 300 MiB copy never sits in memory whole.
    std::array<std::uint8_t, k_piece_size> buffer{};
    std::uint64_t total = 0;
    // Callers pass their limit plus one, so an oversized file shows as a count above the limit.
    // With max_copy_bytes 10, up to 11 bytes are read, and an 11-byte count fails the size check.
    while (total < limit) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - total));
        const ssize_t got = retry_eintr([&] { return ::read(fd, buffer.data(), want); });
        if (got < 0) {
            return false;
        }
        // End of file before the limit is success; the caller judges the count.
        if (got == 0) {
            return true;
        }
        piece(ByteView(buffer.data(), static_cast<std::size_t>(got)));
        total += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool write_all(int fd, ByteView bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        // A zero-byte write is treated as failure, so the loop cannot spin forever.
        if (wrote <= 0) {
            return false;
        }
        // A partial write leaves the rest for the next call.
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return true;
}

// Only the exact text that to_string produces passes. A text Uuid::parse accepts in another
// spelling fails here, unlike canonical_teacher_id.
bool is_canonical_id(std::string_view text) {
    const auto uuid = Uuid::parse(text);
    return uuid && uuid->to_string() == text;
}

// "<stem>.<uuid>.tmp", as TeacherFileWriter::begin names its files.
bool is_writer_temporary(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t uuid_size = 36;
    // The minimum is 42 bytes: 4 for ".tmp", 36 for the UUID, a dot and a stem of at least one
    // character. "index.<uuid>.tmp" is 46.
    if (!name.ends_with(suffix) || name.size() < suffix.size() + uuid_size + 2) {
        return false;
    }
    name.remove_suffix(suffix.size());
    const std::string_view uuid = name.substr(name.size() - uuid_size);
    name.remove_suffix(uuid_size);
    // The UUID must be preceded by a dot that separates it from the stem.
    if (!name.ends_with('.')) {
        return false;
    }
    name.remove_suffix(1);
    const auto parsed = Uuid::parse(uuid);
    // A stem other than "index" must itself be a canonical id, as begin produces for <id>.<ext>
    // targets.
    return parsed && parsed->version() == 4 && parsed->to_string() == uuid &&
           (name == "index" || is_canonical_id(name));
}

// The names in an open folder, "." and ".." left out; none when it cannot be listed.
std::vector<std::string> entry_names(int folder) {
    std::vector<std::string> names;
    // A second descriptor is opened because fdopendir takes ownership of it and closedir closes
    // it; the caller's folder descriptor stays open.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    // A readdir error ends the loop like the end of the listing, and the names gathered so far are
    // returned.
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// O_NOFOLLOW with O_DIRECTORY: a link in the last component fails rather than being entered.
UniqueFd open_folder_at(int parent, const char* name) {
    return UniqueFd(retry_eintr(
        [&] { return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

// "Slides.PPTX" gives "pptx", "notes" gives "notes" and "a." gives an empty text.
std::string extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

} // namespace

std::string_view local_state_text(LocalState state) {
    switch (state) {
    case LocalState::Present:
        return "present";
    case LocalState::Missing:
        return "missing";
    case LocalState::Invalid:
        return "invalid";
    }
    // Reached only for a value outside the three enumerators.
    return "invalid";
}

Result<std::string> canonical_teacher_id(std::string_view text) {
    const auto uuid = Uuid::parse(text);
    if (!uuid) {
        return fail(k_text_teacher_id_invalid);
    }
    return uuid->to_string();
}

// The account id is canonicalised, so different spellings of one UUID share one folder.
Result<fs::path> teacher_store_root(const Result<fs::path>& app_data, std::string_view account_id) {
    if (!app_data || app_data->empty()) {
        return fail(k_text_teacher_folder_unavailable);
    }
    auto account = canonical_teacher_id(account_id);
    if (!account) {
        return std::unexpected(account.error());
    }
    return *app_data / "courseware" / "teachers" / *account;
}

Result<void> ensure_teacher_folder(const fs::path& folder) {
    // Checks from the folder itself up to its first component. A missing component is not a link
    // and passes. The loop stops at "/", whose parent is itself, or at an empty path for a
    // relative one.
    for (fs::path at = folder;; at = at.parent_path()) {
        if (is_link_at(at)) {
            return fail(k_text_teacher_folder_link);
        }
        if (at == at.parent_path() || at.empty()) {
            break;
        }
    }
    std::error_code error;
    // The follow-up is_directory check also catches a non-directory already at the path.
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error)) {
        return fail(k_text_teacher_folder_not_created);
    }
    return {};
}

void remove_teacher_leftovers(const fs::path& account_folder) {
    // A missing or unopenable account folder leaves nothing to sweep, silently.
    const UniqueFd account = open_folder_at(AT_FDCWD, account_folder.c_str());
    if (account.get() < 0) {
        return;
    }
    for (const std::string& course_name : entry_names(account.get())) {
        // Only folders named by canonical ids are entered; other entries are never looked into.
        if (!is_canonical_id(course_name)) {
            continue;
        }
        // O_NOFOLLOW: a link under a course's name is not swept through.
        const UniqueFd course = open_folder_at(account.get(), course_name.c_str());
        if (course.get() < 0) {
            continue;
        }
        for (const std::string& name : entry_names(course.get())) {
            struct stat info {};
            // AT_SYMLINK_NOFOLLOW makes the regular-file test apply to the entry itself. A failed
            // unlink is ignored.
            if (is_writer_temporary(name) &&
                ::fstatat(course.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode)) {
                (void)::unlinkat(course.get(), name.c_str(), 0);
            }
        }
    }
}

Result<void> refuse_teacher_link(const fs::path& path) {
    if (is_link_at(path)) {
        return fail(k_text_teacher_path_link);
    }
    return {};
}

// An upper-case id and "Lesson.PPTX" give <course>/<lower-case id>.pptx. Any other extension is
// refused before the id is checked.
Result<fs::path> teacher_version_path(const fs::path& course, const Entry& entry) {
    const std::string extension = extension_of(entry.original_name);
    if (std::ranges::find(k_courseware_types, extension) == k_courseware_types.end()) {
        return fail(k_text_teacher_type_refused);
    }
    auto id = canonical_teacher_id(entry.id);
    if (!id) {
        return std::unexpected(id.error());
    }
    return course / (*id + "." + extension);
}

Result<LocalState> teacher_local_state(const fs::path& course, const Entry& entry,
                                       const TeacherLimits& limits) {
    auto path = teacher_version_path(course, entry);
    if (!path) {
        return std::unexpected(path.error());
    }
    struct stat info {};
    // lstat makes a link fall into the non-regular case below, not count as its target.
    switch (look(*path, info)) {
    case Found::No:
        return LocalState::Missing;
    case Found::Unreadable:
        return fail(k_text_teacher_state_unreadable);
    case Found::Yes:
        break;
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(k_text_teacher_not_regular);
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Only the size is judged here. Present means the size matches, not that the bytes are intact.
    if (size > limits.max_copy_bytes || size != entry.size_bytes) {
        return LocalState::Invalid;
    }
    return LocalState::Present;
}

Result<void> check_teacher_file_bytes(ByteView bytes, const Entry& entry,
                                      const TeacherLimits& limits) {
    return check_teacher_file_digest(bytes.size(), sha256_hex(bytes), entry, limits);
}

Result<void> check_teacher_file_digest(std::uint64_t size, std::string_view sha256,
                                       const Entry& entry, const TeacherLimits& limits) {
    // The hash comparison is exact text, so only lower-case hexadecimal matches.
    if (size > limits.max_copy_bytes || size != entry.size_bytes || sha256 != entry.sha256) {
        return fail(k_text_teacher_bytes_mismatch);
    }
    return {};
}

Result<void> read_teacher_local_copy(const fs::path& course, const Entry& entry,
                                     const TeacherLimits& limits, const TeacherPieceSink& piece) {
    auto state = teacher_local_state(course, entry, limits);
    if (!state) {
        return std::unexpected(state.error());
    }
    if (*state == LocalState::Missing) {
        return fail(k_text_teacher_copy_missing);
    }
    if (*state == LocalState::Invalid) {
        return fail(k_text_teacher_copy_resized);
    }
    // The same call already succeeded inside teacher_local_state with these arguments, so the path
    // is set.
    const auto path = teacher_version_path(course, entry);
    // The file may have been replaced since the lstat; O_NOFOLLOW still refuses a link put there.
    UniqueFd file = open_for_reading(*path);
    if (file.get() < 0) {
        return fail(errno == ENOENT ? k_text_teacher_copy_missing : k_text_teacher_copy_not_opened);
    }
    Sha256 digest;
    std::uint64_t count = 0;
    // Reading one byte past the limit means a file grown since the lstat fails the size check. The
    // sink has the bytes before the verdict.
    const bool read = read_pieces(file.get(), limits.max_copy_bytes + 1, [&](ByteView bytes) {
        digest.update(bytes);
        count += bytes.size();
        piece(bytes);
    });
    if (!read) {
        return fail(k_text_teacher_copy_read_failed);
    }
    // Both a changed length and a changed hash give the same TEACHER_CACHE_INTEGRITY text.
    if (!check_teacher_file_digest(count, hex_lower(digest.finish()), entry, limits)) {
        return fail(k_text_teacher_copy_changed);
    }
    return {};
}

Result<bool> verify_teacher_local_copy(const fs::path& course, const Entry& entry,
                                       const TeacherLimits& limits) {
    auto state = teacher_local_state(course, entry, limits);
    if (!state) {
        return std::unexpected(state.error());
    }
    if (*state == LocalState::Missing) {
        return false;
    }
    const auto path = teacher_version_path(course, entry);
    // An Invalid copy, with the wrong size or over the limit, skips hashing and goes straight to
    // quarantine.
    if (*state == LocalState::Present) {
        UniqueFd file = open_for_reading(*path);
        if (file.get() < 0) {
            return fail(k_text_teacher_earlier_not_opened);
        }
        Sha256 digest;
        std::uint64_t count = 0;
        const bool read = read_pieces(file.get(), limits.max_copy_bytes + 1, [&](ByteView piece) {
            digest.update(piece);
            count += piece.size();
        });
        if (!read) {
            return fail(k_text_teacher_earlier_read_failed);
        }
        const Sha256Digest sum = digest.finish();
        // An intact copy stays in place and false is answered.
        if (count == entry.size_bytes && hex_lower(sum) == entry.sha256) {
            return false;
        }
    }
    const fs::path quarantine = course / "quarantine";
    if (auto ensured = ensure_teacher_folder(quarantine); !ensured) {
        return std::unexpected(ensured.error());
    }
    // <entry id>-<new UUID>.<extension>, using the entry's id as stored, not canonicalised. The
    // fresh UUID keeps repeated quarantines of one version apart.
    const fs::path target = quarantine / (entry.id + "-" + Uuid::new_v4().to_string() + "." +
                                          extension_of(entry.original_name));
    struct stat info {};
    // Checked first because rename would silently replace an existing entry.
    if (look(target, info) == Found::Yes) {
        return fail(k_text_teacher_quarantine_taken);
    }
    if (::rename(path->c_str(), target.c_str()) != 0) {
        return fail(k_text_teacher_quarantine_failed);
    }
    return true;
}

TeacherFileWriter::TeacherFileWriter(fs::path path, fs::path temporary, UniqueFd file)
    : m_path(std::move(path)), m_temporary(std::move(temporary)), m_file(std::move(file)) {}

// m_temporary is exchanged for an empty path, so the moved-from writer's discard unlinks nothing.
TeacherFileWriter::TeacherFileWriter(TeacherFileWriter&& other) noexcept
    : m_path(std::move(other.m_path)), m_temporary(std::exchange(other.m_temporary, {})),
      m_file(std::move(other.m_file)), m_digest(std::move(other.m_digest)), m_size(other.m_size),
      m_failed(other.m_failed) {}

TeacherFileWriter::~TeacherFileWriter() {
    // After a successful place m_temporary is empty, so only an unplaced file is removed.
    discard();
}

// The descriptor is closed before the unlink. Clearing the name makes a second discard do nothing.
void TeacherFileWriter::discard() {
    m_file.reset();
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

Result<TeacherFileWriter> TeacherFileWriter::begin(const fs::path& path) {
    // <course>/<id>.pptx gets <course>/<id>.<uuid>.tmp, and index.json gets index.<uuid>.tmp, the
    // names remove_teacher_leftovers recognises. Staying in the same folder keeps the rename
    // within one file system.
    fs::path temporary =
        path.parent_path() / (path.stem().string() + "." + Uuid::new_v4().to_string() + ".tmp");
    UniqueFd file(retry_eintr([&] {
        // O_EXCL with O_NOFOLLOW refuses any entry already there, a link included. The mode is
        // still subject to the umask.
        return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0644);
    }));
    if (file.get() < 0) {
        return fail(k_text_teacher_write_failed);
    }
    return TeacherFileWriter(path, std::move(temporary), std::move(file));
}

bool TeacherFileWriter::append(ByteView piece) {
    // After one failure nothing more is written. The digest and size count only the pieces written
    // in full.
    if (m_failed || !write_all(m_file.get(), piece)) {
        m_failed = true;
        return false;
    }
    m_digest.update(piece);
    m_size += piece.size();
    return true;
}

std::string TeacherFileWriter::finish_digest() {
    return hex_lower(m_digest.finish());
}

Result<void> TeacherFileWriter::place() {
    // Once this fails, discard removes the temporary file and the old file at m_path is untouched.
    if (m_failed || ::fsync(m_file.get()) != 0) {
        discard();
        return fail(k_text_teacher_write_failed);
    }
    // The file is closed before the rename.
    m_file.reset();
    // The link check is repeated at the last moment before the rename.
    if (auto refused = refuse_teacher_link(m_path); !refused) {
        discard();
        return refused;
    }
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        discard();
        return fail(k_text_teacher_rename_failed);
    }
    // Cleared so the destructor does not unlink the placed file.
    m_temporary.clear();
    // The rename is only durable once the folder is: best effort, the file is in place.
    UniqueFd folder(retry_eintr(
        [&] { return ::open(m_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (folder.get() >= 0) {
        (void)::fsync(folder.get());
    }
    return {};
}

Result<void> write_teacher_file(const fs::path& path, ByteView bytes) {
    if (auto refused = refuse_teacher_link(path); !refused) {
        return refused;
    }
    auto writer = TeacherFileWriter::begin(path);
    if (!writer) {
        return std::unexpected(writer.error());
    }
    // The result is not checked here because place refuses a writer whose append failed.
    writer->append(bytes);
    return writer->place();
}

std::vector<Entry> prune_teacher_versions(Index& index) {
    // Stable, so entries with equal numbers keep their order.
    std::ranges::stable_sort(index.versions, std::ranges::greater{}, &Entry::number);
    const bool current_held = std::ranges::any_of(
        index.versions, [&](const Entry& entry) { return entry.number == index.current_number; });
    // Six versions with current 6 keep 6, 5, 4 and 3 and answer 2 and 1. Five versions without the
    // current one keep three and answer two.
    const std::size_t keep = current_held ? 4 : 3;
    if (index.versions.size() <= keep) {
        return {};
    }
    // The tail is moved out before the index is cut to its kept size.
    std::vector<Entry> removed(std::make_move_iterator(index.versions.begin() + keep),
                               std::make_move_iterator(index.versions.end()));
    index.versions.resize(keep);
    return removed;
}

Result<void> save_teacher_index(const fs::path& index_path, const Index& index) {
    return write_teacher_file(
        index_path, as_bytes(records::teacher_store::write_teacher_courseware_index(index)));
}

Result<Index> read_teacher_index(const fs::path& index_path) {
    UniqueFd file = open_for_reading(index_path);
    if (file.get() < 0) {
        // Only ENOENT means "no index". Other open errors, such as a link refused by O_NOFOLLOW,
        // are unreadable.
        if (errno == ENOENT) {
            return Index{};
        }
        return fail(k_text_teacher_index_unreadable);
    }
    Bytes bytes;
    // At most k_index_limit plus one bytes are gathered in memory.
    const bool read =
        read_pieces(file.get(), records::teacher_store::k_index_limit + 1,
                    [&](ByteView piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    if (!read) {
        return fail(k_text_teacher_index_unreadable);
    }
    auto index = records::teacher_store::parse_teacher_courseware_index(bytes);
    if (!index) {
        // Any parse failure is reported as damage.
        return fail(k_text_teacher_index_damaged);
    }
    return std::move(*index);
}

Result<json::Value> list_teacher_courseware(const fs::path& course, const Index& index,
                                            const TeacherLimits& limits) {
    json::Array versions;
    for (const Entry& entry : index.versions) {
        auto state = teacher_local_state(course, entry, limits);
        if (!state) {
            // One unreadable or non-regular copy fails the whole listing.
            return std::unexpected(state.error());
        }
        json::Value value = records::teacher_store::build_teacher_file_value(entry);
        // Only a Present copy counts as available, and Present is judged by size alone.
        value.if_object()->insert_or_assign("localAvailable", *state == LocalState::Present);
        value.if_object()->insert_or_assign("localState", local_state_text(*state));
        versions.push_back(std::move(value));
    }
    return json::Value(
        json::Object{{"currentNumber", index.current_number}, {"versions", std::move(versions)}});
}

} // namespace orvane::courseware
