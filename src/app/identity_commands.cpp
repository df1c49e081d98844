#include "app/identity_commands.h"

#include "classroom/credential_access.h"
#include "classroom/device_identity_files.h"
#include "classroom/identity_status.h"

namespace orvane::app {

Result<std::string> run_load_device_identity(Call& call) {
    auto access = classroom::process_credentials();
    if (!access) {
        return std::unexpected(access.error());
    }
    const auto files = classroom::DeviceIdentityFiles::for_shell(call.shell());
    auto status = classroom::load_device_identity(**access, files);
    if (!status) {
        return std::unexpected(status.error());
    }
    return classroom::serialize_identity_status(*status);
}

Result<std::string> run_delete_device_token(Call& call) {
    const auto kind = call.arg<std::string>("kind");
    if (!kind) {
        return std::unexpected(kind.error());
    }
    auto access = classroom::process_credentials();
    if (!access) {
        return std::unexpected(access.error());
    }
    return answer_null(classroom::delete_device_token(**access, *kind));
}

} // namespace orvane::app
