/*
 * Tests the pet image cache. Asset bytes must agree with the record's size, a RIFF/WEBP header and
 * the SHA-256 hash. Reading returns a cached copy only if it verifies and deletes a bad one.
 * Saving writes only verified bytes and accepts a good copy already in place. The sweep deletes
 * aged files whose names fit the cache patterns but are absent from the manifest. A reserve check
 * requires free space for the image plus 512 MiB. Linked folders and hard-linked entries fail with
 * the storage layer's texts.
 */
#include "pet/pet_asset_cache.h"
#include "storage/protected_root.h"
#include "support/hash.h"
#include "testing/pet_image_set.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::pet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds the record for a generated image: its hash, file name, byte size and media type.
records::Asset asset_of(const testing::PetImage& image) {
    return {image.sha256, image.file, image.bytes.size(), "image/webp"};
}

// Derives the hash and name from the given bytes themselves, so a record built this way always
// matches on hash and size.
records::Asset asset_of_bytes(const Bytes& bytes) {
    const std::string hash = sha256_hex(bytes);
    return {hash, hash + ".webp", bytes.size(), "image/webp"};
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
    testing::write_file(path, as_text(bytes));
}

Bytes read_bytes(const fs::path& path) {
    const std::string text = testing::read_file(path);
    return Bytes(text.begin(), text.end());
}

// Returns the folder's file names sorted, so comparisons do not depend on directory iteration
// order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The header rule needs at least 12 bytes, with "RIFF" at offset 0 and "WEBP" at offset 8, so 12
// bytes pass and 11 fail. Every failure gives the same k_asset_check_failed_text.
TEST(PetAssetCheck, SizeHeaderAndHashMustAllAgree) {
    const auto image = testing::make_pet_image(64, 1);
    auto with = [&](auto change) {
        Bytes bytes = image.bytes;
        change(bytes);
        return bytes;
    };
    // Replaces one tag with a near miss while keeping the length unchanged.
    const Bytes not_webp = with([](Bytes& b) { std::memcpy(b.data() + 8, "WEBQ", 4); });
    const Bytes not_riff = with([](Bytes& b) { std::memcpy(b.data(), "RIFX", 4); });
    const Bytes eleven = Bytes(image.bytes.begin(), image.bytes.begin() + 11);
    const Bytes twelve = Bytes(image.bytes.begin(), image.bytes.begin() + 12);
    Bytes changed = image.bytes;
    changed[40] ^= 1;
    struct Case {
        const char* name;
        records::Asset asset;
        Bytes bytes;
        bool passes;
    };
    const Case cases[] = {
        {"the image itself", asset_of(image), image.bytes, true},
        {"the smallest header-only image", asset_of_bytes(twelve), twelve, true},
        // The hash matches each of these, so only the header rule can refuse them.
        {"WEBP missing at 8", asset_of_bytes(not_webp), not_webp, false},
        {"RIFF missing at 0", asset_of_bytes(not_riff), not_riff, false},
        {"shorter than a header", asset_of_bytes(eleven), eleven, false},
        {"a changed byte", asset_of(image), changed, false},
        {"one byte short", asset_of(image), Bytes(image.bytes.begin(), image.bytes.end() - 1),
         false},
        {"one byte long", asset_of(image), with([](Bytes& b) { b.push_back(0); }), false},
    };
    for (const auto& c : cases) {
        const auto checked = verify_pet_asset_bytes(c.asset, c.bytes);
        EXPECT_EQ(checked.has_value(), c.passes) << c.name;
        if (!checked) {
            EXPECT_EQ(checked.error().text, k_asset_check_failed_text) << c.name;
        }
    }
}

