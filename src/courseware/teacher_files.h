// The teacher courseware store's files: one folder per account and courseware under
// "courseware/teachers", its "index.json", one verified copy per version, a "quarantine" for
// earlier copies that no longer verify, and writes through a temporary file and a rename.
// Plain file access, not the protected roots: every path is checked for symbolic links before
// use and every open of a copy or index refuses a link (O_NOFOLLOW), so a link swapped in
// after the check is still refused. Callers hold the store lock, so nothing here races
// another store call.
#pragma once

#include "records/teacher_store.h"
#include "support/bytes.h"
#include "support/hash.h"
#include "support/result.h"
#include "support/unique_fd.h"

#include "json/value.h"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::courseware {

namespace fs = std::filesystem;
using records::teacher_store::Entry;
using records::teacher_store::Index;

inline constexpr char k_text_teacher_id_invalid[] = "课件或账号标识无效。";
inline constexpr char k_text_teacher_folder_unavailable[] = "本机目录不可用。";
inline constexpr char k_text_teacher_folder_link[] = "本机课件目录不能使用符号链接。";
inline constexpr char k_text_teacher_folder_not_created[] = "无法创建本机课件目录。";
inline constexpr char k_text_teacher_path_link[] = "本机课件不能使用符号链接。";
inline constexpr char k_text_teacher_type_refused[] = "只支持 PPT、PPTX、DOC 和 DOCX 课件。";
inline constexpr char k_text_teacher_state_unreadable[] = "本机课件信息无法读取，请检查文件权限。";
inline constexpr char k_text_teacher_not_regular[] = "本机课件必须是普通文件，不能使用符号链接。";
inline constexpr char k_text_teacher_copy_missing[] =
    "TEACHER_CACHE_MISSING: 本机文件已移走，请重新下载。";
inline constexpr char k_text_teacher_copy_resized[] =
    "TEACHER_CACHE_INTEGRITY: 本机文件大小已变化，请保留异常副本并重新下载。";
inline constexpr char k_text_teacher_copy_not_opened[] =
    "本机文件无法读取，请检查文件权限或稍后重试。";
inline constexpr char k_text_teacher_copy_read_failed[] = "本机文件读取失败。";
inline constexpr char k_text_teacher_copy_changed[] =
    "TEACHER_CACHE_INTEGRITY: 本机文件校验失败，请保留异常副本并重新下载。";
inline constexpr char k_text_teacher_bytes_mismatch[] = "课件大小或校验值不一致，已取消本机保存。";
inline constexpr char k_text_teacher_earlier_not_opened[] = "本机副本无法读取，未覆盖原文件。";
inline constexpr char k_text_teacher_earlier_read_failed[] = "本机副本读取失败，未覆盖原文件。";
inline constexpr char k_text_teacher_quarantine_taken[] = "异常副本保留位置已存在。";
inline constexpr char k_text_teacher_quarantine_failed[] =
    "异常副本无法安全保留，未覆盖原文件。请关闭正在编辑的课件后重试。";
inline constexpr char k_text_teacher_write_failed[] = "本机存储空间不足。";
inline constexpr char k_text_teacher_rename_failed[] = "无法保存本机课件索引。";
inline constexpr char k_text_teacher_index_unreadable[] = "本机索引无法读取。";
inline constexpr char k_text_teacher_index_damaged[] = "课件索引损坏，请保留原文件。";

// The store's size bounds; tests shrink them so the boundaries run with small bodies.
struct TeacherLimits {
    std::uint64_t max_copy_bytes = 314'572'800; // 300 MiB: the largest copy kept
    std::uint64_t max_data_text = 419'430'408;  // base64 of 300 MiB, plus 8
    std::uint64_t max_json_reply = 1'048'576;   // the service's version list
};

enum class LocalState { Present, Missing, Invalid };

// "present", "missing" or "invalid".
std::string_view local_state_text(LocalState state);

// The lower-case hyphenated form of any of the four UUID texts.
[[nodiscard]] Result<std::string> canonical_teacher_id(std::string_view text);

// The account folder: <app data>/courseware/teachers/<canonical account id>.
[[nodiscard]] Result<fs::path> teacher_store_root(const Result<fs::path>& app_data,
                                                  std::string_view account_id);

// Refuses the folder when it or any ancestor up to "/" is a symbolic link, then creates it
// with its missing parents.
[[nodiscard]] Result<void> ensure_teacher_folder(const fs::path& folder);

// The store's lock file, beside the account folders in "teachers". Every store call, of this
// process or of another, holds it (flock) from before it reads an index to its end, so a
// temporary file that the store finds while holding it belongs to a call that ended without
// removing it: its process was killed or crashed while it wrote.
inline constexpr char k_teacher_store_lock_name[] = "store.lock";

