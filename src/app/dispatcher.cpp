#include "app/dispatcher.h"

#include "support/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace orvane::app {
namespace {

// Decodes, runs and answers one call; whatever the body does, the call gets one answer.
void run_and_answer(CommandRun run, platform::Invocation& invocation) {
    Result<std::string> outcome = fail(k_command_crashed_text);
    try {
        Call call(invocation);
        outcome = run(call);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "command %s failed unexpectedly: %s\n", invocation.command.c_str(),
                     error.what());
    } catch (...) {
        std::fprintf(stderr, "command %s failed unexpectedly\n", invocation.command.c_str());
    }
    if (outcome) {
        invocation.responder.resolve_json(std::move(*outcome));
        return;
    }
    invocation.responder.reject(std::move(outcome.error().text));
}

} // namespace

bool dispatch_with(std::span<const CommandEntry> table, platform::Invocation& invocation) {
    const auto entry = std::ranges::find_if(
        table, [&](const CommandEntry& candidate) { return candidate.name == invocation.command; });
    if (entry == table.end()) {
        return false;
    }
    if (entry->kind == CommandKind::Synchronous) {
        run_and_answer(entry->run, invocation);
        return true;
    }
    // Detached: nobody awaits the task. Should the pool drop it unrun, its responder still
    // answers (with the unanswered text) when the task's captures go.
    runtime::spawn([run = entry->run,
                    call = std::move(invocation)](std::stop_token task_stop) mutable {
        // The end of the process ends every page with it: what a call does for its page (a
        // download, a store transfer) stops as it would when the page goes.
        std::stop_source page_or_process;
        const std::stop_callback page_gone(call.page_stop, [&] { page_or_process.request_stop(); });
        const std::stop_callback process_ending(task_stop, [&] { page_or_process.request_stop(); });
        call.page_stop = page_or_process.get_token();
        run_and_answer(run, call);
    });
    return true;
}

Result<std::string> answer_null(const Result<void>& done) {
    if (!done) {
        return std::unexpected(done.error());
    }
    return std::string("null");
}

bool invoke_dispatch(platform::Invocation& invocation) {
    return dispatch_with(command_table(), invocation);
}

} // namespace orvane::app
