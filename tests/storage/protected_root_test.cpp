/*
 * Tests the path helpers and ProtectedRoot. The helpers are checked as plain strings for path
 * comparison and single-name validation. ProtectedRoot opens a folder name by name and refuses
 * links, hard links, special files and names that lead outside it. The file operations, which take
 * a root plus a full path, are also covered: open, identity, rename, delete, listing, existence
 * and flush. Errors are compared as text, either k_text_* constants or a status built from a
 * prefix, a hex code and k_text_status_end. A table of hostile layouts pairs each planted layout
 * with the action it should defeat and the exact refusal expected.
 */
#include "storage/protected_path.h"
#include "storage/protected_root.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::storage {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Builds the text of a status error as prefix, then code, then k_text_status_end. The hex code is
// passed through unchanged.
std::string status(const char* start, const char* code) {
    return std::string(start) + code + k_text_status_end;
}

ProtectedRoot open_root(const fs::path& path) {
    auto root = open_protected_root(path.string(), Creation::open_existing);
    EXPECT_TRUE(root) << root.error().text;
    return std::move(*root);
}

// The parameter is auto so that the helper accepts any Result type, whatever its success value.
std::string error_of(const auto& result) {
    return result ? std::string("<success>") : result.error().text;
}

TEST(ProtectedPath, NamesComparePathsAndSingleNames) {
    // Normalising drops repeated slashes, "." components and a trailing slash. It does not resolve
    // "..", which is why "/a/b/.." differs from "/a".
    EXPECT_TRUE(same_path("/a//b/./c/", "/a/b/c"));
    EXPECT_FALSE(same_path("/a/b", "a/b"));
    EXPECT_FALSE(same_path("/a/B", "/a/b")); // names are bytes, not case-folded
    EXPECT_FALSE(same_path("/a/b/..", "/a"));
    EXPECT_TRUE(parent_is("/a/b//x", "/a/b/"));
    // "/" has no parent, not even itself, and it has no final name.
    EXPECT_FALSE(parent_is("/", "/"));
    EXPECT_EQ(final_name("/a/b/"), "b");
    EXPECT_EQ(final_name("/a/.."), std::nullopt);
    EXPECT_EQ(final_name("/"), std::nullopt);
    EXPECT_EQ(normal_path("//a/./b/"), "/a/b");

    struct Case {
        std::string name;
        bool safe;
    };
    // Only these decide: length (255 bytes pass, 256 fail), emptiness, "." and "..", a slash, and
    // an embedded NUL. Device-like names and trailing dots or spaces pass as ordinary bytes.
    const Case cases[] = {
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {std::string("a\0b", 3), false},
        {"CON", true},
        {"ends.", true},
        {"ends ", true},
        {"a:b", true},  // only "/" and NUL separate or end a name on Linux
        {"a\\b", true}, // a backslash is an ordinary byte here
        {"*?\x01", true},
    };
    for (const Case& c : cases) {
        // The size is printed because a 255-byte name is hard to read in a failure message.
        EXPECT_EQ(is_single_safe_name(c.name), c.safe) << c.name.size() << " " << c.name;
    }
}

TEST(ProtectedRoot, RefusesRelativePathsAndParentComponents) {
    TempDir temp;
    fs::create_directory(temp / "x");
    // Every string without a leading slash is refused as not absolute, including drive-letter
    // forms, and it is refused even with create.
    for (const char* path : {"", "relative/x", "C:\\Users", "C:relative"}) {
        EXPECT_EQ(error_of(open_protected_root(path, Creation::create)), k_text_not_absolute)
            << path;
    }
    const std::string up = (temp / "x" / ".." / "x").string();
    // A ".." component is refused even though this path would lead back to the same folder.
    EXPECT_EQ(error_of(open_protected_root(up, Creation::open_existing)), k_text_unsafe_path);

    // A "." component changes nothing: the root opens the same folder.
    write_file(temp / "x" / "marker", "m");
    const std::string dotted = temp.path().string() + "/./x/.";
    // The dotted spelling is accepted and path() keeps it exactly as given. A child path built on
    // the same spelling is still recognised as inside the root.
    auto root = open_protected_root(dotted, Creation::open_existing);
    ASSERT_TRUE(root) << root.error().text;
    EXPECT_EQ(root->path(), dotted);
    auto exists = protected_entry_exists(*root, dotted + "/marker");
    ASSERT_TRUE(exists);
    EXPECT_TRUE(*exists);
}

