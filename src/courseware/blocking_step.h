// A step of blocking cache work run inside a command's task. A step that throws instead of
// answering has left whatever lock it held poisoned (the lock's guard marks it on the way
// out); the command then answers its own "interrupted" text rather than crash or hang.
#pragma once

#include "support/result.h"

#include <cstdio>
#include <exception>
#include <string_view>

namespace orvane::courseware {

template <class Step>
auto run_blocking_step(std::string_view interrupted_text, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%.*s %s\n", static_cast<int>(interrupted_text.size()),
                     interrupted_text.data(), error.what());
    } catch (...) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(interrupted_text.size()),
                     interrupted_text.data());
    }
    return fail(std::string(interrupted_text));
}

} // namespace orvane::courseware
