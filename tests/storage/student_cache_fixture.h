// A student cache in a temporary folder: its root, the user's key and a second user's key, and
// helpers that make and inspect the store's files directly on disk.
#pragma once

#include "platform/user_protect.h"
#include "storage/cache_codes.h"
#include "storage/protected_root.h"
#include "storage/student_cache_files.h"
#include "storage/student_cache_journal.h"
#include "support/hash.h"
#include "support/uuid.h"
#include "testing/temp_dir.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace orvane::storage {

class StudentCacheTest : public ::testing::Test {
protected:
    StudentCacheTest() {
        std::filesystem::create_directory(m_dir);
        auto root = open_protected_root(m_dir.string(), Creation::open_existing);
        EXPECT_TRUE(root) << root.error().text;
        m_root = std::move(*root);
    }

    std::string sealed(std::string_view text, const platform::UserProtect& protect) const {
        auto blob = protect.dpapi_transform(as_bytes(text), platform::ProtectDirection::encrypt);
        EXPECT_TRUE(blob);
        return std::string(k_sealed_header) + std::string(as_text(*blob));
    }
    std::string sealed(std::string_view text) const { return sealed(text, m_protect); }

    // A journal document naming `previous` (a digest text, or null when absent).
    static std::string journal_text(std::string_view entries, std::optional<std::string> previous) {
        const std::string prev = previous ? "\"" + *previous + "\"" : "null";
        return R"({"_cacheCommit":{"id":")" + Uuid::new_v4().to_string() +
               R"(","previousSha256":)" + prev + R"(},"entries":)" + std::string(entries) +
               R"(,"schema":1})";
    }

    static std::string digest(std::string_view file) { return sha256_hex(as_bytes(file)); }

    std::filesystem::path file(std::string_view name) const { return m_dir / std::string(name); }
    void put(std::string_view name, std::string_view bytes) const {
        testing::write_file(file(name), bytes);
    }
    std::optional<std::string> get(std::string_view name) const {
        if (!std::filesystem::exists(file(name))) {
            return std::nullopt;
        }
        return read_whole(file(name));
    }

    // A whole file in one read, quick for files of many MiB.
    static std::string read_whole(const std::filesystem::path& path) {
        std::string bytes(std::filesystem::file_size(path), '\0');
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        EXPECT_NE(stream, nullptr);
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
        std::fclose(stream);
        return bytes;
    }

    // The payloads of every recovery copy, decrypted and with the marker checked.
    std::vector<std::string> recovery_payloads() const {
        std::vector<std::string> payloads;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(k_recovery_file_prefix)) {
                continue;
            }
            const std::string bytes = read_whole(entry.path());
            EXPECT_TRUE(bytes.starts_with(k_recovery_header));
            auto plain =
                m_protect.dpapi_transform(as_bytes(bytes).subspan(k_recovery_header.size()),
                                          platform::ProtectDirection::decrypt, 64 << 20);
            EXPECT_TRUE(plain);
            const std::string text(as_text(*plain));
            EXPECT_TRUE(text.starts_with(k_recovery_marker));
            payloads.push_back(text.substr(k_recovery_marker.size()));
        }
        return payloads;
    }

    // Inode and change time: any rename or write over the file changes them.
    std::pair<ino_t, std::int64_t> stamp(std::string_view name) const {
        struct stat info {};
        EXPECT_EQ(::stat(file(name).c_str(), &info), 0);
        return {info.st_ino, info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
    }

    // The stored document of a sealed file, commit record included.
    std::string open_stored(std::string_view name) const {
        auto text = open_private_envelope(m_protect, as_bytes(*get(name)));
        EXPECT_TRUE(text) << text.error().text;
        return text ? *text : std::string();
    }

    testing::TempDir m_temp;
    std::filesystem::path m_dir = m_temp / "data";
    platform::UserProtect m_protect{m_temp / "key"};
    platform::UserProtect m_other_user{m_temp / "other-key"};
    ProtectedRoot m_root;
};

inline std::string code_of(const auto& result) {
    return result ? std::string("<success>") : result.error().text;
}

} // namespace orvane::storage
