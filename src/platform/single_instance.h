// One running desktop program per data folder. The first start holds a lock in the data
// folder and listens on a local socket; a later start finds the lock taken, reads from the
// lock file where that socket is, hands its argument list and working folder to the running
// process over it and ends. Only a peer running as the same user is heard.
#pragma once

#include "support/result.h"
#include "support/unique_fd.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// What a later start hands over.
struct SecondStart {
    std::vector<std::string> args; // program path first, as the OS gave them
    std::string cwd;
    friend bool operator==(const SecondStart&, const SecondStart&) = default;
};

inline constexpr char k_rendezvous_subfolder[] = "instance";

// Where the guard lives: the lock always beside the data it guards, the socket where the
// session keeps such things.
struct Rendezvous {
    std::filesystem::path lock_folder;
    std::filesystem::path socket_folder;
};

class SingleInstance {
public:
    enum class Role { Primary, HandedOver };

    // Takes the lock `<key>.lock` in the lock folder, listens on `<key>.sock` in the socket
    // folder and writes that socket's path into the lock file; or, when another process holds
    // the lock, hands `start` to the socket its lock file names (waiting up to `patience` for
    // it) and answers HandedOver. Two starts with different socket folders therefore still
    // find one another.
    [[nodiscard]] static Result<SingleInstance>
    acquire(const Rendezvous& places, std::string_view key, const SecondStart& start,
            std::chrono::milliseconds patience = std::chrono::seconds(5));

    Role role() const { return m_role; }
    // The primary's listening socket (non-blocking), for the event loop to watch.
    int listen_fd() const { return m_listener.get(); }

    // Accepts one pending connection; nothing when none is waiting or the peer is another user.
    std::optional<UniqueFd> accept_peer() const;

    // Reads one hand-over from an accepted peer (blocking, bounded in size and time).
    [[nodiscard]] static Result<SecondStart> read_hand_over(int peer_fd);

    // The folders the program uses: the lock in the folder "instance" of the
    // application-data folder, made 0700 and required to be the user's own and closed to
    // everyone else, whatever the environment; the socket in $XDG_RUNTIME_DIR when it is set
    // and absolute, else beside the lock.
    [[nodiscard]] static Result<Rendezvous> rendezvous_folders();

    // Whether a primary holds the lock `<key>.lock` in `lock_folder` now. Read from the
    // kernel's list of file locks, never by taking the lock: a start racing the question still
    // becomes the primary. A lock file that does not exist, or a link in its place, is not held.
    [[nodiscard]] static Result<bool> held(const std::filesystem::path& lock_folder,
                                           std::string_view key);
    // The same for the lock folder the program uses (`rendezvous_folders`, not made here):
    // whether the program runs for this user, whoever installed it and whatever its runtime
    // folder.
    [[nodiscard]] static Result<bool> running(std::string_view key);

    // The wire form of a hand-over: a count then length-prefixed byte strings (little-endian
    // 32-bit lengths), the working folder last. Arguments need not be UTF-8.
    static std::string encode(const SecondStart& start);
    [[nodiscard]] static Result<SecondStart> decode(std::string_view bytes);

private:
    SingleInstance() = default;

    Role m_role = Role::Primary;
    UniqueFd m_lock;
    UniqueFd m_listener;
};

} // namespace orvane::platform
