/*
 * Keeps a mutex-guarded table of open operations keyed by a fresh v4 id. begin purges operations
 * that are no longer live and caps how many are held, and cancel flags and drops one. A caller
 * keeps the shared pointer from find and later re-checks liveness through check_live without the
 * table lock, then opens the file only if it is still live.
 */
#include "courseware/teacher_open.h"

#include "support/uuid.h"

namespace orvane::courseware {

bool TeacherOpenOperations::is_live(const TeacherOpenOperation& operation) const {
    // Whole seconds: 299.9 s is still live, 300 s is not.
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(m_clock.monotonic() - operation.started);
    return !operation.cancelled.load() && age < k_open_operation_lifetime;
}

Result<std::string> TeacherOpenOperations::begin() {
    auto guard = m_mutex.lock();
    if (guard.poisoned()) {
        return fail(k_text_open_state_unavailable);
    }
    // Purging first keeps expired or cancelled entries from counting toward the cap.
    std::erase_if(m_operations, [&](const auto& item) { return !is_live(*item.second); });
    // With 32 live operations, a 33rd begin fails until one is cancelled or ages out.
    if (m_operations.size() >= k_max_open_operations) {
        return fail(k_text_open_too_many);
    }
    std::string id = Uuid::new_v4().to_string();
    auto operation = std::make_shared<TeacherOpenOperation>();
    operation->started = m_clock.monotonic();
    m_operations.emplace(id, std::move(operation));
    return id;
}

Result<void> TeacherOpenOperations::cancel(std::string_view id) {
    auto guard = m_mutex.lock();
    if (guard.poisoned()) {
        return fail(k_text_open_state_unavailable);
    }
    if (auto it = m_operations.find(id); it != m_operations.end()) {
        // The flag is set before erasing, so a caller still holding the shared pointer sees the
        // cancel.
        it->second->cancelled.store(true);
        m_operations.erase(it);
    }
    return {};
}

Result<std::shared_ptr<TeacherOpenOperation>>
TeacherOpenOperations::find(const std::optional<std::string>& id) {
    auto guard = m_mutex.lock();
    if (guard.poisoned()) {
        return fail(k_text_open_state_unavailable);
    }
    // An absent id is reported the same as an unknown one.
    const auto it = id ? m_operations.find(*id) : m_operations.end();
    if (it == m_operations.end()) {
        return fail(k_text_open_operation_unknown);
    }
    // An expired entry not yet purged reports cancelled, not unknown.
    if (!is_live(*it->second)) {
        return fail(k_text_open_cancelled);
    }
    return it->second;
}

Result<void> TeacherOpenOperations::check_live(const TeacherOpenOperation& operation) const {
    // No lock is taken here: only the atomic flag and the clock are read.
    if (!is_live(operation)) {
        return fail(k_text_open_cancelled);
    }
    return {};
}

TeacherOpenOperations& teacher_open_operations() {
    static TeacherOpenOperations operations(system_clock());
    return operations;
}

Result<void>
open_teacher_file(const TeacherOpenOperations& operations, const TeacherOpenOperation& operation,
                  const std::function<Result<void>(std::string_view)>& open_with_default_app,
                  std::string_view path) {
    if (auto live = operations.check_live(operation); !live) {
        return live;
    }
    // Any failure of the opener becomes k_text_open_no_office, dropping its own error.
    if (!open_with_default_app(path)) {
        return fail(k_text_open_no_office);
    }
    return {};
}

} // namespace orvane::courseware
