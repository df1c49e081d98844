// The hop of a pet command from its task to the main thread: the job runs there, the task
// waits for its answer. A job the event loop drops without running answers "宠物窗口已关闭".
#pragma once

#include "platform/shell.h"
#include "support/result.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace orvane::pet {

inline constexpr char k_pet_window_closed[] = "宠物窗口已关闭";

namespace detail {

// Answers the waiting task exactly once: with the job's result, or, when the job is destroyed
// unrun (the loop ended with it queued), with k_pet_window_closed.
template <class T>
struct MainAnswer {
    std::promise<Result<T>> promise;
    bool answered = false;
    void answer(Result<T> result) {
        promise.set_value(std::move(result));
        answered = true;
    }
    ~MainAnswer() {
        if (!answered) {
            promise.set_value(fail(k_pet_window_closed));
        }
    }
};

} // namespace detail

// Runs `job` on the main thread and answers its result; at once when called there. A failed
// posting answers the shell's text.
template <class T>
[[nodiscard]] Result<T> run_on_main(platform::Shell& shell,
                                    std::move_only_function<Result<T>()> job) {
    if (shell.is_main_thread()) {
        return job();
    }
    auto answer = std::make_unique<detail::MainAnswer<T>>();
    auto future = answer->promise.get_future();
    auto posted = shell.post_to_main(
        [answer = std::move(answer), job = std::move(job)]() mutable { answer->answer(job()); });
    if (!posted) {
        // The job was destroyed with its answer already; the shell's text is the answer.
        return std::unexpected(posted.error());
    }
    // A loop that has ended may keep a queued job forever without destroying it: while
    // waiting, ask now and then whether the loop still takes work.
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (!shell.post_to_main([] {})) {
            if (future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                break;
            }
            return fail(k_pet_window_closed);
        }
    }
    return future.get();
}

} // namespace orvane::pet
