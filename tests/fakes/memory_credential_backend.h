// An in-memory credential backend for tests: credentials held in a map by target name, and
// scripted faults per operation and user name, either as a failure the store answers or as
// an exception that ends the caller abnormally (the way a credential holder breaks the lock).
#pragma once

#include "platform/credential_store.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

enum class CredentialOp : std::uint8_t { Read, Write, Remove };
enum class FaultKind : std::uint8_t { Fail, Throw };

class MemoryCredentialBackend final : public platform::CredentialBackend {
public:
    explicit MemoryCredentialBackend(std::string service) : m_service(std::move(service)) {}

    [[nodiscard]] platform::CredentialResult<Bytes> read(const std::string& target_name) override;
    [[nodiscard]] platform::CredentialResult<void>
    write(const std::string& target_name, const std::string& user_name, ByteView secret) override;
    [[nodiscard]] platform::CredentialResult<void> remove(const std::string& target_name) override;

    // The next `times` calls of `op` on the credential of `user_name` fault (every later one
    // when `times` is empty).
    void script_fault(CredentialOp op, std::string_view user_name,
                      std::optional<int> times = std::nullopt, FaultKind kind = FaultKind::Fail);
    void clear_faults();

    // Direct access to the stored text (UTF-8, kept as UTF-16LE like the real store).
    void put_text(std::string_view user_name, std::string_view text);
    void put_raw(std::string_view user_name, Bytes secret);
    std::optional<std::string> text(std::string_view user_name) const;
    bool contains(std::string_view user_name) const;
    std::size_t size() const;
    // Every write and remove that reached the map, as "write <user>" / "remove <user>".
    std::vector<std::string> changes() const;

private:
    struct Fault {
        CredentialOp op;
        std::string target;
        std::optional<int> remaining;
        FaultKind kind;
    };
    std::string target_of(std::string_view user_name) const;
    // Throws, answers a failure, or lets the call through.
    bool take_fault(CredentialOp op, const std::string& target);

    std::string m_service;
    mutable std::mutex m_mutex;
    std::map<std::string, Bytes> m_secrets;
    std::vector<Fault> m_faults;
    std::vector<std::string> m_changes;
};

} // namespace orvane::testing
