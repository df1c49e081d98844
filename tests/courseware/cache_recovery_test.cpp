#include "courseware/cache_index.h"
#include "courseware/cache_layout.h"
#include "courseware/cache_recovery.h"
#include "emergency_fixture.h"
#include "support/hash.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace orvane::courseware {
namespace {

using orvane::testing::read_file;
using orvane::testing::write_file;
using testing::element;
using testing::snapshot;

const std::string k_pub_a = "11111111-1111-4111-8111-111111111111";
const std::string k_pub_b = "22222222-2222-4222-8222-222222222222";
const std::string k_ver_a = "33333333-3333-4333-8333-333333333333";
const std::string k_ver_b = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view k_content_a = "lesson a";
constexpr std::string_view k_content_b = "lesson b!";

class CacheRecovery : public ::testing::Test, public testing::EmergencyFixture {
protected:
    CacheRecovery() : recovery{context, lock, (data() / "courseware").string()} {
        grant(k_pub_a, k_ver_a, k_content_a);
        grant(k_pub_b, k_ver_b, k_content_b);
        EXPECT_EQ(apply(snapshot(m_elements)), "ok");
    }

    void grant(const std::string& pub, const std::string& ver, std::string_view content) {
        m_elements +=
            (m_elements.empty() ? "" : ",") + element(pub, ver, sha256_hex(as_bytes(content)),
                                                      std::to_string(content.size()), "课件.pptx");
    }

    std::filesystem::path file_of(const std::string& pub, const std::string& ver) const {
        return data() / "courseware" / pub / (ver + ".pptx");
    }

    void place(const std::string& pub, const std::string& ver, std::string_view content) {
        std::filesystem::create_directories(file_of(pub, ver).parent_path());
        write_file(file_of(pub, ver), content);
    }

    std::vector<std::string> indexed() {
        auto guard = lock.mutex().lock();
        auto index = load_courseware_index(recovery.folder, VerifyFiles::no);
        EXPECT_TRUE(index) << index.error().text;
        std::vector<std::string> keys;
        for (const auto& [key, entry] : index->entries) {
            keys.push_back(key);
        }
        return keys;
    }

