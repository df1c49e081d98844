// Which courseware versions are being downloaded right now, and the teacher's requests to pause
// a publication. One registry and one paused set live for the process (active_downloads());
// tests build their own. Lock order: the registry lock, then the paused-set lock; neither is
// held across a wait.
#pragma once

#include "support/poisonable_mutex.h"
#include "support/result.h"
#include "support/uuid.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <utility>

namespace orvane::courseware {

inline constexpr char k_text_download_state_unavailable[] = "下载任务状态暂时不可用。";
inline constexpr char k_text_already_downloading[] = "该课件正在下载，请等待当前任务完成。";

// A transfer's pause signal: a value that only ever goes from false to true, with a version
// raised by every change and a notification that wakes every waiter.
class PauseSignal {
public:
    explicit PauseSignal(bool paused) : m_paused(paused) {}

    bool paused() const;
    std::uint64_t version() const;
    // Sets the value to true (a repeated pause changes nothing).
    void pause();
    // Runs `on_pause` once the value is true, on the thread that set it, or at once when it is
    // true already. Answers an id for remove_listener.
    std::uint64_t add_listener(std::function<void()> on_pause);
    void remove_listener(std::uint64_t id);
    // Waits until the value is true or the stop token fires; answers the value.
    bool wait(std::stop_token stop) const;

private:
    mutable std::shared_mutex m_value_mutex;
    bool m_paused;
    std::uint64_t m_version = 0;
    mutable std::mutex m_wait_mutex;
    mutable std::condition_variable_any m_changed;
    std::map<std::uint64_t, std::function<void()>> m_listeners; // under m_wait_mutex
    std::uint64_t m_next_listener = 1;                          // under m_wait_mutex
};

class ActiveDownloads;

// Held by one transfer from its registration to its end; dropping it unregisters the key.
class DownloadRegistration {
public:
    DownloadRegistration(ActiveDownloads& owner, Uuid publication, Uuid version,
                         std::shared_ptr<PauseSignal> signal)
        : m_owner(&owner), m_key(publication, version), m_signal(std::move(signal)) {}
    DownloadRegistration(DownloadRegistration&& other) noexcept
        : m_owner(std::exchange(other.m_owner, nullptr)), m_key(other.m_key),
          m_signal(std::move(other.m_signal)) {}
    DownloadRegistration& operator=(DownloadRegistration&&) = delete;
    ~DownloadRegistration();

    PauseSignal& signal() const { return *m_signal; }

private:
    ActiveDownloads* m_owner;
    std::pair<Uuid, Uuid> m_key;
    std::shared_ptr<PauseSignal> m_signal;
};

class ActiveDownloads {
public:
    ActiveDownloads() = default;
    ActiveDownloads(const ActiveDownloads&) = delete;
    ActiveDownloads& operator=(const ActiveDownloads&) = delete;

    [[nodiscard]] Result<DownloadRegistration> register_download(const Uuid& publication,
                                                                 const Uuid& version);
    // Adds the publication to the paused set, then sets the signal of every running transfer
    // of it. A failed second step keeps the publication in the set.
    [[nodiscard]] Result<void> pause(const Uuid& publication);
    // Removes the publication from the paused set; answers whether it was there.
    [[nodiscard]] Result<bool> resume(const Uuid& publication);
    // Whether the version is being downloaded.
    [[nodiscard]] Result<bool> is_registered(const Uuid& publication, const Uuid& version);

    // The registry lock, for callers that must hold it across a check and a deletion (the
    // pruning) or that must observe its poisoned mark.
    PoisonableMutex& registry_mutex() { return m_registry_mutex; }
    PoisonableMutex& paused_mutex() { return m_paused_mutex; }
    // Under a registry guard the caller holds.
    bool is_registered_locked(const Uuid& publication, const Uuid& version) const;

private:
    friend class DownloadRegistration;
    void unregister(const std::pair<Uuid, Uuid>& key);

    struct KeyLess {
        bool operator()(const std::pair<Uuid, Uuid>& a, const std::pair<Uuid, Uuid>& b) const {
            return std::pair(a.first.octets(), a.second.octets()) <
                   std::pair(b.first.octets(), b.second.octets());
        }
    };
    struct UuidLess {
        bool operator()(const Uuid& a, const Uuid& b) const { return a.octets() < b.octets(); }
    };

    PoisonableMutex m_registry_mutex;
    std::map<std::pair<Uuid, Uuid>, std::shared_ptr<PauseSignal>, KeyLess> m_registry;
    PoisonableMutex m_paused_mutex;
    std::set<Uuid, UuidLess> m_paused;
};

ActiveDownloads& active_downloads();

} // namespace orvane::courseware