// Removes what writers of ended calls left in the account's course folders: regular files
// named as TeacherFileWriter names its temporary files ("<stem>.<uuid>.tmp", the stem a
// canonical id or "index", the UUID a version-4 one in its canonical form). Only for a caller
// that holds the store's lock file. Anything else, links and folders included, is passed over,
// and a file that cannot be removed waits for the next call.
void remove_teacher_leftovers(const fs::path& account_folder);

// Refuses a path that is itself a symbolic link; anything else (nothing there included) passes.
[[nodiscard]] Result<void> refuse_teacher_link(const fs::path& path);

// <course folder>/<canonical id>.<extension>; the extension is the original name's last
// part after ".", or the whole name without one, lower-cased: ppt, pptx, doc or docx.
[[nodiscard]] Result<fs::path> teacher_version_path(const fs::path& course, const Entry& entry);

[[nodiscard]] Result<LocalState> teacher_local_state(const fs::path& course, const Entry& entry,
                                                     const TeacherLimits& limits);

// Size at most the limit and equal to the entry's, and the lower-case SHA-256 equal.
[[nodiscard]] Result<void> check_teacher_file_bytes(ByteView bytes, const Entry& entry,
                                                    const TeacherLimits& limits);
// The same check for a file counted and hashed while it streamed: its length and its SHA-256
// as lower-case hexadecimal digits.
[[nodiscard]] Result<void> check_teacher_file_digest(std::uint64_t size, std::string_view sha256,
                                                     const Entry& entry,
                                                     const TeacherLimits& limits);

// Takes the pieces of a file as they are read; each piece is valid only during the call.
using TeacherPieceSink = std::function<void(ByteView)>;

// Reads the copy in pieces handed to `piece` while hashing it, then verifies it; the
// TEACHER_CACHE_ texts when it is gone or changed. The pieces arrive before the verdict: a
// caller keeps what it built from them only when this succeeds. Holds one piece at a time.
[[nodiscard]] Result<void> read_teacher_local_copy(const fs::path& course, const Entry& entry,
                                                   const TeacherLimits& limits,
                                                   const TeacherPieceSink& piece);

// Before a copy of the same version is written: true when an earlier copy that did not
// verify was moved to "quarantine"; false when there was none or it was intact. On failure
// the earlier copy stays where it was.
[[nodiscard]] Result<bool> verify_teacher_local_copy(const fs::path& course, const Entry& entry,
                                                     const TeacherLimits& limits);

// A new file written in pieces beside the path it will replace, as "<stem>.<uuid>.tmp" in the
// same folder (created new, never through a link), its length and SHA-256 counted on the way,
// so a large copy is never held whole. Until it is placed the path keeps its old file; a
// writer that is not placed removes its temporary file.
class TeacherFileWriter {
public:
    // "本机存储空间不足。" when the temporary file cannot be made.
    [[nodiscard]] static Result<TeacherFileWriter> begin(const fs::path& path);
    TeacherFileWriter(TeacherFileWriter&& other) noexcept;
    TeacherFileWriter& operator=(TeacherFileWriter&&) = delete;
    ~TeacherFileWriter();

    // Writes the piece; false once any write has failed (later pieces are not written).
    bool append(ByteView piece);
    std::uint64_t size() const { return m_size; }
    // The SHA-256 of everything appended, as lower-case hexadecimal digits; call once.
    std::string finish_digest();
    // Forces the file to disk, renames it over the path (refused when the path is a link) and
    // forces the folder, so a power cut leaves the old file or the new one, never an empty
    // one. "本机存储空间不足。" when a write failed or the file cannot be forced,
    // "无法保存本机课件索引。" when the rename fails; the temporary file goes either way.
    [[nodiscard]] Result<void> place();

private:
    TeacherFileWriter(fs::path path, fs::path temporary, UniqueFd file);
    void discard();

    fs::path m_path;
    fs::path m_temporary;
    UniqueFd m_file;
    Sha256 m_digest;
    std::uint64_t m_size = 0;
    bool m_failed = false;
};

// The whole of `bytes` through a TeacherFileWriter, placed at once.
[[nodiscard]] Result<void> write_teacher_file(const fs::path& path, ByteView bytes);

// Sorts the versions by number, highest first (stable), keeps four when the current version
// is among them, else three, and answers the rest in that order.
std::vector<Entry> prune_teacher_versions(Index& index);

[[nodiscard]] Result<void> save_teacher_index(const fs::path& index_path, const Index& index);

// The course's index: an absent file is the empty index. Reads at most one byte past the
// index size limit, so a larger file is refused as damaged without being read whole.
[[nodiscard]] Result<Index> read_teacher_index(const fs::path& index_path);

// {"currentNumber", "versions": each entry with "localAvailable" and "localState"}.
[[nodiscard]] Result<json::Value>
list_teacher_courseware(const fs::path& course, const Index& index, const TeacherLimits& limits);

} // namespace orvane::courseware