TEST(ProtectedRoot, CreatesMissingFoldersOrNamesTheFirstMissingOne) {
    TempDir temp;
    const fs::path deep = temp / "a" / "b" / "c";

    // open_existing stops at the first missing folder, temp/a, names it in the error, and the next
    // line shows that nothing was created.
    EXPECT_EQ(error_of(open_protected_root(deep.string(), Creation::open_existing)),
              (temp / "a").string() + ": " + status(k_text_open_status, "0xc0000034"));
    EXPECT_FALSE(fs::exists(temp / "a"));

    auto root = open_protected_root(deep.string(), Creation::create);
    ASSERT_TRUE(root) << root.error().text;
    // There is one handle more than the path has names. For example, five names give six handles.
    EXPECT_EQ(root->handles().size(), split_path(deep.string()).names.size() + 1);
    for (const fs::path& made : {temp / "a", temp / "a" / "b", deep}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // Each folder made by create gets mode 0700, whatever the umask would otherwise allow.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    // Opening again with create reuses what is there.
    EXPECT_TRUE(open_protected_root(deep.string(), Creation::create));

    // A file where a folder of the path should be.
    write_file(temp / "plain", "");
    // A regular file in place of a folder in the chain is named in the error, with a different
    // status code from a missing one.
    EXPECT_EQ(error_of(open_protected_root((temp / "plain" / "x").string(), Creation::create)),
              (temp / "plain").string() + ": " + status(k_text_open_status, "0xc0000103"));
}

// Every layout that tries to lead an operation out of the root or onto a file other than the
// checked one, with the refusal it must meet.
TEST(ProtectedRoot, RefusesHostileLayouts) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::function<std::string(const fs::path&)> act;
        std::string expected;
    };
    // Opens a root on the folder itself and tries one open of dir/name in the given mode. The
    // cases labelled "read" pass an empty mode.
    const auto open_in = [](const fs::path& dir, const char* name, FileOpen mode) {
        ProtectedRoot root = open_root(dir);
        return error_of(open_protected_file(root, (dir / name).string(), mode));
    };
    const Case cases[] = {
        {"link as a folder of the root's path",
         [](const fs::path& d) {
             fs::create_directories(d / "real" / "inner");
             fs::create_directory_symlink(d / "real", d / "link");
         },
         [](const fs::path& d) {
             // A link among the root's folders is refused even with create, which would otherwise
             // only need to make the last folder.
             return error_of(
                 open_protected_root((d / "link" / "inner").string(), Creation::create));
         },
         k_text_folder_link},
        {"link as the root folder itself",
         [](const fs::path& d) {
             fs::create_directory(d / "real");
             fs::create_directory_symlink(d / "real", d / "link");
         },
         [](const fs::path& d) {
             // The root folder itself being a link is refused too, so opening a root never follows
             // a link at any level.
             return error_of(open_protected_root((d / "link").string(), Creation::open_existing));
         },
         k_text_folder_link},
        {"link as a sub-folder",
         [](const fs::path& d) {
             fs::create_directory(d / "real");
             fs::create_directory_symlink(d / "real", d / "link");
         },
         [](const fs::path& d) {
             ProtectedRoot root = open_root(d);
             return error_of(open_protected_subdir(root, "link"));
         },
         k_text_folder_link},
        {"link as the file",
         [](const fs::path& d) {
             write_file(d / "target", "secret");
             fs::create_symlink(d / "target", d / "file");
         },
         [&](const fs::path& d) { return open_in(d, "file", {}); }, k_text_not_regular_file},
        {"dangling link as a file to create",
         [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "file"); },
         [&](const fs::path& d) {
             // A dangling link is refused with create as well, so the target "nowhere" is never
             // made through it.
             return open_in(d, "file", {Access::write, Creation::create});
         },
         k_text_not_regular_file},
        {"link seen through the identity read",
         [](const fs::path& d) {
             write_file(d / "target", "secret");
             fs::create_symlink(d / "target", d / "file");
         },
         [](const fs::path& d) {
             ProtectedRoot root = open_root(d);
             // Reading identity by name refuses the link too, rather than reporting the identity
             // of the file it points to.
             return error_of(read_protected_file_identity(root, (d / "file").string()));
         },
         k_text_not_regular_file},
        {"hard-linked file",
         [](const fs::path& d) {
             write_file(d / "file", "x");
             // The second name raises the link count to two, which is refused with its own
             // hard-link error.
             fs::create_hard_link(d / "file", d / "second");
         },
         [&](const fs::path& d) { return open_in(d, "file", {}); }, k_text_hard_link},
        {"FIFO where a file should be, read",
         [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "file").c_str(), 0600), 0); },
         [&](const fs::path& d) { return open_in(d, "file", {}); }, k_text_not_regular_file},
        {"FIFO where a file should be, write",
         [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "file").c_str(), 0600), 0); },
         [&](const fs::path& d) { return open_in(d, "file", {Access::write}); },
         k_text_not_regular_file},
        {"folder where a file should be, read",
         [](const fs::path& d) { fs::create_directory(d / "file"); },
         [&](const fs::path& d) { return open_in(d, "file", {}); }, k_text_not_regular_file},
        {"folder where a file should be, write",
         [](const fs::path& d) { fs::create_directory(d / "file"); },
         [&](const fs::path& d) { return open_in(d, "file", {Access::write}); },
         status(k_text_open_status, "0xc00000ba")},
        {"name swapped after the open, before a rename",
         [](const fs::path& d) { write_file(d / "file", "checked"); },
         [](const fs::path& d) {
             // The handle was opened on the checked file. After the swap, the name points to a
             // planted file, so the rename must fail rather than move the planted one, and "final"
             // must never appear.
             ProtectedRoot root = open_root(d);
             auto fd = open_protected_file(root, (d / "file").string(), {Access::write});
             EXPECT_TRUE(fd);
             fs::rename(d / "file", d / "moved");
             write_file(d / "file", "planted");
             auto renamed = rename_in_protected_root(root, fd->get(), (d / "file").string(),
                                                     (d / "final").string(), Replace::yes);
             EXPECT_EQ(read_file(d / "file"), "planted");
             EXPECT_FALSE(fs::exists(d / "final"));
             return error_of(renamed);
         },
         status(k_text_move_status, "0xc0000034")},
        {"name swapped after the open, before a delete",
         [](const fs::path& d) { write_file(d / "file", "checked"); },
         [](const fs::path& d) {
             // The same swap before a delete: the delete is refused with the OS error text and the
             // planted file survives.
             ProtectedRoot root = open_root(d);
             auto fd = open_protected_file(root, (d / "file").string(), {Access::write});
             EXPECT_TRUE(fd);
             fs::rename(d / "file", d / "moved");
             write_file(d / "file", "planted");
             auto deleted = delete_protected_file(root, std::move(*fd), (d / "file").string());
             EXPECT_EQ(read_file(d / "file"), "planted");
             return error_of(deleted);
         },
         std::string(k_text_delete_failed) + "：No such file or directory (os error 2)"},
        {"rename onto a name that is no single name",
         [](const fs::path& d) { write_file(d / "file", "x"); },
         [](const fs::path& d) {
             ProtectedRoot root = open_root(d);
             auto fd = open_protected_file(root, (d / "file").string(), {Access::write});
             EXPECT_TRUE(fd);
             // A target name of 256 bytes fails the single-name check before any move is
             // attempted.
             return error_of(rename_in_protected_root(root, fd->get(), (d / "file").string(),
                                                      (d / std::string(256, 'n')).string(),
                                                      Replace::yes));
         },
         k_text_not_single_name},
        {"rename into another folder",
         [](const fs::path& d) {
             write_file(d / "file", "x");
             fs::create_directory(d / "other");
         },
         [](const fs::path& d) {
             ProtectedRoot root = open_root(d);
             auto fd = open_protected_file(root, (d / "file").string(), {Access::write});
             EXPECT_TRUE(fd);
             // A target in a subfolder is refused as outside the root, and the source stays where
             // it was.
             auto moved = rename_in_protected_root(root, fd->get(), (d / "file").string(),
                                                   (d / "other" / "file").string(), Replace::yes);
             EXPECT_TRUE(fs::exists(d / "file"));
             return error_of(moved);
         },
         k_text_move_outside_root},
        {"file outside the root", [](const fs::path& d) { fs::create_directory(d / "sub"); },
         [](const fs::path& d) {
             // The root is the subfolder, so a path in its parent is refused before any open.
             ProtectedRoot root = open_root(d / "sub");
             return error_of(open_protected_file(root, (d / "file").string(), {}));
         },
         k_text_file_outside_root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so one case's planted layout cannot leak into another.
        TempDir temp;
        c.plant(temp.path());
        EXPECT_EQ(c.act(temp.path()), c.expected);
    }
}