// The outer expected fails only for folder or link problems. A missing file, including a missing
// folder, yields an empty optional, as does a bad copy, which is also deleted.
TEST(PetAssetCache, ReadKeepsAValidFileAndDeletesABadOne) {
    const auto image = testing::make_pet_image(4096, 2);
    Bytes short_copy(image.bytes.begin(), image.bytes.end() - 1);
    Bytes long_copy = image.bytes;
    long_copy.push_back(0x42);
    Bytes changed = image.bytes;
    changed[2000] ^= 0x80;
    struct Case {
        const char* name;
        std::optional<Bytes> on_disk;
        bool cached;
    };
    const Case cases[] = {
        {"not there", std::nullopt, false},    {"valid", image.bytes, true},
        {"one byte short", short_copy, false}, {"one byte long", long_copy, false},
        {"a changed byte", changed, false},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto folder = dir / "pet-assets";
        if (c.on_disk) {
            fs::create_directory(folder);
            write_bytes(folder / image.file, *c.on_disk);
        }
        const auto read = read_cached_pet_asset(folder, asset_of(image));
        ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().text;
        EXPECT_EQ(read->has_value(), c.cached) << c.name;
        if (c.cached) {
            EXPECT_EQ(**read, image.bytes) << c.name;
        }
        // A bad copy is gone, so the next fetch downloads the image again.
        EXPECT_EQ(fs::exists(folder / image.file), c.cached) << c.name;
    }
}

// A hard-linked entry fails with k_text_hard_link and is left in place. A symlinked cache folder
// fails with k_text_folder_link.
TEST(PetAssetCache, ReadOfALinkedEntryOrFolderFailsWithTheFolderLayersText) {
    const auto image = testing::make_pet_image(256, 3);
    {
        testing::TempDir dir;
        const auto folder = dir / "pet-assets";
        fs::create_directory(folder);
        write_bytes(dir / "elsewhere.webp", image.bytes);
        fs::create_hard_link(dir / "elsewhere.webp", folder / image.file);
        const auto read = read_cached_pet_asset(folder, asset_of(image));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text, storage::k_text_hard_link);
        EXPECT_TRUE(fs::exists(folder / image.file)); // never deleted through a second name
    }
    {
        testing::TempDir dir;
        fs::create_directory(dir / "real");
        write_bytes(dir / "real" / image.file, image.bytes);
        fs::create_directory_symlink(dir / "real", dir / "pet-assets");
        const auto read = read_cached_pet_asset(dir / "pet-assets", asset_of(image));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().text, storage::k_text_folder_link);
    }
}

// Wrong bytes are refused before anything touches the disk, so not even the folder is created. A
// good save returns the bytes and leaves only the final file name, with no temporary file beside
// it.
TEST(PetAssetCache, SaveWritesOnlyCheckedBytesAndLeavesNoFragment) {
    const auto image = testing::make_pet_image(3000, 4);
    testing::TempDir dir;
    const auto folder = dir / "pet-assets";

    Bytes wrong = image.bytes;
    wrong[100] ^= 1;
    const auto refused = save_pet_asset(folder, asset_of(image), wrong);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, k_asset_check_failed_text);
    EXPECT_FALSE(fs::exists(folder)); // nothing written, not even the folder

    const auto saved = save_pet_asset(folder, asset_of(image), image.bytes);
    ASSERT_TRUE(saved.has_value()) << saved.error().text;
    EXPECT_EQ(*saved, image.bytes);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{image.file});
    EXPECT_EQ(read_bytes(folder / image.file), image.bytes);
}

// A verified copy already at the name counts as success. The save returns its bytes without
// rewriting it, which the unchanged write time shows.
TEST(PetAssetCache, SaveAfterAnotherWriterPublishedSucceedsWithThatCopy) {
    const auto image = testing::make_pet_image(3000, 5);
    testing::TempDir dir;
    const auto folder = dir / "pet-assets";
    fs::create_directory(folder);
    write_bytes(folder / image.file, image.bytes);
    const auto before = fs::last_write_time(folder / image.file);

    const auto saved = save_pet_asset(folder, asset_of(image), image.bytes);
    ASSERT_TRUE(saved.has_value()) << saved.error().text;
    EXPECT_EQ(*saved, image.bytes);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{image.file});
    EXPECT_EQ(fs::last_write_time(folder / image.file), before); // never replaced
}

