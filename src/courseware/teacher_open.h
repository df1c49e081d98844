// The open operations of the teacher courseware store: the web interface takes an operation
// before it asks to open a copy and cancels it when the user gives up, so a request that is
// still waiting for the store lock or still verifying a large file never opens a window
// later. An operation is live while it is not cancelled and younger than 300 whole seconds.
#pragma once

#include "support/clock.h"
#include "support/poisonable_mutex.h"
#include "support/result.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::courseware {

inline constexpr char k_text_open_state_unavailable[] = "课件操作状态不可用。";
inline constexpr char k_text_open_too_many[] = "正在打开的课件过多，请稍后重试。";
inline constexpr char k_text_open_operation_unknown[] = "课件打开操作已失效，请重试。";
inline constexpr char k_text_open_cancelled[] = "课件打开操作已取消。";
inline constexpr char k_text_open_no_office[] =
    "请安装 WPS 或 Microsoft Office（Word / PowerPoint）打开对应课件。";

inline constexpr std::size_t k_max_open_operations = 32;
inline constexpr std::chrono::seconds k_open_operation_lifetime{300};

struct TeacherOpenOperation {
    Clock::Monotonic started;
    // Set once by a cancel, never cleared; a call holding the operation sees it without the
    // table's lock.
    std::atomic<bool> cancelled{false};
};

class TeacherOpenOperations {
public:
    explicit TeacherOpenOperations(Clock& clock) : m_clock(clock) {}

    // Each operation on the table answers k_text_open_state_unavailable once a holder of its
    // lock has thrown. Purges operations that are no longer live, then makes one: a new v4 id.
    [[nodiscard]] Result<std::string> begin();
    // Removes and cancels the operation; an unknown id is no failure.
    [[nodiscard]] Result<void> cancel(std::string_view id);
    // The live operation under `id`, shared with the table.
    [[nodiscard]] Result<std::shared_ptr<TeacherOpenOperation>>
    find(const std::optional<std::string>& id);
    [[nodiscard]] Result<void> check_live(const TeacherOpenOperation& operation) const;

private:
    bool is_live(const TeacherOpenOperation& operation) const;

    Clock& m_clock;
    PoisonableMutex m_mutex;
    std::map<std::string, std::shared_ptr<TeacherOpenOperation>, std::less<>> m_operations;
};

// The process's table, on the system clock.
TeacherOpenOperations& teacher_open_operations();

// The last check before the desktop opens `path` with its default application for the type.
[[nodiscard]] Result<void>
open_teacher_file(const TeacherOpenOperations& operations, const TeacherOpenOperation& operation,
                  const std::function<Result<void>(std::string_view)>& open_with_default_app,
                  std::string_view path);

} // namespace orvane::courseware
