// Credentials as files: one file a credential in a folder of the user's own (mode 0700), each
// file (mode 0600) the credential's names and secret sealed with the user's key. A file is
// named after the SHA-256 of its target name, so no name a caller gives can reach outside
// the folder. Replacing a secret writes a new file, forces it to disk, renames it over the
// old one and forces the folder: a crash at any point leaves the old credential or the new.
#pragma once

#include "platform/credential_store.h"
#include "platform/user_protect.h"

#include <filesystem>

namespace orvane::platform {

class FileCredentialBackend final : public CredentialBackend {
public:
    // `folder` is made (0700, with its missing parents) on the first write.
    FileCredentialBackend(std::filesystem::path folder, UserProtect protect)
        : m_folder(std::move(folder)), m_protect(std::move(protect)) {}

    [[nodiscard]] CredentialResult<Bytes> read(const std::string& target_name) override;
    [[nodiscard]] CredentialResult<void>
    write(const std::string& target_name, const std::string& user_name, ByteView secret) override;
    [[nodiscard]] CredentialResult<void> remove(const std::string& target_name) override;
    // An exclusive lock on the folder's lock file, the folder made first when missing. Once
    // held, the temporary files of writes that were killed are removed.
    [[nodiscard]] CredentialResult<UniqueFd> hold_across_processes() override;
    [[nodiscard]] bool sealed_with_lost_key(const std::string& target_name) override;

    // The file that holds the credential of `target_name`.
    std::filesystem::path file_of(const std::string& target_name) const;

private:
    std::filesystem::path m_folder;
    UserProtect m_protect;
};

} // namespace orvane::platform