// A damaged copy at the target name makes the save fail with a text starting with
// k_text_move_failed. The damaged file is removed and no temporary remains, so a retry succeeds.
TEST(PetAssetCache, SaveOverADamagedCopyFailsWithTheRenameTextAndClearsTheWay) {
    const auto image = testing::make_pet_image(3000, 6);
    testing::TempDir dir;
    const auto folder = dir / "pet-assets";
    fs::create_directory(folder);
    Bytes damaged = image.bytes;
    damaged[500] ^= 1;
    write_bytes(folder / image.file, damaged);

    const auto saved = save_pet_asset(folder, asset_of(image), image.bytes);
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().text.starts_with(storage::k_text_move_failed)) << saved.error().text;
    // The damaged copy went with the re-read, and no fragment stayed: the next save works.
    EXPECT_TRUE(names_in(folder).empty());
    ASSERT_TRUE(save_pet_asset(folder, asset_of(image), image.bytes).has_value());
    EXPECT_EQ(read_bytes(folder / image.file), image.bytes);
}

// Sets a file's last-write time to `now` minus `age` (negative: in the future).
void age_file(const fs::path& path, std::chrono::system_clock::time_point now,
              std::chrono::nanoseconds age) {
    // Works in nanoseconds since the epoch; a negative age pushes the time into the future.
    const auto when =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()) - age;
    // Sets the access and modification times to the same instant.
    timespec times[2];
    for (auto& t : times) {
        // Splits the time into seconds and nanoseconds. With the positive epoch times used here,
        // the remainder is never negative.
        t.tv_sec = static_cast<time_t>(when.count() / 1'000'000'000);
        t.tv_nsec = static_cast<long>(when.count() % 1'000'000'000);
    }
    // AT_SYMLINK_NOFOLLOW dates a symlink itself rather than its target, which the linked-entry
    // sweep test relies on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Stray .webp names expire only when strictly older than 7 days: exactly 7 days is kept, 7 days
// plus 1 ns is removed, and future dates are kept. Stray .part names with a lowercase hyphenated
// UUID expire past 1 day. A manifest name survives 400 days. Names with uppercase hex, 65 hex
// digits, an uppercase or unhyphenated UUID, an extra segment, or any other form are kept at every
// age.
TEST(PetAssetCache, SweepRemovesOnlyStrayNamesPastTheirAge) {
    const std::string listed(64, 'a');
    const std::string stray(64, 'b');
    const std::string upper(64, 'C');
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string upper_uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const ManifestFileNames manifest{listed + ".webp"};
    constexpr auto day = std::chrono::nanoseconds(24h);
    constexpr auto ns = std::chrono::nanoseconds(1);
    struct Case {
        std::string name;
        std::chrono::nanoseconds age;
        bool removed;
    };
    const std::vector<Case> cases = {
        {listed + ".webp", 400 * day, false},
        {stray + ".webp", 6 * day, false},
        {"1" + stray.substr(1) + ".webp", 8 * day, true},
        {"2" + stray.substr(1) + ".webp", 7 * day, false},
        {"3" + stray.substr(1) + ".webp", 7 * day + ns, true},
        {"4" + stray.substr(1) + ".webp", -day, false}, // dated in the future
        {upper + ".webp", 30 * day, false},
        {stray + "0.webp", 30 * day, false},
        {stray + "." + uuid + ".part", 2 * day, true},
        {listed + "." + uuid + ".part", day, false},
        {"5" + stray.substr(1) + "." + uuid + ".part", day + ns, true},
        {stray + "." + upper_uuid + ".part", 30 * day, false},
        {stray + ".0f8fad5bd9cb469fa16570867728950e.part", 30 * day, false},
        {upper + "." + uuid + ".part", 30 * day, false},
        {stray + ".x." + uuid + ".part", 30 * day, false},
        {"notes.txt", 30 * day, false},
        {".webp", 30 * day, false},
        {"a.part", 30 * day, false},
    };
    testing::TempDir dir;
    const auto folder = dir / "pet-assets";
    fs::create_directory(folder);
    // A fixed now with a 250 ms fraction makes the nanosecond boundary cases exact.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) +
                     std::chrono::milliseconds(250);
    for (const auto& c : cases) {
        testing::write_file(folder / c.name, "x");
        age_file(folder / c.name, now, c.age);
    }
    const auto swept = sweep_pet_asset_cache(folder, manifest, now);
    ASSERT_TRUE(swept.has_value()) << swept.error().text;
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    }
}

// Neither a hard-linked stray nor a symlink is deleted, and the link target outside the cache
// survives. The sweep still succeeds and writes k_entry_retained_line to stderr once per kept
// entry, two lines here.
TEST(PetAssetCache, SweepKeepsWhatItCannotRemoveSafelyAndSaysSo) {
    const std::string stray(64, 'd');
    testing::TempDir dir;
    const auto folder = dir / "pet-assets";
    fs::create_directory(folder);
    const auto now = std::chrono::system_clock::now();
    // A hard-linked stray image and a link named like one: neither may be deleted through
    // the cache, whatever their age.
    testing::write_file(dir / "outside", "x");
    fs::create_hard_link(dir / "outside", folder / (stray + ".webp"));
    age_file(folder / (stray + ".webp"), now, std::chrono::hours(24 * 30));
    const std::string link_name = "e" + stray.substr(1) + ".webp";
    fs::create_symlink(dir / "outside", folder / link_name);
    age_file(folder / link_name, now, std::chrono::hours(24 * 30));

    ::testing::internal::CaptureStderr();
    const auto swept = sweep_pet_asset_cache(folder, {}, now);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(swept.has_value()) << swept.error().text;
    EXPECT_TRUE(fs::exists(folder / (stray + ".webp")));
    EXPECT_TRUE(fs::is_symlink(folder / link_name));
    EXPECT_TRUE(fs::exists(dir / "outside"));
    const std::string line = std::string(k_entry_retained_line) + "\n";
    EXPECT_EQ(lines, line + line);
}

// A symlinked cache folder makes the whole sweep fail with the folder-link text.
TEST(PetAssetCache, SweepOfALinkedFolderFails) {
    testing::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "pet-assets");
    const auto swept =
        sweep_pet_asset_cache(dir / "pet-assets", {}, std::chrono::system_clock::now());
    ASSERT_FALSE(swept.has_value());
    EXPECT_EQ(swept.error().text, storage::k_text_folder_link);
}

