// The computer's two device identifiers, each a small file directly in the application-data
// folder ("device-id" and "classroom-device-id"), and the device name from the environment.
// A file is written once: under its ".pending" name, flushed and read back, then renamed into
// place without replacing anything, so a crash leaves either no identifier or a complete one,
// and a committed identifier never changes. Every file operation goes through a protected
// root. Nothing here deletes or rewrites a committed identifier.
#pragma once

#include "platform/shell.h"
#include "support/poisonable_mutex.h"
#include "support/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::classroom {

inline constexpr char k_device_id_file[] = "device-id";
inline constexpr char k_classroom_device_id_file[] = "classroom-device-id";
inline constexpr char k_pending_suffix[] = ".pending";
// Held with flock while an identifier is created, so two processes that start at the same
// moment (when the single-instance guard could not be had) still agree on one identifier.
inline constexpr char k_device_identity_lock_file[] = "device-identity.lock";
// The name prefix a classroom device id of version 5 is derived from.
inline constexpr char k_classroom_device_namespace[] = "app.orvane.quorvel/classroom-device/";
inline constexpr char k_default_device_name[] = "Windows 电脑";
// Identity files longer than this are damaged by definition.
inline constexpr std::size_t k_max_device_id_file = 128;

inline constexpr char k_text_data_folder[] = "无法读取本机数据目录：";
inline constexpr char k_text_device_lock_broken[] = "本机设备标识暂时不可用。";
inline constexpr char k_text_device_path_invalid[] = "本机设备标识路径无效。";
inline constexpr char k_text_device_id_corrupt[] = "本机设备标识已损坏，请联系维护人员。";
inline constexpr char k_text_device_id_read[] = "无法读取本机设备标识：";
inline constexpr char k_text_device_id_invalid[] = "本机设备标识无效。";
inline constexpr char k_text_device_id_save[] = "无法保存本机设备标识：";
inline constexpr char k_text_device_id_verify[] = "本机设备标识写入校验失败。";
inline constexpr char k_text_device_id_commit[] = "无法提交本机设备标识：";
inline constexpr char k_text_not_utf8[] = "stream did not contain valid UTF-8";

// Where the identifiers come from; tests point them at temporary folders and fixture values.
struct DeviceIdentitySources {
    // The application-data folder, resolved on every call; created by the files' writer.
    std::function<Result<std::filesystem::path>()> app_data_folder;
    // The machine's fixed identifier as the system keeps it, or none.
    std::function<std::optional<std::string>()> machine_guid;
};

class DeviceIdentityFiles {
public:
    // `lock` is the device-identity lock: one per process, shared by both files.
    DeviceIdentityFiles(DeviceIdentitySources sources, PoisonableMutex& lock)
        : m_sources(std::move(sources)), m_lock(lock) {}

    // The program's own: the shell's application-data folder, /etc/machine-id and the
    // process's device-identity lock.
    static DeviceIdentityFiles for_shell(platform::Shell& shell);

    // The device identifier, lower-cased; "device-id" is created when missing.
    [[nodiscard]] Result<std::string> load_device_id() const;

    // The classroom device identifier, lower-cased; "classroom-device-id" is created when
    // missing, from the machine identifier when `derive_from_machine` is set (falling back to
    // the device identifier), else at random. An existing file is read without the lock.
    [[nodiscard]] Result<std::string> load_classroom_device_id(bool derive_from_machine) const;

private:
    [[nodiscard]] Result<std::filesystem::path> folder() const;
    // Creates `name` with `make_value` under the lock unless it exists; answers its value.
    [[nodiscard]] Result<std::string>
    load_or_create(const std::filesystem::path& folder, std::string_view name,
                   const std::function<std::string()>& make_value) const;

    DeviceIdentitySources m_sources;
    PoisonableMutex& m_lock;
};

// The process's device-identity lock.
PoisonableMutex& device_identity_lock();

// The identifier in an open identity file: at most 128 bytes of UTF-8, white space around it
// ignored, one of the four UUID text forms, answered with its ASCII letters lower-cased.
[[nodiscard]] Result<std::string> read_device_id_file(int fd);

// The version 5 classroom device identifier of a machine identifier (trimmed, lower-cased
// first), or none for a blank one.
std::optional<std::string> classroom_device_id_from_machine(std::string_view machine_guid);

// The computer's name: COMPUTERNAME, else HOSTNAME, else the system's host name, trimmed;
// "Windows 电脑" when the chosen value is blank or nothing could be read.
std::string read_device_name();

} // namespace orvane::classroom
