// An emergency catalog world: in-memory credentials holding a bound classroom identity, a
// temporary application-data folder, a user key in a temporary folder and a hand-driven clock.
#pragma once

#include "classroom/classroom_identity.h"
#include "classroom/token_slots.h"
#include "courseware/emergency_catalog.h"
#include "fakes/memory_credential_backend.h"
#include "testing/temp_dir.h"

#include "json/reader.h"
#include <gtest/gtest.h>

namespace orvane::courseware::testing {

// Builds a test world for the emergency catalog in which one EmergencyContext is wired to these
// parts: an in-memory credential store whose emergency-authority writes can be made to fail after
// a set number of good ones, a temporary folder with a data subfolder, a user key file beside it,
// and a manual clock. The constructor sets the clock and binds k_class_id, so every test starts
// with a bound classroom identity. apply and read_code reduce results to "ok" or the error text
// for direct comparison. element and snapshot assemble sync-reply JSON text that apply then
// parses.
inline constexpr char k_class_id[] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
inline constexpr char k_binding_id[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Seconds; the constructor sets the clock to this value times 1000, that is 1'800'000'000'000 ms.
inline constexpr std::int64_t k_now = 1'800'000'000;

// The in-memory store, with one more fault: the authority's writes fail after a number of
// good ones (a withdrawal that succeeds and a digest write that does not).
class AuthorityFaultBackend final : public platform::CredentialBackend {
public:
    platform::CredentialResult<Bytes> read(const std::string& target) override {
        return m_inner.read(target);
    }
    platform::CredentialResult<void> write(const std::string& target, const std::string& user,
                                           ByteView secret) override {
        // Only writes under the emergency authority's user name are counted, and only after
        // fail_authority_write_after has set a count. For example, after
        // fail_authority_write_after(1) the first such write passes and drops the count to 0, and
        // every later one fails because the count stays at 0.
        if (user == classroom::k_user_classroom_emergency_authority && m_good_writes) {
            if (*m_good_writes == 0) {
                return std::unexpected(platform::CredentialError{});
            }
            --*m_good_writes;
        }
        return m_inner.write(target, user, secret);
    }
    platform::CredentialResult<void> remove(const std::string& target) override {
        return m_inner.remove(target);
    }
    void fail_authority_write_after(int good_writes) { m_good_writes = good_writes; }

private:
    orvane::testing::MemoryCredentialBackend m_inner{classroom::k_credential_service};
    // Empty until fail_authority_write_after is called, so by default every write reaches the
    // in-memory store.
    std::optional<int> m_good_writes;
};

class EmergencyFixture {
public:
    // Members initialise in declaration order, not in initialiser-list order, so context, declared
    // last, is built after the access, state, protect and clock it is given.
    EmergencyFixture()
        : protect(m_temp.path() / "key"), context{access, state, m_temp.path() / "data", protect,
                                                  clock} {
        // The data folder has to exist before anything writes the emergency file into it.
        std::filesystem::create_directories(m_temp.path() / "data");
        clock.set_unix_millis(k_now * 1000);
        bind(k_class_id);
    }

    void bind(const std::string& class_id) {
        // The token is the Classroom slot's prefix padded with 'k' to 32 characters.
        std::string token(classroom::token_prefix(classroom::TokenSlot::Classroom));
        token.resize(32, 'k');
        // The generation is read just before the save and passed with it; a failing ASSERT_TRUE
        // here ends only bind, not the calling test.
        const auto generation = access.lock().value().generation(classroom::TokenSlot::Classroom);
        ASSERT_TRUE(classroom::save_classroom_identity(
            access, token, generation,
            records::ClassroomCredentialBinding{class_id, k_binding_id}));
    }

    std::uint64_t generation() {
        return access.lock().value().generation(classroom::TokenSlot::Classroom);
    }

    std::filesystem::path data() const { return m_temp.path() / "data"; }
    std::filesystem::path file() const { return data() / k_emergency_file_name; }

    // Text that does not parse is recorded as a test failure naming it, and a default json::Value
    // is returned so the caller still gets a value.
    static json::Value parse(std::string_view text) {
        auto value = json::parse_json_value_from_text(text);
        EXPECT_TRUE(value) << text;
        return value ? std::move(*value) : json::Value();
    }

    // The code of an apply, "ok" on success.
    std::string apply(std::string_view body) {
        // The generation is read afresh at each apply, so a rebind between applies is seen.
        auto applied = apply_emergency_snapshot(context, parse(body), generation());
        return applied ? "ok" : applied.error().text;
    }

    std::string read_code() {
        auto read = read_emergency_catalog(context);
        return read ? "ok" : read.error().text;
    }

    orvane::testing::TempDir m_temp;
    AuthorityFaultBackend backend;
    classroom::CredentialAccess access{backend};
    EmergencyState state;
    ManualClock clock;
    platform::UserProtect protect;
    EmergencyContext context;
};

// A courseware element of a sync reply.
inline std::string element(const std::string& publication, const std::string& version,
                           const std::string& sha, const std::string& size,
                           const std::string& name = "课件.pptx",
                           const std::string& class_id = k_class_id) {
    return R"({"classId":")" + class_id + R"(","id":")" + publication + R"(","version":{"id":")" +
           version + R"(","sha256":")" + sha + R"(","sizeBytes":)" + size + R"(,"originalName":")" +
           name + R"("}})";
}

inline std::string snapshot(const std::string& elements, const std::string& cursor = R"("7")",
                            const std::string& class_id = k_class_id) {
    return R"({"snapshot":{"class":{"id":")" + class_id + R"("},"courseware":[)" + elements +
           R"(]},"cursor":)" + cursor + "}";
}

} // namespace orvane::courseware::testing
