/*
 * Tracks running courseware transfers and pause requests. `register_download` inserts a key into
 * the registry with a `PauseSignal` that starts paused when the publication is already in the
 * paused set. `pause` records the publication and then sets the signals of its running transfers.
 * A signal goes from false to true once and wakes waiters and listeners. Dropping the
 * `DownloadRegistration` removes the key.
 */
#include "courseware/active_downloads.h"

#include <vector>

namespace orvane::courseware {

bool PauseSignal::paused() const {
    std::shared_lock lock(m_value_mutex);
    return m_paused;
}

std::uint64_t PauseSignal::version() const {
    std::shared_lock lock(m_value_mutex);
    return m_version;
}

void PauseSignal::pause() {
    {
        std::unique_lock lock(m_value_mutex);
        if (m_paused) {
            return;
        }
        // The only change a signal can make, so `m_version` goes from 0 to 1 at most.
        m_paused = true;
        ++m_version;
    }
    std::vector<std::function<void()>> listeners;
    {
        // Taking the wait mutex after the value is set orders this pause against a waiter's check,
        // so a waiter is either already asleep when notified or sees true.
        std::lock_guard lock(m_wait_mutex);
        for (auto& [id, listener] : m_listeners) {
            listeners.push_back(listener);
        }
    }
    m_changed.notify_all();
    // Listeners run with no lock held, so one may call `remove_listener` without deadlock.
    for (auto& listener : listeners) {
        listener();
    }
}

std::uint64_t PauseSignal::add_listener(std::function<void()> on_pause) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_wait_mutex);
        id = m_next_listener++;
        m_listeners.emplace(id, on_pause);
    }
    // A pause between the registration and this point is not missed: it either saw the
    // listener or is visible here.
    if (paused()) {
        on_pause();
    }
    return id;
}

void PauseSignal::remove_listener(std::uint64_t id) {
    std::lock_guard lock(m_wait_mutex);
    m_listeners.erase(id);
}

bool PauseSignal::wait(std::stop_token stop) const {
    std::unique_lock lock(m_wait_mutex);
    // Also returns when `stop` fires, answering false in that case if no pause came.
    m_changed.wait(lock, stop, [&] { return paused(); });
    return paused();
}

DownloadRegistration::~DownloadRegistration() {
    // A moved-from registration has a null owner and unregisters nothing.
    if (m_owner != nullptr) {
        m_owner->unregister(m_key);
    }
}

Result<DownloadRegistration> ActiveDownloads::register_download(const Uuid& publication,
                                                                const Uuid& version) {
    // Registry lock first, paused-set lock inside it: the documented order.
    auto registry = m_registry_mutex.lock();
    if (registry.poisoned()) {
        return fail(k_text_download_state_unavailable);
    }
    const std::pair key(publication, version);
    // A second transfer of the same publication and version is refused; other versions of the
    // publication may run together.
    if (m_registry.contains(key)) {
        return fail(k_text_already_downloading);
    }
    bool paused = false;
    {
        auto paused_set = m_paused_mutex.lock();
        if (paused_set.poisoned()) {
            return fail(k_text_download_state_unavailable);
        }
        // A transfer registered after a pause starts paused.
        paused = m_paused.contains(publication);
    }
    auto signal = std::make_shared<PauseSignal>(paused);
    m_registry.emplace(key, signal);
    return DownloadRegistration(*this, publication, version, std::move(signal));
}

void ActiveDownloads::unregister(const std::pair<Uuid, Uuid>& key) {
    auto registry = m_registry_mutex.lock();
    if (registry.poisoned()) {
        // Reached from the destructor, which cannot report failure; a poisoned registry leaves the
        // key in place.
        return;
    }
    m_registry.erase(key);
}

Result<void> ActiveDownloads::pause(const Uuid& publication) {
    {
        // The paused-set lock is released before the registry lock is taken, so the lock order is
        // never reversed.
        auto paused_set = m_paused_mutex.lock();
        if (paused_set.poisoned()) {
            return fail(k_text_download_state_unavailable);
        }
        m_paused.insert(publication);
    }
    std::vector<std::shared_ptr<PauseSignal>> signals;
    {
        auto registry = m_registry_mutex.lock();
        if (registry.poisoned()) {
            return fail(k_text_download_state_unavailable);
        }
        for (const auto& [key, signal] : m_registry) {
            if (key.first == publication) {
                signals.push_back(signal);
            }
        }
    }
    // Woken outside the registry lock: a waking transfer may unregister at once.
    for (const auto& signal : signals) {
        signal->pause();
    }
    return {};
}

Result<bool> ActiveDownloads::resume(const Uuid& publication) {
    auto paused_set = m_paused_mutex.lock();
    if (paused_set.poisoned()) {
        return fail(k_text_download_state_unavailable);
    }
    // Signals already set stay paused; only transfers registered later start unpaused.
    return m_paused.erase(publication) > 0;
}

Result<bool> ActiveDownloads::is_registered(const Uuid& publication, const Uuid& version) {
    auto registry = m_registry_mutex.lock();
    if (registry.poisoned()) {
        return fail(k_text_download_state_unavailable);
    }
    return is_registered_locked(publication, version);
}

bool ActiveDownloads::is_registered_locked(const Uuid& publication, const Uuid& version) const {
    return m_registry.contains(std::pair(publication, version));
}

ActiveDownloads& active_downloads() {
    // A function-local static, initialized once even under concurrent first calls.
    static ActiveDownloads downloads;
    return downloads;
}

} // namespace orvane::courseware