TEST(ProtectedRoot, ListingStopsAtItsBound) {
    TempDir temp;
    const fs::path dir = temp / "many";
    fs::create_directory(dir);
    ProtectedRoot root = open_root(dir);
    // An empty folder lists as an empty vector, not as an error.
    auto empty = scan_protected_dir(root);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    for (std::size_t i = 0; i < k_max_listed_names; ++i) {
        const std::string name = (dir / std::to_string(i)).string();
        // Plain empty files are created with raw open, fast enough to fill the folder up to the
        // bound.
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto all = scan_protected_dir(root);
    ASSERT_TRUE(all) << all.error().text;
    EXPECT_EQ(all->size(), k_max_listed_names);

    write_file(dir / "one-more", "");
    // One entry over the bound fails the whole listing instead of returning a truncated one.
    EXPECT_EQ(error_of(scan_protected_dir(root)), k_text_listing_too_many);
    // The existence query lists too, and so fails the same way.
    EXPECT_EQ(error_of(protected_entry_exists(root, (dir / "0").string())),
              k_text_listing_too_many);
}

TEST(ProtectedRoot, OpensRenamesAndDeletesInsideTheRoot) {
    TempDir temp;
    const fs::path dir = temp.path();
    ProtectedRoot root = open_root(dir);
    const std::string a = (dir / "a").string();
    const std::string b = (dir / "b").string();

    // Creating a file that exists opens it with its content intact.
    write_file(dir / "a", "kept");
    // Create on an existing file opens it without truncating it.
    auto existing = open_protected_file(root, a, {Access::write, Creation::create});
    ASSERT_TRUE(existing) << existing.error().text;
    EXPECT_EQ(read_file(dir / "a"), "kept");
    // The open is blocking again once the file is known to be regular.
    EXPECT_EQ(::fcntl(existing->get(), F_GETFL) & O_NONBLOCK, 0);

    auto identity = check_file_identity(existing->get());
    ASSERT_TRUE(identity);
    // The size is 4, the bytes of "kept". The next lines show that identity read by name equals
    // identity read through the handle.
    EXPECT_EQ(identity->size, 4u);
    auto by_name = read_protected_file_identity(root, a);
    ASSERT_TRUE(by_name);
    EXPECT_EQ(*by_name, *identity);
    // A path that is not directly inside the root is refused for an identity read.
    EXPECT_EQ(error_of(read_protected_file_identity(root, (dir / "x" / "a").string())),
              k_text_identity_path_invalid);

    // Rename without replacing refuses an existing target; with replacing it takes its place.
    write_file(dir / "b", "old");
    // Without replace, an existing target is refused with a status code and keeps "old". With
    // replace, it takes the moved content and "a" is gone.
    EXPECT_EQ(error_of(rename_in_protected_root(root, existing->get(), a, b, Replace::no)),
              status(k_text_move_status, "0xc0000035"));
    EXPECT_EQ(read_file(dir / "b"), "old");
    ASSERT_TRUE(rename_in_protected_root(root, existing->get(), a, b, Replace::yes));
    EXPECT_EQ(read_file(dir / "b"), "kept");
    EXPECT_FALSE(fs::exists(dir / "a"));

    auto names = scan_protected_dir(root);
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"b"});
    // Names are matched as exact bytes, so "B" is not found when "b" exists.
    auto upper = protected_entry_exists(root, (dir / "B").string());
    ASSERT_TRUE(upper);
    EXPECT_FALSE(*upper);
    EXPECT_EQ(error_of(protected_entry_exists(root, (dir / "x" / "b").string())),
              k_text_entry_path_invalid);
    // A ".." final name is refused as an invalid name, unlike the subfolder path above, which
    // fails as an invalid entry path.
    EXPECT_EQ(error_of(protected_entry_exists(root, (dir / "..").string())), k_text_name_invalid);

    // A new file is made 0600.
    auto made = open_protected_file(root, a, {Access::write, Creation::create});
    ASSERT_TRUE(made);
    struct stat info {};
    ASSERT_EQ(::fstat(made->get(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The handle was opened as "a" and followed the file through the rename, so it now matches
    // "b". Delete takes ownership of the handle.
    ASSERT_TRUE(delete_protected_file(root, std::move(*existing), b));
    auto gone = protected_entry_exists(root, b);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    EXPECT_TRUE(flush_protected_dir(root));
}

TEST(ProtectedRoot, SubRootsAreIndependentOfTheirParent) {
    TempDir temp;
    fs::create_directory(temp / "sub");
    write_file(temp / "sub" / "f", "in sub");
    // The parent root is destroyed when the lambda returns, and the sub-root keeps working on its
    // own.
    auto sub = [&] {
        ProtectedRoot parent = open_root(temp.path());
        auto opened = open_protected_subdir(parent, "sub");
        EXPECT_TRUE(opened) << opened.error().text;
        return std::move(*opened);
    }();
    // The sub-root holds one more handle than a root on the parent would, namely the one for
    // "sub".
    EXPECT_EQ(sub.handles().size(), split_path(temp.path().string()).names.size() + 2);
    auto fd = open_protected_file(sub, (temp / "sub" / "f").string(), {});
    EXPECT_TRUE(fd) << fd.error().text;
    EXPECT_EQ(error_of(open_protected_subdir(sub, "missing")),
              status(k_text_open_status, "0xc0000034"));

    // A default-constructed root is refused as not open by each operation tried.
    ProtectedRoot closed;
    EXPECT_EQ(error_of(open_protected_subdir(closed, "sub")), k_text_root_not_open);
    EXPECT_EQ(error_of(scan_protected_dir(closed)), k_text_root_not_open);
}

} // namespace
} // namespace orvane::storage
