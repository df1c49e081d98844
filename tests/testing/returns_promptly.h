// Runs a call that might block for good (an open of a FIFO planted in place of a file) in a
// child process, so that a regression fails one test instead of hanging the whole run.
#pragma once

#include <chrono>
#include <functional>

namespace orvane::testing {

// True when `call` returned true within `deadline` (two seconds unless given) in a forked
// child; the child is killed after that.
bool returns_promptly(const std::function<bool()>& call,
                      std::chrono::seconds deadline = std::chrono::seconds(2));

} // namespace orvane::testing