// A check passes when free ≥ bytes + 512 MiB: 2,000,000 bytes pass with exactly that much free and
// fail with one byte less. The sum saturates, so max bytes with max free passes, and max − 1 free
// fails. Reserve plus (max − reserve + 1) would wrap to 0 but saturates to max, which exceeds the
// reserve free.
TEST(PetAssetCache, ReserveKeeps512MiBBesideTheImage) {
    constexpr std::uint64_t reserve = 512ULL * 1024 * 1024;
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t free;
        std::uint64_t bytes;
        bool passes;
    };
    const Case cases[] = {
        {reserve + 2'000'000, 2'000'000, true},
        {reserve + 1'999'999, 2'000'000, false},
        {100ULL * 1024 * 1024, 1'000'000, false},
        {most, most, true}, // the sum saturates instead of wrapping round to a small number
        {most - 1, most, false},
        {reserve, most - reserve + 1, false},
    };
    for (const auto& c : cases) {
        const auto checked = check_pet_cache_reserve(c.free, c.bytes);
        EXPECT_EQ(checked.has_value(), c.passes) << c.free << " free for " << c.bytes;
        if (!checked) {
            EXPECT_EQ(checked.error().text, k_cache_reserve_short_text);
        }
    }
}

} // namespace
} // namespace orvane::pet