    IndexLock lock;
    RecoveryContext recovery;
    std::string m_elements;
};

TEST_F(CacheRecovery, AdoptionEntersIntactGrantedFilesOnceAndSkipsChangedOnes) {
    place(k_pub_a, k_ver_a, k_content_a);
    place(k_pub_b, k_ver_b, "lesson B!"); // one byte changed
    auto adopted = apply_emergency_grants_to_cache(recovery);
    ASSERT_TRUE(adopted) << adopted.error().text;
    ASSERT_EQ(adopted->size(), 1U);
    EXPECT_EQ(adopted->front().local_path, file_of(k_pub_a, k_ver_a).string());
    EXPECT_EQ(adopted->front().downloaded_at, std::to_string(testing::k_now));
    EXPECT_EQ(indexed(), std::vector<std::string>{k_ver_a});
    EXPECT_EQ(read_file(file_of(k_pub_b, k_ver_b)), "lesson B!") << "left on disk";

    const auto index_text = read_file(data() / "courseware" / "index.json");
    adopted = apply_emergency_grants_to_cache(recovery);
    ASSERT_TRUE(adopted);
    EXPECT_TRUE(adopted->empty()) << "a second run adds nothing";
    EXPECT_EQ(read_file(data() / "courseware" / "index.json"), index_text);
}

TEST_F(CacheRecovery, AnIndexedGrantedVersionIsAdoptedOnlyWhenItsEntryNamesAnotherFile) {
    const struct {
        std::string name;
        std::string_view indexed; // the content whose size and digest the entry records
        std::string_view on_disk;
        bool adopted;
    } cases[] = {
        {"entry of the granted file, file intact", k_content_a, k_content_a, false},
        {"entry of the granted file, file changed", k_content_a, "lesson A", false},
        {"entry of another digest, file as granted", "lesson x", k_content_a, true},
        {"entry of another digest, file as its entry", "lesson x", "lesson x", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(data() / "courseware");
        place(k_pub_a, k_ver_a, c.on_disk);
        records::DownloadRequest request;
        request.publication_id = *Uuid::parse(k_pub_a);
        request.version_id = *Uuid::parse(k_ver_a);
        request.original_name = "课件.pptx";
        request.sha256 = sha256_hex(as_bytes(c.indexed));
        request.size_bytes = c.indexed.size();
        records::CacheIndex index{1, {}};
        index.entries.emplace(
            k_ver_a,
            entry_for_request(request, file_of(k_pub_a, k_ver_a).string(), ManualClock(0)));
        ASSERT_TRUE(save_courseware_index(recovery.folder, index));

        auto adopted = apply_emergency_grants_to_cache(recovery);
        ASSERT_TRUE(adopted) << c.name << ": " << adopted.error().text;
        EXPECT_EQ(adopted->size(), c.adopted ? 1U : 0U) << c.name;
        auto guard = lock.mutex().lock();
        auto after = load_courseware_index(recovery.folder, VerifyFiles::no);
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(after->entries.at(k_ver_a).sha256,
                  sha256_hex(as_bytes(c.adopted ? k_content_a : c.indexed)))
            << c.name;
    }
}

TEST_F(CacheRecovery, NoCoursewareFolderAdoptsNothingAndRecoversNull) {
    auto adopted = apply_emergency_grants_to_cache(recovery);
    ASSERT_TRUE(adopted) << adopted.error().text;
    EXPECT_TRUE(adopted->empty());
    auto recovered =
        recover_courseware_cache(recovery, *Uuid::parse(k_pub_a), *Uuid::parse(k_ver_a));
    ASSERT_TRUE(recovered) << recovered.error().text;
    EXPECT_FALSE(recovered->has_value());
    EXPECT_FALSE(std::filesystem::exists(data() / "courseware"));
}

TEST_F(CacheRecovery, ACatalogWithdrawnBeforeTheRecheckStopsTheAdoption) {
    place(k_pub_a, k_ver_a, k_content_a);
    auto read = read_emergency_catalog(context);
    ASSERT_TRUE(read);
    require_emergency_refresh(context);
    std::vector<records::DownloadRequest> requests;
    for (const auto& grant : read->catalog.grants) {
        requests.push_back(make_recovery_grant(grant));
    }
    auto adopted = adopt_granted_cache_files(recovery, requests, read->generation);
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error().text, k_code_refresh_required);
    EXPECT_FALSE(std::filesystem::exists(data() / "courseware" / "index.json"));
}

TEST_F(CacheRecovery, ARecheckUnderAnotherIdentityOrGrantIsRefused) {
    place(k_pub_a, k_ver_a, k_content_a);
    auto read = read_emergency_catalog(context);
    ASSERT_TRUE(read);
    auto request = make_recovery_grant(read->catalog.grants.front());
    auto adopted = adopt_granted_cache_files(recovery, {request}, read->generation + 1);
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error().text, k_code_file_not_authorized);
    request.original_name = "other.pptx";
    adopted = adopt_granted_cache_files(recovery, {request}, read->generation);
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error().text, k_code_file_not_authorized);
}

TEST_F(CacheRecovery, RecoveryRewritesAnIndexedVersionAndTouchesNothingForAnUngrantedOne) {
    place(k_pub_a, k_ver_a, k_content_a);
    auto recovered =
        recover_courseware_cache(recovery, *Uuid::parse(k_pub_a), *Uuid::parse(k_ver_a));
    ASSERT_TRUE(recovered) << recovered.error().text;
    ASSERT_TRUE(recovered->has_value());
    clock.advance(std::chrono::seconds(30));
    recovered = recover_courseware_cache(recovery, *Uuid::parse(k_pub_a), *Uuid::parse(k_ver_a));
    ASSERT_TRUE(recovered && recovered->has_value());
    EXPECT_EQ((*recovered)->downloaded_at, std::to_string(testing::k_now + 30)) << "rewritten";

    const auto index_text = read_file(data() / "courseware" / "index.json");
    auto refused = recover_courseware_cache(recovery, *Uuid::parse(k_pub_a), *Uuid::parse(k_ver_b));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, k_code_file_not_authorized);
    EXPECT_EQ(read_file(data() / "courseware" / "index.json"), index_text);

    place(k_pub_b, k_ver_b, "changed!!");
    recovered = recover_courseware_cache(recovery, *Uuid::parse(k_pub_b), *Uuid::parse(k_ver_b));
    ASSERT_TRUE(recovered);
    EXPECT_FALSE(recovered->has_value());
}

TEST_F(CacheRecovery, APoisonedIndexLockEndsTheAdoptionWithItsText) {
    place(k_pub_a, k_ver_a, k_content_a);
    try {
        auto guard = lock.mutex().lock();
        throw std::runtime_error("crash");
    } catch (const std::runtime_error&) {
    }
    auto adopted = apply_emergency_grants_to_cache(recovery);
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error().text, k_text_index_lock_poisoned);
}

} // namespace
} // namespace orvane::courseware
