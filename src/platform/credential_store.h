// Generic credentials of the current user, addressed by a service name and a user name: the
// program's stand-in for the Windows Credential Manager. A secret crosses this interface as
// the stored text encoded UTF-16 little-endian without a terminator, as the Credential
// Manager keeps it; `CredentialEntry` turns it back into UTF-8 text. Which credentials exist
// and what they mean belongs to the classroom service client.
#pragma once

#include "support/bytes.h"
#include "support/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// Limits of one credential.
inline constexpr std::size_t k_max_credential_user_name = 513;      // UTF-16 code units
inline constexpr std::size_t k_max_credential_target_name = 32'767; // UTF-16 code units
inline constexpr std::size_t k_max_credential_secret = 2'560;       // bytes, 1,280 code units

enum class CredentialFault : std::uint8_t {
    NotFound, // no credential under the target name; callers treat it as "absent"
    Refused,  // the names are outside the limits: no handle can be made
    Failed,   // any other failure of the store, or a secret that is not UTF-16
    // The credential is there but its record cannot be opened (damaged, sealed with a key
    // that is lost, or not this credential's): it can only be deleted.
    Unreadable,
};

struct CredentialError {
    CredentialFault fault = CredentialFault::Failed;
    std::string detail; // for diagnostics only; never shown, never holds a secret
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

// The store underneath: whole secrets read, replaced and deleted by target name. Every call
// is one step; a reader sees a credential's old secret or its new one, never a mixture.
class CredentialBackend {
public:
    virtual ~CredentialBackend() = default;

    [[nodiscard]] virtual CredentialResult<Bytes> read(const std::string& target_name) = 0;
    // Creates or replaces the credential; `user_name` goes into its user-name field.
    [[nodiscard]] virtual CredentialResult<void>
    write(const std::string& target_name, const std::string& user_name, ByteView secret) = 0;
    [[nodiscard]] virtual CredentialResult<void> remove(const std::string& target_name) = 0;

    // Waits until this process alone, among the user's processes, may run a sequence of
    // steps on the store; the sequence lasts while the answered descriptor stays open. A
    // store that other processes cannot reach answers an empty descriptor at once.
    [[nodiscard]] virtual CredentialResult<UniqueFd> hold_across_processes() { return UniqueFd(); }

    // Whether the credential of `target_name` is stored but can never be read with the key in
    // use: sealed with a key that is lost, or the key is refused. Such a credential can only be
    // deleted; a damaged one with the key present is not among them. A store without keys of
    // its own answers false.
    [[nodiscard]] virtual bool sealed_with_lost_key(const std::string& target_name) {
        (void)target_name;
        return false;
    }
};

// A handle on one credential of a backend: "<user name>.<service>" as target name, the user
// name in its user-name field, the secret as UTF-16LE text.
class CredentialEntry {
public:
    // Fails with Refused when the user name is longer than 513 characters or the target name
    // is empty or longer than 32,767.
    [[nodiscard]] static CredentialResult<CredentialEntry>
    open(CredentialBackend& backend, std::string_view service, std::string_view user_name);

    // The stored text. NotFound when absent; Failed on any other failure, also when the
    // secret is not well-formed UTF-16LE.
    [[nodiscard]] CredentialResult<std::string> read_text() const;
    // Replaces the secret with `text` (UTF-8) as UTF-16LE. Text that is not UTF-8 or that
    // takes more than 2,560 bytes fails before the store is touched.
    [[nodiscard]] CredentialResult<void> write_text(std::string_view text) const;
    [[nodiscard]] CredentialResult<void> remove() const;

    const std::string& target_name() const { return m_target_name; }
    const std::string& user_name() const { return m_user_name; }

private:
    CredentialEntry(CredentialBackend& backend, std::string target, std::string user)
        : m_backend(&backend), m_target_name(std::move(target)), m_user_name(std::move(user)) {}

    CredentialBackend* m_backend;
    std::string m_target_name;
    std::string m_user_name;
};

// UTF-8 <-> UTF-16LE without a terminator. Nothing when the input is not well formed
// (an invalid byte sequence, an odd length, an unpaired surrogate).
[[nodiscard]] std::optional<Bytes> utf8_to_utf16le(std::string_view text);
[[nodiscard]] std::optional<std::string> utf16le_to_utf8(ByteView bytes);
// UTF-16 code units of well-formed UTF-8 text.
std::size_t utf16_length(std::string_view text);

// The current user's credentials on this computer: one file a credential in the folder
// "credentials" of the application-data folder, sealed with the user's key. Fails when the
// application-data folder cannot be resolved.
[[nodiscard]] std::expected<std::unique_ptr<CredentialBackend>, CredentialError>
open_user_credential_backend();

} // namespace orvane::platform
