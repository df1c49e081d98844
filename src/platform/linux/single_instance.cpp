/*
 * Keeps one running instance per key for a user. The first start takes an exclusive flock on a
 * lock file in a private folder under the application data folder, listens on a Unix socket, and
 * writes the socket's path into the lock file. A later start that finds the lock taken reads that
 * path, connects, and sends its arguments and working folder as little-endian 32-bit lengths with
 * bytes. The holder accepts only peers of its own user and reads each message with a timeout and a
 * size cap. held looks the lock file up in /proc/locks so that asking never takes the lock.
 */
#include "platform/single_instance.h"

#include "platform/paths.h"
#include "platform/regular_file.h"
#include "support/os_error.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace orvane::platform {
namespace {

// Generous for any command line, small enough that a peer cannot make us hold much.
constexpr std::size_t k_max_hand_over = 1 << 20;
// This is how long the holder waits for each further piece of a hand-over before giving up.
constexpr int k_read_timeout_ms = 2000;

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path must also hold the terminating null, so a path as long as the array itself is
    // refused.
    if (text.size() >= sizeof(address.sun_path)) {
        return fail("single-instance socket path too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Writes the value little-endian, byte by byte, so the wire form does not depend on the host; 258
// becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

bool take_u32(std::string_view& in, std::uint32_t& value) {
    if (in.size() < 4) {
        return false;
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    }
    in.remove_prefix(4);
    return true;
}

bool take_bytes(std::string_view& in, std::string& out) {
    std::uint32_t size = 0;
    // A length larger than the bytes left means a truncated or malformed message.
    if (!take_u32(in, size) || in.size() < size) {
        return false;
    }
    out.assign(in.substr(0, size));
    in.remove_prefix(size);
    return true;
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            retry_eintr([&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
        if (written < 0) {
            return fail(with_os_error("single-instance hand-over failed", errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The socket the lock holder listens on, as it wrote it into the lock file; nothing while
// it has not written it yet.
std::optional<std::filesystem::path> named_socket(int lock_fd) {
    // The buffer is one byte longer than sun_path, so a read that fills it names a path too long
    // for a socket address and is ignored. An empty or relative text is ignored too.
    char text[sizeof(sockaddr_un::sun_path) + 1];
    const ssize_t got = retry_eintr([&] { return ::pread(lock_fd, text, sizeof text, 0); });
    if (got <= 0 || static_cast<std::size_t>(got) >= sizeof text || text[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(std::string(text, static_cast<std::size_t>(got)));
}

Result<void> name_socket(int lock_fd, const std::filesystem::path& socket_path) {
    const std::string text = socket_path.string();
    // Truncating first keeps a shorter path from ending in the leftover tail of a longer one
    // written by an earlier holder.
    if (::ftruncate(lock_fd, 0) != 0 || retry_eintr([&] {
                                            return ::pwrite(lock_fd, text.data(), text.size(), 0);
                                        }) != static_cast<ssize_t>(text.size())) {
        return fail(with_os_error("single-instance lock cannot name the socket", errno));
    }
    return {};
}

Result<void> hand_over(int lock_fd, const std::filesystem::path& own_socket_path,
                       const SecondStart& start, std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The last connect error is kept so that the final failure reports why the attempts did not
    // succeed.
    int last_error = 0;
    // The lock holder may still be between taking the lock and listening.
    do {
        // A holder started with another runtime folder listens elsewhere: its lock file
        // says where. One that has not said so yet is looked for in our own place.
        const auto socket_path = named_socket(lock_fd).value_or(own_socket_path);
        auto address = socket_address(socket_path);
        if (!address) {
            return std::unexpected(address.error());
        }
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) {
            return fail(with_os_error("single-instance socket failed", errno));
        }
        if (retry_eintr([&] {
                return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address),
                                 sizeof(*address));
            }) == 0) {
            auto written = write_all(fd.get(), SingleInstance::encode(start));
            ::shutdown(fd.get(), SHUT_WR);
            return written;
        }
        last_error = errno;
        // The loop pauses between tries, so a patience of one second allows about 40 connect
        // attempts.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    } while (std::chrono::steady_clock::now() < deadline);
    return fail(with_os_error("the running instance does not answer", last_error));
}

std::filesystem::path lock_file(const std::filesystem::path& folder, std::string_view key) {
    return folder / (std::string(key) + ".lock");
}

// The kernel's list of file locks, "/proc/locks": one line per lock, "<n>: FLOCK ADVISORY
// WRITE <pid> <major>:<minor>:<inode> <start> <end>" (major and minor in hexadecimal), and
// "<n>: -> …" for a waiter, which holds nothing.
constexpr std::size_t k_max_lock_list = 8 << 20;

// Reads all of /proc/locks and answers whether some FLOCK entry names this device and inode. This
// lets a lock be seen without trying to take it.
Result<bool> flock_listed(dev_t device, ino_t inode) {
    UniqueFd fd(retry_eintr([] { return ::open("/proc/locks", O_RDONLY | O_CLOEXEC); }));
    if (!fd) {
        return fail(with_os_error("the list of file locks cannot be read", errno));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got < 0) {
            return fail(with_os_error("the list of file locks cannot be read", errno));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // The whole list is kept in memory, up to 8 MiB.
        if (text.size() > k_max_lock_list) {
            return fail("the list of file locks is too long");
        }
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string number, type, kind, access, pid, where;
        words >> number >> type;
        if (type != "FLOCK") {
            continue; // another kind of lock, or a waiter ("->")
        }
        words >> kind >> access >> pid >> where;
        unsigned int major_number = 0;
        unsigned int minor_number = 0;
        unsigned long long inode_number = 0;
        char end = 0;
        // The trailing %c checks that nothing follows the inode. "08:02:131" gives 3 conversions,
        // which matches device 8:2 and inode 131. "08:02:131x" also fills end, gives 4, and is
        // skipped.
        if (std::sscanf(where.c_str(), "%x:%x:%llu%c", &major_number, &minor_number, &inode_number,
                        &end) == 3 &&
            major_number == major(device) && minor_number == minor(device) &&
            inode_number == inode) {
            return true;
        }
    }
    return false;
}

} // namespace

// Answers whether the key's lock file is currently flock-locked by any process. It uses the
// kernel's lock list, so a caller that only asks never takes the lock or disturbs its holder.
Result<bool> SingleInstance::held(const std::filesystem::path& folder, std::string_view key) {
    struct stat info {};
    // Looked at as `acquire` opens it: a link in its place is never followed, so never held.
    if (::lstat(lock_file(folder, key).c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        return fail(with_os_error("single-instance lock cannot be read", errno));
    }
    // A folder or other non-regular entry in the lock's place is one that acquire cannot open, so
    // it counts as not held.
    if (!S_ISREG(info.st_mode)) {
        return false;
    }
    return flock_listed(info.st_dev, info.st_ino);
}

Result<bool> SingleInstance::running(std::string_view key) {
    // The lock folder `rendezvous_folders` answers, without making it: asking writes nothing.
    auto data = app_data_dir();
    if (!data) {
        return std::unexpected(data.error());
    }
    return held(*data / k_rendezvous_subfolder, key);
}

std::string SingleInstance::encode(const SecondStart& start) {
    std::string out;
    // The message holds the argument count, then each argument's length and bytes, then the
    // working folder's. For example, {"a"} in "/" becomes 01000000 01000000 61 01000000 2F.
    put_u32(out, static_cast<std::uint32_t>(start.args.size()));
    for (const auto& arg : start.args) {
        put_u32(out, static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    put_u32(out, static_cast<std::uint32_t>(start.cwd.size()));
    out += start.cwd;
    return out;
}

Result<SecondStart> SingleInstance::decode(std::string_view bytes) {
    SecondStart start;
    std::uint32_t count = 0;
    // Every argument needs at least its 4-byte length, so a count above the remaining bytes
    // divided by 4 cannot fit. Refusing it before resize keeps a bad count from allocating a huge
    // vector.
    if (!take_u32(bytes, count) || count > bytes.size() / 4) {
        return fail("malformed single-instance hand-over");
    }
    start.args.resize(count);
    for (auto& arg : start.args) {
        if (!take_bytes(bytes, arg)) {
            return fail("malformed single-instance hand-over");
        }
    }
    // Bytes left over after the working folder also make the message malformed.
    if (!take_bytes(bytes, start.cwd) || !bytes.empty()) {
        return fail("malformed single-instance hand-over");
    }
    return start;
}

// Makes the private lock folder if needed and returns where the lock and the socket go. The socket
// moves to XDG_RUNTIME_DIR when that is set to an absolute path.
Result<Rendezvous> SingleInstance::rendezvous_folders() {
    auto data = app_data_dir();
    if (!data) {
        return std::unexpected(data.error());
    }
    const std::filesystem::path folder = *data / k_rendezvous_subfolder;
    // Missing folders on the way are made 0700, as the protected folders make them.
    std::filesystem::path partial;
    for (const auto& part : *data) {
        // Every prefix of the data path is made in turn, so missing parents appear. A prefix that
        // already exists fails with EEXIST and is left as it is.
        partial /= part;
        (void)::mkdir(partial.c_str(), 0700);
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(with_os_error("single-instance folder cannot be created", errno));
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return fail(with_os_error("single-instance folder cannot be read", errno));
    }
    // lstat makes a link in the folder's place fail the directory test. The folder must also
    // belong to the real user and grant no group or other permission bits, so mode 0750 is
    // refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0077) != 0) {
        return fail("single-instance folder is not a private folder of this user: " +
                    folder.string());
    }
    // The lock is the data folder's whatever the environment says: a start without
    // XDG_RUNTIME_DIR must find the same lock as one with it.
    Rendezvous places{folder, folder};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        // Only the socket moves; a relative XDG_RUNTIME_DIR is ignored and the socket stays beside
        // the lock.
        places.socket_folder = runtime;
    }
    return places;
}

Result<SingleInstance> SingleInstance::acquire(const Rendezvous& places, std::string_view key,
                                               const SecondStart& start,
                                               std::chrono::milliseconds patience) {
    const auto lock_path = lock_file(places.lock_folder, key);
    const auto socket_path = places.socket_folder / (std::string(key) + ".sock");
    SingleInstance instance;
    // Every start, holder or not, opens the same file, which is created with mode 0600 if missing.
    auto opened = open_regular_file(AT_FDCWD, lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    if (!opened) {
        return fail(with_os_error("single-instance lock cannot be opened", opened.error()));
    }
    instance.m_lock = std::move(*opened);
    // LOCK_NB makes a taken lock fail at once with EWOULDBLOCK, which sends this start into the
    // hand-over instead of waiting.
    if (retry_eintr([&] { return ::flock(instance.m_lock.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno != EWOULDBLOCK) {
            return fail(with_os_error("single-instance lock failed", errno));
        }
        auto handed = hand_over(instance.m_lock.get(), socket_path, start, patience);
        if (!handed) {
            return std::unexpected(handed.error());
        }
        instance.m_role = Role::HandedOver;
        // A start that handed over drops its lock descriptor and never listens.
        instance.m_lock = UniqueFd();
        return instance;
    }
    // The lock is ours, so a socket file left there belongs to a process that has ended.
    auto address = socket_address(socket_path);
    if (!address) {
        return std::unexpected(address.error());
    }
    ::unlink(socket_path.c_str());
    instance.m_listener =
        UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!instance.m_listener) {
        return fail(with_os_error("single-instance socket failed", errno));
    }
    const mode_t previous = ::umask(0077); // the socket file is the user's alone
    const int bound = ::bind(instance.m_listener.get(),
                             reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    // The error is saved before the umask is restored, so the one reported is what bind left.
    const int bind_error = errno;
    ::umask(previous);
    if (bound != 0) {
        return fail(with_os_error("single-instance socket cannot be bound", bind_error));
    }
    if (::listen(instance.m_listener.get(), 8) != 0) {
        return fail(with_os_error("single-instance socket cannot listen", errno));
    }
    // The socket path is written into the lock file only once the socket is bound and listening.
    if (auto named = name_socket(instance.m_lock.get(), socket_path); !named) {
        return std::unexpected(named.error());
    }
    return instance;
}

std::optional<UniqueFd> SingleInstance::accept_peer() const {
    // The listener is non-blocking, so with no pending connection accept4 fails and the caller
    // gets nothing. The accepted peer is opened without SOCK_NONBLOCK.
    UniqueFd peer(
        retry_eintr([&] { return ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC); }));
    if (!peer) {
        return std::nullopt;
    }
    // Only the same user may bring our window forward.
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // SO_PEERCRED reports the connecting process's user. A peer of another user is closed when its
    // descriptor goes out of scope here.
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.uid != ::getuid()) {
        return std::nullopt;
    }
    return peer;
}

Result<SecondStart> SingleInstance::read_hand_over(int peer_fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        pollfd wait{peer_fd, POLLIN, 0};
        // The 2-second timeout applies to each wait for more data, not to the whole message. A
        // timeout (0) or an error ends the read.
        const int ready = retry_eintr([&] { return ::poll(&wait, 1, k_read_timeout_ms); });
        if (ready <= 0) {
            return fail("single-instance hand-over timed out");
        }
        const ssize_t got = retry_eintr([&] { return ::read(peer_fd, buffer, sizeof buffer); });
        if (got < 0) {
            return fail(with_os_error("single-instance hand-over cannot be read", errno));
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The cap is checked after appending, so at most one 4096-byte buffer beyond 1 MiB is held
        // before the message is refused.
        if (bytes.size() > k_max_hand_over) {
            return fail("single-instance hand-over too large");
        }
    }
    return decode(bytes);
}

} // namespace orvane::platform
